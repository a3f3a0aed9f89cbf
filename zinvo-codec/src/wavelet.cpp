// Scalar 5/3 lifting. Every sum is wrapped to 16 bits before it is shifted
// (C++ promotes to int, so the wrap is written out with w16), and right
// shifts are arithmetic.
#include "zinvo/codec/wavelet.hpp"

#include <algorithm>
#include <cstring>

#include "zinvo/codec/scratch.hpp"

namespace zinvo::wavelet {
namespace {

inline std::int16_t w16(int v) { return static_cast<std::int16_t>(static_cast<std::uint16_t>(v)); }
// (a + b) >> 1 with the sum wrapped first.
inline int half(int a, int b) { return w16(a + b) >> 1; }
// (a + b + 2) >> 2 with the sum wrapped first.
inline int quarter(int a, int b) { return w16(a + b + 2) >> 2; }

}  // namespace

void fwd_row(const std::int16_t* x, std::int16_t* lo, std::int16_t* hi, std::int16_t* even,
             std::int16_t* odd, std::size_t n) {
  if (n == 1) {
    lo[0] = x[0];
    return;
  }
  const std::size_t k = n / 2, m = n - k;
  for (std::size_t i = 0; i < m; ++i) even[i] = x[2 * i];
  for (std::size_t i = 0; i < k; ++i) odd[i] = x[2 * i + 1];
  // Predict: odd samples minus the mean of their even neighbours; the last
  // high value of an even length has one neighbour and is a plain difference.
  for (std::size_t i = 0; i < k; ++i)
    hi[i] = 2 * i + 2 < n ? w16(odd[i] - half(even[i], even[i + 1])) : w16(odd[i] - even[i]);
  // Update: even samples plus a quarter of their high neighbours, mirrored.
  for (std::size_t i = 0; i < m; ++i) {
    const std::size_t a = i == 0 ? 0 : i - 1, b = std::min(i, k - 1);
    lo[i] = w16(even[i] + quarter(hi[a], hi[b]));
  }
}

void fwd_cols(const std::int16_t* src, std::size_t stride, std::int16_t* low, std::int16_t* high,
              std::size_t w, std::size_t h) {
  if (h == 1) {
    std::memcpy(low, src, w * sizeof(std::int16_t));
    return;
  }
  const std::size_t k = h / 2, m = h - k;
  const auto row = [&](std::size_t y) { return src + y * stride; };
  // Predict. For an even height the last high row mirrors row h-2 onto
  // itself: (X + X) is wrapped before halving, unlike the row rule.
  for (std::size_t i = 0; i < k; ++i) {
    const std::int16_t* e0 = row(2 * i);
    const std::int16_t* o = row(2 * i + 1);
    const std::int16_t* e1 = row(2 * i + 2 < h ? 2 * i + 2 : 2 * i);
    std::int16_t* out = high + i * stride;
    for (std::size_t x = 0; x < w; ++x) out[x] = w16(o[x] - half(e0[x], e1[x]));
  }
  for (std::size_t i = 0; i < m; ++i) {
    const std::int16_t* ha = high + (i == 0 ? 0 : i - 1) * stride;
    const std::int16_t* hb = high + std::min(i, k - 1) * stride;
    const std::int16_t* e = row(2 * i);
    std::int16_t* out = low + i * stride;
    for (std::size_t x = 0; x < w; ++x) out[x] = w16(e[x] + quarter(ha[x], hb[x]));
  }
}

void inv_row(const std::int16_t* lo, const std::int16_t* hi, std::int16_t* out, std::int16_t* even,
             std::int16_t* odd, std::size_t n) {
  if (n == 1) {
    out[0] = lo[0];
    return;
  }
  const std::size_t k = n / 2, m = n - k;
  for (std::size_t i = 0; i < m; ++i) {
    const std::size_t a = i == 0 ? 0 : i - 1, b = std::min(i, k - 1);
    even[i] = w16(lo[i] - quarter(hi[a], hi[b]));
  }
  for (std::size_t i = 0; i < k; ++i)
    odd[i] = 2 * i + 2 < n ? w16(hi[i] + half(even[i], even[i + 1])) : w16(hi[i] + even[i]);
  for (std::size_t i = 0; i < k; ++i) {
    out[2 * i] = even[i];
    out[2 * i + 1] = odd[i];
  }
  if (m > k) out[n - 1] = even[m - 1];
}

void inv_cols(const std::int16_t* low, const std::int16_t* high, std::size_t stride, std::int16_t* dst,
              std::size_t dstr, std::size_t w, std::size_t h) {
  if (h == 1) {
    std::memcpy(dst, low, w * sizeof(std::int16_t));
    return;
  }
  const std::size_t k = h / 2, m = h - k;
  // Even rows first, then the odd rows between them.
  for (std::size_t i = 0; i < m; ++i) {
    const std::int16_t* ha = high + (i == 0 ? 0 : i - 1) * stride;
    const std::int16_t* hb = high + std::min(i, k - 1) * stride;
    const std::int16_t* l = low + i * stride;
    std::int16_t* out = dst + 2 * i * dstr;
    for (std::size_t x = 0; x < w; ++x) out[x] = w16(l[x] - quarter(ha[x], hb[x]));
  }
  for (std::size_t i = 0; i < k; ++i) {
    const std::int16_t* e0 = dst + 2 * i * dstr;
    const std::int16_t* e1 = dst + (2 * i + 2 < h ? 2 * i + 2 : 2 * i) * dstr;
    const std::int16_t* hh = high + i * stride;
    std::int16_t* out = dst + (2 * i + 1) * dstr;
    for (std::size_t x = 0; x < w; ++x) out[x] = w16(hh[x] + half(e0[x], e1[x]));
  }
}

void forward_level(UnitScratch& s, std::size_t w, std::size_t h, std::size_t stride) {
  fwd_cols(s.plane.data(), stride, s.low_rows.data(), s.high_rows.data(), w, h);
  const std::size_t low_count = h - h / 2, high_count = h / 2;
  for (std::size_t y = 0; y < low_count; ++y)
    fwd_row(s.low_rows.data() + y * stride, s.next.data() + y * stride, s.band0.data() + y * stride,
            s.even_row.data(), s.odd_row.data(), w);
  for (std::size_t y = 0; y < high_count; ++y)
    fwd_row(s.high_rows.data() + y * stride, s.band1.data() + y * stride, s.band2.data() + y * stride,
            s.even_row.data(), s.odd_row.data(), w);
}

void inverse_level(UnitScratch& s, std::size_t w, std::size_t h, std::size_t stride) {
  const std::size_t hj = h - h / 2;
  for (std::size_t y = 0; y < hj; ++y)
    inv_row(s.plane.data() + y * stride, s.band0.data() + y * stride, s.low_rows.data() + y * stride,
            s.even_row.data(), s.odd_row.data(), w);
  for (std::size_t y = 0; y < h - hj; ++y)
    inv_row(s.band1.data() + y * stride, s.band2.data() + y * stride, s.high_rows.data() + y * stride,
            s.even_row.data(), s.odd_row.data(), w);
  inv_cols(s.low_rows.data(), s.high_rows.data(), stride, s.next.data(), stride, w, h);
}

}  // namespace zinvo::wavelet
