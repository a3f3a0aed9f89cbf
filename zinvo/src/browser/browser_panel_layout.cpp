// The browser panel's tables and geometry: tabs and chips, the grid scroll,
// the item and media grids, the sections of the item tabs and the texts of
// media tiles.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "zinvo/app/browser_panel.hpp"

namespace zinvo::browser {

namespace {

// The chip texts are also compared as keys in item_sections, so a changed text must be changed
// there as well.
constexpr std::array<std::string_view, 3> kTitleChips = {"All", "Text", "Backgrounds"};
constexpr std::array<std::string_view, 6> kEffectChips = {"All",     "Color",       "Look",
                                                          "Stylize", "Compositing", "Transform"};
constexpr std::array<std::string_view, 6> kTransitionChips = {"All",    "Basic",  "Wipes",
                                                              "Slides", "Motion", "Stylized"};
// There is no "All" here; chip 0 is "In", which is therefore what an untouched tab shows.
constexpr std::array<std::string_view, 3> kAnimationChips = {"In", "Out", "Loop"};

// The effects in listing order with their section.
struct EffectEntry {
  // The number is cast to FxKind when the tiles are made, so it must follow that enum's values.
  std::uint8_t kind;
  std::string_view section;
};
// The order here is the order on screen, which is why 22 stands before 19. A section name that is
// not among the effect chips would keep its effect from being listed.
constexpr std::array<EffectEntry, 23> kEffectOrder = {{
    {0, "Color"},      {1, "Color"},      {2, "Color"},        {3, "Color"},
    {4, "Color"},      {5, "Color"},      {6, "Color"},        {7, "Look"},
    {8, "Look"},       {9, "Look"},       {10, "Look"},        {11, "Look"},
    {12, "Look"},      {13, "Stylize"},   {14, "Stylize"},     {15, "Stylize"},
    {16, "Stylize"},   {17, "Stylize"},   {18, "Compositing"}, {22, "Compositing"},
    {19, "Transform"}, {20, "Transform"}, {21, "Transform"},
}};

// A float rounded down to a count, NaN and negatives as 0, saturating.
std::uint64_t floor_count(double v) {
  if (!(v > 0)) return 0;
  // The bound lies slightly below 2^64, beyond which the cast would be undefined.
  if (v >= 1.8e19) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(v);
}

}  // namespace

const std::array<TabInfo, 6>& tabs() {
  // The position in this table is the tab number used throughout the panel. Tabs with an empty
  // chip list get no chip row.
  static const std::array<TabInfo, 6> table = {{
      {"Media", 0xE0D0, {}},
      {"Titles", 0xE198, kTitleChips},
      {"Effects", 0xE412, kEffectChips},
      {"Transitions", 0xE359, kTransitionChips},
      {"Filters", 0xE1DD, {}},
      {"Animation", 0xE121, kAnimationChips},
  }};
  return table;
}

std::string_view chip_label(std::size_t tab, std::size_t chip) {
  if (tab >= tabs().size()) return "All";
  const auto chips = tabs()[tab].chips;
  // A chip number past the end, or a tab without chips, gives "All", which the effects and
  // transitions listings take as no restriction.
  return chip < chips.size() ? chips[chip] : std::string_view("All");
}

// Places the chips from left to right and wraps at the right edge. With x 10, right edge 200 and
// widths 60, 80 and 70, they start at 10 and 76; the third would end at 232, so it goes to 10, one
// row down.
std::vector<Rect> chip_rects(std::span<const float> widths, float x, float y, float right) {
  std::vector<Rect> out;
  float cx = x, cy = y;
  for (const float cw : widths) {
    if (cx + cw > right) {
      cx = x;
      // The row pitch is the chip height of 24 plus the gap of 6 that is also used between chips.
      cy += 30;
    }
    out.push_back({cx, cy, cw, 24});
    cx += cw + 6;
  }
  return out;
}

// Moves the shown offset towards the target and returns true while it is still on its way, which
// the caller uses to ask for another frame.
bool ease_scroll(GridScroll& s, float h, float dt) {
  const float max = std::max(s.content_height - h, 0.0f);
  // The target is clamped before easing, so a wheel turn past the end does not keep pulling the
  // content beyond it.
  s.target = std::clamp(s.target, 0.0f, max);
  // The exponential makes the speed independent of the frame rate. A step of 1/60 second covers
  // about 28 percent of the distance, so from 0 towards 100 the first step reaches about 28.
  const float eased = s.shown + (s.target - s.shown) * (1 - std::exp(-20 * dt));
  bool moving = false;
  // The curve alone would never arrive, so the last half unit is a jump, which also ends the
  // repaints.
  if (std::fabs(eased - s.target) < 0.5f) {
    s.shown = s.target;
  } else {
    s.shown = eased;
    moving = true;
  }
  // If the content has become shorter, the shown offset may lie past the new end even when the
  // target does not.
  s.shown = std::clamp(s.shown, 0.0f, max);
  return moving;
}

// Fits as many columns as the width allows and stretches the tiles to fill it. For width 360, W is
// 340 and holds 3 columns of 112; t is (340 - 8 - 16) / 3 = 105.33 and p is 59.25.
Grid item_grid(std::size_t tab, float x, float top, float w, float shown) {
  float K = 112, ratio = 9.0f / 16.0f;
  if (tab == kTitlesTab) {
    K = 104;
    ratio = 0.52f;
  } else if (tab == kAnimationTab) {
    K = 98;
    ratio = 0.62f;
  }
  const float W = std::max(w - 20, 0.0f);
  Grid g;
  g.x0 = x + 10;
  g.y0 = top + 4 - shown;
  // At least one column is kept even in a very narrow panel, because the count is a divisor here
  // and in layout_sections.
  g.n = std::max<std::size_t>(1, floor_count(W / K));
  g.t = (W - 8 - 8 * static_cast<float>(g.n - 1)) / static_cast<float>(g.n);
  g.p = ratio * g.t;
  g.pitch_x = g.t + 8;
  // The 26 units hold the label's 20 and a gap of 6 before the next row.
  g.pitch_y = g.p + 26;
  return g;
}

Grid media_grid(float x, float top, float w, float shown) {
  const float W = std::max(w - 16, 0.0f);
  Grid g;
  g.x0 = x + 8;
  g.y0 = top + 8 - shown;
  // A column needs 130 units and a gap of 8, and the last has no gap, hence the added 8. For width
  // 360 this is 352 / 138, so 2 columns of 168.
  g.n = std::max<std::size_t>(1, floor_count((W + 8) / 138));
  g.t = (W - 8 * static_cast<float>(g.n - 1)) / static_cast<float>(g.n);
  // The height includes 36 units below the 16:9 picture.
  g.p = 9.0f / 16.0f * g.t + 36;
  g.pitch_x = g.t + 8;
  g.pitch_y = g.p + 8;
  return g;
}

// Builds the tiles of an item tab for the chosen chip and search text. The order made here is the
// order in which layout_sections places them and the grid draws them.
std::vector<ItemSection> item_sections(std::size_t tab, std::string_view chip,
                                       std::string_view query) {
  std::vector<ItemSection> out;
  switch (tab) {
    case kTitlesTab: {
      if (chip != "Backgrounds") {
        ItemSection text;
        const auto presets = title_presets();
        for (std::size_t i = 0; i < presets.size(); ++i) {
          if (!name_matches(presets[i].label, query)) continue;
          text.tiles.push_back({BrowserItem::title_preset(i), std::string(presets[i].label)});
        }
        // An empty search result leaves the header empty too, so no heading stands over nothing.
        if (!text.tiles.empty()) text.header = "Text";
        text.after = 6;
        out.push_back(std::move(text));
      }
      // The two backgrounds are shown or hidden together: a query that matches either name or the
      // word "background" brings up both.
      const bool backgrounds = name_matches("Color", query) || name_matches("Gradient", query) ||
                               name_matches("background", query);
      if (chip != "Text" && backgrounds) {
        out.push_back(
            {"Backgrounds",
             {{BrowserItem::solid_color(), "Color"}, {BrowserItem::gradient(), "Gradient"}},
             0});
      }
      break;
    }
    case kEffectsTab: {
      // The first chip is "All", which is not a section, so the walk starts at the second.
      for (const std::string_view section : std::span(kEffectChips).subspan(1)) {
        if (chip != "All" && chip != section) continue;
        ItemSection s;
        // Headings are needed only when several sections are shown; otherwise the chosen chip
        // already names the section.
        if (chip == "All") s.header = std::string(section);
        s.after = 6;
        for (const EffectEntry& e : kEffectOrder) {
          if (e.section != section) continue;
          const BrowserItem item = BrowserItem::effect(static_cast<FxKind>(e.kind));
          const std::string name = BrowserItem::display_name(item);
          if (name_matches(name, query)) s.tiles.push_back({item, name});
        }
        // A section without a match is dropped along with its heading and spacing.
        if (!s.tiles.empty()) out.push_back(std::move(s));
      }
      break;
    }
    case kTransitionsTab: {
      ItemSection s;
      for (std::uint8_t k = 0; k <= 26; ++k) {
        const auto kind = static_cast<TransitionKind>(k);
        if (chip != "All" && chip != transition_category(kind)) continue;
        const BrowserItem item = BrowserItem::transition(kind);
        const std::string name = BrowserItem::display_name(item);
        if (name_matches(name, query)) s.tiles.push_back({item, name});
      }
      out.push_back(std::move(s));
      break;
    }
    case kFiltersTab: {
      ItemSection s;
      // Number 0 is the tile for no look, and the payloads from 1 up stand for the looks
      // themselves.
      for (std::size_t look = 0; look <= 16; ++look) {
        const BrowserItem item = BrowserItem::look(look);
        const std::string name = BrowserItem::display_name(item);
        if (name_matches(name, query)) s.tiles.push_back({item, name});
      }
      out.push_back(std::move(s));
      break;
    }
    case kAnimationTab: {
      ItemSection s;
      auto add = [&](BrowserItem item, std::string label) {
        // The search uses the item's display name, while the tile shows the label passed in.
        if (name_matches(BrowserItem::display_name(item), query)) {
          s.tiles.push_back({item, std::move(label)});
        }
      };
      if (chip == "Loop") {
        // Kind 0 is not offered here, nor among the in and out animations below.
        for (std::uint8_t k = 1; k <= 10; ++k) {
          const auto kind = static_cast<LoopKind>(k);
          add(BrowserItem::anim_loop(kind), std::string(loop_name(kind)));
        }
      } else {
        const bool out_chip = chip == "Out";
        // The out list ends one kind earlier than the in list, so kind 22 is offered only as an in
        // animation.
        for (std::uint8_t k = 1; k <= (out_chip ? 21 : 22); ++k) {
          const auto kind = static_cast<AnimKind>(k);
          add(out_chip ? BrowserItem::anim_out(kind) : BrowserItem::anim_in(kind),
              std::string(anim_name(kind)));
        }
      }
      out.push_back(std::move(s));
      break;
    }
    default:
      break;
  }
  return out;
}

// Stacks the sections below each other and returns the tiles of all of them in one flat list.
// Headers get a rectangle only when they have text, and callers must count them by the same rule.
ItemLayout layout_sections(const Grid& grid, std::span<const ItemSection> sections, float width) {
  ItemLayout out;
  float y = grid.y0;
  for (const ItemSection& s : sections) {
    if (!s.header.empty()) {
      out.headers.push_back({grid.x0, y, width, 20});
      y += 26;
    }
    for (std::size_t i = 0; i < s.tiles.size(); ++i) {
      Rect r = grid.cell(i);
      // The cell is computed as if the section began at the grid's origin, so it is moved down by
      // the height used so far.
      r.y += y - grid.y0;
      out.tiles.push_back(r);
    }
    // Rounds up to whole rows: 7 tiles in 3 columns take 3 rows, and an empty section takes none.
    const std::size_t rows = (s.tiles.size() + grid.n - 1) / grid.n;
    y += static_cast<float>(rows) * grid.pitch_y + s.after;
  }
  // Subtracting the origin removes the scroll offset, so the height stays the same while
  // scrolling.
  out.height = y - grid.y0;
  return out;
}

// Maps the pointer's position over a tile to a frame of the media. With 600 frames and the pointer
// 50.3 percent across, frame 301 is found and lowered to 300, a multiple of the step 5.
std::uint64_t scrub_frame(float pointer_x, float bx, float bw, std::uint64_t count) {
  float u = (pointer_x - bx) / bw;
  // A tile of zero width can give 0 / 0, which is not a number; it is taken as the left edge.
  if (std::isnan(u)) u = 0;
  u = std::clamp(u, 0.0f, 0.999f);
  const std::uint64_t f = std::min(floor_count(static_cast<double>(u) * static_cast<double>(count)),
                                   count == 0 ? 0 : count - 1);
  // Coarser steps for long media limit how many different frames a sweep asks for. Below 240
  // frames the step is 1.
  const std::uint64_t step = std::max<std::uint64_t>(count / 120, 1);
  return f - f % step;
}

std::uint64_t rest_frame(std::uint64_t count) {
  // The resting picture lies a tenth of the way in: frame 60 of 600, and frame 0 for media of
  // fewer than 10 frames.
  return count == 0 ? 0 : std::min(count - 1, count / 10);
}

std::string clock_text(double seconds) {
  // Rounding comes before the split into minutes and seconds, so 59.6 gives 1:00 and not 0:60.
  // Negative values and not-a-number become 0:00.
  const double r = std::round(seconds);
  const std::uint64_t s = floor_count(r);
  char buf[64];
  // The hour field appears from one hour on: 3599.7 rounds to 3600 and gives 1:00:00.
  if (s < 3600) {
    std::snprintf(buf, sizeof buf, "%llu:%02llu", static_cast<unsigned long long>(s / 60),
                  static_cast<unsigned long long>(s % 60));
  } else {
    std::snprintf(buf, sizeof buf, "%llu:%02llu:%02llu", static_cast<unsigned long long>(s / 3600),
                  static_cast<unsigned long long>(s / 60 % 60),
                  static_cast<unsigned long long>(s % 60));
  }
  return buf;
}

}  // namespace zinvo::browser
