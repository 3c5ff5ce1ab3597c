/*
 * Puts a requested clip at the caller's path from one of three sources, tried in a fixed order: a
 * copy from OVX_CONTENT_CLIPS, the WriteRequestedClip call in this process when OVX_CONTENT_DIR is
 * unset too, or else the Python maker in that folder. Requests are compared and named in
 * normalised form, so spacing does not matter.
 */
#include "support/content_clip.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <system_error>

#include "desktop_pages/clip.h"

namespace ovx_test {
namespace {

const char* Variable(const char* name) {
  const char* value = std::getenv(name);
  // A variable set to nothing counts as unset.
  return value != nullptr && *value != 0 ? value : nullptr;
}

std::string Normalised(const std::string& request) {
  std::istringstream words(request);
  std::string word, out;
  while (words >> word) out += (out.empty() ? "" : " ") + word;
  return out;
}

// The trailing space demands a value: a request that ends in "--video" does not match.
bool TakesFile(const std::string& request) { return Normalised(request).find("--video ") != std::string::npos; }

// The requests of content_clips.txt, normalised.
const std::set<std::string>& Listed() {
  // Read once, on first use; if the list cannot be opened the set stays empty and no request
  // counts as listed.
  static const std::set<std::string> listed = [] {
    std::set<std::string> out;
    std::ifstream list(OVX_CONTENT_CLIP_LIST);
    std::string line;
    while (std::getline(list, line)) {
      line = Normalised(line);
      if (!line.empty() && line[0] != '#') out.insert(line);
    }
    return out;
  }();
  return listed;
}

}  // namespace

bool ContentClipsTakeFiles() { return Variable("OVX_CONTENT_CLIPS") == nullptr; }

std::string ContentClipName(const std::string& request) {
  std::string name = Normalised(request);
  for (char& c : name) {
    // "page --fps 30" becomes "page___fps_30". The cast matters because isalnum is undefined for
    // negative char values.
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name + ".y4m";
}

bool CutContentClip(const std::string& request, const std::filesystem::path& out) {
  if (const char* clips = Variable("OVX_CONTENT_CLIPS")) {
    // No failure is recorded here, so the caller can skip the case.
    if (TakesFile(request)) return false;
    const std::filesystem::path cut = std::filesystem::path(clips) / ContentClipName(request);
    if (!std::filesystem::exists(cut)) {
      ADD_FAILURE() << "no clip " << cut << " was cut before the run for \"" << request << "\"";
      return false;
    }
    // A copy, which the test removes when it has read it. (Not a link: Windows refuses to remove a file that
    // another process has open, and tests running side by side read the same clips.)
    std::error_code error;
    // copy_file without options refuses an existing target, so an earlier clip must go first.
    std::filesystem::remove(out, error);
    if (!std::filesystem::copy_file(cut, out, error)) {
      ADD_FAILURE() << "cannot copy " << cut << " to " << out << ": " << error.message();
      return false;
    }
    return true;
  }
  const char* dir = Variable("OVX_CONTENT_DIR");
  if (dir == nullptr) {
    std::string error;
    if (ovx_pages::WriteRequestedClip(request, out, error)) return true;
    ADD_FAILURE() << "no clip for \"" << request << "\": " << error;
    return false;
  }
  // Requests with a video are exempt, as the runs from cut clips turn them away anyway.
  if (!TakesFile(request) && Listed().count(Normalised(request)) == 0) {
    ADD_FAILURE() << "\"" << request << "\" is not in " << OVX_CONTENT_CLIP_LIST
                  << ": the runs from clips cut before the run would not have it";
    return false;
  }
  std::istringstream words(request);
  std::string page, options, word;
  words >> page;
  while (words >> word) options += " " + word;
  // The maker takes the page, then the output path, then the options, so the first word is split
  // off above.
  const std::string command = "python3 \"" + (std::filesystem::path(dir) / "make_clip.py").string() + "\" " + page +
                              " \"" + out.string() + "\"" + options + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

}  // namespace ovx_test
