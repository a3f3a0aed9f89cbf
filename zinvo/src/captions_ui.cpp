// Captions as title clips: building a caption's title from its words and a
// style.
#include "zinvo/app/captions_ui.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "zinvo/engine/titles.hpp"

namespace zinvo {

namespace {

// Unicode scalar values of `text`; an invalid byte counts as one.
std::size_t count_chars(std::string_view text) {
  std::size_t n = 0;
  std::int32_t i = 0;
  const auto len = static_cast<std::int32_t>(text.size());
  while (i < len) {
    UChar32 c = 0;
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), i, len, c);
    ++n;
  }
  return n;
}

// Words of `text` split at runs of Unicode white space.
std::vector<std::string_view> split_words(std::string_view text) {
  std::vector<std::string_view> out;
  std::int32_t i = 0, word = -1;
  const auto len = static_cast<std::int32_t>(text.size());
  while (i < len) {
    const std::int32_t at = i;
    UChar32 c = 0;
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), i, len, c);
    // A sequence that is not valid UTF-8 decodes to a negative value and counts as part of a word,
    // so no byte but white space is left out of the pieces.
    const bool space = c >= 0 && u_isUWhiteSpace(c);
    if (space && word >= 0) {
      out.push_back(text.substr(word, at - word));
      word = -1;
    } else if (!space && word < 0) {
      word = at;
    }
  }
  if (word >= 0) out.push_back(text.substr(word));
  return out;
}

// The display words joined with at most `breaks` line feeds, placed so that
// the lines come near equal lengths in characters.
std::string break_lines(const std::vector<std::string>& words, std::size_t breaks) {
  // There must be at least one word: with none, size() - 1 wraps and words[0] does not exist. The
  // count starts with the spaces between the words.
  std::size_t total = words.size() - 1;
  std::vector<std::size_t> chars;
  for (const std::string& w : words) {
    chars.push_back(count_chars(w));
    total += chars.back();
  }
  const double target = static_cast<double>(total) / static_cast<double>(breaks + 1);
  std::string out = words[0];
  double line = static_cast<double>(chars[0]);
  std::size_t made = 0;
  for (std::size_t i = 1; i < words.size(); ++i) {
    const double c = static_cast<double>(chars[i]);
    // A word goes to a new line when adding it would leave the line further from the target than
    // stopping here; a tie keeps it. "aa bb cccc d" with one break has target 12 / 2 = 6: "bb"
    // brings the line to 5, "cccc" would make it 10, so the lines are "aa bb" and "cccc d". Once
    // the breaks are used up, the last line takes the rest.
    if (made < breaks && line != 0 && std::abs(line + 1 + c - target) > std::abs(line - target)) {
      out += '\n';
      line = c;
      ++made;
    } else {
      out += ' ';
      line += 1 + c;
    }
    out += words[i];
  }
  return out;
}

std::string join(std::span<const std::string> words) {
  std::string out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out += ' ';
    out += words[i];
  }
  return out;
}

}  // namespace

// Replaces a character by its capital only when both take the same number of UTF-8 bytes, so byte
// offsets into the text hold for the result too. U+0131 takes two bytes and its capital "I" one,
// so it stays as it is.
std::string uppercase_keep_len(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::int32_t i = 0;
  const auto len = static_cast<std::int32_t>(text.size());
  while (i < len) {
    const std::int32_t at = i;
    UChar32 c = 0;
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), i, len, c);
    const std::string_view original = text.substr(at, i - at);
    const UChar32 upper = c >= 0 ? u_toupper(c) : c;
    if (c < 0 || upper == c || U8_LENGTH(upper) != i - at) {
      out += original;
      continue;
    }
    char buf[4];
    std::int32_t n = 0;
    U8_APPEND_UNSAFE(reinterpret_cast<std::uint8_t*>(buf), n, upper);
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

Title build_caption_title(const CaptionStyle& style, std::span<const std::string> words,
                          std::optional<std::size_t> highlight, std::uint32_t width,
                          std::uint32_t height) {
  std::vector<std::string> shown;
  shown.reserve(words.size());
  for (const std::string& w : words) shown.push_back(style.uppercase ? uppercase_keep_len(w) : w);

  Title t;
  t.text = join(shown);
  // The words as given, before any capitals, kept so that restyle_source_text can return them.
  t.raw = join(words);
  // fmax maps a NaN style size to the minimum; a huge one stays finite.
  const float size = std::fmax(static_cast<float>(height) * style.size / 100.0f, 8.0f);
  t.size = std::isfinite(size) ? size : std::numeric_limits<float>::max();
  // A percentage of the final title size: 10 at size 54 gives 5.4.
  const float outline = style.outline / 100.0f * t.size;
  t.outline = std::isfinite(outline) ? outline : 0.0f;
  t.font = style.font;
  t.color = style.color;
  t.outline_color = style.outline_color;
  t.shadow = style.shadow;
  t.bg = style.bg;
  t.bg_color = style.bg_color;
  t.highlight_color = style.highlight;
  t.align = 1;
  t.line_height = 1.08f;
  t.tracking = 0.0f;
  t.highlight.reset();

  // Upright frames get the narrower share: 1080x1920 allows 777.6 pixels, 1920x1080 allows 1651.2.
  const double limit = static_cast<double>(width) * (height > width ? 0.72 : 0.86);
  // Each turn measures the text as it stands and, if it is too wide, breaks it anew into r + 1
  // lines. Three lines are the most and are not measured again. The bound on r also keeps an empty
  // list away from break_lines.
  for (std::size_t r = 1; r <= 2 && r < shown.size(); ++r) {
    const TitleRaster measured = rasterise_title(t, 0.2f);
    if (static_cast<double>(measured.size[0]) <= limit) break;
    t.text = break_lines(shown, r);
  }

  if (style.karaoke && highlight && *highlight < words.size()) {
    std::size_t start = 0;
    // Lengths of the unchanged words fit the shown text, since capitals keep their byte count and
    // a space or line feed is one byte. In "so good", word 1 covers bytes 3 to 7, the end
    // excluded.
    for (std::size_t i = 0; i < *highlight; ++i) start += words[i].size() + 1;
    t.highlight = std::pair{start, start + words[*highlight].size()};
  }
  return t;
}

// Gives the raw words while the shown text still has the same ones, whatever its line breaks and
// capitals: "SO\nGOOD" over raw "so good" gives "so good". Otherwise the shown text wins. The
// result is a view into `title`, which must outlive it.
std::string_view restyle_source_text(const Title& title) {
  if (title.raw.empty()) return title.text;
  const auto raw = split_words(title.raw);
  const auto text = split_words(title.text);
  if (raw.size() != text.size()) return title.text;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (uppercase_keep_len(raw[i]) != uppercase_keep_len(text[i])) return title.text;
  }
  return title.raw;
}

}  // namespace zinvo
