// One clip of the timeline: body, band, the lower area by kind (colour,
// gradient, title, filmstrip, waveform), fades, animation wedges, badges and
// label, hatching of a disabled clip, the volume line, fade handles, the
// transition at its start, keyframe ticks and the selection outline.
#include <algorithm>
#include <cmath>

#include "zinvo/app/app.hpp"
#include "zinvo/app/timeline.hpp"
#include "zinvo/codec/container.hpp"
#include "zinvo/engine/compositor.hpp"

namespace zinvo {
namespace {

// Combined with the clip's id to give each transition label its own interaction id.
constexpr std::uint64_t kTransitionLabels = 0x7157'2000'0000'0000ull;
constexpr std::uint32_t kIconType = 0xE198, kIconSparkles = 0xE412, kIconMove = 0xE121;
constexpr Color kWhite = 0xffffffffu;

// Colours keep alpha in the top byte and red in the lowest. alpha_byte(0, 0x59) is thus a
// translucent black, 0x59000000.
Color alpha_byte(Color c, std::uint32_t a) { return (c & 0x00ffffffu) | (a << 24); }

// Truncates, so 0.5 gives 127. NaN passes through clamp, and converting it to an integer is
// undefined, hence the separate test.
std::uint8_t channel_byte(float v) {
  const float c = std::clamp(v * 255.0f, 0.0f, 255.0f);
  return std::isnan(c) ? 0 : static_cast<std::uint8_t>(c);
}

// An opaque colour with red lowest: {1, 0.5, 0} becomes 0xff007fff.
Color rgb_color(const Rgb& c) {
  return Color{channel_byte(c[0])} | Color{channel_byte(c[1])} << 8 |
         Color{channel_byte(c[2])} << 16 | 0xff000000u;
}

// Intersection of two rectangles (empty when apart).
Rect intersect(Rect a, Rect b) {
  const float x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
  const float x1 = std::min(a.right(), b.right()), y1 = std::min(a.bottom(), b.bottom());
  // Rectangles that lie apart would give a negative size here; the max turns it into zero.
  return {x0, y0, std::max(x1 - x0, 0.0f), std::max(y1 - y0, 0.0f)};
}

// The layout width is divided by the UI scale to match the units of the rectangles. The lower
// bound keeps a zero scale from dividing by zero.
float text_width(Ui& ui, std::size_t face, float size, std::string_view text) {
  return ui.text_system.layout(face, size, text).width / std::max(ui.scale(), 1e-3f);
}

}  // namespace

// Paints one clip in layers, where later steps cover earlier ones, so the order of the numbered
// steps matters. r is the clip's whole rectangle and may reach far beyond the visible part vw.
// Costly steps (gradient, filmstrip, waveform, hatching) are therefore limited to the visible
// span, while geometry tied to the clip's ends still uses r or the inset I. The step for the
// transition label also handles input and can open a popup.
void Editor::draw_timeline_clip(Ui& ui, const Clip& clip, TrackKind kind, Rect r, Rect vw,
                                bool hover) {
  DrawList& d = ui.draw();
  const Theme& th = ui.theme;
  const TimelineView& v = timeline.view;
  const double ppf = v.px_per_frame;
  const auto fx = [&](double f) { return timeline::frame_x(v, f); };
  const bool selected = std::find(selection.begin(), selection.end(), clip.id) != selection.end();

  // The 1 px inset leaves the darker body showing as a border. The max keeps a very narrow clip
  // from getting a negative size.
  const Rect I{r.x + 1, r.y + 1, std::max(r.w - 2, 0.0f), std::max(r.h - 2, 0.0f)};
  const float vl = std::max(I.x, vw.x), vr = std::min(I.right(), vw.right());
  const float vspan = std::max(vr - vl, 0.0f);
  // The band takes up to 17 px and the lower area gets the rest. A clip 40 px high has 38 inside,
  // so 17 and 21; one of 19 px or less has lh = 0, and the steps that test lh are skipped.
  const float b = std::min(I.h, 17.0f);
  const float ltop = I.y + b, lh = I.h - b;
  const Rect lower = intersect({vl, ltop, vspan, lh}, {vw.x, vw.y, vw.w, vw.h});

  // 1-3. Body and band.
  const Color z = timeline::clip_color(clip, kind, selected);
  d.fill_rounded(r, 4, darken(z, 0.35f));
  d.fill_rounded({I.x, I.y, I.w, b}, 3, z);

  // 4. The lower area by kind; 5-6 filmstrip and waveform.
  SharedReader reader;
  // A generated clip leaves reader empty, which turns off the filmstrip and waveform steps below.
  if (clip.gen) {
    if (const auto* solid = std::get_if<Rgb>(&clip.gen->value); solid && lh > 4) {
      d.fill_rect(lower, rgb_color(*solid));
    } else if (const auto* g = std::get_if<Gradient>(&clip.gen->value); g && lh > 4) {
      // About one strip per 6 visible px, from 1 to 200: 300 px give 50 strips, and beyond 1200 px
      // the strips grow wider. The inner min bounds the value before the cast to int.
      const int n = std::clamp(static_cast<int>(std::min(std::floor(vspan / 6), 1e6f)), 1, 200);
      for (int i = 0; i < n; ++i) {
        const float sx = vl + static_cast<float>(i) / n * vspan;
        // Measured across the whole clip and not the visible span, so the colours stay in place
        // when the timeline scrolls.
        const float t = std::clamp((sx - I.x) / std::max(I.w, 1.0f), 0.0f, 1.0f);
        Color col = 0xff000000u;
        for (int k = 0; k < 3; ++k) {
          // The end colours are cut to whole bytes before blending. From 0 to 255 at t = 0.5 the
          // channel is 127.
          const float a = std::trunc(std::clamp(g->a[k] * 255.0f, 0.0f, 255.0f));
          const float e = std::trunc(std::clamp(g->b[k] * 255.0f, 0.0f, 255.0f));
          col |= Color{static_cast<std::uint8_t>(a + (e - a) * t)} << (8 * k);
        }
        // Each strip is 1 px wider than its share so that no gap shows between neighbours; the
        // intersection trims the last one.
        d.fill_rect(intersect({sx, ltop, vspan / n + 1, lh}, lower), col);
      }
    } else if (const auto* title = std::get_if<Title>(&clip.gen->value); title && lh > 8) {
      d.push_clip(lower);
      ui.icon({vl + 4, ltop, 16, lh}, kIconType, 12, alpha_byte(kWhite, 0x99));
      std::string_view line = title->text;
      // Just the first line of the title fits. Without a line break, find returns npos and substr
      // takes the whole text.
      line = line.substr(0, line.find('\n'));
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      // Placed from vl, not I.x, so the text remains readable when the clip's start is scrolled
      // out of view.
      d.text(ui.text_system, {vl + 22, ltop, I.w - 26, lh}, face::semibold, 12,
             alpha_byte(kWhite, 0xbf), line, 0);
      d.pop_clip();
    }
  } else if (auto it = media_map.find(clip.media); it != media_map.end() && it->second) {
    reader = it->second;
  }
  const double project_fps = timeline_fps(project.settings);
  if (reader && kind == TrackKind::Video && lh > 8 && prefs.filmstrip && reader->meta().video &&
      !reader->frame_index().empty()) {
    const auto& video = *reader->meta().video;
    timeline::FilmstripInput in;
    in.inner = I;
    in.vl = vl, in.vr = vr, in.lh = lh;
    in.video_w = video.width, in.video_h = video.height;
    in.media_fps = frame_rate(video.fps_num, video.fps_den);
    in.project_fps = project_fps;
    // Cannot wrap around, as the condition above requires a non-empty frame index.
    in.last_frame = reader->frame_index().size() - 1;
    float tw = 0;
    d.push_clip(lower);
    // tw is filled in by the call, which runs once before the loop body, so the tile width is set
    // when the first tile is drawn.
    for (const auto& tile : timeline::filmstrip_tiles(v, clip, in, tw)) {
      // A picture that is not ready leaves the body colour showing. The lookup has queued it, and
      // a later frame draws it.
      if (const auto pic = thumbs.get_or_request(clip.media, tile.frame, reader)) {
        const Color tint = alpha_byte(kWhite, 0xea);
        d.add_rect({tile.x, ltop, tw, lh}, {0, 0, 1, 1}, {tint, tint, tint, tint}, 0, 0,
                   DrawMode::Image, pic->image);
      }
    }
    d.pop_clip();
  }
  if (reader && kind == TrackKind::Audio && prefs.waveforms && !reader->peaks().empty()) {
    const auto& audio = reader->meta().audio;
    // Peaks without audio metadata are read as two channels, and a stored count of 0 is raised to
    // 1.
    const std::size_t channels = audio ? std::max<std::size_t>(audio->channels, 1) : 2;
    const Color ink = with_alpha(lighten(z, 0.45f), 0.85f);
    const float mid = ltop + lh / 2;
    d.push_clip(lower);
    const float first = std::floor(vl), last = std::ceil(vr);
    // One bar per pixel column, with the ends rounded outward. The pushed clip cuts off the part
    // of a column outside the lower area.
    for (float x = first; x < last; x += 1) {
      const auto m = timeline::column_peak(reader->peaks(), channels, v, clip, project_fps, x);
      const float a = timeline::wave_amplitude(m, clip.props.volume, lh);
      d.fill_rect({x, mid - a, 1, 2 * a}, ink);
    }
    d.pop_clip();
  }

  // 7. Fades.
  const Color shade = alpha_byte(0, 0x59);
  // Fade lengths are in frames, so a fade of 30 at 2 px per frame shades a triangle 60 px wide
  // from the top corner.
  if (clip.props.fade_in > 0) {
    const Vec2 tri[] = {
        {I.x, I.y}, {I.x + static_cast<float>(clip.props.fade_in * ppf), I.y}, {I.x, I.bottom()}};
    d.fill_convex(tri, shade);
  }
  if (clip.props.fade_out > 0) {
    const Vec2 tri[] = {{I.right() - static_cast<float>(clip.props.fade_out * ppf), I.y},
                        {I.right(), I.y},
                        {I.right(), I.bottom()}};
    d.fill_convex(tri, shade);
  }

  // 8. Animation wedges.
  const Color wedge = with_alpha(th.color(Theme::accent), 0.35f);
  const float band_bottom = I.y + b;
  if (clip.anim_in.kind != AnimKind::None && clip.anim_in.len > 0) {
    // Limited to the clip's width, so an animation longer than the clip does not draw over its
    // neighbours.
    const float lw = std::min(static_cast<float>(clip.anim_in.len * ppf), I.w);
    const Vec2 tri[] = {{I.x, band_bottom - 1}, {I.x + lw, I.y + 3}, {I.x + lw, band_bottom - 1}};
    d.fill_convex(tri, wedge);
  }
  if (clip.anim_out.kind != AnimKind::None && clip.anim_out.len > 0) {
    const float lw = std::min(static_cast<float>(clip.anim_out.len * ppf), I.w);
    const Vec2 tri[] = {
        {I.right() - lw, I.y + 3}, {I.right(), band_bottom - 1}, {I.right() - lw, band_bottom - 1}};
    d.fill_convex(tri, wedge);
  }

  // 9. Badges: icons from the right, then the speed badge left of them.
  float cursor = I.right() - 4;
  bool keyed = false;
  for (const auto& a : clip.anims) keyed = keyed || !a.keys.empty();
  std::vector<std::uint32_t> icons;
  if (!clip.effects.empty()) icons.push_back(kIconSparkles);
  if (clip.anim_loop.kind != LoopKind::None || keyed) icons.push_back(kIconMove);
  if (I.w > 70) {
    for (const auto icon : icons) {
      cursor -= 14;
      ui.icon({cursor, I.y, 14, b}, icon, 10, alpha_byte(kWhite, 0xbf));
    }
  }
  const std::string speed = timeline::speed_badge(clip.speed);
  if (!speed.empty()) {
    const float bw = text_width(ui, face::semibold, 9.5f, speed) + 10;
    // The badge needs its own width plus 40 px, otherwise it is left out and the label keeps the
    // room.
    if (I.w > 40 + bw) {
      // With icons drawn the badge sits left of them, so that it never
      // covers one; without, its right edge is 3 px inside the band.
      const float right = cursor == I.right() - 4 ? I.right() - 3 : cursor - 1;
      const Rect badge{right - bw, I.y + 2, bw, b - 4};
      d.fill_rounded(badge, 3, alpha_byte(0, 0x59));
      d.text(ui.text_system, badge, face::semibold, 9.5f, th.color(11), speed, 1);
      cursor = badge.x - 4;
    }
  }

  // 10. Label.
  std::string label = clip_name(project, clip);
  float lx = vl + 6;
  if (clip.dissolve > 0) {
    const double dis = static_cast<double>(clip.dissolve);
    // Starts the label 4 px after the end of the transition. With start 100 and dissolve 15 the
    // transition covers 93 to 108, so the label begins past frame 108.
    lx = std::max(lx, fx(static_cast<double>(clip.start) + dis - std::floor(dis / 2)) + 4);
  }
  // A box without room shows no label: the toolkit reads a zero width as no
  // limit, which would spill the whole name over the clips beside it.
  if (cursor - lx > 0.0f) {
    d.text(ui.text_system, {lx, I.y, cursor - lx, b}, face::medium, 10.5f,
           alpha_byte(kWhite, clip.enabled ? 0xea : 0x72), label, 0);
  }

  // 11. Hatching of a disabled clip, over the visible span only.
  if (!clip.enabled && I.h > 0 && vspan > 0) {
    d.push_clip(intersect(I, vw));
    const Color hatch = alpha_byte(0, 0x4c);
    // Lines run from x to x + I.h; start at the first that reaches vl.
    const double k0 = std::max(std::ceil((double{vl} - I.x) / 8.0), 0.0);
    for (double x = I.x - I.h + 8.0 * k0; x < I.right() && x <= vr; x += 8) {
      d.line(static_cast<float>(x), I.bottom(), static_cast<float>(x) + I.h, I.y, 1, hatch);
    }
    d.pop_clip();
  }

  // 12. Volume line.
  if (kind == TrackKind::Audio && lh > 6) {
    const float y = timeline::volume_line_y(clip.props.volume, band_bottom, lh);
    d.fill_rect({I.x, y, I.w, 1}, alpha_byte(kWhite, hover ? 0xcc : 0x59));
  }

  // 13. Fade handles.
  if (hover && r.w > 30) {
    // The handles sit where the fade triangles end, using the same frame-to-pixel product but
    // measured from the outer rectangle.
    for (const float hx : {r.x + static_cast<float>(clip.props.fade_in * ppf),
                           r.x + r.w - static_cast<float>(clip.props.fade_out * ppf)}) {
      d.fill_rounded({hx - 4, I.y, 8, 8}, 2, alpha_byte(kWhite, 0xe5));
      d.fill_rounded({hx - 2.5f, I.y + 1.5f, 5, 5}, 1.5f, lighten(z, 0.2f));
    }
  }

  // 14. The transition at the clip's start.
  if (clip.dissolve > 0) {
    const double dis = static_cast<double>(clip.dissolve);
    // The transition straddles the cut. Half the length, rounded down, lies before the start, so
    // an odd length has its extra frame after it: 15 splits into 7 and 8.
    const double a = static_cast<double>(clip.start) - std::floor(dis / 2);
    const float xa = fx(a), xb = fx(a + dis);
    const Vec2 mid{(xa + xb) / 2, r.y + 9};
    const Vec2 left[] = {{xa, r.y + 2}, mid, {xa, r.y + 16}};
    const Vec2 right[] = {{xb, r.y + 2}, {xb, r.y + 16}, mid};
    d.fill_convex(left, alpha_byte(kWhite, 0x8c));
    d.fill_convex(right, alpha_byte(kWhite, 0x8c));
    d.stroke_rect({xa, r.y + 2, xb - xa, 14}, 2, 1, alpha_byte(kWhite, 0x99));
    // The label's click area exists just when there is room for it, so on a short row or a narrow
    // transition the menu cannot be opened from here.
    if (r.h > 30 && xb - xa > 70) {
      const Rect lr{xa, r.y + 18, xb - xa, 14};
      const Response resp = ui.interact(child_id(kTransitionLabels, clip.id), lr);
      // A lone Dissolve is the ordinary case and stays unlabelled until hovered. The area is
      // registered before this test, so hovering can reveal it.
      const bool plain = clip.trans.size() == 1 && clip.trans[0] == TransitionKind::Dissolve;
      if (!plain || resp.hovered) {
        d.fill_rounded(lr, 3, alpha_byte(0, 0x7f));
        d.text(ui.text_system, lr, face::medium, 9.5f, alpha_byte(kWhite, 0xe5),
               timeline::transition_label(clip), 1);
      }
      if (resp.hovered) {
        ui.cursor = CursorKind::Hand;
        ui.tooltip =
            Tooltip{lr, "Right-click to add or remove a kind · reorder in the clip's Video tab"};
      }
      if (resp.secondary_clicked) {
        // The popup is drawn elsewhere; this field carries the clip it applies to.
        timeline.transition_menu_clip = clip.id;
        ui.popup_open = true;
        ui.popup_id = timeline::kTransitionPopupId;
        ui.popup_pos = ui.pointer;
        ui.popup_just_opened = true;
      }
    }
  }

  // 15. Keyframe ticks.
  if (r.h > 20) {
    const auto keys = clip.key_times();
    if (!keys.empty()) {
      d.push_clip(intersect(r, vw));
      const float s = selected ? 4 : 3;
      const Color ink = selected ? th.color(11) : alpha_byte(kWhite, 0x99);
      const float yc = r.y + r.h - 6;
      for (const auto k : keys) {
        // Key times count from the clip's start. Keys outside 0 to len - 1 stay in the clip but
        // get no tick, since the tick would land beside it.
        if (k < 0 || k >= clip.len) continue;
        const float kx = fx(static_cast<double>(clip.start + k));
        const Vec2 diamond[] = {{kx, yc - s}, {kx + s, yc}, {kx, yc + s}, {kx - s, yc}};
        d.fill_convex(diamond, ink);
      }
      d.pop_clip();
    }
  }

  // 16. Selection outline.
  if (selected) d.stroke_rect(r, 4, 2, th.color(11));
}

}  // namespace zinvo
