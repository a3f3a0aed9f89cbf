// Browser items: the user-visible names of what a browser tile stands for
// besides media (a title preset, the solid colour, the gradient, an effect, a
// look, a transition or an animation), the category a transition is filed
// under, a tile's tooltip, and the rule for the item a drag carries. The item
// record itself is in browser_state.hpp.
#pragma once

#include <cstdint>
#include <optional>
#include <ranges>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zinvo/app/browser_state.hpp"
#include "zinvo/engine/project.hpp"
#include "zinvo/ui/lib.hpp"

namespace zinvo {

struct Editor;

namespace browser {

// "Cross Dissolve" … "Whip Pan"; "" past the table.
std::string_view transition_name(TransitionKind kind);
// "Basic", "Wipes", "Slides", "Motion" or "Stylized"; "" past the table.
std::string_view transition_category(TransitionKind kind);
// "Brightness & Contrast" … "Blend Mode"; "" past the table.
std::string_view effect_name(FxKind kind);
// "No Filter", "Black & White" … "Bleach Bypass"; "Filter" above 16.
std::string_view look_name(std::uint64_t look);
// The shared entrance/exit name ("None" … "Typewriter"); "" past the table.
std::string_view anim_name(AnimKind kind);
// "None" … "Breathe"; "" past the table.
std::string_view loop_name(LoopKind kind);
// The hint shown while the pointer rests on a tile of that kind.
std::string_view item_tooltip(BrowserItem::Kind kind);

// Starts an item drag: sets `drag` to `item` unless a drag already carries
// one. Returns whether it was set.
bool start_item_drag(std::optional<BrowserItem>& drag, const BrowserItem& item);

// The clip that starts at the cut nearest `playhead`, within round(fps) × 3
// frames: a clip whose track's previous clip ends exactly where it starts.
// Tracks in project order (audio included), clips in order; ties keep the
// first found.
std::optional<std::uint32_t> nearest_cut(const Project& project, std::int64_t playhead);
// The clips an effect, look or animation item applies to: the selected clips
// on video tracks in selection order, or else the clip under the playhead on
// the last video track that has one, or else none.
std::vector<std::uint32_t> item_targets(const Project& project,
                                        std::span<const std::uint32_t> selection,
                                        std::int64_t playhead);

// The frame previews show: the first selected media clip whose container has
// video, at the playhead clamped into it; else the first media with video at
// a fifth of its length; else none. A clip position is moved back to the
// start of its second.
PreviewSource preview_source(const Editor& editor);

// A one-clip "preview" project in the editor's frame format: a 60-frame clip
// of the source carrying `effects`, on V1.
Project item_preview_project(const Editor& editor, const PreviewSource& source,
                             std::vector<Effect> effects);
// A two-clip "preview" project: A (frames 0..30) and B (30..60) with `kind`
// as B's 30-frame transition; without source A, B is a near-black colour.
// Returns `frame` with it for the caller to render.
std::pair<Project, std::size_t> transition_preview_project(const PreviewSource& a,
                                                           const PreviewSource& b,
                                                           TransitionKind kind,
                                                           const Editor& editor, std::size_t frame);

// A title rendered on the CPU: RGBA rows top to bottom, 4 × width bytes each.
struct TitleTileImage {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> pixels;
};

// `title` drawn centred over an opaque `background` (0..1 a channel) in a
// width × height picture, as large as fits in 90 % of the width and 80 % of
// the height but never above its size at scale 1.
TitleTileImage render_text_tile(const Title& title, std::uint32_t width, std::uint32_t height,
                                Rgb background);

// Whether every word of the query (trimmed, lower-cased, split at Unicode
// white space) occurs in the lower-cased name; an empty query matches all.
bool name_matches(std::string_view name, std::string_view query);

// The title presets whose names match `query`, as (index, preset) in list
// order.
inline auto filter_title_presets(std::string query) {
  std::vector<std::pair<std::size_t, TitlePreset>> all;
  std::size_t i = 0;
  for (auto& preset : title_presets()) all.emplace_back(i++, std::move(preset));
  return std::ranges::owning_view(std::move(all)) |
         std::views::filter([q = std::move(query)](const auto& entry) {
           return name_matches(entry.second.label, q);
         });
}

// One media item as the Media tab lists it.
struct MediaListing {
  std::string name;
  double duration = 0;
  std::uint32_t id = 0;
  bool has_video = false, has_audio = false, is_image = false;
};

// Whether the lower-cased `name` contains `query` (already trimmed and
// lower-cased) as one piece; an empty query passes every name.
bool media_name_matches(std::string_view name, std::string_view query);
// The project's media that pass media_name_matches, in order. The media list
// must outlive the sequence.
inline auto filter_media(const std::vector<Media>& media, std::string query) {
  return media | std::views::filter([q = std::move(query)](const Media& m) {
           return media_name_matches(m.name, q);
         }) |
         std::views::transform([](const Media& m) {
           return MediaListing{
               m.name, m.duration, m.id, m.video.has_value(), m.audio.has_value(), m.is_image};
         });
}

// The transitions of `kinds` filed under `chip` ("All" passes every one)
// whose names match `query`.
inline auto filter_transitions(std::vector<TransitionKind> kinds, std::string chip,
                               std::string query) {
  return std::ranges::owning_view(std::move(kinds)) |
         std::views::filter([c = std::move(chip), q = std::move(query)](TransitionKind k) {
           return (c == "All" || c == transition_category(k)) &&
                  name_matches(transition_name(k), q);
         });
}

// The look numbers of [first, last] whose names match `query`.
inline auto filter_looks(std::uint64_t first, std::uint64_t last, std::string query) {
  return std::views::iota(first, last < first ? first : last + 1) |
         std::views::filter(
             [q = std::move(query)](std::uint64_t n) { return name_matches(look_name(n), q); });
}

}  // namespace browser

// A clip of a preview project: the source's media from its frame, or the
// default preview gradient; every other field at its new-clip value.
Clip new_clip_from_source(const PreviewSource& source, std::int64_t start, std::int64_t len,
                          std::uint32_t id);

// The decorations of a browser tile around its picture rectangle: the
// selected outline and check badge, or the hover outline and plus badge, and
// the label in the 16 px under the picture.
void draw_browser_tile(Ui& ui, Rect picture, std::string_view label, bool hovered, bool selected);

// A diagram of an animation on a mock 160 × 90 frame: the entrance (kind 6),
// exit (7) or looping (8) animation numbered `index` moving a box through the
// tile while `playing` (at `time` seconds), or still as faint outlines of a
// few moments and the box at rest; other kinds draw the box still.
void draw_title_anim_tile(Ui& ui, Rect rect, std::uint8_t kind, std::uint8_t index, bool playing,
                          double time);

}  // namespace zinvo
