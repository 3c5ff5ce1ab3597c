/*
 * Paints the four desktop pages from shapes, text and seeded random numbers, with no input files.
 * Each Draw function fills a Canvas from back to front, later shapes covering earlier ones, and
 * converts it to I420 at the end. The words, numbers and choices come from generators with fixed
 * seeds, so adding, removing or reordering a draw changes everything drawn from that generator
 * afterwards. MakePage paints a page anew on each call, while SharedPage paints it once and keeps
 * it.
 */
#include "desktop_pages/pages.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "desktop_pages/font.h"

namespace ovx_pages {
namespace {

constexpr Rgb kWhite = Grey(255);

// Made-up words of Latin letters, from syllables, so that text has the letter mix of prose.
class Words {
 public:
  explicit Words(uint64_t seed) : random_(seed) {}

  // Builds one to three syllables of onset, vowel and coda. Only the first syllable may lack its
  // onset, one time in five. A vowel is always added, so the word is never empty. Entries repeated
  // in the tables are picked more often: three of the twelve codas are empty.
  std::string Word() {
    static constexpr std::array<const char*, 22> kOnsets = {"b",  "c",  "d",  "f",  "g",  "h", "l", "m",
                                                            "n",  "p",  "r",  "s",  "t",  "v", "w", "st",
                                                            "tr", "pl", "ch", "th", "br", "gr"};
    static constexpr std::array<const char*, 10> kVowels = {"a", "e", "i", "o", "u", "ea", "ou", "ai", "e", "a"};
    static constexpr std::array<const char*, 12> kCodas = {"", "", "", "n", "r", "s", "t", "l", "nd", "st", "m", "ng"};
    std::string w;
    const int syllables = random_.Between(1, 3);
    for (int s = 0; s < syllables; ++s) {
      if (s > 0 || random_.Chance(80)) w += kOnsets[random_.Next() % kOnsets.size()];
      w += kVowels[random_.Next() % kVowels.size()];
      w += kCodas[random_.Next() % kCodas.size()];
    }
    return w;
  }

  std::string Capitalised() {
    std::string w = Word();
    // Relies on Word giving at least one letter, in lower case.
    w[0] = static_cast<char>(w[0] - 'a' + 'A');
    return w;
  }

  // A sentence of `lo` to `hi` words, with now and then a comma or a number.
  std::string Sentence(int lo, int hi) {
    std::string s = Capitalised();
    // The opening word counts towards n, so the loop adds n - 1 more; a number takes the place of
    // a word.
    const int n = random_.Between(lo, hi);
    for (int i = 1; i < n; ++i) {
      if (random_.Chance(8)) s += ",";
      s += " ";
      s += random_.Chance(5) ? std::to_string(random_.Between(2, 2400)) : Word();
    }
    return s + (random_.Chance(10) ? "?" : ".");
  }

  std::string Title(int lo, int hi) {
    std::string s;
    const int n = random_.Between(lo, hi);
    for (int i = 0; i < n; ++i) s += (i ? " " : "") + Capitalised();
    return s;
  }

  // Hands out the generator behind the words themselves, so numbers drawn through it and words
  // made here advance the same sequence.
  Random& random() { return random_; }

 private:
  Random random_;
};

// Splits `text` into lines no wider than `width` in `style`.
std::vector<std::string> Wrap(const Font& font, const std::string& text, const TextStyle& style, double width) {
  // Fills each line greedily and starts a new one when the next word would pass the width. Empty
  // text gives no lines.
  std::vector<std::string> lines;
  std::string line;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(' ', start);
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(start, end - start);
    const std::string longer = line.empty() ? word : line + " " + word;
    // The first word of a line is taken without measuring, so a word wider than the column stands
    // alone and overruns it instead of being split.
    if (!line.empty() && font.Width(longer, style) > width) {
      lines.push_back(line);
      line = word;
    } else {
      line = longer;
    }
    start = end + 1;
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// A line set from `left` to `right`, the spare width shared among its spaces.
void Justify(Font& font, Canvas& c, int left, int right, int baseline, const std::string& line, const TextStyle& style,
             Rgb colour) {
  std::vector<std::string> words;
  size_t start = 0;
  for (size_t end; (end = line.find(' ', start)) != std::string::npos; start = end + 1)
    words.push_back(line.substr(start, end - start));
  words.push_back(line.substr(start));
  // Measured with the ordinary spaces included, so each gap gets its space plus a share of this.
  double spare = right - left - font.Width(line, style);
  const double space = font.Width(" ", style);
  double x = left;
  for (size_t i = 0; i < words.size(); ++i) {
    x = font.Draw(c, x, baseline, words[i], style, colour);
    if (i + 1 < words.size()) {
      // Divides what is left by the gaps that are left: 30 samples over three gaps give 30 / 3, 20
      // / 2 and 10 / 1. The last gap takes the whole remainder, so the line ends at the right
      // margin. A single word has no gap and stays at the left.
      const double extra = spare / static_cast<double>(words.size() - 1 - i);
      spare -= extra;
      x += space + extra;
    }
  }
}

// ---- The word processor ----

I420Image DrawDocument() {
  Canvas c(kPageWidth, kPageHeight, Grey(236));
  Font font;
  Words words(11);
  // Menu bar and tool bar.
  c.FillRect(0, 0, kPageWidth, 56, Grey(225));
  // Draw returns the pen position, so each menu name starts a fixed gap after the end of the one
  // before.
  double x = 24;
  for (const char* item : {"File", "Edit", "View", "Insert", "Format", "Tools", "Table", "Help"})
    x = font.Draw(c, x, 34, item, Regular(12), Grey(60)) + 26;
  c.FillRect(0, 56, kPageWidth, 44, Grey(242));
  c.FillRect(20, 64, 170, 28, kWhite);
  c.FrameRect(20, 64, 170, 28, Grey(180));
  font.Draw(c, 28, 83, "Body Text", Regular(10.5), Grey(40));
  c.FillRect(200, 64, 54, 28, kWhite);
  c.FrameRect(200, 64, 54, 28, Grey(180));
  font.Draw(c, 208, 83, "12", Regular(10.5), Grey(40));
  const Rgb icons[] = {{52, 101, 164}, Grey(90), Grey(90), Grey(90), {204, 0, 0}, {78, 154, 6}, {245, 121, 0}};
  for (int i = 0; i < 18; ++i) {
    // Icons come in groups of four with 14 more samples between groups: icon 5 stands at 280 + 190
    // + 14 = 484.
    const int ix = 280 + i * 38 + (i / 4) * 14;
    const Rgb col = icons[i % 7];
    if (i % 3 == 0) {
      font.Draw(c, ix + 4, 85, std::string(1, "BIUSabc"[i % 7]), Bold(13), col);
    } else {
      c.FrameRect(ix + 3, 67, 20, 20, col);
      c.FillRect(ix + 7, 72, 12, 2, col);
      c.FillRect(ix + 7, 77, 9, 2, col);
      c.FillRect(ix + 7, 82, 12, 2, col);
    }
  }
  // The outline pane on the left, beside the page.
  c.FillRect(229, 100, 1, kPageHeight - 100, Grey(200));
  font.Draw(c, 18, 134, "Navigator", Bold(10.5), Grey(70));
  int ny = 166;
  for (int i = 1; i <= 40 && ny < kPageHeight - 40; ++i) {
    // Entries 1, 5, 9 and so on are chapters, numbered (i + 3) / 4 = 1, 2, 3; the three after each
    // are indented and greyer.
    const bool sub = i % 4 != 1;
    font.Draw(c, sub ? 38 : 18, ny, (sub ? "" : std::to_string((i + 3) / 4) + " ") + words.Title(1, 2), Regular(9.5),
              Grey(sub ? 120 : 80));
    ny += 26;
  }
  // The page: white, a shadow, a title, sections of paragraphs, lists and notes.
  constexpr int kLeft = 396, kRight = 1180, kPageLeft = 300, kPageRight = 1220;
  // Sheet and shadow are as tall as the canvas but start below its top. Clipping cuts them at the
  // bottom, so the sheet seems to run on. The shadow goes first, to show at the right edge.
  c.FillRect(kPageLeft + 4, 124, kPageRight - kPageLeft, kPageHeight, Grey(214));
  c.FillRect(kPageLeft, 120, kPageRight - kPageLeft, kPageHeight, kWhite);
  // From here y is the baseline of the next line; each piece of text moves it down by its own line
  // height.
  int y = 196;
  for (const std::string& line : Wrap(font, words.Title(3, 5), Bold(26), kRight - kLeft)) {
    font.Draw(c, kLeft, y, line, Bold(26), Grey(40));
    y += 44;
  }
  font.Draw(c, kLeft, y - 4, words.Sentence(4, 7), Regular(14), Grey(110));
  y += 52;
  int section = 1;
  // A heading needs 120 samples above the bottom, and body lines stop at 80. Each section moves y
  // down by at least its heading, so the loop ends.
  while (y < kPageHeight - 120) {
    font.Draw(c, kLeft, y, std::to_string(section++) + ". " + words.Title(1, 3), Bold(17), Grey(50));
    y += 42;
    const int paragraphs = words.random().Between(2, 4);
    for (int p = 0; p < paragraphs && y < kPageHeight - 80; ++p) {
      std::string text;
      // The count is drawn once, as the loop starts, and the sentences run together into one
      // paragraph.
      for (int s = words.random().Between(3, 6); s > 0; --s) text += (text.empty() ? "" : " ") + words.Sentence(6, 16);
      const std::vector<std::string> lines = Wrap(font, text, Regular(13), kRight - kLeft);
      for (size_t l = 0; l < lines.size() && y < kPageHeight - 80; ++l) {
        // The last line of a paragraph is set ragged, since stretching a few words across the
        // column would open wide gaps.
        if (l + 1 < lines.size()) {
          Justify(font, c, kLeft, kRight, y, lines[l], Regular(13), Grey(25));
        } else {
          font.Draw(c, kLeft, y, lines[l], Regular(13), Grey(25));
        }
        y += 27;
      }
      y += 14;
      // A list follows 35 paragraphs in 100. The second chance is drawn when the first fails, so a
      // note follows 30% of the other 65, about 19 or 20 in 100.
      if (words.random().Chance(35)) {  // a list
        for (int item = words.random().Between(3, 5); item > 0 && y < kPageHeight - 80; --item) {
          // Raised 6 samples from the baseline, about half the height of a 13-sample capital, to
          // centre the bullet on the text.
          c.Disc(kLeft + 22, y - 6, 3.2, Grey(40));
          font.Draw(c, kLeft + 40, y, words.Sentence(4, 9), Regular(13), Grey(25));
          y += 27;
        }
        y += 14;
      } else if (words.random().Chance(30)) {  // a note in grey
        // The wrap width is 40 narrower to match the indent, so the note keeps the right margin of
        // the text.
        for (const std::string& line : Wrap(font, words.Sentence(12, 24), Regular(10.5), kRight - kLeft - 40)) {
          font.Draw(c, kLeft + 40, y, line, Regular(10.5), Grey(120));
          y += 21;
        }
        y += 16;
      }
    }
    y += 18;
  }
  return c.ToI420();
}

// ---- The source listing ----

struct Token {
  // One run of a line in a single colour. Blanks between runs are part of the text, as nothing is
  // added between tokens when they are drawn.
  std::string text;
  Rgb colour;
};

// Makes up source code as coloured tokens. Lines calls Function until there is enough, Function
// calls Block for its body, and Block calls Statement or itself; all of them append to one list,
// in the order of the listing.
class Listing {
 public:
  explicit Listing(uint64_t seed) : words_(seed) {}

  std::vector<std::vector<Token>> Lines(int count) {
    std::vector<std::vector<Token>> out;
    out.push_back({{"#include", kDirective}, {" <vector>", kString}});
    out.push_back({{"#include", kDirective}, {" \"" + words_.Word() + "/" + words_.Word() + ".h\"", kString}});
    out.push_back({});
    out.push_back({{"namespace", kKeyword}, {" " + words_.Word() + " {", kPlain}});
    out.push_back({});
    while (static_cast<int>(out.size()) < count) Function(out);
    // Whole functions are appended, so the list can pass `count`; the cut may end the listing in
    // the middle of one.
    out.resize(static_cast<size_t>(count));
    return out;
  }

 private:
  static constexpr Rgb kPlain{212, 212, 212}, kKeyword{86, 156, 214}, kControl{197, 134, 192}, kType{78, 201, 176},
      kCall{220, 220, 170}, kString{206, 145, 120}, kNumber{181, 206, 168}, kComment{106, 153, 85},
      kDirective{197, 134, 192};

  // Four names in ten are two words joined by an underscore.
  std::string Identifier() {
    std::string s = words_.Word();
    if (words_.random().Chance(40)) s += "_" + words_.Word();
    return s;
  }
  std::string TypeName() { return words_.Capitalised() + (words_.random().Chance(50) ? words_.Capitalised() : ""); }

  std::vector<Token> Statement(int indent) {
    Random& r = words_.random();
    // The indentation is the first token, so the text after it starts in the right column without
    // the drawing code knowing about indents.
    std::vector<Token> line{{std::string(static_cast<size_t>(indent), ' '), kPlain}};
    switch (r.Between(0, 5)) {
      case 0:
        line.push_back({"const", kKeyword});
        line.push_back({" int ", kKeyword});
        line.push_back({Identifier() + " = ", kPlain});
        line.push_back({words_.Capitalised(), kCall});
        line.push_back({"(" + Identifier() + ", ", kPlain});
        line.push_back({std::to_string(r.Between(0, 4096)), kNumber});
        line.push_back({");", kPlain});
        break;
      case 1:
        line.push_back({"auto", kKeyword});
        line.push_back({" " + Identifier() + " = " + Identifier() + ".", kPlain});
        line.push_back({words_.Word(), kCall});
        line.push_back({"();", kPlain});
        break;
      case 2:
        line.push_back({Identifier() + " += " + Identifier() + " * ", kPlain});
        line.push_back({std::to_string(r.Between(2, 64)), kNumber});
        line.push_back({";", kPlain});
        break;
      case 3:
        line.push_back({words_.Capitalised(), kCall});
        line.push_back({"(", kPlain});
        line.push_back({"\"" + words_.Word() + " " + words_.Word() + "\"", kString});
        line.push_back({", " + Identifier() + ");", kPlain});
        break;
      case 4:
        // A comment takes the place of a statement in about one line of six.
        line.push_back({"// " + words_.Sentence(4, 9), kComment});
        break;
      default:
        line.push_back({TypeName(), kType});
        line.push_back({" " + Identifier() + "{" + Identifier() + "};", kPlain});
        break;
    }
    return line;
  }

  void Block(std::vector<std::vector<Token>>& out, int indent, int depth) {
    Random& r = words_.random();
    for (int n = r.Between(2, 6); n > 0; --n) {
      // Kinds 0 to 7 are statements, 8 opens an if and 9 a for, so two in ten nest. At depth 2 the
      // kind is fixed at 0 without a draw, which ends the recursion: a body holds at most two
      // levels of nesting, its deepest lines indented 6.
      const int kind = depth < 2 ? r.Between(0, 9) : 0;
      const std::string pad(static_cast<size_t>(indent), ' ');
      if (kind == 8) {
        out.push_back({{pad, kPlain}, {"if", kControl}, {" (" + Identifier() + " < " + Identifier() + ") {", kPlain}});
      } else if (kind == 9) {
        out.push_back({{pad, kPlain},
                       {"for", kControl},
                       {" (", kPlain},
                       {"int", kKeyword},
                       {" i = ", kPlain},
                       {"0", kNumber},
                       {"; i < " + Identifier() + "; ++i) {", kPlain}});
      } else {
        out.push_back(Statement(indent));
        // A statement has no body, so it skips the nested block and closing brace that if and for
        // share below.
        continue;
      }
      Block(out, indent + 2, depth + 1);
      out.push_back({{pad + "}", kPlain}});
    }
  }

  void Function(std::vector<std::vector<Token>>& out) {
    out.push_back({{"// " + words_.Sentence(6, 12), kComment}});
    out.push_back({{TypeName(), kType},
                   {" ", kPlain},
                   {words_.Capitalised(), kCall},
                   {"(", kPlain},
                   {"const", kKeyword},
                   {" " + TypeName() + "& " + Identifier() + ", ", kPlain},
                   {"int", kKeyword},
                   {" " + Identifier() + ") {", kPlain}});
    // The body starts two blanks in, matching the return line that follows it.
    Block(out, 2, 0);
    out.push_back({{"  ", kPlain}, {"return", kControl}, {" " + Identifier() + ";", kPlain}});
    out.push_back({{"}", kPlain}});
    // The empty line separates this function from the next one.
    out.push_back({});
  }

  Words words_;
};

I420Image DrawCode() {
  constexpr Rgb kEditor{30, 30, 30}, kPane{37, 37, 38}, kBar{51, 51, 55};
  Canvas c(kPageWidth, kPageHeight, kEditor);
  Font font;
  // Names in the tree and on the tabs come from this generator; the listing has its own, so
  // changing one leaves the other as it was.
  Words words(23);
  c.FillRect(0, 0, kPageWidth, 34, Rgb{60, 60, 60});
  font.Draw(c, 860, 22, "listing.cc - project", Regular(10), Grey(200));
  c.FillRect(0, 34, 48, kPageHeight - 34, kBar);
  for (int i = 0; i < 5; ++i) {
    c.FrameRect(12, 52 + i * 48, 24, 24, Grey(i == 0 ? 230 : 130));
    c.FillRect(18, 60 + i * 48, 12, 8, Grey(i == 0 ? 230 : 130));
  }
  // The file tree.
  c.FillRect(48, 34, 282, kPageHeight - 34, kPane);
  font.Draw(c, 64, 58, "EXPLORER", Bold(9), Grey(190));
  int ty = 88;
  for (int i = 0; ty < kPageHeight - 30; ++i) {
    // Every sixth row is a folder. The three rows after it sit one level in and the next two a
    // level deeper.
    const bool folder = i % 6 == 0;
    const int depth = folder ? 0 : 1 + (i % 6 > 3);
    // Marks the fourth row as selected, before its name is drawn over the band.
    if (i == 3) c.FillRect(48, ty - 15, 282, 22, Rgb{55, 55, 61});
    const std::string name = folder ? "> " + words.Word() : words.Word() + (i % 2 ? ".cc" : ".h");
    font.Draw(c, 64 + 16 * depth, ty, name, Regular(9.5), folder ? Grey(204) : Rgb{180, 190, 200});
    ty += 22;
  }
  // Tabs.
  c.FillRect(330, 34, kPageWidth - 330, 36, kPane);
  double tx = 330;
  for (int i = 0; i < 4; ++i) {
    const std::string name = i == 0 ? "listing.cc" : words.Word() + (i % 2 ? ".h" : ".cc");
    // The tab is sized to its name plus 48 samples of padding. The width is a whole number, so the
    // separator and the next tab meet it exactly.
    const int w = static_cast<int>(font.Width(name, Regular(10))) + 48;
    c.FillRect(static_cast<int>(tx), 34, w, 36, i == 0 ? kEditor : Rgb{45, 45, 45});
    font.Draw(c, tx + 16, 57, name, Regular(10), i == 0 ? Grey(230) : Grey(150));
    c.FillRect(static_cast<int>(tx) + w, 34, 1, 36, Grey(25));
    tx += w + 1;
  }
  // The listing with its line numbers; the line of the caret is lit.
  constexpr int kLineHeight = 22, kTop = 96;
  Listing listing(31);
  // As many lines as fit above the status bar: (3240 - 96 - 30) / 22 = 141.
  const auto lines = listing.Lines((kPageHeight - kTop - 30) / kLineHeight);
  for (size_t n = 0; n < lines.size(); ++n) {
    // This is the baseline, so the band of the lit line starts 16 samples higher to take in the
    // letters.
    const int base = kTop + static_cast<int>(n) * kLineHeight;
    if (n == 13) c.FillRect(400, base - 16, kPageWidth - 420, kLineHeight, Rgb{42, 45, 46});
    const std::string number = std::to_string(n + 1);
    // Line numbers are measured first and set to end at 386, so that their last digits line up.
    font.Draw(c, 386 - font.Width(number, Mono(10)), base, number, Mono(10), n == 13 ? Grey(198) : Grey(110));
    double x = 430;
    for (const Token& t : lines[n]) x = font.Draw(c, x, base, t.text, Mono(10), t.colour);
  }
  // Indentation guides, the scroll bar and its thumb, the status bar.
  c.FillRect(kPageWidth - 14, 70, 14, kPageHeight - 96, Grey(40));
  c.FillRect(kPageWidth - 12, 120, 10, 300, Grey(79));
  c.FillRect(0, kPageHeight - 24, kPageWidth, 24, Rgb{0, 122, 204});
  font.Draw(c, 12, kPageHeight - 7, "main  Ln 14, Col 9  Spaces: 2  UTF-8  LF", Regular(9.5), kWhite);
  return c.ToI420();
}

// ---- The spreadsheet ----

I420Image DrawSheet() {
  Canvas c(kPageWidth, kPageHeight, kWhite);
  Font font;
  Words words(37);
  // The cell values and the words share this generator, so a change to either shifts the other.
  Random& r = words.random();
  c.FillRect(0, 0, kPageWidth, 40, Rgb{33, 115, 70});
  font.Draw(c, 20, 26, "Budget " + std::to_string(2027) + " - Sheet", Regular(11), kWhite);
  c.FillRect(0, 40, kPageWidth, 84, Grey(243));
  double x = 20;
  for (const char* item : {"File", "Home", "Insert", "Draw", "Page Layout", "Formulas", "Data", "Review", "View"})
    x = font.Draw(c, x, 62, item, Regular(10.5), Grey(50)) + 28;
  for (int i = 0; i < 22; ++i) {
    const int ix = 20 + i * 52;
    c.FrameRect(ix, 76, 36, 36, Grey(200));
    c.FillRect(ix + 8, 86, 20, 4, i % 4 == 0 ? Rgb{33, 115, 70} : Grey(110));
    c.FillRect(ix + 8, 96, 14, 4, Grey(150));
  }
  c.FillRect(0, 124, kPageWidth, 30, kWhite);
  c.FillRect(0, 153, kPageWidth, 1, Grey(210));
  font.Draw(c, 14, 145, "C7", Regular(10.5), Grey(40));
  c.FillRect(80, 128, 1, 22, Grey(210));
  font.Draw(c, 92, 145, "fx", Bold(10.5), Grey(100));
  // The formula is lettering and nothing is calculated: the cells, those of the total rows
  // included, hold random values.
  font.Draw(c, 124, 145, "=SUM(C2:C6)*1.08", Regular(10.5), Grey(30));

  // The grid: a header row of letters, a column of row numbers, a wide first column.
  constexpr int kTop = 154, kHeader = 24, kRowHeight = 24, kNumbers = 46, kFirst = 180, kColumn = 104;
  // One wide column and the ordinary ones that fit whole: (1920 - 46 - 180) / 104 = 16, so 17 in
  // all.
  const int columns = (kPageWidth - kNumbers - kFirst) / kColumn + 1;
  // Column 0 is wide and starts after the row numbers. The others follow at a fixed pitch: column
  // 2 starts at 46 + 180 + 104 = 330.
  auto column_x = [&](int col) { return col == 0 ? kNumbers : kNumbers + kFirst + (col - 1) * kColumn; };
  auto column_w = [&](int col) { return col == 0 ? kFirst : kColumn; };
  c.FillRect(0, kTop, kPageWidth, kHeader, Grey(234));
  c.FillRect(0, kTop, kNumbers, kPageHeight - kTop, Grey(234));
  const int rows = (kPageHeight - kTop - kHeader) / kRowHeight;
  for (int row = 0; row < rows; ++row) {
    const int y = kTop + kHeader + row * kRowHeight;
    // Rows come in tables of 24: a heading, 22 rows of data and a total under a dark rule. The
    // page ends after 127 rows, so the last table is cut short before its total.
    const bool heading = row % 24 == 0, total = row % 24 == 23;
    if (heading) c.FillRect(kNumbers, y, kPageWidth - kNumbers, kRowHeight, Rgb{221, 235, 247});
    if (total) c.FillRect(kNumbers, y, kPageWidth - kNumbers, 2, Grey(60));
    const std::string number = std::to_string(row + 1);
    font.Draw(c, kNumbers / 2.0 - font.Width(number, Regular(9.5)) / 2, y + 17, number, Regular(9.5), Grey(80));
    for (int col = 0; col < columns; ++col) {
      const int cx = column_x(col), cw = column_w(col);
      // The chance is drawn for data cells past the first column and not for headings, totals or
      // names. The fill comes before the text and grid lines, which would otherwise be hidden by
      // it.
      if (!heading && !total && col > 0 && r.Chance(3)) c.FillRect(cx, y, cw, kRowHeight, Rgb{255, 242, 204});
      if (col > 11) continue;  // the right of the sheet is empty but for its grid
      if (heading) {
        font.Draw(c, cx + 8, y + 17, col == 0 ? words.Title(1, 2) : words.Capitalised(), Bold(10), Grey(30));
      } else if (col == 0) {
        font.Draw(c, cx + 8, y + 17, total ? "Total" : words.Title(1, 2), total ? Bold(10) : Regular(10), Grey(30));
      } else {
        // The value is in hundredths: -345 becomes "3.45" and then "-3.45". The digits are taken
        // from the absolute value and the sign added last, since -45 / 100 is 0 and would lose it;
        // splitting off the last two digits keeps the zero in "0.05".
        const int value = r.Between(-900, 98000);
        std::string text = std::to_string(std::abs(value) / 100) + "." + std::to_string(std::abs(value) % 100 / 10) +
                           std::to_string(std::abs(value) % 10);
        if (value < 0) text = "-" + text;
        const TextStyle style = total ? Bold(10) : Regular(10);
        // Right-aligned 8 samples inside the cell, measured in the style it is drawn in, since
        // bold totals are wider.
        font.Draw(c, cx + cw - 8 - font.Width(text, style), y + 17, text, style, value < 0 ? Rgb{192, 0, 0} : Grey(30));
      }
    }
    // Drawn after the cells, so that their fills do not cover the line.
    c.FillRect(0, y + kRowHeight - 1, kPageWidth, 1, Grey(218));
  }
  for (int col = 0; col <= columns; ++col) {
    // There is one more line than columns; the extra one closes the sheet at the right edge of the
    // page.
    const int cx = col == columns ? kPageWidth - 1 : column_x(col) + column_w(col) - 1;
    c.FillRect(cx, kTop, 1, kPageHeight - kTop, Grey(218));
    if (col < columns) {
      const std::string letter(1, static_cast<char>('A' + col % 26));
      font.Draw(c, column_x(col) + column_w(col) / 2.0 - font.Width(letter, Regular(10)) / 2, kTop + 17, letter,
                Regular(10), Grey(70));
    }
  }
  // A selected cell.
  c.FrameRect(column_x(2) - 1, kTop + kHeader + 6 * kRowHeight - 1, kColumn + 1, kRowHeight + 1, Rgb{33, 115, 70});
  // A second outline just inside the first makes the border two samples thick. Column index 2 and
  // row index 6 are cell C7, the name shown above the grid.
  c.FrameRect(column_x(2), kTop + kHeader + 6 * kRowHeight, kColumn - 1, kRowHeight - 1, Rgb{33, 115, 70});

  // Charts floating over the grid: bars, and a line of points.
  for (int chart = 0; chart < 2; ++chart) {
    const int cx = 1330, cy = 300 + chart * 1500, cw = 540, ch = 380;
    c.FillRect(cx + 3, cy + 3, cw, ch, Grey(200));
    c.FillRect(cx, cy, cw, ch, kWhite);
    c.FrameRect(cx, cy, cw, ch, Grey(170));
    font.Draw(c, cx + 20, cy + 34, words.Title(2, 3), Bold(12), Grey(50));
    // (x0, y0) is the lower left corner of the plot. Canvas y grows downwards, so heights are
    // subtracted from y0.
    const int x0 = cx + 60, y0 = cy + ch - 50, plot_w = cw - 90, plot_h = ch - 110;
    for (int g = 0; g <= 4; ++g) {
      c.FillRect(x0, y0 - g * plot_h / 4, plot_w, 1, Grey(225));
      const std::string label = std::to_string(g * 250);
      font.Draw(c, x0 - 10 - font.Width(label, Regular(9)), y0 - g * plot_h / 4 + 5, label, Regular(9), Grey(100));
    }
    const Rgb series[] = {{68, 114, 196}, {237, 125, 49}, {165, 165, 165}};
    double prev_x = 0, prev_y = 0;
    for (int i = 0; i < 8; ++i) {
      const int gx = x0 + 10 + i * plot_w / 8;
      for (int s = 0; s < 3; ++s) {
        // Three heights are drawn for each quarter in both charts, though the line chart plots the
        // first alone; drawing fewer there would move its later points.
        const int h = r.Between(plot_h / 8, plot_h);
        if (chart == 0) {
          c.FillRect(gx + s * 16, y0 - h, 14, h, series[s]);
        } else if (s == 0) {
          const double px = gx + 20, py = y0 - h;
          if (i > 0) {
            // The line is a row of 41 small discs from the last point to this one, both ends
            // included.
            for (int t = 0; t <= 40; ++t)
              c.Disc(prev_x + (px - prev_x) * t / 40, prev_y + (py - prev_y) * t / 40, 1.4, series[0]);
          }
          c.Disc(px, py, 4, series[1]);
          prev_x = px, prev_y = py;
        }
      }
      // Eight groups are labelled Q1 to Q4 twice over.
      font.Draw(c, gx + 8, y0 + 20, std::string("Q") + std::to_string(i % 4 + 1), Regular(9), Grey(90));
    }
  }
  return c.ToI420();
}

// ---- The slides ----

// Smooth noise: random values on a lattice of `cell` samples, interpolated with a smooth step.
class ValueNoise {
 public:
  ValueNoise(uint64_t seed, int cell) : cell_(cell) {
    Random r(seed);
    // Draws from 0 to 1023 are divided by 1023, so lattice values span 0 to 1 with both ends
    // possible.
    for (auto& v : lattice_) v = (r.Next() % 1024) / 1023.0;
  }
  double At(double x, double y) const {
    const double fx = x / cell_, fy = y / cell_;
    // Floor rather than a cast, so that a negative position still finds the lattice point below
    // it.
    const int ix = static_cast<int>(std::floor(fx)), iy = static_cast<int>(std::floor(fy));
    double tx = fx - ix, ty = fy - iy;
    // The smooth step flattens the slope at the lattice points and so hides the cell edges: a
    // quarter of the way, 0.25, becomes 0.0625 * 2.5 = 0.156, while 0 and 1 stay put. Mixing along
    // x and then y keeps the result between 0 and 1.
    tx = tx * tx * (3 - 2 * tx);
    ty = ty * ty * (3 - 2 * ty);
    const double a = Value(ix, iy), b = Value(ix + 1, iy), c = Value(ix, iy + 1), d = Value(ix + 1, iy + 1);
    return (a + (b - a) * tx) + ((c + (d - c) * tx) - (a + (b - a) * tx)) * ty;
  }

 private:
  // The masks wrap both coordinates to 0..63, negative ones too, so no position leaves the array.
  // The noise repeats after 64 cells, 3072 samples for a cell of 48.
  double Value(int x, int y) const { return lattice_[static_cast<size_t>(((y & 63) << 6) | (x & 63))]; }
  int cell_;
  std::array<double, 64 * 64> lattice_{};
};

// Clamping before the cast matters, as a double outside the range of uint8_t has no defined
// conversion; adding 0.5 rounds to nearest and turns 255 into 255.5, which still truncates to 255.
uint8_t Channel(double v) { return static_cast<uint8_t>(std::clamp(v, 0.0, 255.0) + 0.5); }

// A photo-like landscape: a sky graded to the horizon, a sun with its glow, hills of several ranges and a
// lake, all with the fine irregular texture of a photograph.
void DrawPicture(Canvas& c, int x0, int y0, int w, int h, uint64_t seed) {
  // Three sizes of noise: broad patches for light and land, then two fine ones for texture and
  // grain.
  const ValueNoise coarse(seed, 48), fine(seed + 1, 6), grain(seed + 2, 2);
  Random r(seed);
  const double sun_x = w * (0.2 + 0.6 * (r.Next() % 100) / 100.0), sun_y = h * 0.22;
  // Starting angles from 0 to 6.27, nearly a full turn, so that the crests of the three ranges do
  // not run in step.
  const double phase[3] = {r.Next() % 628 / 100.0, r.Next() % 628 / 100.0, r.Next() % 628 / 100.0};
  const double horizon = h * 0.62;
  for (int j = 0; j < h; ++j) {
    for (int i = 0; i < w; ++i) {
      const double t = static_cast<double>(j) / h;
      double R = 60 + 150 * t, G = 110 + 110 * t, B = 190 + 40 * t;
      // Squared distance from the sun in units of a tenth of the height. At h = 560, d2 is 1 at 56
      // samples, where the glow has fallen to a half, and the plain disc inside 0.12 has a radius
      // of about 19.
      const double dx = i - sun_x, dy = j - sun_y, d2 = (dx * dx + dy * dy) / (h * h * 0.01);
      const double glow = 1 / (1 + d2);
      R += 180 * glow, G += 150 * glow, B += 60 * glow;
      if (d2 < 0.12) R = 255, G = 245, B = 210;
      // Doubling j squeezes the noise vertically, so the patches in the sky lie flat like cloud.
      R += 18 * (coarse.At(i, j * 2) - 0.5);
      G += 14 * (coarse.At(i, j * 2) - 0.5);
      // Ranges are painted from far to near, each replacing the colour behind it. Before the
      // waves, their crests at h = 560 lie at 224, 263 and 302, so nearer hills sit lower and
      // leave the farther ones showing.
      for (int range = 0; range < 3; ++range) {
        const double top = horizon - h * (0.22 - 0.07 * range) +
                           h * 0.05 * Sine(i * (0.006 + 0.004 * range) + phase[range]) +
                           h * 0.02 * Sine(i * 0.023 + phase[range] * 2) + 12 * coarse.At(i + 100 * range, 7);
        // Above the crest of this range the colour so far stays, but a later range may still cover
        // the sample, so the loop goes on.
        if (j < top) continue;
        const double depth = (j - top) / h;
        const double shade = 0.55 + 0.45 * coarse.At(i * 1.5, j * 1.5 + 300 * range) + 0.4 * depth;
        R = (40 + 35 * range) * shade;
        G = (90 + 25 * range) * shade;
        B = (60 - 10 * range) * shade;
      }
      if (j > h * 0.82) {  // the lake mirrors the sky, darker
        // The factors stretch the noise cell of 6 to 20 samples across and 2 down, which reads as
        // ripples.
        const double m = 0.6 + 0.2 * fine.At(i * 0.3, j * 3.0);
        R = (60 + 120 * (1 - t)) * m, G = (110 + 90 * (1 - t)) * m, B = (170 + 40 * (1 - t)) * m;
      }
      // Texture is added last, to sky, hills and lake alike, by up to 11 and 5 either way; Channel
      // takes care of what leaves the range.
      const double n = 22 * (fine.At(i, j) - 0.5) + 10 * (grain.At(i, j) - 0.5);
      // Set does not clip, unlike the other drawing calls, so the whole picture must lie within
      // the canvas.
      c.Set(x0 + i, y0 + j, Rgb{Channel(R + n), Channel(G + n), Channel(B + n)});
    }
  }
}

I420Image DrawSlides() {
  Canvas c(kPageWidth, kPageHeight, kWhite);
  Font font;
  Words words(53);
  const Rgb bars[3] = {{31, 78, 121}, {128, 38, 62}, {38, 102, 74}};
  const Rgb accents[3] = {{237, 125, 49}, {255, 192, 0}, {91, 155, 213}};
  // Three slides of 1080 lines fill the page of 3240. A jump clip with a view 1080 high moves by
  // that same height, so each of its views is one whole slide.
  for (int s = 0; s < 3; ++s) {
    const int top = s * 1080;
    c.VerticalGradient(0, top, kPageWidth, 1080, Rgb{250, 250, 252}, Rgb{214, 220, 228});
    c.FillRect(0, top, kPageWidth, 150, bars[s]);
    c.FillRect(0, top + 150, kPageWidth, 6, accents[s]);
    font.Draw(c, 90, top + 96, words.Title(2, 4), Bold(40), kWhite);
    // The middle slide swaps the sides of picture and text.
    const bool picture_left = s == 1;
    const int text_x = picture_left ? 1010 : 110;
    int y = top + 270;
    for (int b = 0; b < 5; ++b) {
      c.Disc(text_x + 10, y - 12, 7, accents[s]);
      const auto lines = Wrap(font, words.Sentence(4, 9), Regular(24), 760);
      // At most two lines of a bullet are kept. With two each and both sub-lines, the text takes 5
      // * 122 + 2 * 36 = 682 samples from 270, ending at 952, clear of the footer rule at 1020.
      for (size_t l = 0; l < lines.size() && l < 2; ++l) {
        font.Draw(c, text_x + 40, y, lines[l], Regular(24), Grey(45));
        y += 44;
      }
      // The second and fourth bullets get a smaller line beneath.
      if (b % 2 == 1) {
        font.Draw(c, text_x + 80, y, words.Sentence(3, 7), Regular(17), Grey(100));
        y += 36;
      }
      y += 34;
    }
    const int px = picture_left ? 110 : 1060, py = top + 230, pw = 760, ph = 560;
    c.FillRect(px + 6, py + 6, pw, ph, Grey(170));
    // The seed differs by slide, so each has its own landscape. The shadow goes before the picture
    // and the frame after it, one sample outside.
    DrawPicture(c, px, py, pw, ph, 71 + static_cast<uint64_t>(s));
    c.FrameRect(px - 1, py - 1, pw + 2, ph + 2, Grey(90));
    font.Draw(c, px, py + ph + 40, words.Sentence(3, 6), Regular(14), Grey(110));
    c.FillRect(90, top + 1020, kPageWidth - 180, 1, Grey(180));
    font.Draw(c, 90, top + 1052, words.Title(2, 3), Regular(12), Grey(120));
    font.Draw(c, kPageWidth - 120, top + 1052, std::to_string(s + 1) + " / 3", Regular(12), Grey(120));
  }
  return c.ToI420();
}

}  // namespace

std::optional<PageKind> PageNamed(std::string_view name) {
  // Compares with PageName, so the names are spelled in one place. The match is exact, case
  // included, and a new kind must be added to this list to be found.
  for (PageKind k : {PageKind::kDocument, PageKind::kCode, PageKind::kSheet, PageKind::kSlides})
    if (name == PageName(k)) return k;
  return std::nullopt;
}

const char* PageName(PageKind kind) {
  switch (kind) {
    case PageKind::kDocument:
      return "document";
    case PageKind::kCode:
      return "code";
    case PageKind::kSheet:
      return "sheet";
    case PageKind::kSlides:
      return "slides";
  }
  return "";
}

// Paints the page again on each call and hands the picture to the caller, which suits a single
// use; SharedPage avoids the repeated work.
I420Image MakePage(PageKind kind) {
  switch (kind) {
    case PageKind::kDocument:
      return DrawDocument();
    case PageKind::kCode:
      return DrawCode();
    case PageKind::kSheet:
      return DrawSheet();
    case PageKind::kSlides:
      return DrawSlides();
  }
  return {};
}

// The reference stays valid until the program ends. Each kind has a static of its own, so asking
// for one page does not paint the others.
const I420Image& SharedPage(PageKind kind) {
  // Each made on first use; a function-local static is made once even when threads race to it.
  switch (kind) {
    case PageKind::kDocument: {
      static const I420Image page = MakePage(kind);
      return page;
    }
    case PageKind::kCode: {
      static const I420Image page = MakePage(kind);
      return page;
    }
    case PageKind::kSheet: {
      static const I420Image page = MakePage(kind);
      return page;
    }
    // Leaves the switch for the static after it, so that every path returns a picture.
    case PageKind::kSlides:
      break;
  }
  static const I420Image slides = MakePage(PageKind::kSlides);
  return slides;
}

}  // namespace ovx_pages
