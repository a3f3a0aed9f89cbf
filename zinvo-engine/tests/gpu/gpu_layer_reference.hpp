// A CPU model of the layer shader, written from the formulas (not from the
// shader text): source taps with bilinear, clamp-to-edge sampling of 8-bit
// texels, the fragment stage's sampling effects, key, grade and mask. The
// layer tests draw one layer on the GPU and compare its pixels with this.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

#include "zinvo/engine/gpu_compositor.hpp"

namespace zinvo::testing {

struct F2 {
  float x = 0, y = 0;
};
inline F2 operator+(F2 a, F2 b) { return {a.x + b.x, a.y + b.y}; }
inline F2 operator-(F2 a, F2 b) { return {a.x - b.x, a.y - b.y}; }
inline F2 operator*(F2 a, float s) { return {a.x * s, a.y * s}; }
// Multiplies component by component, not as a dot product: the taps use it to scale a unit offset
// by separate x and y radii.
inline F2 operator*(F2 a, F2 b) { return {a.x * b.x, a.y * b.y}; }
inline float length(F2 a) { return std::sqrt(a.x * a.x + a.y * a.y); }

struct F4 {
  float r = 0, g = 0, b = 0, a = 0;
};
inline F4 operator+(F4 p, F4 q) { return {p.r + q.r, p.g + q.g, p.b + q.b, p.a + q.a}; }
inline F4 operator-(F4 p, F4 q) { return {p.r - q.r, p.g - q.g, p.b - q.b, p.a - q.a}; }
inline F4 operator*(F4 p, float s) { return {p.r * s, p.g * s, p.b * s, p.a * s}; }

using F3 = std::array<float, 3>;
inline F3 add(F3 c, float s) { return {c[0] + s, c[1] + s, c[2] + s}; }
inline F3 mul(F3 c, float s) { return {c[0] * s, c[1] * s, c[2] * s}; }
// The weight is not clamped, so t above 1 overshoots past b. Saturation and vibrance rely on this
// to push colours away from grey.
inline F3 mix3(F3 a, F3 b, float t) {
  return {a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t, a[2] + (b[2] - a[2]) * t};
}
inline float lumaf(F3 c) { return 0.2126f * c[0] + 0.7152f * c[1] + 0.0722f * c[2]; }
inline float sstep(float a, float b, float x) {
  // Equal edges would divide by zero below, so they act as a hard step instead.
  if (a == b) return x < a ? 0.0f : 1.0f;
  float t = std::clamp((x - a) / (b - a), 0.0f, 1.0f);
  return t * t * (3.0f - 2.0f * t);
}
inline float fractf(float x) { return x - std::floor(x); }

// An 8-bit texture as the shader samples it (channels beyond the format read
// as 0, alpha as 1).
struct RefTexture {
  std::uint32_t width = 1, height = 1;
  std::uint32_t channels = 4;
  // Tightly packed rows, width * height * channels bytes. The default is empty despite the 1x1
  // size, so fill it before sampling.
  std::vector<std::uint8_t> texels;

  F4 texel(int x, int y) const {
    x = std::clamp(x, 0, int(width) - 1);
    y = std::clamp(y, 0, int(height) - 1);
    const std::uint8_t* p = &texels[(std::size_t(y) * width + x) * channels];
    F4 v{p[0] / 255.0f, 0, 0, 1};
    if (channels >= 2) v.g = p[1] / 255.0f;
    if (channels >= 4) v = {p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f, p[3] / 255.0f};
    return v;
  }
  // Linear filtering with clamp to edge.
  F4 sample(F2 uv) const {
    // Texel centres lie at half-integers, hence the 0.5. With width 16, uv.x = 0.5 gives fx = 7.5,
    // an even blend of texels 7 and 8; uv.x = 0 gives -0.5, and both taps clamp to texel 0.
    const float fx = uv.x * width - 0.5f, fy = uv.y * height - 0.5f;
    const float x0 = std::floor(fx), y0 = std::floor(fy);
    const float ax = fx - x0, ay = fy - y0;
    const int ix = int(x0), iy = int(y0);
    F4 top = texel(ix, iy) * (1 - ax) + texel(ix + 1, iy) * ax;
    F4 bottom = texel(ix, iy + 1) * (1 - ax) + texel(ix + 1, iy + 1) * ax;
    return top * (1 - ay) + bottom * ay;
  }
};

struct RefSource {
  RefTexture ty, tu, tv;
};

// The model of one fragment at canvas pixel centre `pos` with interpolated
// coordinate `uv` and per-pixel derivatives fx, fy. Returns premultiplied RGBA.
inline F4 reference_fragment(const Layer& L, const RefSource& S, F2 uv, F2 pos, F2 fx, F2 fy) {
  const float k = L.t[3];
  // Chroma is centred on 128/255. For limited range, luma is stretched by 255/219 from 16/255 and
  // chroma by 255/224, so Y 235 gives (0.92157 - 0.06275) * 1.16438 = 1.
  auto ycc = [&](float y, float cb, float cr) {
    cb -= 0.5019608f;
    cr -= 0.5019608f;
    if (L.yuv[2] < 0.5f) {
      y = (y - 0.0627451f) * 1.1643836f;
      cb *= 1.1383929f;
      cr *= 1.1383929f;
    }
    const float kr = L.yuv[0], kb = L.yuv[1], kg = 1 - kr - kb;
    return F4{y + 2 * (1 - kr) * cr,
              y - (2 * kb * (1 - kb) / kg) * cb - (2 * kr * (1 - kr) / kg) * cr,
              y + 2 * (1 - kb) * cb, 1};
  };
  // Solid and gradient kinds never touch a texture. The gradient reads col0[3] as its angle in
  // radians, not as alpha, and clamps its position along that direction, so at slanted angles the
  // corners hold the end colours.
  auto src = [&](F2 p) -> F4 {
    if (k < 0.5f) return ycc(S.ty.sample(p).r, S.tu.sample(p).r, S.tv.sample(p).r);
    if (k < 1.5f) return S.ty.sample(p);
    if (k < 2.5f) return {L.col0[0], L.col0[1], L.col0[2], 1};
    const float a = L.col0[3];
    const float d =
        std::clamp((p.x - 0.5f) * std::cos(a) + (p.y - 0.5f) * std::sin(a) + 0.5f, 0.0f, 1.0f);
    F3 c = mix3({L.col0[0], L.col0[1], L.col0[2]}, {L.col1[0], L.col1[1], L.col1[2]}, d);
    return {c[0], c[1], c[2], 1};
  };
  const F2 dims{float(S.ty.width), float(S.ty.height)};
  // The derivatives times the texture size give texels per pixel: 32 texels over 8 pixels is 4,
  // above the limit of 1.2. The test on k keeps solid and gradient layers out.
  const bool smooth = std::max(length(fx * dims), length(fy * dims)) > 1.2f && k < 1.5f;
  const F2 FA = (fx + fy) * 0.25f, FB = (fx - fy) * 0.25f;
  auto tap = [&](F2 p) {
    if (smooth) return (src(p + FA) + src(p - FA) + src(p + FB) + src(p - FB)) * 0.25f;
    return src(p);
  };

  // The vignette needs the coordinate from before flip and pixelate, or it would break up into the
  // pixelate cells.
  const F2 uv0 = uv;
  if (L.misc[0] > 0.5f) uv.x = 1 - uv.x;
  if (L.misc[1] > 0.5f) uv.y = 1 - uv.y;
  float a = 1;
  // Runs after the flip, so the edges belong to the source picture and move with it. Only alpha is
  // cleared; the colour is still computed and drops out when it is premultiplied at the end.
  if (uv.x < L.crop[0] || uv.y < L.crop[1] || uv.x > 1 - L.crop[2] || uv.y > 1 - L.crop[3]) a = 0;
  // Snaps to the cell centre: with cells of 0.25, uv.x 0.3 becomes (1 + 0.5) * 0.25 = 0.375. Only
  // f0[2] switches this on, so f0[3] must be non-zero with it.
  if (L.f0[2] > 0) {
    uv = {(std::floor(uv.x / L.f0[2]) + 0.5f) * L.f0[2],
          (std::floor(uv.y / L.f0[3]) + 0.5f) * L.f0[3]};
  }
  F4 c;
  if (L.f0[0] > 0) {
    F4 sum = src(uv);
    float ws = 1;
    // A golden-angle spiral; the square root spreads the taps evenly over the disc's area. The
    // centre tap already counts with weight 1, and dividing by ws keeps flat areas unchanged.
    for (int i = 0; i < 32; ++i) {
      const float fk = i + 0.5f, r = std::sqrt(fk / 32), ang = fk * 2.3999632f;
      const float w = std::exp(-2.2f * r * r);
      sum = sum + src(uv + F2{std::cos(ang), std::sin(ang)} * r * F2{L.f0[0], L.f0[1]}) * w;
      ws += w;
    }
    c = sum * (1 / ws);
  } else {
    c = tap(uv);
  }
  // The current colour is the first of 16 equal samples; the other 15 read the source directly,
  // ever closer to the centre. At f2[2] = 0.5 the last scale is 0.8.
  if (L.f2[2] > 0) {
    F4 sum = c;
    for (int i = 1; i <= 15; ++i) {
      const float s = 1 - L.f2[2] * 0.4f * i / 15;
      sum = sum + src((uv - F2{0.5f, 0.5f}) * s + F2{0.5f, 0.5f});
    }
    c = sum * (1.0f / 16);
  }
  // Green stays from the colour so far, while red and blue are tapped afresh and so lose any blur
  // done above. The largest alpha wins, which keeps the fringes visible at transparent edges.
  if (L.f2[0] != 0 || L.f2[1] != 0) {
    const F4 r = tap(uv + F2{L.f2[0], L.f2[1]});
    const F4 b = tap(uv - F2{L.f2[0], L.f2[1]});
    c = {r.r, c.g, b.b, std::max({r.a, c.a, b.a})};
  }
  if (L.c3[3] > 0) {
    const F2 px{1 / dims.x, 0}, py{0, 1 / dims.y};
    const F4 nb = (src(uv + px) + src(uv - px) + src(uv + py) + src(uv - py)) * 0.25f;
    c = c + (c - nb) * L.c3[3];
  }
  if (L.f1[0] > 0) {
    F3 sum{0, 0, 0};
    float ws = 0;
    for (int i = 0; i < 24; ++i) {
      const float fk = i + 0.5f, r = std::sqrt(fk / 24), ang = fk * 2.3999632f;
      const float w = std::exp(-2 * r * r);
      const F4 t = src(uv + F2{std::cos(ang), std::sin(ang)} * r * F2{L.f1[1], L.f1[2]});
      // The taps are premultiplied, so the threshold is scaled by alpha to judge the true colour
      // of translucent texels.
      const float th = L.f1[3] * t.a;
      sum = {sum[0] + std::max(t.r - th, 0.0f) * w, sum[1] + std::max(t.g - th, 0.0f) * w,
             sum[2] + std::max(t.b - th, 0.0f) * w};
      ws += w;
    }
    c.r += sum[0] / ws * L.f1[0] * 2;
    c.g += sum[1] / ws * L.f1[0] * 2;
    c.b += sum[2] / ws * L.f1[0] * 2;
  }
  // Sharpening also changes alpha and can push it out of range, hence the clamp. The floor on the
  // next line avoids a division by zero for transparent pixels.
  const float ca = std::clamp(c.a, 0.0f, 1.0f);
  const float inv = 1 / std::max(ca, 0.0001f);
  F3 rgb{c.r * inv, c.g * inv, c.b * inv};
  if (L.k1[2] > 0.5f) {
    const F3 B{-0.1146f, -0.3854f, 0.5f}, R{0.5f, -0.4542f, -0.0458f};
    auto dot = [](F3 p, F3 q) { return p[0] * q[0] + p[1] * q[1] + p[2] * q[2]; };
    const F3 key{L.k0[0], L.k0[1], L.k0[2]};
    // Distance in the chroma plane only, so a shade of the key colour differing just in grey level
    // still matches. With k0[3] = 0.4 and k1[0] = 0.2, alpha rises from 0 at 0.18 to 1 at 0.252,
    // and the spill's greying ends at 0.496.
    const float d = std::hypot(dot(rgb, B) - dot(key, B), dot(rgb, R) - dot(key, R));
    const float tol = L.k0[3] * 0.45f, soft = L.k1[0] * 0.35f + 0.002f;
    a *= sstep(tol, tol + soft, d);
    const float spill = (1 - sstep(tol, tol + 3 * soft + 0.1f, d)) * L.k1[1];
    rgb = mix3(rgb, F3{lumaf(rgb), lumaf(rgb), lumaf(rgb)}, spill);
  }

  // Grade.
  F3 g{std::max(rgb[0], 0.0f), std::max(rgb[1], 0.0f), std::max(rgb[2], 0.0f)};
  g = mul(g, L.c0[2]);
  // Negative colours were cut to 0 above, because pow of a negative base with a fractional
  // exponent is NaN.
  if (std::abs(L.c0[3] - 1) > 0.001f) {
    for (float& v : g) v = std::pow(v, 1 / L.c0[3]);
  }
  const float T = L.c1[0], N = L.c1[1];
  g = {g[0] * (1 + 0.3f * T + 0.1f * N), g[1] * (1 - 0.25f * N), g[2] * (1 - 0.3f * T + 0.1f * N)};
  g = add(g, 0.5f * L.c0[0]);
  for (float& v : g) v = (v - 0.5f) * L.c0[1] + 0.5f;
  {
    // Luma is taken once, before either shift, so shadows and highlights don't feed into each
    // other. Their ranges overlap from 0.45 to 0.55.
    const float l = lumaf(g);
    g = add(g, (1 - sstep(0, 0.55f, l)) * L.c2[2] * 0.3f + sstep(0.45f, 1, l) * L.c2[1] * 0.3f);
  }
  if (std::abs(L.c1[2]) > 0.0001f) {
    const float Y = 0.299f * g[0] + 0.587f * g[1] + 0.114f * g[2];
    const float I = 0.596f * g[0] - 0.274f * g[1] - 0.322f * g[2];
    const float Q = 0.211f * g[0] - 0.523f * g[1] + 0.312f * g[2];
    const float cs = std::cos(L.c1[2]), sn = std::sin(L.c1[2]);
    const float I2 = I * cs - Q * sn, Q2 = I * sn + Q * cs;
    g = {Y + 0.956f * I2 + 0.621f * Q2, Y - 0.272f * I2 - 0.647f * Q2,
         Y - 1.106f * I2 + 1.703f * Q2};
  }
  // The luma weights add up to 1, so mixing with this grey keeps the luma, and l1 is still right
  // for the vibrance step.
  const float l1 = lumaf(g);
  g = mix3({l1, l1, l1}, g, L.c1[3]);
  if (std::abs(L.c2[0]) > 0.0001f) {
    const float sat = std::max({g[0], g[1], g[2]}) - std::min({g[0], g[1], g[2]});
    g = mix3({l1, l1, l1}, g, 1 + L.c2[0] * (1 - sat));
  }
  g = mix3(g, add(mul(g, 0.84f), 0.08f), L.c2[3]);
  if (L.l3[2] > 0) {
    const Vec4* rows[] = {&L.l0, &L.l1, &L.l2};
    F3 lk;
    for (int r = 0; r < 3; ++r) {
      lk[r] = (*rows[r])[0] * g[0] + (*rows[r])[1] * g[1] + (*rows[r])[2] * g[2] + (*rows[r])[3];
    }
    // Measured before the look's saturation and contrast, so those two don't move the balance
    // between the shadow and highlight tints.
    const float gl = lumaf(lk);
    lk = mix3({gl, gl, gl}, lk, L.l3[0]);
    for (float& v : lk) v = (v - 0.5f) * L.l3[1] + 0.5f;
    const float w = sstep(0, 1, std::clamp(gl, 0.0f, 1.0f));
    for (int i = 0; i < 3; ++i) lk[i] += L.ls[i] * (1 - w) + L.lh[i] * w;
    g = mix3(g, lk, L.l3[2]);
  }
  g = mix3(g, F3{1 - g[0], 1 - g[1], 1 - g[2]}, L.c4[2]);
  // Values below 2 switch the step off, which also keeps n from being 0. Five levels give n = 4,
  // so 0.3 becomes floor(1.7) / 4 = 0.25.
  if (L.c4[3] >= 2) {
    const float n = L.c4[3] - 1;
    for (float& v : g) v = std::floor(std::clamp(v, 0.0f, 1.0f) * n + 0.5f) / n;
  }
  if (std::abs(L.c3[0]) > 0.0001f) {
    const float d = 1.41421f * length(uv0 - F2{0.5f, 0.5f});
    const float v = sstep(L.c3[1], L.c3[1] + L.c3[2], d);
    if (L.c3[0] > 0) {
      g = mul(g, 1 - v * L.c3[0]);
    } else {
      g = mix3(g, F3{1, 1, 1}, v * -L.c3[0]);
    }
  }
  // VHS and grain use a sine hash whose large arguments no two math libraries
  // agree on; the tests check them apart from this model.
  g = add(g, L.l3[3]);
  for (float& v : g) v = std::clamp(v, 0.0f, 1.0f);

  // Mask.
  float mask = 1;
  if (L.mask[0] >= 0.5f) {
    // Masks follow the canvas, not the quad, so misc[2] and misc[3] must hold the canvas size.
    const F2 q{pos.x / L.misc[2], pos.y / L.misc[3]};
    const float p = L.mask[1], angle = L.mask[2], soft = std::max(L.mask[3], 0.001f);
    // Stretching progress by the softness makes both ends exact. With softness 0.1, progress 0
    // puts the ramp at -0.1 to 0, hiding everything, and progress 1 puts it at 1 to 1.1, showing
    // everything.
    const float e = p * (1 + soft);
    float d;
    if (L.mask[0] < 1.5f) {
      const F2 dir{std::cos(angle), std::sin(angle)};
      // Half the unit square's extent along the direction, so d runs from 0 to 1 across the canvas
      // at any angle.
      const float ext = 0.5f * std::abs(dir.x) + 0.5f * std::abs(dir.y);
      d = ((q.x - 0.5f) * dir.x + (q.y - 0.5f) * dir.y) / ext * 0.5f + 0.5f;
    } else if (L.mask[0] < 2.5f) {
      const float A = L.misc[2] / L.misc[3];
      d = length((q - F2{0.5f, 0.5f}) * F2{A, 1}) / length(F2{A, 1} * 0.5f);
    } else if (L.mask[0] < 3.5f) {
      const F2 v = q - F2{0.5f, 0.5f};
      // Zero at the top and growing clockwise, as y points down: straight right gives 0.25. Adding
      // 1 before the fraction wraps the negative left half to 0.5 and up.
      d = fractf(std::atan2(v.x, -v.y) / (2 * 3.14159265f) + 1);
    } else {
      d = 2 * std::abs(q.x - 0.5f);
    }
    mask = 1 - sstep(e - soft, e, d);
  }
  const float alpha = std::clamp(a * ca * L.t[2] * mask, 0.0f, 1.0f);
  return {g[0] * alpha, g[1] * alpha, g[2] * alpha, alpha};
}

// The model over a whole canvas for a layer whose quad is the affine map of
// the block's m and t: pixels outside the quad stay `clear`.
inline std::vector<F4> reference_layer(const Layer& L, const RefSource& S, std::uint32_t width,
                                       std::uint32_t height, F4 clear = {}) {
  std::vector<F4> out(std::size_t(width) * height, clear);
  // clip = M * corner + t; corner = M^-1 (clip - t).
  const double det = double(L.m[0]) * L.m[3] - double(L.m[1]) * L.m[2];
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      auto uv_at = [&](double px, double py) {
        // Pixel rows count down while clip y points up: with height 16, the first row's centre is
        // at 1 - 0.5 / 16 * 2 = 0.96875 * 2 - 0.9375 + 0 before t is subtracted.
        const double clip_x = px / width * 2 - 1 - L.t[0];
        const double clip_y = 1 - py / height * 2 - L.t[1];
        const double cx = (L.m[3] * clip_x - L.m[1] * clip_y) / det;
        const double cy = (-L.m[2] * clip_x + L.m[0] * clip_y) / det;
        return std::pair{cx, cy};
      };
      const auto [cx, cy] = uv_at(x + 0.5, y + 0.5);
      if (std::abs(cx) > 1 || std::abs(cy) > 1) continue;
      // The map is affine, so a one-pixel step gives the same derivatives everywhere, even where
      // the neighbour lies outside the quad.
      const auto [cx1, cy1] = uv_at(x + 1.5, y + 0.5);
      const auto [cx2, cy2] = uv_at(x + 0.5, y + 1.5);
      const F2 uv{float(0.5 + 0.5 * cx), float(0.5 - 0.5 * cy)};
      const F2 fx{float(0.5 * (cx1 - cx)), float(-0.5 * (cy1 - cy))};
      const F2 fy{float(0.5 * (cx2 - cx)), float(-0.5 * (cy2 - cy))};
      out[std::size_t(y) * width + x] = reference_fragment(L, S, uv, {x + 0.5f, y + 0.5f}, fx, fy);
    }
  }
  return out;
}

}  // namespace zinvo::testing
