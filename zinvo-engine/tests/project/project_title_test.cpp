// Title defaults, the built-in title presets and generator labels.
#include <gtest/gtest.h>

#include "zinvo/engine/project.hpp"

namespace zinvo {
namespace {

std::string label_of(std::string text) {
  Title t;
  t.text = std::move(text);
  return Generator{t}.label();
}

// n counts pieces, not bytes: 40 times a two-byte character gives 80 bytes.
std::string repeat(std::string_view piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

TEST(GeneratorLabel, Table) {
  struct Case {
    std::string text;
    std::string label;
  };
  // The rows fix the order of the steps. The first line is taken before trimming, so "\nWorld"
  // yields an empty line and the fallback "Title", not "World". Trimming comes before the cut to
  // 40 characters and is not repeated: the last row trims to 39 b's, two spaces and a c, and the
  // cut keeps the b's and one space.
  const Case cases[] = {
      {"  Hello\nWorld", "Hello"},
      {"\nWorld", "Title"},
      {"", "Title"},
      {" \t\r\n", "Title"},
      {"Hi there\r\nnext", "Hi there"},  // a CR is white space
      {"\u3000wide space\u00a0", "wide space"},
      {repeat("a", 50), repeat("a", 40)},
      {repeat("\u00e9", 40), repeat("\u00e9", 40)},  // two bytes each: all 40 kept
      {repeat("\u00e9", 45), repeat("\u00e9", 40)},
      {repeat("\U0001F600", 41), repeat("\U0001F600", 40)},
      {"  " + repeat("b", 39) + "  c", repeat("b", 39) + " "},
  };
  for (const auto& c : cases) EXPECT_EQ(label_of(c.text), c.label) << c.text;
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ((Generator{Rgb{1, 0, 0}}.label()), "Color");
  EXPECT_EQ(Generator{Gradient{}}.label(), "Gradient");
}

TEST(GeneratorLabel, InvalidUtf8DoesNotBreakTheCut) {
  const std::string text = "\xff\xfe" + repeat("x", 50);
  const std::string label = label_of(text);
  // Each invalid byte counts as one character and is kept: 2 + 38 = 40.
  EXPECT_EQ(label, "\xff\xfe" + repeat("x", 38));
}

TEST(Title, Defaults) {
  const Title t = Title::default_title();
  EXPECT_EQ(t.text, "Your Title");
  EXPECT_EQ(t.font, "Montserrat");
  // Exact comparison works for these floats because nothing is computed: the same literal gives
  // the same value.
  EXPECT_EQ(t.size, 110.0f);
  EXPECT_EQ(t.color, (Rgb{1, 1, 1}));
  EXPECT_EQ(t.align, 1);
  EXPECT_EQ(t.outline, 0.0f);
  EXPECT_EQ(t.outline_color, (Rgb{0, 0, 0}));
  EXPECT_EQ(t.shadow, 0.35f);
  EXPECT_EQ(t.bg, 0.0f);
  EXPECT_EQ(t.bg_color, (Rgb{0, 0, 0}));
  EXPECT_EQ(t.line_height, 1.15f);
  EXPECT_EQ(t.tracking, 0.0f);
  EXPECT_FALSE(t.highlight.has_value());
  EXPECT_EQ(t.highlight_color, (Rgb{1, 0.86f, 0.2f}));
  EXPECT_TRUE(t.raw.empty());
}

TEST(TitlePresets, LabelsAndStyles) {
  const auto presets = title_presets();
  const char* labels[] = {"Title",   "Headline", "Subtitle", "Lower Third", "Big Bold", "Outline",
                          "Elegant", "Script",   "Marker",   "Code",        "Caption"};
  // An assertion rather than an expectation, since the code below indexes up to presets[10].
  ASSERT_EQ(presets.size(), 11u);
  for (std::size_t i = 0; i < 11; ++i) EXPECT_EQ(presets[i].label, labels[i]);

  EXPECT_EQ(presets[0].title, Title::default_title());

  const Title& headline = presets[1].title;
  EXPECT_EQ(headline.text, "BREAKING NEWS");
  EXPECT_EQ(headline.font, "Anton");
  EXPECT_EQ(headline.size, 140.0f);
  EXPECT_EQ(headline.shadow, 0.0f);
  EXPECT_EQ(headline.bg, 0.85f);
  EXPECT_EQ(headline.bg_color, (Rgb{0.85f, 0.12f, 0.12f}));
  // Line height and highlight color equal the values in Defaults: a preset keeps the default for
  // what it does not restyle.
  EXPECT_EQ(headline.line_height, 1.15f);
  EXPECT_EQ(headline.highlight_color, (Rgb{1, 0.86f, 0.2f}));

  const Title& lower = presets[3].title;
  EXPECT_NE(lower.text.find('\n'), std::string::npos);
  // Only the second line is fixed here; the name line above it may change freely.
  EXPECT_TRUE(lower.text.ends_with("\nDirector"));
  EXPECT_EQ(lower.align, 0);

  const Title& code = presets[9].title;
  EXPECT_EQ(code.text, "> hello world_");
  EXPECT_EQ(code.font, "IBM Plex Mono");
  EXPECT_EQ(code.color, (Rgb{0.4f, 1, 0.5f}));
  EXPECT_EQ(code.bg_color, (Rgb{0.02f, 0.05f, 0.03f}));

  const Title& caption = presets[10].title;
  // Differs from the default title, which has outline 0 and shadow 0.35: the caption has an
  // outline in place of the shadow.
  EXPECT_EQ(caption.outline, 7.0f);
  EXPECT_EQ(caption.shadow, 0.0f);
  EXPECT_EQ(caption.size, 80.0f);
}

}  // namespace
}  // namespace zinvo
