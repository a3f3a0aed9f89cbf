// Captions as title clips: the title of one caption built from its words in
// a CaptionStyle, the words an existing caption is rebuilt from, and the
// length-keeping upper case used for both; the captions' part of the Editor
// (the running job and the dialog's preview target); and the plain rules of
// the Auto Captions dialog and its live preview, which work without a window.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zinvo/app/caption_style.hpp"
#include "zinvo/engine/gpu.hpp"
#include "zinvo/engine/gpu_compositor.hpp"
#include "zinvo/engine/project.hpp"
#include "zinvo/ui/draw.hpp"

namespace zinvo {

// The Auto Captions dialog's state while it is open.
struct AutoCaptionsState {
  std::optional<double> preview_started;
  CaptionStyle style = CaptionStyle::defaults();
  std::vector<std::uint32_t> restyle_ids;
  Project preview;
  std::vector<std::string> preview_words;
  std::uint64_t style_tab = 0;
  std::int64_t preview_frame = 0;
  std::size_t preview_track = 0;
  std::uint64_t platform = 0;
  std::array<bool, 3> model_present{};
  std::uint8_t source = 0;  // 0 whole timeline, 1 In–Out, 2 selected clip
};

// The render target of the Auto Captions dialog's live preview: the canvas,
// the UI image id its view is registered under and its size in pixels.
struct CaptionCanvas {
  Canvas canvas;
  std::uint32_t image = 0;
  std::uint32_t width = 0, height = 0;
};

// A small picture drawn on the CPU once and kept on the GPU under a name.
struct TileTexture {
  gpu::Texture texture;
  gpu::TextureView view;
  std::uint32_t image = 0;  // its UI image id
  std::uint32_t width = 0, height = 0;
};

// A recognised word waiting to be placed as part of a caption.
struct PendingWord {
  std::string text;
  double start = 0, end = 0;  // seconds from the start of the captioned range
};

// The running caption job's placement state.
struct CaptionRun {
  enum class State : std::uint8_t { None, Running, HasTrack };
  State state = State::None;
  std::size_t track = 0;  // index of the caption track, with HasTrack
  bool has_last = false;
  std::uint32_t last_clip = 0;
  double last_end = 0;  // seconds: end of the last word of the last placed group
  CaptionStyle style = CaptionStyle::defaults();
  std::vector<PendingWord> pending;
  std::vector<std::uint32_t> new_clips;
  std::optional<Project> undo;
  std::int64_t range_start = 0;  // timeline frame where 0 s lies
  std::int64_t range_end = 0;    // end of the captioned range (exclusive); none when <= range_start
};

// The captions' part of the Editor: the running job's placement and
// progress, and the Auto Captions dialog's preview target and tiles.
struct CaptionsState {
  std::optional<CaptionRun> run;
  std::uint8_t stage = 255;  // 0 preparing, 1 downloading, 2 captioning; 255 no job
  float fraction = 0;
  std::optional<CaptionCanvas> canvas;               // the caption preview's render target
  std::map<std::string, TileTexture> tile_textures;  // caption style tiles and font samples
  std::vector<TileTexture> retired_tiles;            // emptied from tile_textures, freed next frame
};

// Gaps between words that close a caption, seconds.
inline constexpr double kCaptionPause = 0.35;

// Whether a recognised text counts as a word: it holds an ASCII letter or
// digit, or a character above U+00A9 that is alphabetic or numeric.
bool is_caption_word(std::string_view text);
// "{n} caption" or "{n} captions".
std::string caption_count_text(std::uint64_t n);

struct Editor;
struct AutoCaptionsState;
class Ui;
class UiRenderer;

// The title of one caption showing `words` (as recognised) in `style` on a
// `width` x `height` frame: upper-cased when the style says so, broken into
// at most three lines to fit 86% of the width (72% on a portrait frame), and
// with word `highlight` marked when the style is karaoke.
Title build_caption_title(const CaptionStyle& style, std::span<const std::string> words,
                          std::optional<std::size_t> highlight, std::uint32_t width,
                          std::uint32_t height);

// The text an existing caption is rebuilt from: its recognised words (`raw`)
// when the shown text differs from them only in case, spacing or line
// breaks, otherwise the shown (edited) text.
std::string_view restyle_source_text(const Title& title);

// The upper-cased copy of `text` with the same byte length: each character
// takes its one-character upper-case mapping when that encodes in as many
// bytes, otherwise it stays (so byte offsets hold for both texts).
std::string uppercase_keep_len(std::string_view text);

// The words of `text` split at runs of Unicode white space.
std::vector<std::string> caption_words(std::string_view text);

// The frame range [start, end) a caption source covers (0 the whole
// timeline, 1 In to Out, 2 the first selected media clip); nothing when the
// source is unusable.
std::optional<std::pair<std::int64_t, std::int64_t>> caption_source_range(const Editor& editor,
                                                                          std::uint8_t source);

namespace captions {

// floor(v + 1e-6) as a frame count, saturating; NaN gives 0.
std::int64_t frames_floor(double v);

// The families offered for captions, in the order of the font list.
inline constexpr std::array<std::string_view, 10> kFonts = {
    "Inter",    "Montserrat",       "Poppins",   "Bebas Neue",   "Anton", "Playfair Display",
    "Pacifico", "Permanent Marker", "Open Sans", "IBM Plex Mono"};

// Seconds each word shows in the preview, and the pause after its cycle.
inline constexpr double kPreviewWordSecs = 0.36;
inline constexpr double kPreviewPauseSecs = 0.7;
// The tile cache is emptied when a new tile is needed above this size.
inline constexpr std::size_t kTileCacheLimit = 160;

// The dialog's card size in a window of that size: 760 × 560 to 1000 × 660.
Vec2 card_size(Vec2 window);
// The live preview's rectangle in the card for a project of that frame
// size: as wide as 46 % of the inner width (at least 240), never taller
// than the content; a portrait preview is centred in the height left
// above its platform chips.
Rect preview_rect(Rect card, const Settings& settings);
// Whether a frame of that size is shown as portrait (narrower than high).
bool portrait(const Settings& settings);

// The "Words at once" segment shown for a style's `words`.
std::size_t words_choice(std::uint64_t words);
// The "Position" segment shown for a style's `position`: Top, Middle or
// Bottom within 0.015, else 3 (none).
std::size_t position_choice(float position);
// Whether `style` shows as the preset: equal in everything but the model.
bool preset_is_current(const CaptionStyle& preset, const CaptionStyle& style);
// The overlay platform id of a platform chip (None, TikTok, Shorts, Reels).
std::uint64_t chip_platform(std::uint64_t chip);

// The info line under the preview for a range of that many frames:
// "{duration} of audio · {model readiness} · runs on this PC".
std::string info_line(std::int64_t frames, const Settings& settings, std::uint64_t model,
                      const std::array<bool, 3>& present);
// What the info line says when the source has no range.
std::string_view source_error(std::uint8_t source);

// What the preview shows at `elapsed` seconds into its cycle over `words`
// sample words, `per` at a time: the group's first word and word count,
// the word lit within it, and the frames into the group's caption clip and
// that clip's length at `fps`.
struct PreviewStep {
  std::size_t first = 0, count = 0, highlight = 0;
  std::int64_t into = 0, len = 1;
};
PreviewStep preview_step(std::size_t words, std::uint64_t per, double elapsed, double fps);

// The dialog's live preview for this frame: the canvas kept at the
// preview's pixel size, the sample caption composited over the preview
// project and drawn with its frame, badge or platform chips. Returns the
// preview's rectangle.
Rect draw_preview(Editor& editor, Ui& ui, const gpu::Device& device, const gpu::Queue& queue,
                  UiRenderer& renderer, AutoCaptionsState& state, Rect card, double now);
// A preset's sample ("Your words", the second word lit) in `rect`.
void draw_preset_tile(Editor& editor, Ui& ui, const gpu::Device& device, const gpu::Queue& queue,
                      UiRenderer& renderer, std::size_t index, const CaptionStyle& style,
                      Rect rect);
// The family's name drawn in that family, fitted into `rect`.
void draw_font_sample_tile(Editor& editor, Ui& ui, const gpu::Device& device,
                           const gpu::Queue& queue, UiRenderer& renderer, std::string_view family,
                           Rect rect);
// Frees the tiles emptied from the cache in an earlier frame (their images
// were drawn in that frame).
void release_retired_tiles(Editor& editor, UiRenderer& renderer);

// Generate: the style kept for next time, and unless a caption job runs, a
// new run over `range` started with the dialog's model.
void generate(Editor& editor, const AutoCaptionsState& state,
              std::pair<std::int64_t, std::int64_t> range, double now);
// Restyle: the titles of the dialog's captions rebuilt in its style, with
// their timing and lit word, as one undoable step.
void restyle(Editor& editor, const AutoCaptionsState& state, double now);

}  // namespace captions
}  // namespace zinvo
