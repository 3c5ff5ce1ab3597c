#pragma once
// Clips of the desktop pages, cut by the clip maker of the content folder (OVX_CONTENT_DIR). A test program
// that cannot start the maker (a Windows program under Wine) reads the clips that were cut for it before the
// run from the folder OVX_CONTENT_CLIPS names instead; content_clips.txt beside this file lists those clips.
#include <filesystem>
#include <string>

namespace ovx_test {

// Whether clips can be had at all: the content folder or the clips cut before the run are given.
bool ContentClipsGiven();

// Whether a clip may put a file that the test wrote into the page (--video): only where the maker runs
// beside the test, since a clip cut before the run cannot know the file.
bool ContentClipsTakeFiles();

// The clip `request` ("PAGE [maker options]") as a y4m file at `out`. False when it cannot be had; a request
// that content_clips.txt does not list fails the test, since a run from the cut clips would lack it.
bool CutContentClip(const std::string& request, const std::filesystem::path& out);

// The file name of a clip cut before the run: the request with spaces collapsed and every character other
// than a letter or a digit made an underscore, then ".y4m".
std::string ContentClipName(const std::string& request);

}  // namespace ovx_test
