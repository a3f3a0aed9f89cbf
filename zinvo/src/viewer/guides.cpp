// Guide overlays over the viewer's picture and the platforms' mock
// interfaces.
#include "zinvo/app/guides.hpp"

#include <algorithm>
#include <cmath>

#include "zinvo/app/app.hpp"
#include "zinvo/ui/lib.hpp"

namespace zinvo {
namespace guides {

namespace {

// #rrggbb with an alpha byte.
constexpr Color rgba(std::uint32_t hex, std::uint32_t alpha) {
  // The mask drops whatever alpha rgb() sets before the new byte goes in. The shift binds tighter
  // than the or, so no brackets are needed. alpha must be 0 to 255, as higher bits would be
  // shifted out.
  return (rgb(hex) & 0x00ffffffu) | alpha << 24;
}

// 0..1 as an alpha byte, truncated (NaN gives 0).
std::uint32_t alpha_byte(float f) {
  // std::clamp hands a NaN back unchanged, and the test on the next line then fails and yields 0,
  // so a NaN never reaches the integer cast. 0.45 becomes 114.75 and is cut to 114.
  const float a = std::clamp(f, 0.0f, 1.0f) * 255.0f;
  return a > 0 ? static_cast<std::uint32_t>(a) : 0u;
}

// Shrinks both sides by the same fraction and keeps the centre: 0.9 of a width of 1000 gives 900,
// starting 50 further in.
Rect centred(Rect f, float fraction) {
  const float w = f.w * fraction, h = f.h * fraction;
  return {f.x + (f.w - w) / 2, f.y + (f.h - h) / 2, w, h};
}

}  // namespace

Rect aspect_frame(Rect picture, std::uint64_t frame_mode) {
  const float a = kAspects[std::min<std::uint64_t>(frame_mode, kAspects.size() - 1)].ratio;
  const auto [x, y, w, h] = picture;
  if (w / h > a) return {x + (w - a * h) / 2, y, a * h, h};
  return {x, y + (h - w / a) / 2, w, w / a};
}

// Paints straight into the base layer in a fixed order: bands, grid, platform interface, safe
// areas. f starts as the whole picture and shrinks to the aspect frame when that is on, so the
// later steps follow the frame without testing for it again.
void draw_guides(Ui& ui, const GuideSettings& g, Rect picture) {
  DrawList& dl = ui.layers[kLayerBase];
  const auto [x, y, w, h] = picture;
  Rect f = picture;
  // 1. Aspect frame: four bands and the outline.
  if (g.aspect_frame) {
    f = aspect_frame(picture, g.frame_mode);
    const Color mask = rgba(0x000000, alpha_byte(g.frame_opacity));
    // The side bands take the full height and the other two just the frame's width, so translucent
    // bands never overlap and darken a corner. The frame touches two opposite edges of the
    // picture, which leaves one pair of bands with no area.
    dl.fill_rect({x, y, f.x - x, h}, mask);
    dl.fill_rect({f.x + f.w, y, x + w - f.x - f.w, h}, mask);
    dl.fill_rect({f.x, y, f.w, f.y - y}, mask);
    dl.fill_rect({f.x, f.y + f.h, f.w, y + h - f.y - f.h}, mask);
    dl.stroke_rect(f, 0, 1, rgba(0xffffff, 0x59));
  }
  // 2. Grid inside the frame.
  if (g.grid) {
    // A stored colour index past the palette falls back to its last colour instead of reading
    // outside the table.
    const Color c = rgba(kGridColors[std::min<std::uint64_t>(g.color, kGridColors.size() - 1)],
                         alpha_byte(g.opacity));
    // The margin is a percentage taken off each side: 10 leaves the middle 80 % of the frame. It
    // has to stay below 50 for the inner rectangle to keep a positive size; the popup's slider
    // stops at 45.
    const float m = g.margin / 100;
    const Rect in{f.x + m * f.w, f.y + m * f.h, (1 - 2 * m) * f.w, (1 - 2 * m) * f.h};
    const float t = g.width;
    // Counting from 1 draws just the inner dividers: 3 columns give lines at one and two thirds,
    // and 0 or 1 gives none. Taking off t / 2 centres a line on its position.
    for (std::uint32_t i = 1; i < g.cols; ++i) {
      dl.fill_rect(
          {in.x + static_cast<float>(i) * in.w / static_cast<float>(g.cols) - t / 2, in.y, t, in.h},
          c);
    }
    for (std::uint32_t j = 1; j < g.rows; ++j) {
      dl.fill_rect(
          {in.x, in.y + static_cast<float>(j) * in.h / static_cast<float>(g.rows) - t / 2, in.w, t},
          c);
    }
    // Without a margin the grid's border would lie on the frame's own edge, so it is stroked just
    // when the grid is inset.
    if (m > 0) dl.stroke_rect(in, 0, t, c);
    if (g.diagonals) {
      dl.line(in.x, in.y, in.x + in.w, in.y + in.h, t, c);
      dl.line(in.x + in.w, in.y, in.x, in.y + in.h, t, c);
    }
    if (g.center) {
      const float cx = in.x + in.w / 2, cy = in.y + in.h / 2;
      // Half the length of the cross, from the shorter side so that both arms match: 1000 × 500
      // gives 20 each way from the centre.
      const float len = 0.04f * std::min(in.w, in.h);
      dl.fill_rect({cx - len, cy - t / 2, 2 * len, t}, c);
      dl.fill_rect({cx - t / 2, cy - len, t, 2 * len}, c);
    }
  }
  // 3. The platform's interface inside the aspect frame.
  if (g.aspect_frame && g.platform != 0) {
    // The overlay draws on the ui's current layer, so that is switched to the base for the call
    // and then put back for the caller.
    const std::uint8_t layer = ui.layer;
    ui.layer = kLayerBase;
    draw_platform_overlay(ui, f, g.platform);
    ui.layer = layer;
  }
  // 4. Safe areas.
  if (g.safe_areas) {
    // Both outlines are measured from f, so they move with the aspect frame when it is shown.
    dl.stroke_rect(centred(f, 0.93f), 0, 1, rgb(0xffffff));
    dl.stroke_rect(centred(f, 0.90f), 0, 1, rgba(0xffffff, 0x59));
  }
}

// ---------------------------------------------------------------------------
// Platform overlay
// ---------------------------------------------------------------------------

namespace {

namespace glyph {
// Code points from Unicode's private use area: they have a meaning just in the icon font, and must
// be changed together with it.
constexpr std::uint32_t search = 0xE151;
constexpr std::uint32_t ellipsis_vertical = 0xE0B7;
constexpr std::uint32_t thumbs_up = 0xE18A;
constexpr std::uint32_t thumbs_down = 0xE189;
constexpr std::uint32_t message_circle = 0xE116;
constexpr std::uint32_t share = 0xE155;
constexpr std::uint32_t repeat = 0xE146;
constexpr std::uint32_t music_2 = 0xE34A;
constexpr std::uint32_t user = 0xE19F;
constexpr std::uint32_t users = 0xE1A4;
constexpr std::uint32_t heart = 0xE0F2;
constexpr std::uint32_t bookmark = 0xE060;
constexpr std::uint32_t home = 0xE0F5;
constexpr std::uint32_t plus = 0xE13D;
constexpr std::uint32_t camera = 0xE064;
constexpr std::uint32_t send = 0xE152;
}  // namespace glyph

// The alphas let a little of the picture through: 0xf2 is about 95 % for main labels, 0xbf about
// 75 % for secondary ones.
constexpr Color kW = rgba(0xffffff, 0xf2);
constexpr Color kW2 = rgba(0xffffff, 0xbf);
constexpr Color kWhite = rgb(0xffffff);
constexpr Color kBlack = rgb(0x000000);
constexpr Color kDisc = rgb(0x2a2a2e);
constexpr Color kRing = rgba(0xffffff, 0xcc);
constexpr Color kAvatar = rgb(0x8a8f99);

using Kind = OverlayItem::Kind;

// Collects the items of one layout in paint order, so a later item covers an earlier one.
struct Builder {
  std::vector<OverlayItem> items;
  // Pixels per layout unit. It must be set before disc() and column() are called, since both
  // multiply by it and 0 would collapse their sizes.
  float u = 0;

  // The reference points into the vector and is good until the next add(), which may move the
  // storage. The helpers below finish with it before adding another item.
  OverlayItem& add(Kind kind, Rect r, Color c) {
    OverlayItem& it = items.emplace_back();
    it.kind = kind;
    it.rect = r;
    it.color = c;
    return it;
  }
  void fill(Rect r, Color c, float radius = 0) { add(Kind::Fill, r, c).radius = radius; }
  void outline(Rect r, Color c, float radius, float stroke) {
    OverlayItem& it = add(Kind::Outline, r, c);
    it.radius = radius;
    it.stroke = stroke;
  }
  void icon(Rect r, std::uint32_t code, float size, Color c) {
    OverlayItem& it = add(Kind::Icon, r, c);
    it.size = size;
    it.glyph = code;
  }
  void text(Rect r, std::string_view s, std::size_t face, float size, Color c,
            std::uint32_t align = 0) {
    OverlayItem& it = add(Kind::Text, r, c);
    it.size = size;
    it.face = face;
    it.align = align;
    it.text = s;
  }
  // A sound disc: fill, ring and note, one rectangle.
  void disc(Rect r, float radius) {
    // A radius of half the side makes a circle, as with 2.5 u on a 5 u square; 0.8 u gives a
    // square with rounded corners.
    fill(r, kDisc, radius);
    outline(r, kRing, radius, 0.4f * u);
    icon(r, glyph::music_2, 2.2f * u, kW);
  }
  // The right-hand column of counters: icon and label per row.
  struct Row {
    std::uint32_t glyph;
    // A view that owns nothing. The layouts below pass string literals, which live as long as the
    // program.
    std::string_view label;
  };
  // right, top and label_top are pixels, while step is in units and is multiplied by u here; a
  // step in pixels would be scaled twice. With a step of 8.6 the third row sits 17.2 u below the
  // first. Icon and label boxes differ in width but share a centre 7.5 u left of the edge, which
  // the discs use too.
  void column(float right, float top, float label_top, float step, std::span<const Row> rows) {
    for (std::size_t k = 0; k < rows.size(); ++k) {
      const float dk = step * static_cast<float>(k);
      icon({right - 10.5f * u, top + dk * u, 6 * u, 5 * u}, rows[k].glyph, 3.4f * u, kW);
      // A row with an empty label adds just its icon, as the last row of the third layout does.
      if (!rows[k].label.empty()) {
        text({right - 12.5f * u, label_top + dk * u, 10 * u, 2.6f * u}, rows[k].label,
             face::semibold, 1.71f * u, kW, 1);
      }
    }
  }
};

}  // namespace

// Lays out a mock interface in units of a hundredth of the frame's height, so it scales with
// height: at 500 pixels u is 5 and a 4.2 u avatar is 21 pixels. Platforms 1 and 2 have their own
// branch and other values take the last one; draw_guides() keeps 0 out.
std::vector<OverlayItem> platform_items(Rect frame, std::uint64_t platform) {
  const auto [fx, fy, fw, fh] = frame;
  Builder b;
  const float u = fh / 100;
  b.u = u;
  const float r = fx + fw, m = fx + fw / 2;
  // 1. The bottom shade.
  for (int i = 0; i < 12; ++i) {
    const float fi = static_cast<float>(i);
    // Twelve strips over the lowest 32 % of the frame imitate a gradient, with alpha rising from 0
    // to 52. The extra pixel of height laps over the next strip so that rounding leaves no gap.
    // The 0.225 makes the product a double, so dividing by 12 loses nothing before the cast.
    b.fill({fx, fy + fh * (0.68f + 0.32f * fi / 12), fw, 0.32f * fh / 12 + 1},
           rgba(0x000000, static_cast<std::uint32_t>(255 * 0.225 * i / 12)));
  }
  // 2. The layout.
  if (platform == 1) {
    b.icon({r - 13 * u, fy + 2 * u, 5 * u, 5 * u}, glyph::search, 3.06f * u, kW);
    b.icon({r - 7 * u, fy + 2 * u, 5 * u, 5 * u}, glyph::ellipsis_vertical, 3.06f * u, kW);
    const Builder::Row rows[] = {{glyph::thumbs_up, "12K"},
                                 {glyph::thumbs_down, "Dislike"},
                                 {glyph::message_circle, "482"},
                                 {glyph::share, "Share"},
                                 {glyph::repeat, "Remix"}};
    // Five rows from 43 u at 8.6 u put the last icon at 77.4 u and end its label at 84.6 u, just
    // above the disc at 86.5 u.
    b.column(r, fy + 43 * u, fy + 47.6f * u, 8.6f, rows);
    b.disc({r - 10 * u, fy + 86.5f * u, 5 * u, 5 * u}, 0.8f * u);
    const Rect avatar{fx + 3 * u, fy + 84 * u, 4.2f * u, 4.2f * u};
    b.fill(avatar, kAvatar, 2.1f * u);
    b.icon(avatar, glyph::user, 2.31f * u, kWhite);
    b.text({fx + 8.4f * u, fy + 84 * u, 22 * u, 4.2f * u}, "@yourchannel", face::semibold, 1.9f * u,
           kW);
    const Rect pill{fx + 28 * u, fy + 84.4f * u, 11 * u, 3.4f * u};
    b.fill(pill, kWhite, 1.7f * u);
    b.text(pill, "Subscribe", face::semibold, 1.615f * u, kBlack, 1);
    // Starting 3 u in and 16 u narrower than the frame, the title's box stops 13 u short of the
    // right edge, clear of the counters' labels.
    b.text({fx + 3 * u, fy + 89.4f * u, fw - 16 * u, 3 * u}, "Your video title goes here #shorts",
           face::regular, 1.9f * u, kW);
    b.icon({fx + 3 * u, fy + 93 * u, 3 * u, 3 * u}, glyph::music_2, 1.9f * u, kW2);
    b.text({fx + 6.4f * u, fy + 93 * u, fw - 16 * u, 3 * u}, "Original sound", face::regular,
           1.71f * u, kW2);
    b.fill({fx, fy + 99.4f * u, 0.35f * fw, 0.6f * u}, rgb(0xff0033));
  } else if (platform == 2) {
    // The first tab's box ends 2 u left of the middle and the second starts 2 u right of it, so
    // the gap stays centred at any frame width.
    b.text({fx, fy + 3 * u, fw / 2 - 2 * u, 3.4f * u}, "Following", face::semibold, 1.995f * u, kW2,
           2);
    b.text({m + 2 * u, fy + 3 * u, fw / 2, 3.4f * u}, "For You", face::semibold, 1.995f * u, kW);
    b.fill({m + 3 * u, fy + 6.8f * u, 5 * u, 0.4f * u}, kW);
    b.icon({r - 7 * u, fy + 2.2f * u, 5 * u, 5 * u}, glyph::search, 3.06f * u, kW);
    const Rect avatar{r - 10.1f * u, fy + 40 * u, 5.2f * u, 5.2f * u};
    b.fill(avatar, kAvatar, 2.6f * u);
    b.icon(avatar, glyph::user, 2.86f * u, kWhite);
    // Added after the avatar so that it covers the avatar's lower edge: the avatar ends at 45.2 u
    // and this dot spans 44.3 to 46.5 u on the same centre line.
    b.fill({r - 8.6f * u, fy + 44.3f * u, 2.2f * u, 2.2f * u}, rgb(0xfe2c55), 1.1f * u);
    const Builder::Row rows[] = {{glyph::heart, "1.2M"},
                                 {glyph::message_circle, "8,431"},
                                 {glyph::bookmark, "12K"},
                                 {glyph::share, "Share"}};
    b.column(r, fy + 49 * u, fy + 53.6f * u, 8.4f, rows);
    b.disc({r - 10 * u, fy + 83.1f * u, 5 * u, 5 * u}, 2.5f * u);
    b.text({fx + 3 * u, fy + 83 * u, fw - 16 * u, 3.2f * u}, "@yourname", face::semibold,
           1.995f * u, kW);
    b.text({fx + 3 * u, fy + 86.6f * u, fw - 16 * u, 3 * u}, "caption text goes here #fyp #viral",
           face::regular, 1.9f * u, kW);
    b.icon({fx + 3 * u, fy + 90.4f * u, 3 * u, 3 * u}, glyph::music_2, 1.9f * u, kW);
    b.text({fx + 6.4f * u, fy + 90.4f * u, fw - 16 * u, 3 * u}, "original sound - yourname",
           face::regular, 1.71f * u, kW);
    // Covers the lowest 6.5 u, shade included, so it has to come before the bar's items.
    b.fill({fx, fy + 93.5f * u, fw, 6.5f * u}, rgba(0x000000, 0xd8));
    struct BarItem {
      // Slot among five equal ones, each a fifth of the frame's width. Slot 2 is left out because
      // the create button, centred on m, takes its place.
      int j;
      std::uint32_t glyph;
      std::string_view label;
      Color color;
    };
    const BarItem bar[] = {{0, glyph::home, "Home", kW},
                           {1, glyph::users, "Friends", kW2},
                           {3, glyph::message_circle, "Inbox", kW2},
                           {4, glyph::user, "Profile", kW2}};
    for (const BarItem& it : bar) {
      const float x = fx + 0.2f * static_cast<float>(it.j) * fw;
      b.text({x, fy + 97.1f * u, 0.2f * fw, 2.4f * u}, it.label, face::medium, 1.368f * u, it.color,
             1);
      b.icon({x, fy + 94.1f * u, 0.2f * fw, 3 * u}, it.glyph, 2.4f * u, it.color);
    }
    const Rect create{m - 3.2f * u, fy + 94.95f * u, 6.4f * u, 3.6f * u};
    b.fill(create, kWhite, 0.9f * u);
    b.icon(create, glyph::plus, 2.4f * u, kBlack);
  } else {
    b.text({fx + 3 * u, fy + 2.5f * u, 20 * u, 4 * u}, "Reels", face::semibold, 2.66f * u, kW);
    b.icon({r - 7 * u, fy + 2.5f * u, 5 * u, 4 * u}, glyph::camera, 3.06f * u, kW);
    const Builder::Row rows[] = {{glyph::heart, "24.5K"},
                                 {glyph::message_circle, "312"},
                                 {glyph::send, "1,204"},
                                 {glyph::ellipsis_vertical, ""}};
    b.column(r, fy + 48 * u, fy + 52.6f * u, 8.4f, rows);
    b.disc({r - 10 * u, fy + 79.7f * u, 5 * u, 5 * u}, 0.8f * u);
    const Rect avatar{fx + 3 * u, fy + 85 * u, 4 * u, 4 * u};
    b.fill(avatar, kAvatar, 2 * u);
    b.icon(avatar, glyph::user, 2.2f * u, kWhite);
    b.text({fx + 8.2f * u, fy + 85 * u, 20 * u, 4 * u}, "yourname", face::semibold, 1.9f * u, kW);
    const Rect follow{fx + 23 * u, fy + 85.5f * u, 9 * u, 3 * u};
    b.outline(follow, kW, 0.8f * u, 0.25f * u);
    b.text(follow, "Follow", face::semibold, 1.615f * u, kW, 1);
    b.text({fx + 3 * u, fy + 90.2f * u, fw - 16 * u, 3 * u}, "Your caption here #reels",
           face::regular, 1.9f * u, kW);
    b.icon({fx + 3 * u, fy + 93.8f * u, 3 * u, 3 * u}, glyph::music_2, 1.9f * u, kW);
    b.text({fx + 6.4f * u, fy + 93.8f * u, fw - 16 * u, 3 * u}, "yourname · Original audio",
           face::regular, 1.71f * u, kW);
  }
  // A member of a local object is not moved implicitly on return, so without std::move the whole
  // list would be copied.
  return std::move(b.items);
}

// Paints the items in list order on the ui's current layer; the caller chooses that layer
// beforehand.
void draw_platform_overlay(Ui& ui, Rect frame, std::uint64_t platform) {
  for (const OverlayItem& it : platform_items(frame, platform)) {
    switch (it.kind) {
      case Kind::Fill:
        ui.draw().fill_rounded(it.rect, it.radius, it.color);
        break;
      case Kind::Outline:
        ui.draw().stroke_rect(it.rect, it.radius, it.stroke, it.color);
        break;
      case Kind::Icon:
        ui.icon(it.rect, it.glyph, it.size, it.color);
        break;
      case Kind::Text:
        ui.draw().text(ui.text_system, it.rect, it.face, it.size, it.color, it.text, it.align);
        break;
    }
  }
}

}  // namespace guides

// Gathers the settings afresh on each call, the on/off switches from the viewer and the values
// from the preferences, so a change made in a popup shows at the next draw.
void Editor::draw_guides(Ui& ui, Rect picture) {
  guides::GuideSettings g;
  g.aspect_frame = viewer.show_aspect_frame;
  g.grid = viewer.show_grid;
  g.safe_areas = viewer.show_safe_areas;
  g.frame_mode = prefs.frame_mode;
  g.frame_opacity = prefs.frame_opacity;
  g.platform = prefs.platform;
  g.cols = prefs.grid_cols;
  g.rows = prefs.grid_rows;
  g.margin = prefs.grid_margin;
  g.width = prefs.grid_width;
  g.opacity = prefs.grid_opacity;
  g.color = prefs.grid_color;
  g.diagonals = prefs.grid_diagonals;
  g.center = prefs.grid_center;
  // The namespace is needed: inside this member the plain name would find Editor::draw_guides
  // itself.
  guides::draw_guides(ui, g, picture);
}

}  // namespace zinvo
