// The browser's item tabs (Titles, Effects, Transitions, Filters,
// Animation): the sections and their headers, a tile per item with its
// picture, and the marks of the items already applied to the selection.
#include <algorithm>
#include <cmath>

#include "zinvo/app/app.hpp"
#include "zinvo/app/browser_panel.hpp"
#include "zinvo/engine/fx.hpp"
#include "zinvo/engine/compositor.hpp"

namespace zinvo {

namespace {

// This base must differ from the one used for the panel's own widgets, or a tile could share its
// hover and click state with a tab or chip.
constexpr std::uint64_t kId = 0xB705'2000'0000'0000ull;

// The clip of the selection's first id, over all tracks.
const Clip* reference_clip(const Project& project, std::span<const std::uint32_t> selection) {
  // With several clips selected only the first decides the marks. An empty selection or an id that
  // is on no track gives null, and then no tile is marked.
  if (selection.empty()) return nullptr;
  for (const Track& t : project.tracks) {
    for (const Clip& c : t.clips) {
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
      // The effect's presence is enough; whether it is switched on plays no part.
      return std::ranges::any_of(clip->effects, [&](const Effect& e) {
        return static_cast<std::uint64_t>(e.kind) == item.payload;
      });
    case K::Look: {
      // Without a filter effect the value stays 0, which marks the tile for no look. A stored look
      // 4 becomes 5 and matches the item with payload 5, the reverse of the offset in
      // apply_item_to_clip.
      std::uint64_t current = 0;
      const auto look = std::ranges::find(clip->effects, FxKind::Filter, &Effect::kind);
      if (look != clip->effects.end()) {
        const float v = look->p[0];
        // The stored value is a float, so it is limited before the cast. Negative values and
        // not-a-number fail the comparison and count as look 0.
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
    // Titles, backgrounds and transitions are not tracked on the reference clip, so their tiles
    // never carry a mark.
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
  d.push_clip(pic);
  // The gradient is drawn as 32 upright strips. Dividing by 31 makes the last strip reach the end
  // colour exactly.
  for (int i = 0; i < 32; ++i) {
    const float u = static_cast<float>(i) / 31;
    const auto channel = [](float v) { return static_cast<std::uint32_t>(std::lround(v)); };
    // Red is in the lowest byte and alpha in the highest. The first strip is (255, 94, 126) and
    // the last (106, 92, 255).
    const Color c = channel(255 - 149 * u) | channel(94 - 2 * u) << 8 |
                    channel(126 + 129 * u) << 16 | 0xff000000u;
    // Each strip is one unit wider than its share, so rounding leaves no seams; the clip rectangle
    // cuts off what the last one adds.
    d.fill_rect({pic.x + static_cast<float>(i) * pic.w / 32, pic.y, pic.w / 32 + 1, pic.h}, c);
  }
  d.pop_clip();
}

// A count of whole pixels as text: truncated, NaN and negatives as 0.
std::string whole(double v) {
  // Written as a negation so that not-a-number, for which every comparison is false, also ends
  // here.
  if (!(v > 0)) return "0";
  // Values from 2^32 - 1 upward are held at that number, since a cast beyond the range is
  // undefined.
  return std::to_string(v >= 4294967295.0 ? 4294967295u : static_cast<std::uint32_t>(v));
}

// The effect an effect tile previews: the kind's default with the
// parameters that show it well.
Effect preview_effect(FxKind kind) {
  // Starting from the default keeps the parameters that the lists below leave out.
  Effect e = default_effect(kind);
  // Fills the parameters from the first on, without a bounds check, so a list must not be longer
  // than the effect's parameter array; the longest here has four values.
  const auto set = [&](std::initializer_list<float> values) {
    std::size_t i = 0;
    for (const float v : values) e.p[i++] = v;
  };
  switch (kind) {
    case FxKind::BrightnessContrast:
      set({0.12f, 1.5f});
      break;
    case FxKind::Exposure:
      set({1.0f});
      break;
    case FxKind::WhiteBalance:
      set({0.7f});
      break;
    case FxKind::HueSaturation:
      set({70.0f, 1.4f});
      break;
    case FxKind::HighlightsShadows:
      set({-0.6f, 0.8f});
      break;
    case FxKind::Filter:
      set({6.0f});
      break;
    case FxKind::Fade:
      set({0.7f});
      break;
    case FxKind::Vignette:
      set({0.85f});
      break;
    case FxKind::Sharpen:
      set({3.0f});
      break;
    case FxKind::Grain:
      set({0.8f});
      break;
    case FxKind::Blur:
      set({24.0f});
      break;
    case FxKind::Glow:
      set({1.8f, 40.0f, 0.45f});
      break;
    case FxKind::ZoomBlur:
      set({0.5f});
      break;
    case FxKind::Pixelate:
      set({40.0f});
      break;
    case FxKind::RgbSplit:
      set({22.0f});
      break;
    case FxKind::Crop:
      set({14.0f, 14.0f, 14.0f, 14.0f});
      break;
    // The remaining kinds are previewed with their defaults.
    default:
      break;
  }
  return e;
}

}  // namespace

// Turns the time into a preview frame from 15 to 44 that repeats about every 1.43 seconds. At time
// 1 the phase is 0.7, u is 0.76 and the frame is 15 + 22 = 37.
std::int64_t browser::hover_frame(double time) {
  const double phase = 0.7 * time - std::floor(0.7 * time);
  // The stretched range is cut off at both ends, so the transition rests on its first and last
  // frame for about a ninth of the cycle each before it starts over.
  const double u = std::clamp(1.3 * phase - 0.15, 0.0, 1.0);
  // Clamping lets not-a-number through, so it is caught before the cast.
  if (std::isnan(u)) return 15;
  return 15 + static_cast<std::int64_t>(u * 29);
}

// Makes the part of a preview's cache key that names its source. Positions within the same whole
// frame share a key, so small movements do not ask for a new picture.
std::string browser::source_key(const PreviewSource& source) {
  if (!source) return "none";
  // The limits lie just inside the range of a 64-bit integer, which keeps the cast below defined.
  const double f = std::isnan(source->frame) ? 0 : std::clamp(source->frame, -9.2e18, 9.2e18);
  return std::to_string(source->media) + "-" + std::to_string(static_cast<std::int64_t>(f));
}

// Collects what the previews of one drawing share: the source frame, its key and a second frame
// for the far side of a transition. Without a source both frames stay empty and the key is "none".
Editor::Previews Editor::preview_inputs(const Editor& e) {
  Previews out;
  out.a = browser::preview_source(e);
  out.key = browser::source_key(out.a);
  if (out.a) {
    const Settings& st = e.project.settings;
    double m = 0;
    for (const Media& media : e.project.media) {
      if (media.id != out.a->media) continue;
      m = media.duration * timeline_fps(st);
    }
    // The second frame lies 40 percent of the media's length further on and wraps at its end. With
    // 300 frames, frame 30 gives 150 and frame 240 gives 360 - 300 = 60. The lower bound of 1
    // avoids a remainder by zero.
    out.b = PreviewFrame{out.a->media, std::fmod(out.a->frame + 0.4 * m, std::max(m, 1.0))};
  }
  return out;
}

// Returns the image for an item's tile, or nothing for kinds the grid draws in another way. The
// key joins the item's kind and number with the source key, so a different source frame leads to a
// different entry.
std::optional<std::uint32_t> Editor::item_preview(const BrowserItem& item, bool hovered,
                                                  const Previews& src, const gpu::Device& device,
                                                  const gpu::Queue& queue, UiRenderer& renderer,
                                                  double time) {
  using K = BrowserItem::Kind;
  const std::string n = std::to_string(item.payload);
  switch (item.kind) {
    case K::Effect: {
      const auto kind = static_cast<FxKind>(item.payload);
      return preview_tile(
          "fx-" + n + "-" + src.key,
          [&] {
            return std::pair{browser::item_preview_project(*this, src.a, {preview_effect(kind)}),
                             std::int64_t{0}};
          },
          device, queue, renderer);
    }
    case K::Look:
      return preview_tile(
          "look-" + n + "-" + src.key,
          [&] {
            std::vector<Effect> effects;
            // Payload 0 leaves the list empty, so the tile for no look shows the source unchanged.
            if (item.payload >= 1) {
              Effect look;
              look.kind = FxKind::Filter;
              look.on = true;
              // The same offset as in apply_item_to_clip, so the picture matches what a click
              // applies.
              look.p[0] = static_cast<float>(item.payload - 1);
              look.p[1] = 1.0f;
              effects.push_back(look);
            }
            return std::pair{browser::item_preview_project(*this, src.a, std::move(effects)),
                             std::int64_t{0}};
          },
          device, queue, renderer);
    case K::Transition: {
      const auto kind = static_cast<TransitionKind>(item.payload);
      // At rest the tile shows one fixed frame; under the pointer the frame follows the clock.
      const std::size_t frame = hovered ? static_cast<std::size_t>(browser::hover_frame(time)) : 24;
      const auto build = [&] {
        auto [p, f] = browser::transition_preview_project(src.a, src.b, kind, *this, frame);
        return std::pair{std::move(p), static_cast<std::int64_t>(f)};
      };
      if (!hovered) return preview_tile("tr-" + n + "-" + src.key, build, device, queue, renderer);
      // The hovered tile plays its transition in one shared entry, rendered
      // anew every frame.
      const auto it = browser.preview_tiles.find("trans-hover");
      // The first hover has no entry to draw into, so preview_tile creates it. Later frames reuse
      // its canvas, and the number of stored tiles does not grow with the animation.
      if (it == browser.preview_tiles.end() || !compositor) {
        return preview_tile("trans-hover", build, device, queue, renderer);
      }
      // The project is built again for each frame because both the frame and the hovered
      // transition may have changed.
      auto [p, f] = build();
      gpu::CommandEncoder encoder = device.create_command_encoder("preview");
      (void)compositor->render(p, media_map, f, it->second.canvas, encoder);
      (void)queue.submit(encoder.finish());
      // The drawing has been submitted by now, so the image already has this frame's commands
      // queued when its id is used in the tile.
      return it->second.image;
    }
    default:
      return std::nullopt;
  }
}

// Lays out the sections, draws their headers and then handles and draws the tiles one by one. It
// ends by storing the content height, which the scrollbar and the next easing step read.
void Editor::browser_item_grid(Ui& ui, Rect area, std::size_t tab, GridScroll& scroll,
                               const gpu::Device& device, const gpu::Queue& queue,
                               UiRenderer& renderer) {
  const Theme& th = ui.theme;
  // The scroll offset goes into the grid's origin, so the rectangles below are already in screen
  // position.
  const browser::Grid grid = browser::item_grid(tab, area.x, area.y, area.w, scroll.shown);
  const float W = std::max(area.w - 20, 0.0f);
  const auto sections =
      browser::item_sections(tab, browser::chip_label(tab, browser.chip[tab]), browser.search[tab]);
  const browser::ItemLayout layout = browser::layout_sections(grid, sections, W);
  std::size_t header = 0;
  // The layout holds rectangles only for sections with a header, so the index must advance for
  // those alone; the same condition is used in layout_sections.
  for (const auto& s : sections) {
    if (s.header.empty()) continue;
    ui.draw().text(ui.text_system, layout.headers[header++], face::semibold, th.font_size - 0.5f,
                   th.color(Theme::text), s.header, 0);
  }
  const Previews previews = preview_inputs(*this);
  // The selection may change while the tiles apply items; the mark of a
  // tile reads the clip as it is when the tile is drawn.
  const std::uint64_t base = child_id(kId, tab);
  // Counts through all sections, since the layout stores the tiles in one flat list in the same
  // order.
  std::size_t k = 0;
  for (const auto& s : sections) {
    for (const auto& tile : s.tiles) {
      const Rect pic = layout.tiles[k++];
      // The clickable area includes the 20 units of the label under the picture.
      const Rect rect{pic.x, pic.y, pic.w, pic.h + 20};
      const std::uint64_t id =
          child_id(base, static_cast<std::uint64_t>(tile.item.kind) << 32 | tile.item.payload);
      const Response r = apply_browser_item(ui, id, rect, tile.item);
      // Decides only whether a preview is requested. Tiles scrolled out of the area still take
      // part in input and layout.
      const bool visible = pic.bottom() > area.y && pic.y < area.bottom();
      const auto kind = tile.item.kind;
      if (kind == BrowserItem::Kind::SolidColor || kind == BrowserItem::Kind::Gradient) {
        draw_background_tile(ui, tile.item, pic);
      } else if (tab == browser::kAnimationTab) {
        draw_title_anim_tile(ui, pic, static_cast<std::uint8_t>(kind),
                             static_cast<std::uint8_t>(tile.item.payload), r.hovered, ui.time);
      } else {
        ui.draw().fill_rounded(pic, 6, rgb(0x0e0e10));
        std::optional<std::uint32_t> image;
        if (kind == BrowserItem::Kind::TitlePreset) {
          const auto presets = title_presets();
          if (tile.item.payload < presets.size()) {
            image = title_tile(
                "title-" + std::to_string(tile.item.payload) + "-" + whole(2.0 * grid.t),
                presets[tile.item.payload].title, grid.t, grid.p, device, queue, renderer);
          }
        } else if (visible) {
          image = item_preview(tile.item, r.hovered, previews, device, queue, renderer, ui.time);
        }
        if (image) {
          const Color white = 0xffffffffu;
          // The picture is inset by one unit, which leaves the dark background as a thin frame.
          ui.draw().add_rect({pic.x + 1, pic.y + 1, pic.w - 2, pic.h - 2}, {0, 0, 1, 1},
                             {white, white, white, white}, 0, 0, DrawMode::Image, *image);
        }
        if (kind == BrowserItem::Kind::Effect &&
            (tile.item.payload == static_cast<std::uint64_t>(FxKind::Shake) ||
             tile.item.payload == static_cast<std::uint64_t>(FxKind::Blend))) {
          // Shake and Blend carry a symbol. Black at an alpha of 114 out of 255, about 45 percent,
          // dims the picture so that the symbol stands out.
          ui.draw().fill_rounded(pic, 6, Color{114} << 24);
          ui.icon(pic,
                  tile.item.payload == static_cast<std::uint64_t>(FxKind::Shake) ? 0xE121 : 0xE59C,
                  20, th.color(Theme::text));
        }
      }
      if (r.hovered && (tab == browser::kTransitionsTab || tab == browser::kAnimationTab)) {
        // These tiles move while hovered, and without a request for the next frame the motion
        // would stop until some other event caused a repaint.
        ui.repaint = true;
      }
      draw_browser_tile(ui, pic, tile.label, r.hovered,
                        item_applied(tile.item, reference_clip(project, selection)));
    }
  }
  scroll.content_height = layout.height + 8;
}

}  // namespace zinvo
