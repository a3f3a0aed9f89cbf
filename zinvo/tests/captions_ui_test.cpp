// Caption titles built from words and styles, and the placement of a caption
// job's words on the timeline, fed through the job channel.
#include "zinvo/app/captions_ui.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>

#include "zinvo/app/app.hpp"
#include "zinvo/app/main.hpp"
#include "zinvo/engine/titles.hpp"
#include "zinvo/testing/support.hpp"

namespace zinvo {
namespace {

using Words = std::vector<std::string>;

// Maps 0..255 channels to 0..1 floats: 255 gives exactly 1.0, and 71 gives about 0.278. The table
// below can then hold whole-number colours.
Rgb rgb8(int r, int g, int b) { return {r / 255.0f, g / 255.0f, b / 255.0f}; }

TEST(CaptionStyle, PresetsMatchTheirTable) {
  // The rows are filled by position, so this field order is the column order of the table.
  // Swapping two neighbouring floats such as outline and shadow would still compile and compare
  // the wrong values.
  struct Row {
    const char* label;
    const char* font;
    std::uint64_t words;
    float size;
    Rgb color, highlight;
    float outline, shadow, bg;
    Rgb bg_color;
    AnimKind anim;
    float anim_secs;
    bool uppercase, karaoke;
  };
  const Rgb white = rgb8(255, 255, 255), gold = rgb8(255, 212, 71), black = rgb8(0, 0, 0);
  const std::vector<Row> rows = {
      {"Bold Pop", "Montserrat", 3, 5.4f, white, gold, 10, 0.45f, 0, black, AnimKind::Pop, 0.12f,
       true, true},
      {"Clean", "Inter", 5, 4.4f, white, gold, 0, 0.65f, 0, black, AnimKind::Fade, 0.15f, false,
       false},
      {"Karaoke", "Poppins", 4, 5.2f, white, rgb8(92, 255, 138), 9, 0.45f, 0, black, AnimKind::Rise,
       0.18f, false, true},
      {"Boxed", "Inter", 6, 4.0f, white, gold, 0, 0, 0.78f, black, AnimKind::Fade, 0.12f, false,
       false},
      {"Impact", "Anton", 1, 7.6f, rgb8(255, 225, 77), gold, 9, 0.45f, 0, black, AnimKind::Pop,
       0.1f, true, false},
      {"Headline", "Bebas Neue", 2, 7.0f, white, rgb8(79, 227, 255), 0, 0.75f, 0, black,
       AnimKind::Drop, 0.15f, true, true},
      {"Marker", "Permanent Marker", 2, 5.4f, white, rgb8(255, 122, 182), 8, 0.45f, 0, black,
       AnimKind::Swing, 0.2f, false, true},
      {"Typewriter", "IBM Plex Mono", 6, 3.8f, rgb8(234, 234, 234), gold, 0, 0, 0.85f,
       rgb8(17, 17, 20), AnimKind::Typewriter, 0.45f, false, false},
  };
  const auto presets = CaptionStyle::presets();
  // Stops the test on a count mismatch, because the loop indexes both lists with the same i. Rows
  // must also stay in the order in which presets() returns them.
  ASSERT_EQ(presets.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& r = rows[i];
    const CaptionStyle& s = presets[i].style;
    // The whole-style comparison below yields just true or false, so the label is what tells which
    // preset failed.
    SCOPED_TRACE(r.label);
    EXPECT_EQ(presets[i].label, r.label);
    // Starts from a default style, so a field not assigned below is expected to keep its default
    // value in each preset.
    CaptionStyle want;
    want.font = r.font;
    want.size = r.size;
    want.color = r.color;
    want.uppercase = r.uppercase;
    want.karaoke = r.karaoke;
    want.highlight = r.highlight;
    want.outline = r.outline;
    // The outline colour, position and model are the same for all eight presets, which is why they
    // are set here and have no column in Row.
    want.outline_color = black;
    want.shadow = r.shadow;
    want.bg = r.bg;
    want.bg_color = r.bg_color;
    want.position = 0.72f;
    want.anim = r.anim;
    want.anim_secs = r.anim_secs;
    want.words = r.words;
    want.model = 1;
    EXPECT_TRUE(s == want);
    // A NaN anywhere makes a style unequal to itself.
    CaptionStyle nan = s;
    // Changing one channel of a nested colour shows that the comparison reaches into the colours
    // and follows float rules. A bytewise comparison would call the two equal.
    nan.bg_color[2] = std::nanf("");
    EXPECT_FALSE(nan == nan);
  }
}

TEST(CaptionText, UppercaseKeepsTheByteLength) {
  // The invalid byte is written as two adjacent literals because a hex escape takes as many hex
  // digits as follow it: "\xffb" would be read as one escape that swallows the b.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"straße", "STRAßE"},  // the sharp s has a two-letter upper case
      {"ǆemal", "ǄEMAL"},    // one-character mapping, same length
      {"ıſ", "ıſ"},          // upper cases of one byte stay as they are
      {"ﬁx é", "ﬁX É"},      // the ligature has no one-character mapping
      {"a\xff"
       "b",
       "A\xff"
       "B"},  // an invalid byte is copied
  };
  for (const auto& [in, want] : cases) {
    // Also checks the table itself, since an expected string of another length would fail here.
    // Highlight ranges are byte offsets, so a changed length would shift them.
    const std::string got = uppercase_keep_len(in);
    EXPECT_EQ(got, want) << in;
    EXPECT_EQ(got.size(), in.size()) << in;
  }
}

TEST(CaptionText, RestyleTakesTheRecognisedWordsUnlessEdited) {
  struct Case {
    const char* raw;
    const char* text;
    const char* want;
  };
  // The recognised words win when the shown text differs from them just in case and white space,
  // including line breaks, doubled spaces and the trailing U+2003 em space. A changed or added
  // word counts as an edit and keeps the shown text, as does an empty raw.
  for (const Case& c : {Case{"hello world", "HELLO\nWORLD", "hello world"},
                        Case{"hello world", "Hello there", "Hello there"},
                        Case{"hello world", "HELLO  WORLD\u2003", "hello world"},
                        Case{"hello world", "HELLO WORLD AGAIN", "HELLO WORLD AGAIN"},
                        Case{"", "Typed title", "Typed title"}}) {
    Title t;
    t.raw = c.raw;
    t.text = c.text;
    EXPECT_EQ(restyle_source_text(t), c.want) << c.text;
  }
}

TEST(CaptionTitle, SizeColoursAndHighlight) {
  const CaptionStyle bold = CaptionStyle::defaults();  // uppercase karaoke, outline 10
  const Words words = {"one", "two", "three"};
  Title t = build_caption_title(bold, words, 1, 1920, 1080);
  // The size is a percentage of the frame height, 5.4 * 1080 / 100 = 58.32, and the outline a
  // percentage of that size, 10 * 58.32 / 100 = 5.832.
  EXPECT_NEAR(t.size, 58.32f, 1e-3);
  EXPECT_NEAR(t.outline, 5.832f, 1e-3);
  EXPECT_EQ(t.text, "ONE TWO THREE");
  EXPECT_EQ(t.raw, "one two three");
  // A half-open byte range in the joined text: "ONE " takes bytes 0 to 3, so TWO spans 4 up to but
  // not including 7.
  EXPECT_EQ(t.highlight, (std::pair<std::size_t, std::size_t>{4, 7}));
  EXPECT_EQ(t.highlight_color, bold.highlight);
  EXPECT_EQ(t.font, "Montserrat");
  EXPECT_EQ(t.align, 1);
  EXPECT_EQ(t.line_height, 1.08f);
  EXPECT_EQ(t.shadow, bold.shadow);
  // Index 3 is one past the last of three words, and it gives no highlight rather than a range
  // outside the text.
  EXPECT_FALSE(build_caption_title(bold, words, 3, 1920, 1080).highlight);
  EXPECT_FALSE(build_caption_title(bold, words, std::nullopt, 1920, 1080).highlight);

  CaptionStyle plain = bold;
  plain.karaoke = false;
  plain.uppercase = false;
  plain.size = 1.5f;
  // 1.5 percent of a height of 100 would be 1.5, so the expected 8.0 is the lower limit on the
  // size. Word 0 is passed as lit, yet no highlight may appear while karaoke is off.
  t = build_caption_title(plain, Words{"straße", "zwei"}, 0, 1000, 100);
  EXPECT_EQ(t.size, 8.0f);
  EXPECT_EQ(t.text, "straße zwei");
  EXPECT_FALSE(t.highlight);

  plain.uppercase = true;
  plain.karaoke = true;
  // The sharp s takes two bytes, so offsets counted in characters would give 7 to 11 instead of 8
  // to 12.
  t = build_caption_title(plain, Words{"straße", "zwei"}, 1, 1000, 100);
  EXPECT_EQ(t.text, "STRAßE ZWEI");
  EXPECT_EQ(t.highlight, (std::pair<std::size_t, std::size_t>{8, 12}));  // bytes of "straße" + 1
}

// Counts breaks, not lines: a title on one line gives 0.
std::size_t line_feeds(const std::string& s) { return std::count(s.begin(), s.end(), '\n'); }

TEST(CaptionTitle, LinesBreakToFitTheFrame) {
  CaptionStyle s = CaptionStyle::defaults();
  s.uppercase = false;
  const Words words = {"words", "in", "one", "caption"};
  // The same height (so the same text size) on a portrait and a square frame.
  Title one_line = build_caption_title(s, words, std::nullopt, 4000, 1920);
  ASSERT_EQ(line_feeds(one_line.text), 0u);
  const float width = rasterise_title(one_line, 0.2f).size[0];
  // These bounds are 0.72 of the 1080 frame width and 0.86 of the 1920 one. The unbroken line has
  // to fall between them for the next checks to mean anything: it then fits the square frame but
  // not the portrait one. A font change that moves the width outside stops the test here.
  ASSERT_GT(width, 777.6f);
  ASSERT_LE(width, 1651.2f);
  EXPECT_EQ(line_feeds(build_caption_title(s, words, std::nullopt, 1920, 1920).text), 0u);
  const Title portrait = build_caption_title(s, words, std::nullopt, 1080, 1920);
  EXPECT_GE(line_feeds(portrait.text), 1u);
  // Breaks go into the shown text alone. The raw words stay joined by single spaces, so a later
  // restyle can lay them out afresh.
  EXPECT_EQ(portrait.raw, "words in one caption");

  // Never more than one line per word, nor more than three lines.
  struct Case {
    Words words;
    std::size_t most;
  };
  // The 200 wide frame is too narrow for these words, so each case reaches its limit exactly: a
  // lone word is not split, two words take two lines, and six words stop at three lines, which is
  // two line feeds.
  for (const Case& c : {Case{{"Extraordinarily"}, 0}, Case{{"Extraordinarily", "long"}, 1},
                        Case{Words(6, "Extraordinarily"), 2}}) {
    const Title t = build_caption_title(s, c.words, std::nullopt, 200, 1080);
    EXPECT_EQ(line_feeds(t.text), c.most) << t.text;
  }
  // Lines of near equal length in characters.
  EXPECT_EQ(build_caption_title(s, Words{"aaaa", "bb", "cc", "dd"}, std::nullopt, 200, 1080).text,
            "aaaa\nbb cc\ndd");
}

TEST(CaptionTitle, ValuesFromASettingsFileStayDrawable) {
  CaptionStyle s = CaptionStyle::defaults();
  // NaN fails ordinary comparisons, so it can slip through a careless range check. The size must
  // come out as the same 8.0 minimum that a too small value gets.
  s.size = std::nanf("");
  s.outline = std::nanf("");
  Title t = build_caption_title(s, Words{"a", "b"}, 0, 1920, 1080);
  EXPECT_EQ(t.size, 8.0f);
  EXPECT_TRUE(std::isfinite(t.outline));
  s.size = 1e30f;
  // Restores a plain outline so that the NaN from the first half does not carry over, leaving the
  // huge size as the one extreme input. The checks ask for finite results and pin no upper limit.
  s.outline = 10;
  t = build_caption_title(s, Words{"huge", "text"}, 0, 1920, 1080);
  EXPECT_TRUE(std::isfinite(t.size));
  EXPECT_TRUE(std::isfinite(t.outline));
}

}  // namespace
}  // namespace zinvo
