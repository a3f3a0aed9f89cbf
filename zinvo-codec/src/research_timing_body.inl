// The body of the lifting-step timing, included once per instruction-set
// build (research_timing*.cpp) inside that build's namespace. The four
// passes call the lifting routines of the same build through `k`; the step
// blocks are compiled here for the build's own instruction set.
// Expects ZINVO_TIMING_NS to name the namespace.

namespace zinvo::research::ZINVO_TIMING_NS {

static inline std::int16_t w16(int v) { return static_cast<std::int16_t>(static_cast<std::uint16_t>(v)); }

// Keeps the compiler from merging or dropping repetitions of a block.
static inline void barrier() { asm volatile("" ::: "memory"); }

// Runs f(x) over x in 0..w: whole chunks of 16 samples, then the tail.
template <typename F>
inline void for_row(std::size_t w, F f) {
  const std::size_t whole = w / 16 * 16;
  for (std::size_t x0 = 0; x0 < whole; x0 += 16)
    for (std::size_t x = x0; x < x0 + 16; ++x) f(x);
  for (std::size_t x = whole; x < w; ++x) f(x);
}

// Elapsed nanoseconds between two readings; a negative difference counts as 0.
static double elapsed(std::int64_t from, std::int64_t to) {
  return to > from ? static_cast<double>(to - from) : 0.0;
}

LiftingTimes time_lifting_build(const UnitKernels& k, Buffer16 S, Buffer16 D, Buffer16 L, Buffer16 H, Buffer16 E, Buffer16 O,
                        std::size_t w, std::size_t h, std::size_t stride, std::uint32_t reps) {
  std::int16_t *s = S.data, *d = D.data, *l = L.data, *hi = H.data, *e = E.data, *o = O.data;
  const std::size_t half = h / 2;
  std::int64_t t[13];

  t[0] = now_ns();
  for (std::uint32_t i = 0; i < reps; ++i) {
    k.fwd_cols(s, stride, l, hi, w, h);
    barrier();
  }
  t[1] = now_ns();
  for (std::uint32_t i = 0; i < reps; ++i) {
    k.inv_cols(l, hi, stride, d, stride, w, h);
    barrier();
  }
  t[2] = now_ns();
  for (std::uint32_t i = 0; i < reps; ++i) {
    for (std::size_t y = 0; y < h; ++y)
      k.fwd_row(s + y * stride, l + y * stride, hi + y * stride, e, o, w);
    barrier();
  }
  t[3] = now_ns();
  for (std::uint32_t i = 0; i < reps; ++i) {
    for (std::size_t y = 0; y < h; ++y)
      k.inv_row(l + y * stride, hi + y * stride, d + y * stride, e, o, w);
    barrier();
  }
  t[4] = now_ns();

  // The single steps, each over h/2 row pairs.
  const auto step = [&](auto f) {
    for (std::uint32_t i = 0; i < reps; ++i) {
      for (std::size_t r = 0; r < half; ++r) {
        std::int16_t *out = d + 2 * r * stride;
        const std::int16_t *lo = l + r * stride, *h0 = hi + r * stride, *h1 = hi + (r + 1) * stride;
        for_row(w, [&](std::size_t x) { out[x] = f(lo[x], h0[x], h1[x]); });
      }
      barrier();
    }
  };
  t[5] = now_ns();
  step([](std::int16_t a, std::int16_t b, std::int16_t c) {
    return w16(a - (w16(b + c + 2) >> 2));
  });
  t[6] = now_ns();
  step([](std::int16_t a, std::int16_t b, std::int16_t c) {
    return w16(a + (w16(b + c + 2) >> 2));
  });
  t[7] = now_ns();
  step([](std::int16_t a, std::int16_t b, std::int16_t c) { return w16(a + (w16(b + c) >> 1)); });
  t[8] = now_ns();
  step([](std::int16_t a, std::int16_t b, std::int16_t c) { return w16(a - (w16(b + c) >> 1)); });
  t[9] = now_ns();

  // Two stores of a rebuilt odd row, over h/2 - 1 row pairs.
  const auto odd = [&](bool in_place) {
    for (std::uint32_t i = 0; i < reps; ++i) {
      for (std::size_t r = 0; r + 1 < half; ++r) {
        std::int16_t *out = in_place ? d + (2 * r + 1) * stride : l + r * stride;
        const std::int16_t *h0 = hi + r * stride, *d0 = d + 2 * r * stride,
                           *d2 = d + (2 * r + 2) * stride;
        for_row(w, [&](std::size_t x) { out[x] = w16(h0[x] + (w16(d0[x] + d2[x]) >> 1)); });
      }
      barrier();
    }
  };
  t[10] = now_ns();
  odd(true);
  t[11] = now_ns();
  odd(false);
  t[12] = now_ns();

  const double samples =
      static_cast<double>(reps) * static_cast<double>(w) * static_cast<double>(h);
  LiftingTimes times;
  for (unsigned b = 0; b < 4; ++b) times.passes[b] = elapsed(t[b], t[b + 1]) / samples;
  for (unsigned b = 0; b < 4; ++b) times.steps[b] = elapsed(t[5 + b], t[5 + b + 1]) / samples * 2;
  times.steps[4] = elapsed(t[10], t[11]) / samples * 2;
  times.steps[5] = elapsed(t[11], t[12]) / samples * 2;
  return times;
}

}  // namespace zinvo::research::ZINVO_TIMING_NS
