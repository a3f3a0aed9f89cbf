// The browser's state: the item a tile stands for besides media and the
// source its previews show, the rendered previews and title samples, the
// scroll of a grid, the last scrubbed picture of a media tile, and the
// browser's part of the Editor (tabs, chips, searches, scrolls, selection,
// drags and the tile caches).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "zinvo/engine/gpu.hpp"
#include "zinvo/engine/gpu_compositor.hpp"
#include "zinvo/engine/project.hpp"

namespace zinvo {

// What a browser tile stands for besides media: a kind with a payload.
// Copied freely and compared by value.
struct BrowserItem {
  enum class Kind : std::uint8_t {
    TitlePreset = 0,  // payload: index into title_presets()
    SolidColor = 1,
    Gradient = 2,
    Effect = 3,      // payload: FxKind
    Look = 4,        // payload: 0 no look, 1..16 the looks
    Transition = 5,  // payload: TransitionKind
    AnimIn = 6,      // payload: AnimKind
    AnimOut = 7,     // payload: AnimKind
    AnimLoop = 8,    // payload: LoopKind
  };
  Kind kind = Kind::SolidColor;
  std::uint64_t payload = 0;  // the index or enumerator; unused by kinds 1 and 2

  static BrowserItem title_preset(std::size_t index) { return {Kind::TitlePreset, index}; }
  static BrowserItem solid_color() { return {Kind::SolidColor, 0}; }
  static BrowserItem gradient() { return {Kind::Gradient, 0}; }
  static BrowserItem effect(FxKind k) { return {Kind::Effect, static_cast<std::uint8_t>(k)}; }
  static BrowserItem look(std::size_t n) { return {Kind::Look, n}; }
  static BrowserItem transition(TransitionKind k) {
    return {Kind::Transition, static_cast<std::uint8_t>(k)};
  }
  static BrowserItem anim_in(AnimKind k) { return {Kind::AnimIn, static_cast<std::uint8_t>(k)}; }
  static BrowserItem anim_out(AnimKind k) { return {Kind::AnimOut, static_cast<std::uint8_t>(k)}; }
  static BrowserItem anim_loop(LoopKind k) {
    return {Kind::AnimLoop, static_cast<std::uint8_t>(k)};
  }

  // The item's name. An out-of-range payload gives the kind's fallback: ""
  // for a title preset, "Filter" for a look, "" for the other kinds.
  static std::string display_name(const BrowserItem& item);

  friend bool operator==(const BrowserItem&, const BrowserItem&) = default;
};

// What a browser preview shows: a media id and a source frame (project-rate
// frames, like Clip::src_in).
struct PreviewFrame {
  std::uint32_t media = 0;
  double frame = 0;
  friend bool operator==(const PreviewFrame&, const PreviewFrame&) = default;
};
// None: the preview shows the default gradient.
using PreviewSource = std::optional<PreviewFrame>;

// A rendered preview of a browser tile: the canvas and its UI image id.
struct PreviewTile {
  std::uint32_t image = 0;
  Canvas canvas;
};

// A rendered title sample of a browser tile, on the GPU.
struct TitleTile {
  std::uint32_t image = 0;
  std::uint32_t width = 0, height = 0;
  gpu::Texture texture;
  gpu::TextureView view;
};

// The scroll state of one grid.
struct GridScroll {
  float shown = 0;           // offset the grid is drawn at this frame, px
  float target = 0;          // offset the wheel and the scrollbar aim at
  float content_height = 0;  // height of the content measured last frame
};

// The last thumbnail a scrub over a media tile showed.
struct HoverThumb {
  std::uint32_t image = 0, width = 0, height = 0;
};

// The browser's part of the Editor.
struct BrowserState {
  std::size_t tab = 0;                               // the selected tab
  std::array<std::string, 6> search;                 // each tab's search text
  std::array<std::size_t, 6> chip{};                 // each tab's selected chip
  std::array<GridScroll, 6> scroll;                  // each item tab's grid scroll
  GridScroll media_scroll;                           // the Media tab's grid scroll
  std::optional<std::uint32_t> selected_media;       // the media tile shown as selected
  std::optional<std::uint32_t> media_menu_target;    // media whose context menu is open
  std::map<std::uint32_t, HoverThumb> hover_thumbs;  // last scrubbed picture per media
  std::optional<BrowserItem> drag_item;              // the item being dragged out of the browser
  std::optional<std::uint32_t> drag_media;           // media id dragged out of the browser
  std::map<std::string, PreviewTile> preview_tiles;  // previews by key
  std::map<std::string, TitleTile> title_tiles;      // title samples by key
  std::vector<PreviewTile> retired_previews;         // emptied out, released next frame
  std::vector<TitleTile> retired_titles;             // emptied out, released next frame
};

}  // namespace zinvo
