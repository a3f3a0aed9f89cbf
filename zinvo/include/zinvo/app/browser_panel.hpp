// The browser panel's frame: its six tabs with their chips, the scroll state
// of a tab's grid and its easing, the column layout of the item and media
// grids, the sections an item tab lists, the scrub frame and the clock texts
// of media tiles.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zinvo/app/browser.hpp"
#include "zinvo/app/browser_state.hpp"
#include "zinvo/ui/draw.hpp"

namespace zinvo {

namespace browser {

// Tab indices.
inline constexpr std::size_t kMediaTab = 0, kTitlesTab = 1, kEffectsTab = 2, kTransitionsTab = 3,
                             kFiltersTab = 4, kAnimationTab = 5;

struct TabInfo {
  std::string_view label;
  std::uint32_t icon = 0;  // glyph of the icon font
  std::span<const std::string_view> chips;
};

// The six tabs in order.
const std::array<TabInfo, 6>& tabs();
// The label of a tab's chip; "All" past the end of its list (and for tabs
// without chips).
std::string_view chip_label(std::size_t tab, std::size_t chip);

// Chips laid out left to right from (x, y), `widths` being each chip's
// width; a chip whose right edge would pass `right` starts a row 30 px
// lower, also when it is the first of its row. Each rectangle is 24 high.
std::vector<Rect> chip_rects(std::span<const float> widths, float x, float y, float right);

// One frame of a grid's scroll: the target clamped to the content of the
// previous frame less the area height `h`, the shown offset eased toward it
// over `dt` seconds and clamped. True while it still moves (repaint wanted).
bool ease_scroll(GridScroll& s, float h, float dt);
// The wheel on a grid: the target moves 70 px a line against the wheel.
inline void wheel_scroll(GridScroll& s, float wheel_lines) { s.target -= 70 * wheel_lines; }

// Columns of a grid: `n` tiles of width `t` from (x0, y0), `pitch_x` apart;
// rows `pitch_y` apart, each picture `p` high.
struct Grid {
  float x0 = 0, y0 = 0;
  std::size_t n = 1;
  float t = 0, p = 0;
  float pitch_x = 0, pitch_y = 0;
  Rect cell(std::size_t i) const {
    return {x0 + static_cast<float>(i % n) * pitch_x, y0 + static_cast<float>(i / n) * pitch_y, t,
            p};
  }
};

// The item grid of tab 1..5 in a content area of width `w` at (x, top),
// scrolled by `shown`: pictures p high above a 20 px label band.
Grid item_grid(std::size_t tab, float x, float top, float w, float shown);
// The Media grid: tiles t wide and 9/16 t + 36 high (p holds the tile height).
Grid media_grid(float x, float top, float w, float shown);

// One tile of an item tab.
struct ItemTile {
  BrowserItem item;
  std::string label;
};

// One section of an item tab: an optional header, its tiles, and the space
// it leaves after its rows.
struct ItemSection {
  std::string header;  // empty: no header
  std::vector<ItemTile> tiles;
  float after = 0;
};

// The sections tab 1..5 lists for the chip label and the search query, in
// the tabs' order.
std::vector<ItemSection> item_sections(std::size_t tab, std::string_view chip,
                                       std::string_view query);

// Where the tiles and headers of the sections lie in `grid`.
struct ItemLayout {
  std::vector<Rect> tiles;    // picture rectangles, all sections in order
  std::vector<Rect> headers;  // one per shown header, in order
  float height = 0;           // from the grid's start to the end of the last section
};
ItemLayout layout_sections(const Grid& grid, std::span<const ItemSection> sections, float width);

// The frame a scrub over a picture box (bx, bw) at pointer x shows for a
// video of `count` frames: the position within the box (0..0.999) of the
// count, moved down to a multiple of max(count / 120, 1). NaN gives frame 0.
std::uint64_t scrub_frame(float pointer_x, float bx, float bw, std::uint64_t count);
// The frame a media tile shows at rest: min(count − 1, count / 10), 0 for none.
std::uint64_t rest_frame(std::uint64_t count);
// The frame a hovered transition tile shows at `time` seconds: its window
// played from frame 15 to 44 in about 1.1 s of every 1.43 s (15 for NaN).
std::int64_t hover_frame(double time);
// The source part of a preview's cache key: "{media}-{whole frame}", or
// "none".
std::string source_key(const PreviewSource& source);

// Seconds rounded to whole seconds (saturating, NaN as 0) written "m:ss"
// below an hour and "h:mm:ss" from an hour on.
std::string clock_text(double seconds);

}  // namespace browser
}  // namespace zinvo
