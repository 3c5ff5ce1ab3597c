#pragma once
// Clips of the desktop pages. By default they are cut in the test's own process from the project's pages
// (tools/desktop_pages). A folder of other pages may stand in for those: OVX_CONTENT_DIR, with its clip maker
// (make_clip.py, the same options). A test program that cannot start that maker (a Windows program under
// Wine) reads the clips that were cut for it before the run from the folder OVX_CONTENT_CLIPS names instead;
// content_clips.txt beside this file lists those clips.
#include <filesystem>
#include <string>

namespace ovx_test {

// Whether a clip may put a file that the test wrote into the page (--video): not where the clips were cut
// before the run, since those cannot know the file.
bool ContentClipsTakeFiles();

// The clip `request` ("PAGE [maker options]") as a y4m file at `out`. False when it cannot be had, and then
// the test has failed, but for a clip with a video in a run from clips cut before it (ContentClipsTakeFiles);
// with OVX_CONTENT_DIR, a request that content_clips.txt does not list fails the test, since a run from the
// cut clips would lack it.
bool CutContentClip(const std::string& request, const std::filesystem::path& out);

// The file name of a clip cut before the run: the request with spaces collapsed and every character other
// than a letter or a digit made an underscore, then ".y4m".
std::string ContentClipName(const std::string& request);

}  // namespace ovx_test
