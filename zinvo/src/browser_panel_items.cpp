// The browser's item tabs (Titles, Effects, Transitions, Filters,
// Animation): the sections and their headers, a tile per item with its
// picture, and the marks of the items already applied to the selection.
#include <algorithm>
#include <cmath>

#include "zinvo/app/app.hpp"
#include "zinvo/app/browser_panel.hpp"

namespace zinvo {

namespace {

// Draws one item tab in a single pass per frame. browser_item_grid builds the sections from the
// tab's chip and search text, has them laid out, draws the headers, then goes through the tiles in
// the same order. For each tile it runs the interaction first, which may edit the project, then
// draws the picture, and last the label with its applied mark. The mark comes from item_applied,
// fed by reference_clip. The constant is the root of the widget ids, so the tiles of different
// tabs get ids of their own.
constexpr std::uint64_t kId = 0xB705'2000'0000'0000ull;

// The clip of the selection's first id, over all tracks.
const Clip* reference_clip(const Project& project, std::span<const std::uint32_t> selection) {
  // Calling front() on an empty span is undefined, so this test must come before the loops.
  if (selection.empty()) return nullptr;
  for (const Track& t : project.tracks) {
    for (const Clip& c : t.clips) {
      // The pointer leads into the project's own clip storage, so use it at once and don't keep it
      // across an edit.
      if (c.id == selection.front()) return &c;
    }
  }
  return nullptr;
}

// Whether the item is already on the reference clip.
bool item_applied(const BrowserItem& item, const Clip* clip) {
  if (clip == nullptr) return false;
  using K = BrowserItem::Kind;
  switch (item.kind) {
    case K::Effect:
      return std::ranges::any_of(clip->effects, [&](const Effect& e) {
        return static_cast<std::uint64_t>(e.kind) == item.payload;
      });
    // Looks are numbered from 1, and 0 stands for a clip without a Filter effect. A Filter effect
    // with p[0] = 3 gives 4 and marks the item whose payload is 4.
    case K::Look: {
      std::uint64_t current = 0;
      const auto look = std::ranges::find(clip->effects, FxKind::Filter, &Effect::kind);
      if (look != clip->effects.end()) {
        const float v = look->p[0];
        // Negative values and NaN both fail v >= 0 and count as 0. The cap at 1e18 keeps the cast
        // within 64 bits.
        current = (v >= 0 ? static_cast<std::uint64_t>(std::min(v, 1e18f)) : 0) + 1;
      }
      return current == item.payload;
    }
    case K::AnimIn:
      return static_cast<std::uint64_t>(clip->anim_in.kind) == item.payload;
    case K::AnimOut:
      return static_cast<std::uint64_t>(clip->anim_out.kind) == item.payload;
    case K::AnimLoop:
      return static_cast<std::uint64_t>(clip->anim_loop.kind) == item.payload;
    default:
      return false;
  }
}

// The two pictures of the Backgrounds section.
void draw_background_tile(Ui& ui, const BrowserItem& item, Rect pic) {
  DrawList& d = ui.draw();
  if (item.kind == BrowserItem::Kind::SolidColor) {
    d.fill_rounded(pic, 6, rgb(0x2a4a7a));
    return;
  }
  // Each strip below is one unit wider than its share so that no seams show; the clip cuts off
  // what the last one adds at the right.
  d.push_clip(pic);
  for (int i = 0; i < 32; ++i) {
    // Dividing by 31, not 32, lets the last strip reach u = 1: the colour runs from (255, 94, 126)
    // to exactly (106, 92, 255), with red in the lowest byte.
    const float u = static_cast<float>(i) / 31;
    const auto channel = [](float v) { return static_cast<std::uint32_t>(std::lround(v)); };
    const Color c = channel(255 - 149 * u) | channel(94 - 2 * u) << 8 |
                    channel(126 + 129 * u) << 16 | 0xff000000u;
    d.fill_rect({pic.x + static_cast<float>(i) * pic.w / 32, pic.y, pic.w / 32 + 1, pic.h}, c);
  }
  d.pop_clip();
}

}  // namespace

void Editor::browser_item_grid(Ui& ui, Rect area, std::size_t tab, GridScroll& scroll,
                               const gpu::Device& device, const gpu::Queue& queue,
                               UiRenderer& renderer) {
  const Theme& th = ui.theme;
  const browser::Grid grid = browser::item_grid(tab, area.x, area.y, area.w, scroll.shown);
  const float W = std::max(area.w - 20, 0.0f);
  const auto sections =
      browser::item_sections(tab, browser::chip_label(tab, browser_chip[tab]), browser_search[tab]);
  const browser::ItemLayout layout = browser::layout_sections(grid, sections, W);
  // Advances only for sections that have a header, so with headers "", "A", "B" the text "A" takes
  // layout.headers[0].
  std::size_t header = 0;
  for (const auto& s : sections) {
    if (s.header.empty()) continue;
    ui.draw().text(ui.text_system, layout.headers[header++], face::semibold, th.font_size - 0.5f,
                   th.color(Theme::text), s.header, 0);
  }
  // The selection may change while the tiles apply items; the mark of a
  // tile reads the clip as it is when the tile is drawn.
  const std::uint64_t base = child_id(kId, tab);
  // Runs on across the sections without a reset, because layout.tiles is one flat list in section
  // order.
  std::size_t k = 0;
  for (const auto& s : sections) {
    for (const auto& tile : s.tiles) {
      const Rect pic = layout.tiles[k++];
      // The clickable area reaches 20 below the picture, so the label reacts too.
      const Rect rect{pic.x, pic.y, pic.w, pic.h + 20};
      // The id depends on the item and not on its place, so a search that moves the tile keeps it.
      // Kind 2 with payload 5 gives 0x200000005; the payload has to fit in the low 32 bits.
      const std::uint64_t id =
          child_id(base, static_cast<std::uint64_t>(tile.item.kind) << 32 | tile.item.payload);
      const Response r = apply_browser_item(ui, id, rect, tile.item);
      const bool visible = pic.bottom() > area.y && pic.y < area.bottom();
      const auto kind = tile.item.kind;
      if (kind == BrowserItem::Kind::SolidColor || kind == BrowserItem::Kind::Gradient) {
        draw_background_tile(ui, tile.item, pic);
      } else if (tab == browser::kAnimationTab) {
        draw_title_anim_tile(ui, pic, static_cast<std::uint8_t>(kind),
                             static_cast<std::uint8_t>(tile.item.payload), r.hovered, ui.time);
      } else {
        ui.draw().fill_rounded(pic, 6, rgb(0x0e0e10));
        (void)visible;
        (void)device;
        (void)queue;
        (void)renderer;
      }
      // Keeps frames coming while the pointer rests on a tile of these two tabs.
      if (r.hovered && (tab == browser::kTransitionsTab || tab == browser::kAnimationTab)) {
        ui.repaint = true;
      }
      // The clip is looked up again for each tile, since applying an item may have changed the
      // clip storage.
      draw_browser_tile(ui, pic, tile.label, r.hovered,
                        item_applied(tile.item, reference_clip(project, selection)));
    }
  }
  scroll.content_height = layout.height + 8;
}

}  // namespace zinvo
