// Framing aids drawn over the viewer's picture: the aspect frame that darkens
// what lies outside a chosen ratio, the composition grid (margin, diagonals,
// centre mark), the action-safe and title-safe rectangles, and the mock
// interface of a short-video app inside the aspect frame. They only draw.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "zinvo/ui/draw.hpp"

namespace zinvo {

class Ui;

namespace guides {

// One row of the aspect table: its label and width / height.
struct AspectRow {
  std::string_view label;
  float ratio = 1;
};
inline constexpr std::array<AspectRow, 6> kAspects = {{{"9:16", 0.5625f},
                                                       {"1:1", 1.0f},
                                                       {"4:5", 0.8f},
                                                       {"4:3", 1.3333334f},
                                                       {"2.39:1", 2.39f},
                                                       {"1.85:1", 1.85f}}};
// Grid colours (#rrggbb): white, black, yellow, cyan, pink.
inline constexpr std::array<std::uint32_t, 5> kGridColors = {0xffffff, 0x000000, 0xffd400, 0x00e5ff,
                                                             0xff3b6b};
// The platform choices, by code.
inline constexpr std::array<std::string_view, 4> kPlatforms = {"None", "Shorts", "TikTok", "Reels"};

// What the guides show (the three switches and the grid and frame settings).
struct GuideSettings {
  bool aspect_frame = false, grid = false, safe_areas = false;
  std::uint64_t frame_mode = 0;  // row of kAspects (past the end: the last row)
  float frame_opacity = 0.85f;
  std::uint64_t platform = 0;  // 0 none, 1 Shorts, 2 TikTok, 3 Reels
  std::uint32_t cols = 3, rows = 3;
  float margin = 0;  // percent of the frame on each side
  float width = 1;   // line thickness, logical pixels
  float opacity = 0.45f;
  std::uint64_t color = 0;  // row of kGridColors (past the end: the last row)
  bool diagonals = false, center = false;
};

// The aspect frame of a ratio row centred in the picture, at full height when
// the picture is wider than the ratio and at full width otherwise.
Rect aspect_frame(Rect picture, std::uint64_t frame_mode);

// Draws the guides over the picture on the base layer of the Ui: mask bands,
// frame outline, grid lines, margin outline, diagonals, centre mark, platform
// interface, safe areas.
void draw_guides(Ui& ui, const GuideSettings& settings, Rect picture);

// One element of a platform's mock interface.
struct OverlayItem {
  enum class Kind : std::uint8_t { Fill, Outline, Icon, Text };
  Kind kind = Kind::Fill;
  Rect rect;
  Color color = 0;
  float radius = 0;         // Fill, Outline
  float stroke = 0;         // Outline
  float size = 0;           // Icon, Text: logical pixels
  std::uint32_t glyph = 0;  // Icon: code point of the icon font
  std::size_t face = 0;     // Text
  std::uint32_t align = 0;  // Text: 0 left, 1 centred, 2 right
  std::string_view text;    // Text
};

// The elements of the mock interface over frame F in drawing order, all sized
// by F's height: the bottom shade, then the layout of the code (1 Shorts,
// 2 TikTok, any other value Reels).
std::vector<OverlayItem> platform_items(Rect frame, std::uint64_t platform);
// Draws them on the Ui's current layer.
void draw_platform_overlay(Ui& ui, Rect frame, std::uint64_t platform);

}  // namespace guides
}  // namespace zinvo
