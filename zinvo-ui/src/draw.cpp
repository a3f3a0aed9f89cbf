// Draw-list recording: the snapped, culled and batched quad primitive, the
// shapes built on it, convex polygons, clipping and one-line text.
#include "zinvo/ui/draw.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "utf8.hpp"
#include "zinvo/ui/text.hpp"

namespace zinvo {

namespace {

constexpr std::string_view kEllipsis = "\xE2\x80\xA6";  // U+2026

std::uint32_t alpha_of(Color c) { return c >> 24; }

// Larger / smaller of a value and the current clip's value; a NaN value gives
// the clip's (the comparison is false).
float max_or_clip(float v, float clip) { return v > clip ? v : clip; }
float min_or_clip(float v, float clip) { return v < clip ? v : clip; }

}  // namespace

Color premultiply(Color c) {
  const std::uint32_t a = alpha_of(c);
  const std::uint32_t r = ((c & 0xff) * a + 127) / 255;
  const std::uint32_t g = ((c >> 8 & 0xff) * a + 127) / 255;
  const std::uint32_t b = ((c >> 16 & 0xff) * a + 127) / 255;
  return r | g << 8 | b << 16 | a << 24;
}

void DrawList::reset(Rect screen_rect, float new_scale) {
  vertices.clear();
  indices.clear();
  commands.clear();
  clip_stack.clear();
  screen = screen_rect;
  scale = new_scale;
}

namespace {

// Step 4 of add_rect: the rect grown by one logical pixel misses the clip.
bool culled(const Rect& r, const Rect& clip) {
  const float cx0 = std::max(r.x - 1, clip.x), cy0 = std::max(r.y - 1, clip.y);
  const float cx1 = std::min(r.x + r.w + 1, clip.x + clip.w);
  const float cy1 = std::min(r.y + r.h + 1, clip.y + clip.h);
  return !(cx1 - cx0 > 0) || !(cy1 - cy0 > 0);
}

// Step 5: join the last batch when clip and image match exactly.
void join_batch(DrawList& dl, const Rect& clip, std::optional<std::uint32_t> image) {
  if (dl.commands.empty() || !(dl.commands.back().clip == clip) ||
      dl.commands.back().image != image) {
    dl.commands.push_back(DrawCmd{image, std::uint32_t(dl.indices.size()), 0, clip});
  }
}

// Steps 6-9 for a rect already snapped: four corners grown by the margin m,
// colours already premultiplied, and two triangles added to the last batch.
void emit_quad(DrawList& dl, const Rect& r, const Rect& uv, const std::array<Color, 4>& pm,
               float radius, float stroke, DrawMode mode, float m) {
  const Vec2 half{r.w / 2, r.h / 2};
  const float stored_radius = std::clamp(radius, 0.0f, std::min(half.x, half.y));
  const Vec2 corner[4] = {{r.x - m, r.y - m},
                          {r.x + r.w + m, r.y - m},
                          {r.x + r.w + m, r.y + r.h + m},
                          {r.x - m, r.y + r.h + m}};
  const Vec2 tex[4] = {
      {uv.x, uv.y}, {uv.x + uv.w, uv.y}, {uv.x + uv.w, uv.y + uv.h}, {uv.x, uv.y + uv.h}};
  const Vec2 centre{r.x + half.x, r.y + half.y};
  const std::uint32_t n = std::uint32_t(dl.vertices.size());
  for (int i = 0; i < 4; ++i) {
    dl.vertices.push_back(UiVertex{corner[i], tex[i], pm[i],
                                   Vec2{corner[i].x - centre.x, corner[i].y - centre.y}, half,
                                   stored_radius, stroke, std::uint32_t(mode)});
  }
  for (std::uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u}) dl.indices.push_back(n + i);
  dl.commands.back().index_count += 6;
}

}  // namespace

void DrawList::add_rect(Rect r, Rect uv, const std::array<Color, 4>& colors, float radius,
                        float stroke, DrawMode mode, std::optional<std::uint32_t> image) {
  // 1-2. Empty rects, and invisible colours unless it is an image.
  if (!(r.w > 0) || !(r.h > 0)) return;
  if (mode != DrawMode::Image && alpha_of(colors[0]) == 0 && alpha_of(colors[1]) == 0 &&
      alpha_of(colors[2]) == 0 && alpha_of(colors[3]) == 0) {
    return;
  }
  // 3. Snap to whole physical pixels (text quads already are), never below one pixel.
  if (mode != DrawMode::Text) {
    const float s = scale;
    const float x0 = std::round(r.x * s), y0 = std::round(r.y * s);
    float x1 = std::round((r.x + r.w) * s), y1 = std::round((r.y + r.h) * s);
    if (x1 <= x0) x1 = x0 + 1;
    if (y1 <= y0) y1 = y0 + 1;
    r = Rect{x0 / s, y0 / s, (x1 - x0) / s, (y1 - y0) / s};
  }
  // 4-5. Cull, then batch.
  const Rect clip = current_clip();
  if (culled(r, clip)) return;
  join_batch(*this, clip, image);
  // 6-9. Rounded shapes get a one-pixel margin for their anti-aliased edge.
  const float m = (mode == DrawMode::Shape && radius > 0) ? 1.0f : 0.0f;
  emit_quad(*this, r, uv,
            {premultiply(colors[0]), premultiply(colors[1]), premultiply(colors[2]),
             premultiply(colors[3])},
            radius, stroke, mode, m);
}

void DrawList::fill_rect(Rect rect, Color color) {
  add_rect(rect, Rect{}, {color, color, color, color}, 0, 0, DrawMode::Shape, std::nullopt);
}

void DrawList::fill_rounded(Rect rect, float radius, Color color) {
  add_rect(rect, Rect{}, {color, color, color, color}, radius, 0, DrawMode::Shape, std::nullopt);
}

void DrawList::stroke_rect(Rect rect, float radius, float stroke_width, Color color) {
  add_rect(rect, Rect{}, {color, color, color, color}, radius, stroke_width, DrawMode::Shape,
           std::nullopt);
}

void DrawList::line(float x0, float y0, float x1, float y1, float width, Color color) {
  if (x0 != x1 && y0 != y1) {
    const float dx = x1 - x0, dy = y1 - y0;
    const float len = std::sqrt(dx * dx + dy * dy);
    const float k = width / 2 / std::max(len, 1e-6f);
    const Vec2 n{-dy * k, dx * k};
    const Vec2 pts[4] = {
        {x0 + n.x, y0 + n.y}, {x1 + n.x, y1 + n.y}, {x1 - n.x, y1 - n.y}, {x0 - n.x, y0 - n.y}};
    fill_convex(pts, color);
  } else if (y0 == y1 && x0 != x1) {
    fill_rect(Rect{std::min(x0, x1), y0 - width / 2, std::max(std::abs(x1 - x0), width), width},
              color);
  } else {
    fill_rect(Rect{x0 - width / 2, std::min(y0, y1), width, std::max(std::abs(y1 - y0), width)},
              color);
  }
}

void DrawList::fill_convex(std::span<const Vec2> points, Color color) {
  if (alpha_of(color) == 0 || points.size() < 3) return;
  const Rect clip = current_clip();
  if (commands.empty() || !(commands.back().clip == clip) || commands.back().image) {
    commands.push_back(DrawCmd{std::nullopt, std::uint32_t(indices.size()), 0, clip});
  }
  const std::uint32_t n = std::uint32_t(vertices.size());
  const Color pm = premultiply(color);
  for (const Vec2& p : points) {
    vertices.push_back(
        UiVertex{p, Vec2{}, pm, Vec2{}, Vec2{1, 1}, 0, 0, std::uint32_t(DrawMode::Flat)});
  }
  for (std::uint32_t i = 1; i + 1 < points.size(); ++i) {
    indices.insert(indices.end(), {n, n + i, n + i + 1});
  }
  commands.back().index_count += 3 * std::uint32_t(points.size() - 2);
}

void DrawList::push_clip(Rect r) {
  const Rect c = current_clip();
  const float left = max_or_clip(r.x, c.x);
  const float top = max_or_clip(r.y, c.y);
  const float right = min_or_clip(r.x + r.w, c.x + c.w);
  const float bottom = min_or_clip(r.y + r.h, c.y + c.h);
  clip_stack.push_back(Rect{left, top, std::max(right - left, 0.0f), std::max(bottom - top, 0.0f)});
}

void DrawList::pop_clip() {
  if (!clip_stack.empty()) clip_stack.pop_back();
}

void DrawList::text(TextSystem& ts, Rect rect, std::size_t face, float size, Color color,
                    std::string_view text, std::uint32_t align) {
  const float s = ts.scale();
  std::string_view shown = text;
  std::string cut;
  const TextLayout* lay = &ts.layout_ref(face, size, shown);
  float width = lay->width / s;

  // Cut to the most leading characters that still fit with "…" after them.
  if (rect.w > 0 && width > rect.w) {
    std::size_t lo = 0, hi = utf8::count(text);
    while (lo < hi) {
      const std::size_t mid = lo + (hi - lo + 1) / 2;
      cut.assign(text.substr(0, utf8::offset_of(text, mid)));
      cut += kEllipsis;
      if (ts.layout_ref(face, size, cut).width / s <= rect.w) {
        lo = mid;
      } else {
        hi = mid - 1;
      }
    }
    std::vector<std::uint32_t> kept;
    utf8::decode(text.substr(0, utf8::offset_of(text, lo)), kept);
    while (!kept.empty() && utf8::is_white_space(kept.back())) kept.pop_back();
    cut.clear();
    for (std::uint32_t cp : kept) utf8::append(cut, cp);
    cut += kEllipsis;
    shown = cut;
    lay = &ts.layout_ref(face, size, shown);
    width = lay->width / s;
  }

  float x = rect.x;
  if (align == 1) {
    x = rect.x + (rect.w - width) / 2;
  } else if (align != 0) {
    x = rect.x + rect.w - width;
  }
  const float baseline = rect.y + (rect.h - 0.7f * size) / 2 + 0.7f * size;
  const float px = std::round(x * s);
  const float pb = std::round(baseline * s);

  // Each glyph is an add_rect in text mode with the colour at all corners;
  // the clip and the premultiplied colour are the same for the whole line.
  const Rect clip = current_clip();
  const Color pm = premultiply(color);
  const bool visible = alpha_of(color) != 0;
  std::uint64_t generation = ts.generation();
  for (std::size_t i = 0; i < lay->glyphs.size(); ++i) {
    const LayoutGlyph g = lay->glyphs[i];
    const GlyphEntry e = ts.rasterize_glyph(g.face, g.glyph, size);
    if (ts.generation() != generation) {
      // A full atlas was flushed, which also emptied the layout cache.
      generation = ts.generation();
      lay = &ts.layout_ref(face, size, shown);
    }
    if (e.width == 0 || !visible) continue;
    const float left = std::round(g.x) + px + e.left;
    const float top = pb + e.top;
    const Rect quad{left / s, top / s, e.width / s, e.height / s};
    if (!(quad.w > 0) || !(quad.h > 0) || culled(quad, clip)) continue;
    join_batch(*this, clip, std::nullopt);
    emit_quad(*this, quad, e.uv, {pm, pm, pm, pm}, 0, 0, DrawMode::Text, 0);
  }
}

}  // namespace zinvo
