#pragma once
// The project's desktop pages: what a shared screen shows, drawn afresh from a fixed seed, so that every run
// and every platform sees the same samples. Each page is 1920 wide and 3240 high (a view scrolls, pans or
// jumps over it).
#include <optional>
#include <string_view>

#include "desktop_pages/canvas.h"

namespace ovx_pages {

enum class PageKind {
  kDocument,  // prose in a word processor: black and grey text in several sizes on a white page
  kCode,      // a source listing in a dark editor, its syntax coloured
  kSheet,     // a spreadsheet: grid lines, numbers and a chart
  kSlides,    // three slides of 1920x1080 with a coloured title bar, bullets and a photo-like picture
};

constexpr int kPageWidth = 1920;
constexpr int kPageHeight = 3240;

std::optional<PageKind> PageNamed(std::string_view name);  // "document", "code", "sheet", "slides"
const char* PageName(PageKind kind);

I420Image MakePage(PageKind kind);

// The page made once for the process and kept (the tests cut many clips of the same few pages).
const I420Image& SharedPage(PageKind kind);

}  // namespace ovx_pages
