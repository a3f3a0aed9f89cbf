// Captions as title clips: building a caption's title from its words and a
// style, and placing the words of a running caption job on a caption track.
#include "zinvo/app/captions_ui.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "zinvo/app/app.hpp"
#include "zinvo/engine/titles.hpp"
#include "zinvo/engine/compositor.hpp"

namespace zinvo {

namespace {

constexpr std::int64_t kMaxI64 = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMinI64 = std::numeric_limits<std::int64_t>::min();

// A double as a 64-bit integer, saturating at both ends; NaN gives 0.
std::int64_t saturate_i64(double v) {
  if (std::isnan(v)) return 0;
  // This constant is 2^63, one more than the largest 64-bit integer, so equality must saturate
  // too; casting it would be undefined.
  if (v >= 9.2233720368547758e18) return kMaxI64;
  if (v <= -9.2233720368547758e18) return kMinI64;
  return static_cast<std::int64_t>(v);
}

std::int64_t add_sat(std::int64_t a, std::int64_t b) {
  std::int64_t r = 0;
  // Addition overflows only when both values have the same sign, so the sign of b picks the end.
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? kMaxI64 : kMinI64;
  return r;
}

std::int64_t sub_sat(std::int64_t a, std::int64_t b) {
  std::int64_t r = 0;
  if (__builtin_sub_overflow(a, b, &r)) return b < 0 ? kMaxI64 : kMinI64;
  return r;
}

// Unicode scalar values of `text`; an invalid byte counts as one.
std::size_t count_chars(std::string_view text) {
  std::size_t n = 0;
  std::int32_t i = 0;
  const auto len = static_cast<std::int32_t>(text.size());
  while (i < len) {
    UChar32 c = 0;
    // U8_NEXT moves i past the whole character and sets c negative for malformed bytes, so the
    // loop always advances.
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), i, len, c);
    ++n;
  }
  return n;
}

// Words of `text` split at runs of Unicode white space.
std::vector<std::string_view> split_words(std::string_view text) {
  std::vector<std::string_view> out;
  // `word` is the byte offset where the open word began, or -1 between words. For " a bc" it opens
  // at 1, closes at 2 and opens again at 3, and the last word is added after the loop. The views
  // point into `text`, which must outlive them.
  std::int32_t i = 0, word = -1;
  const auto len = static_cast<std::int32_t>(text.size());
  while (i < len) {
    const std::int32_t at = i;
    UChar32 c = 0;
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), i, len, c);
    // A malformed byte is not a space, so it stays part of its word.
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
  // Starts with the joining spaces, one fewer than the words. The list must not be empty;
  // build_caption_title calls this only with two words or more.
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
    // Breaks when adding the word would leave the line further from the target than stopping now.
    // For "one two three four" with one break the target is 9: "two" brings the line to 7, "three"
    // would make it 13, so the break falls before "three". A tie keeps the word on the line.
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

// Upper-cases a character only when the result takes as many bytes, so byte offsets counted in the
// original also fit the result. "é" becomes "É", two bytes each, but dotless "ı" stays, because
// its capital "I" is one byte shorter.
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
    // This macro does no bounds check; four bytes are enough for any UTF-8 character.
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
  // `text` is what is displayed, while `raw` keeps the words as given, so that restyle_source_text
  // can recover their case after upper-casing.
  t.raw = join(words);
  // fmax maps a NaN style size to the minimum; a huge one stays finite.
  const float size = std::fmax(static_cast<float>(height) * style.size / 100.0f, 8.0f);
  t.size = std::isfinite(size) ? size : std::numeric_limits<float>::max();
  // The outline is a percentage of the text size: 4 at size 54 gives 2.16.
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

  // Portrait frames get a narrower limit: 1080 wide allows 777.6, while a landscape 1920 allows
  // 1651.2.
  const double limit = static_cast<double>(width) * (height > width ? 0.72 : 0.86);
  // Each round measures the current text and adds a break only if it is too wide, so a caption
  // grows from one line to at most three. The lines are laid out again from the words each time.
  // The second test never asks for more breaks than there are gaps.
  for (std::size_t r = 1; r <= 2 && r < shown.size(); ++r) {
    const TitleRaster measured = rasterise_title(t, 0.2f);
    if (static_cast<double>(measured.size[0]) <= limit) break;
    t.text = break_lines(shown, r);
  }

  if (style.karaoke && highlight && *highlight < words.size()) {
    std::size_t start = 0;
    // Byte offsets into the joined words: for "Your words" with the second word lit, the range is
    // 5 to 10. They hold for the displayed text too, because a line feed takes one byte like the
    // space it replaces and upper-casing keeps lengths.
    for (std::size_t i = 0; i < *highlight; ++i) start += words[i].size() + 1;
    t.highlight = std::pair{start, start + words[*highlight].size()};
  }
  return t;
}

std::vector<std::string> caption_words(std::string_view text) {
  std::vector<std::string> out;
  for (const std::string_view w : split_words(text)) out.emplace_back(w);
  return out;
}

// Gives back the original words if the displayed text still matches them apart from case and
// spacing. "YOUR\nWORDS" with raw "Your words" yields the raw text, but once edited to "YOUR WORK"
// the edited text wins. The result is a view into `title`.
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

void Editor::place_caption_segments() {
  if (hooks.place_caption_segments) {
    hooks.place_caption_segments(*this);
    return;
  }
  if (!captions.run || captions.run->state == CaptionRun::State::None) return;
  CaptionRun& run = *captions.run;
  if (run.pending.empty()) return;
  finish_timeline_drag();  // the captions land on the drag's result, not under it
  // Taking the words out of the run means each batch is placed once; the clear leaves the
  // moved-from list in a known state.
  const std::vector<PendingWord> group = std::move(run.pending);
  run.pending.clear();
  // The copy is taken once, before the run's first change, so that undo later removes all its
  // captions in one step.
  if (!run.undo) run.undo = clone_project(project);

  const double fps = timeline_fps(project.settings);
  // Words stay inside the captioned range, whatever times the job sent.
  auto frame_of = [&](double t) {
    // The small addend absorbs rounding: 0.29 seconds at 100 fps computes as just under 29 and
    // would otherwise land on frame 28.
    const std::int64_t f = add_sat(run.range_start, saturate_i64(std::floor(t * fps + 1e-6)));
    // Without a proper range the frame is left unclamped, as std::clamp needs its bounds in order.
    return run.range_end > run.range_start ? std::clamp(f, run.range_start, run.range_end) : f;
  };
  const std::size_t n = group.size();
  std::vector<std::int64_t> starts(n);
  starts[0] = frame_of(group[0].start);
  for (std::size_t k = 1; k < n; ++k) {
    // Forces starts to rise by at least one frame, so words that share a frame still get a clip
    // each: 10, 10, 9 becomes 10, 11, 12.
    starts[k] = std::max(frame_of(group[k].start), add_sat(starts[k - 1], 1));
  }
  const std::int64_t group_end = std::max(frame_of(group[n - 1].end), add_sat(starts[n - 1], 1));

  // The caption track is kept by position; when that position no longer
  // names a video track, the run goes on on a new one.
  const bool track_gone =
      run.state == CaptionRun::State::HasTrack &&
      (run.track >= project.tracks.size() || project.tracks[run.track].kind != TrackKind::Video);
  if (run.state != CaptionRun::State::HasTrack || track_gone) {
    const std::uint32_t id = project.add_track(TrackKind::Video);
    run.track = 0;
    // The run keeps a position but add_track returns an id, so the position is looked up instead
    // of assuming where the track went.
    for (std::size_t i = 0; i < project.tracks.size(); ++i) {
      if (project.tracks[i].id == id) run.track = i;
    }
    run.state = CaptionRun::State::HasTrack;
  }

  std::vector<std::string> texts;
  texts.reserve(n);
  for (const PendingWord& w : group) texts.push_back(w.text);
  const std::uint32_t width = project.settings.width, height = project.settings.height;
  const float y = static_cast<float>(height) * (run.style.position - 0.5f);
  // Karaoke makes one clip per word, each showing the whole group with another word lit. Starts
  // 10, 14, 20 and end 30 give clips 10 to 14, 14 to 20 and 20 to 30; other styles give one clip
  // from 10 to 30.
  const std::size_t clips = run.style.karaoke ? n : 1;
  for (std::size_t k = 0; k < clips; ++k) {
    const std::int64_t start = run.style.karaoke ? starts[k] : starts[0];
    const std::int64_t end = (run.style.karaoke && k + 1 < n) ? starts[k + 1] : group_end;
    const std::int64_t len = std::max<std::int64_t>(sub_sat(end, start), 1);
    Title title = build_caption_title(
        run.style, texts, run.style.karaoke ? std::optional<std::size_t>(k) : std::nullopt, width,
        height);
    const std::uint32_t id =
        project.add_generated_clip(run.track, start, len, Generator{std::move(title)});
    if (Clip* clip = project.clip_mut(id)) {
      clip->props.x = 0.0f;
      clip->props.y = std::isfinite(y) ? y : 0.0f;
      // Only the group's first clip animates in; otherwise the caption would enter again at every
      // word.
      if (k == 0 && run.style.anim != AnimKind::None) {
        const std::int64_t anim =
            saturate_i64(std::floor(fps * static_cast<double>(run.style.anim_secs) + 1e-6));
        clip->anim_in = {run.style.anim,
                         std::clamp<std::int64_t>(anim, 1, std::max<std::int64_t>(clip->len, 1))};
      } else {
        clip->anim_in = {AnimKind::None, 0};
      }
    }
    run.has_last = true;
    run.last_clip = id;
    run.new_clips.push_back(id);
  }
  // Kept in the job's own time, not in frames.
  run.last_end = group[n - 1].end;
  ++edit_counter;
  mix_stale = true;
}

std::uint64_t Editor::finish_caption_job() {
  if (hooks.finish_caption_job) return hooks.finish_caption_job(*this);
  // Words still pending are placed first, since this call needs the run that is taken away below.
  place_caption_segments();
  if (!captions.run) return 0;
  CaptionRun run = std::move(*captions.run);
  captions.run.reset();
  if (run.state == CaptionRun::State::None) return 0;
  // History receives the project as it was before the run, and nothing if no words were ever
  // placed.
  if (run.undo) history.push(std::move(*run.undo));
  if (!run.new_clips.empty()) selection = run.new_clips;
  std::uint64_t count = 0;
  for (const std::uint32_t id : run.new_clips) {
    const Clip* clip = project.clip(id);
    if (!clip) continue;
    const Title* title = clip->gen ? std::get_if<Title>(&clip->gen->value) : nullptr;
    // Counts captions, not clips: a karaoke group of five words has five clips, but only the one
    // lit from byte 0 counts. Clips without a highlight count once each, and ids that no longer
    // name a clip are skipped.
    if (title && title->highlight && title->highlight->first != 0) continue;  // karaoke follow-up
    ++count;
  }
  return count;
}

}  // namespace zinvo
