// The pieces browser tiles are built from: the decorations every tile shares,
// a title sample rendered on the CPU, the animation diagram, and the name
// filters of the search field.
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>

#include "zinvo/app/actions.hpp"
#include "zinvo/app/browser.hpp"
#include "zinvo/engine/compositor.hpp"
#include "zinvo/engine/titles.hpp"

namespace zinvo {
namespace {

// Icon code points of the embedded icon font.
constexpr std::uint32_t kIconCheck = 0xE06C;
constexpr std::uint32_t kIconPlus = 0xE13D;

// The runs of `text` between Unicode white-space characters.
std::vector<std::string_view> words(std::string_view text) {
  // The views point into `text`, so the caller must keep that string alive while using them.
  std::vector<std::string_view> out;
  std::size_t start = 0, i = 0;
  const auto flush = [&](std::size_t end) {
    // Drops empty runs, so leading, trailing and doubled spaces give no empty words.
    if (end > start) out.push_back(text.substr(start, end - start));
  };
  while (i < text.size()) {
    // U8_NEXT moves i past the whole character, so its start is kept here to end the word before
    // the space, not after it.
    const std::size_t at = i;
    UChar32 c;
    U8_NEXT(text.data(), i, text.size(), c);
    // Malformed UTF-8 gives a negative c and is kept as part of the word.
    if (c >= 0 && u_isUWhiteSpace(c)) {
      flush(at);
      start = i;
    }
  }
  flush(text.size());
  return out;
}

// A 0..1 value as a byte: clamped, × 255, truncated; NaN gives 0.
std::uint8_t unit_byte(float v) {
  if (!(v > 0.0f)) return 0;
  return static_cast<std::uint8_t>(std::min(v, 1.0f) * 255.0f);
}

// Shifts 0, 8, 16 and 24 pick red, green, blue and alpha, matching the order in rgba.
std::uint8_t channel(Color c, int shift) { return static_cast<std::uint8_t>(c >> shift & 0xff); }

// The parts are not masked, so each must be at most 255 or it spills into the next channel. Opaque
// red is 0xff0000ff.
Color rgba(std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a) {
  return r | g << 8 | b << 16 | a << 24;
}

// Frames as a signed 64-bit integer, saturating; NaN gives 0.
std::int64_t floor_frames(double v) {
  if (std::isnan(v)) return 0;
  const double f = std::floor(v);
  // The constant is 2 to the 63rd, one more than the largest result. A double cannot hold that
  // largest value exactly, hence >=, and the cast below stays in range.
  if (f >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (f <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(f);
}

// `n` mod `m` in 0..m − 1 for negative `n` too.
std::int64_t wrap(std::int64_t n, std::int64_t m) { return (n % m + m) % m; }

// A frame of the 60-frame mock clip and how strongly it shows. A weight under 1 marks a ghost,
// which is normally drawn as an outline.
struct Sample {
  std::int64_t frame;
  float weight;
};

// The moments a diagram shows: one while playing, else the still table,
// faintest first.
std::vector<Sample> diagram_samples(std::uint8_t kind, std::uint8_t index, bool playing,
                                    double time) {
  const bool typewriter = index == static_cast<std::uint8_t>(AnimKind::Typewriter);
  if (playing) {
    // Matches the 30 fps of the mock settings.
    const std::int64_t n = floor_frames(time * 30.0);
    switch (kind) {
      case 6:
        // Repeats every 54 frames: 24 of animation, then 30 at rest.
        return {{wrap(n, 54), 1.0f}};
      case 7:
        // Runs through frames 30 to 59 and holds the last one until the 40-frame cycle ends. For n
        // = 95 the remainder is 15, giving frame 45; for n = 115 it is 35, capped at 29, giving
        // 59.
        return {{30 + std::min<std::int64_t>(wrap(n, 40), 29), 1.0f}};
      case 8:
        return {{n, 1.0f}};
      default:
        return {{0, 1.0f}};
    }
  }
  switch (kind) {
    case 6:
      // One sample only, as texts from several moments would be drawn over each other.
      if (typewriter) return {{40, 1.0f}};
      // Three ghosts from within the 24-frame entrance, then the settled clip at frame 40.
      return {{3, 0.1f}, {8, 0.18f}, {14, 0.3f}, {40, 1.0f}};
    case 7:
      if (typewriter) return {{10, 1.0f}};
      // The entrance mirrored in time: 59 less 3, 8 and 14 gives 56, 51 and 45.
      return {{56, 0.1f}, {51, 0.18f}, {45, 0.3f}, {10, 1.0f}};
    case 8:
      return {{10, 0.14f}, {20, 0.26f}, {0, 1.0f}};
    default:
      return {{0, 1.0f}};
  }
}

}  // namespace

namespace browser {

TitleTileImage render_text_tile(const Title& title, std::uint32_t width, std::uint32_t height,
                                Rgb background) {
  TitleTileImage out{width, height, {}};
  // The width is widened before multiplying, so a large size does not wrap in 32 bits.
  out.pixels.resize(std::size_t{width} * height * 4);
  if (width == 0 || height == 0) return out;
  // The text's size at scale 1, measured from a small raster.
  const TitleRaster probe = rasterise_title(title, 0.25f);
  const float mw = probe.size[0], mh = probe.size[1];
  // Fits the text into 90 % of the width and 80 % of the height and never enlarges it. A 600 by
  // 100 title in a 160 by 90 tile gives the least of 0.24, 0.72 and 1, so 0.24.
  float s = std::min(
      {0.9f * static_cast<float>(width) / mw, 0.8f * static_cast<float>(height) / mh, 1.0f});
  if (!(s > 0.0f)) s = 1.0f;  // a degenerate measure
  // Rasterised again at the final scale instead of resizing the probe, which keeps the edges
  // sharp.
  const TitleRaster raster = rasterise_title(title, s);
  // Signed, because the raster can be larger than the tile. At 170 pixels in 160 the offset is -5,
  // and 5 pixels are cropped on each side.
  const auto ox = (static_cast<std::int64_t>(width) - raster.width) / 2;
  const auto oy = (static_cast<std::int64_t>(height) - raster.height) / 2;
  const std::array<std::uint8_t, 3> plain = {unit_byte(background[0]), unit_byte(background[1]),
                                             unit_byte(background[2])};
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::int64_t ry = static_cast<std::int64_t>(y) - oy;
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* px = &out.pixels[(std::size_t{y} * width + x) * 4];
      const std::int64_t rx = static_cast<std::int64_t>(x) - ox;
      if (rx >= 0 && ry >= 0 && rx < raster.width && ry < raster.height) {
        const std::uint8_t* src =
            &raster.pixels[(static_cast<std::size_t>(ry) * raster.width + rx) * 4];
        // The share of background that shows through. The raster's colours are added unscaled, so
        // they count as already multiplied by their alpha; multiplying again would darken the
        // edges.
        const float keep = 1.0f - static_cast<float>(src[3]) / 255.0f;
        for (int c = 0; c < 3; ++c) {
          px[c] = unit_byte(static_cast<float>(src[c]) / 255.0f + keep * background[c]);
        }
      } else {
        std::copy(plain.begin(), plain.end(), px);
      }
      // The background is mixed in already, so the tile is opaque.
      px[3] = 255;
    }
  }
  return out;
}

bool name_matches(std::string_view name, std::string_view query) {
  // Kept in a named string because the words below are views into it.
  const std::string q = actions::lower_case(query);
  const std::vector<std::string_view> parts = words(q);
  if (parts.empty()) return true;
  const std::string n = actions::lower_case(name);
  // Each word must occur somewhere, in any order, so "in fade" finds "Fade In". A blank query has
  // no words and matches everything.
  return std::ranges::all_of(parts,
                             [&](std::string_view w) { return n.find(w) != std::string::npos; });
}

// Unlike name_matches, this looks for the query as one piece, spaces included, and expects it in
// lower case already.
bool media_name_matches(std::string_view name, std::string_view query) {
  if (query.empty()) return true;
  return actions::lower_case(name).find(query) != std::string::npos;
}

}  // namespace browser

void draw_browser_tile(Ui& ui, Rect r, std::string_view label, bool hovered, bool selected) {
  DrawList& d = ui.draw();
  const Theme& t = ui.theme;
  // Selection wins over hovering, so a selected tile shows the check and never the plus.
  if (selected) {
    d.stroke_rect(r, 6, 2, t.color(Theme::accent));
    const Rect badge{r.x + r.w - 20, r.y + 4, 16, 16};
    d.fill_rounded(badge, 8, t.color(Theme::accent));
    ui.icon(badge, kIconCheck, 10, t.color(Theme::on_accent));
  } else if (hovered) {
    d.stroke_rect(r, 6, 1.5f, t.color(Theme::text_dim));
    const Rect badge{r.x + r.w - 22, r.y + r.h - 22, 18, 18};
    d.fill_rounded(badge, 9, t.color(Theme::accent));
    ui.icon(badge, kIconPlus, 11, t.color(Theme::on_accent));
  }
  // The label lies below r, reaching 19 units past its bottom edge, so the caller must leave that
  // room between rows.
  ui.draw().text(ui.text_system, {r.x + 1, r.y + r.h + 3, r.w - 2, 16}, 0, t.small_font_size,
                 t.color(selected || hovered ? Theme::text : Theme::text_dim), label, 0);
}

void draw_title_anim_tile(Ui& ui, Rect rect, std::uint8_t kind, std::uint8_t index, bool playing,
                          double time) {
  DrawList& d = ui.draw();
  d.fill_rounded(rect, 5, rgb(0x0f0f11));

  // A made-up 160 by 90 canvas at 30 fps, so the diagram does not depend on the project's
  // settings.
  const Settings mock{160, 90, 30, 1};
  Clip clip;
  clip.len = 60;
  // The index is checked before it becomes an enum value. An unknown kind or index leaves the clip
  // without animation, and a still box is drawn.
  if (kind == 6 && index < kAnimKindNames.size()) {
    clip.anim_in = {static_cast<AnimKind>(index), 24};
  } else if (kind == 7 && index < kAnimKindNames.size()) {
    clip.anim_out = {static_cast<AnimKind>(index), 24};
  } else if (kind == 8 && index < kLoopKindNames.size()) {
    clip.anim_loop = {static_cast<LoopKind>(index), 1.0f};
  }
  const bool typewriter =
      (kind == 6 || kind == 7) && index == static_cast<std::uint8_t>(AnimKind::Typewriter);

  std::vector<Sample> samples = diagram_samples(kind, index, playing, time);
  // Draws the faintest first, so the full-weight shape ends up on top of its ghosts.
  std::ranges::stable_sort(samples, {}, &Sample::weight);

  d.push_clip(rect);
  // One factor for both axes, so shapes keep their proportions whatever the height of rect.
  const float k = rect.w / 160.0f;
  const float cx = rect.x + rect.w / 2, cy = rect.y + rect.h / 2;
  const Color accent = ui.theme.color(Theme::accent);
  for (const Sample& sample : samples) {
    const ClipState st = resolve_at(clip, sample.frame, mock);
    const float bx = cx + st.x * k, by = cy + st.y * k;
    // Half sizes of a box 52 by 32 on the mock canvas. The absolute value keeps a mirrored scale
    // from giving negative extents.
    const float hw = 26.0f * std::abs(st.scale_x) * k, hh = 16.0f * std::abs(st.scale_y) * k;
    const float angle = st.rotation * std::numbers::pi_v<float> / 180.0f;
    const float cs = std::cos(angle), sn = std::sin(angle);
    const auto corner = [&](float dx, float dy, float shift) {
      // Turns the corner about the box centre. The shift runs along the turned x axis, so the
      // colour-split copy moves with the box's own direction.
      return Vec2{bx + shift * cs + dx * cs - dy * sn, by + shift * sn + dx * sn + dy * cs};
    };
    const auto box = [&](float shift) {
      return std::array<Vec2, 4>{corner(-hw, -hh, shift), corner(hw, -hh, shift),
                                 corner(hw, hh, shift), corner(-hw, hh, shift)};
    };

    // The accent, flashed toward white, at the sample's opacity.
    const float toward = std::clamp(0.5f * st.flash, 0.0f, 1.0f);
    const auto lift = [&](std::uint8_t c) {
      // Moves the value part of the way to 255: 100 with a flash of 1 goes half way, to 177.5, and
      // rounds to 178. Alpha is lifted the same way.
      return static_cast<std::uint32_t>(std::lround(c + (255.0f - c) * toward));
    };
    const std::uint32_t r = lift(channel(accent, 0)), g = lift(channel(accent, 8)),
                        b = lift(channel(accent, 16)), a0 = lift(channel(accent, 24));
    // The diagram has no real blur, so a blurred state is drawn fainter. Opacity 1 with blur 4 and
    // weight 0.3 gives 0.6 × 0.3 = 0.18.
    const float a =
        std::clamp(st.opacity * (st.blur > 1.0f ? 0.6f : 1.0f), 0.0f, 1.0f) * sample.weight;
    const Color color = rgba(r, g, b, static_cast<std::uint32_t>(a * static_cast<float>(a0)));

    if (st.wipe) {
      // The box is uncovered from its left edge and is not rotated; a progress of 0.5 draws the
      // left half.
      d.fill_rect({bx - hw, by - hh, st.wipe->progress * 2 * hw, 2 * hh}, color);
    } else if (typewriter) {
      // The number of letters typed so far: a reveal of 0.5 gives 2.5, rounded to 3, so "Hel". The
      // clamp keeps substr within the five letters.
      const float shown = std::clamp(std::round(5.0f * st.reveal), 0.0f, 5.0f);
      d.text(ui.text_system, rect, 2, 16, ui.theme.color(Theme::text),
             std::string_view("Hello").substr(0, static_cast<std::size_t>(shown)), 1);
    } else if (sample.weight < 1.0f) {
      const auto pts = box(0);
      // Ghosts are white outlines whose strength comes from the weight alone. It is raised 2.2
      // times to stay visible and capped at 0.6: weight 0.1 gives alpha 56, and 0.3 gives 153.
      const Color line = rgba(
          255, 255, 255, static_cast<std::uint32_t>(std::min(2.2f * sample.weight, 0.6f) * 255.0f));
      for (std::size_t i = 0; i < 4; ++i) {
        d.line(pts[i].x, pts[i].y, pts[(i + 1) % 4].x, pts[(i + 1) % 4].y, 1, line);
      }
    } else {
      d.fill_convex(box(0), color);
      if (st.rgb_split > 1.0f) {
        // The alpha byte is cleared before the new one is put in, or the two would mix. The cyan
        // copy has 0.4 of the box's opacity and goes on top of it.
        const Color split = (rgb(0x33ccff) & 0x00ffffffu) |
                            static_cast<std::uint32_t>(std::clamp(0.4f * a, 0.0f, 1.0f) * 255.0f)
                                << 24;
        d.fill_convex(box(0.3f * st.rgb_split * k), split);
      }
    }
  }
  d.pop_clip();
}

}  // namespace zinvo
