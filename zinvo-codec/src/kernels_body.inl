// The body of the vector unit kernels, compiled once per instruction set by
// kernels_avx2.cpp and kernels_avx512.cpp. Those files include every header
// first, then open ZINVO_KERNEL_NS with the instruction set enabled for the
// functions defined here alone, so no inline helper of a header is ever
// compiled for AVX (a weak copy of one could otherwise replace the baseline
// copy at link time and fault on a processor without AVX).
//
// Every loop does per lane exactly what the scalar build does per value:
// 16-bit two's-complement sums taken modulo 2^16 (written on unsigned lanes,
// then reinterpreted for the arithmetic shifts), the quantiser's products in
// unsigned 32-bit lanes. Vector forms are used only for whole registers
// inside a row; the rest of a row takes 8-lane blocks and single values. The
// order of every write, each check and the bit packing are the scalar
// build's, so streams, samples, errors and the scratch come out the same.
//
// Expects: ZINVO_KERNEL_NS (the namespace) and ZINVO_LANES (16-bit lanes in
// one register: 16 or 32).

namespace zinvo::ZINVO_KERNEL_NS {
namespace {

constexpr std::size_t N = ZINVO_LANES;

typedef std::int16_t vs __attribute__((vector_size(2 * N)));
typedef std::uint16_t vu __attribute__((vector_size(2 * N)));
// Half a register of 16-bit lanes, widened to a full register of 32-bit lanes.
typedef std::int16_t vsh __attribute__((vector_size(N)));
typedef std::uint16_t vuh __attribute__((vector_size(N)));
typedef std::int32_t vih __attribute__((vector_size(2 * N)));
typedef std::uint32_t vuih __attribute__((vector_size(2 * N)));
typedef std::uint8_t vb __attribute__((vector_size(N)));
typedef std::int16_t vs8 __attribute__((vector_size(16)));
typedef std::uint16_t vu8 __attribute__((vector_size(16)));
typedef std::int32_t vi8 __attribute__((vector_size(32)));
typedef std::uint32_t vui8 __attribute__((vector_size(32)));
typedef std::uint8_t vb8 __attribute__((vector_size(8)));

template <class V>
struct Unsigned;
template <>
struct Unsigned<vs> {
  using type = vu;
};
template <>
struct Unsigned<vs8> {
  using type = vu8;
};

// Reinterprets the bits of one vector as another of the same size.
template <class To, class From>
inline To as(From v) {
  return (To)v;
}

template <class V, class T>
inline V load(const T* p) {
  V v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <class V, class T>
inline void store(T* p, V v) {
  std::memcpy(p, &v, sizeof v);
}
inline std::uint64_t load64(const void* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

inline std::int16_t w16(int v) { return static_cast<std::int16_t>(static_cast<std::uint16_t>(v)); }
inline int half1(int a, int b) { return w16(a + b) >> 1; }
inline int quarter1(int a, int b) { return w16(a + b + 2) >> 2; }

// The four lifting steps, on a register of lanes or on one value.
enum class Step { Predict, Update, InvUpdate, InvPredict };

template <Step step, class V>
inline V lift(V x, V a, V b) {
  using U = typename Unsigned<V>::type;
  if constexpr (step == Step::Predict || step == Step::InvPredict) {
    const V h = as<V>(as<U>(a) + as<U>(b)) >> 1;
    return step == Step::Predict ? as<V>(as<U>(x) - as<U>(h)) : as<V>(as<U>(x) + as<U>(h));
  } else {
    const V q = as<V>(as<U>(a) + as<U>(b) + 2) >> 2;
    return step == Step::Update ? as<V>(as<U>(x) + as<U>(q)) : as<V>(as<U>(x) - as<U>(q));
  }
}

template <Step step>
inline std::int16_t lift1(int x, int a, int b) {
  switch (step) {
    case Step::Predict:
      return w16(x - half1(a, b));
    case Step::Update:
      return w16(x + quarter1(a, b));
    case Step::InvUpdate:
      return w16(x - quarter1(a, b));
    case Step::InvPredict:
      return w16(x + half1(a, b));
  }
  return 0;
}

// out[i] = step(x[i], a[i], b[i]) for i < n.
template <Step step>
void lift_row(std::int16_t* out, const std::int16_t* x, const std::int16_t* a,
              const std::int16_t* b, std::size_t n) {
  std::size_t i = 0;
  for (; i + N <= n; i += N)
    store(out + i, lift<step>(load<vs>(x + i), load<vs>(a + i), load<vs>(b + i)));
  for (; i + 8 <= n; i += 8)
    store(out + i, lift<step>(load<vs8>(x + i), load<vs8>(a + i), load<vs8>(b + i)));
  for (; i < n; ++i) out[i] = lift1<step>(x[i], a[i], b[i]);
}

template <std::size_t... I>
inline vs even_lanes(vs a, vs b, std::index_sequence<I...>) {
  return __builtin_shufflevector(a, b, (2 * I)...);
}
template <std::size_t... I>
inline vs odd_lanes(vs a, vs b, std::index_sequence<I...>) {
  return __builtin_shufflevector(a, b, (2 * I + 1)...);
}
template <std::size_t... I>
inline vs interleave_low(vs e, vs o, std::index_sequence<I...>) {
  return __builtin_shufflevector(e, o, (I % 2 ? N + I / 2 : I / 2)...);
}
template <std::size_t... I>
inline vs interleave_high(vs e, vs o, std::index_sequence<I...>) {
  return __builtin_shufflevector(e, o, (I % 2 ? N + N / 2 + I / 2 : N / 2 + I / 2)...);
}
template <std::size_t... I>
inline vb even_bytes(vb a, vb b, std::index_sequence<I...>) {
  return __builtin_shufflevector(a, b, (2 * I)...);
}
template <std::size_t... I>
inline vb odd_bytes(vb a, vb b, std::index_sequence<I...>) {
  return __builtin_shufflevector(a, b, (2 * I + 1)...);
}
template <std::size_t... I>
inline vu even_words(vu a, vu b, std::index_sequence<I...>) {
  return __builtin_shufflevector(a, b, (2 * I)...);
}
template <std::size_t... I>
inline vu odd_words(vu a, vu b, std::index_sequence<I...>) {
  return __builtin_shufflevector(a, b, (2 * I + 1)...);
}
constexpr auto kLanes = std::make_index_sequence<N>{};

// ------------------------------------------------------------ bit writer

// Writes the same least-significant-bit-first stream as bits::BitWriter,
// storing the accumulator as 8 bytes per field. The caller reserves room
// (`room`) for a row's worst case before writing it.
class FastWriter {
 public:
  explicit FastWriter(std::vector<std::uint8_t>& out) : out_(&out), p_(out.data()) {}

  void room(std::size_t bytes) {
    if (out_->size() < len_ + bytes + 8) {
      out_->resize(std::max(2 * out_->size(), len_ + bytes + 64));
      p_ = out_->data();
    }
  }
  // Writes the low `n` bits of v (n <= 56; v has no bits at or above n).
  void put(std::uint64_t v, unsigned n) {
    acc_ |= v << count_;
    count_ += n;
    std::memcpy(p_ + len_, &acc_, 8);
    const unsigned bytes = count_ >> 3;
    len_ += bytes;
    acc_ >>= 8 * bytes;
    count_ &= 7;
  }
  // Leaves the stream as bits::BitWriter does when coding stops early: its
  // whole 32-bit words only.
  void abandon() { out_->resize((len_ * 8 + count_) / 32 * 4); }
  void finish() {
    if (count_ > 0) {
      std::memcpy(p_ + len_, &acc_, 8);
      ++len_;
    }
    out_->resize(len_);
    acc_ = 0;
    count_ = 0;
  }

 private:
  std::vector<std::uint8_t>* out_;
  std::uint8_t* p_;
  std::size_t len_ = 0;
  std::uint64_t acc_ = 0;
  unsigned count_ = 0;  // pending bits, 0..7 between fields
};

constexpr std::uint64_t kLaneOnes = 0x0001000100010001ull;
// Gathers bit 0 of each 16-bit lane into a 4-bit number (lane k to bit k).
inline unsigned lane_bits(std::uint64_t m) {
  return static_cast<unsigned>((m * 0x0001000200040008ull) >> 48) & 15;
}

// Entry (s << 4) | m: the sign bits s of the lanes set in m, packed in lane
// order into the low bits, and their count in bits 4 to 6.
constexpr std::array<std::uint8_t, 256> kSignPack = [] {
  std::array<std::uint8_t, 256> t{};
  for (unsigned i = 0; i < 256; ++i) {
    const unsigned m = i & 15, s = i >> 4;
    unsigned packed = 0, count = 0;
    for (unsigned k = 0; k < 4; ++k)
      if ((m >> k) & 1) packed |= ((s >> k) & 1) << count++;
    t[i] = static_cast<std::uint8_t>(packed | count << 4);
  }
  return t;
}();

// Unary code of v (v zeros, then a 1) or, from 15 on, 15 zeros and v - 15 in
// five bits: one field either way.
inline void write_width_code(FastWriter& a, unsigned v) {
  const bool escape = v >= 15;
  a.put(escape ? std::uint64_t{v - 15} << 15 : std::uint64_t{1} << v, escape ? 20 : v + 1);
}

// 2d for d >= 0, -2d - 1 below.
inline unsigned zigzag(int d) { return static_cast<unsigned>((d * 2) ^ (d >> 31)); }
inline int unzigzag(unsigned v) {
  return (v & 1) ? -static_cast<int>((v + 1) / 2) : static_cast<int>(v / 2);
}

// Four coefficients in 16-bit lanes: their magnitudes, and the lanes holding
// a negative value (bit 0 of each such lane).
struct Group {
  std::uint64_t mag, neg;
};
inline Group group_of(std::uint64_t x) {
  const std::uint64_t neg = (x >> 15) & kLaneOnes;
  return {(x ^ (neg * 0xFFFF)) + neg, neg};  // no carry leaves a lane: x != 0 where neg
}
inline bool holds_minus_32768(std::uint64_t x) {
  const std::uint64_t y = x ^ 0x8000800080008000ull;
  return ((y - kLaneOnes) & ~y & 0x8000800080008000ull) != 0;
}
inline unsigned group_width(std::uint64_t mag) {
  std::uint64_t o = mag | mag >> 32;
  o |= o >> 16;
  return static_cast<unsigned>(std::bit_width(static_cast<std::uint32_t>(o & 0xFFFF)));
}

struct BandGeom {
  std::size_t n, m;
};

[[gnu::always_inline]] inline bool encode_band_rows(const std::int16_t* band, std::size_t n,
                                                    std::size_t m, std::size_t stride,
                                                    FastWriter& a, FastWriter& b, UnitScratch& s) {
  if (n == 0 || m == 0) return true;
  const std::size_t G = (n + 3) / 4;
  bool any = false;
  for (std::size_t y = 0; y < m && !any; ++y) {
    const std::int16_t* row = band + y * stride;
    std::size_t x = 0;
    vs acc{};
    for (; x + N <= 4 * G; x += N) acc |= load<vs>(row + x);
    for (; x < 4 * G; ++x) acc[0] |= row[x];
    for (std::size_t i = 0; i < N; ++i) any |= acc[i] != 0;
  }
  a.room(1);
  a.put(any ? 1 : 0, 1);
  if (!any) return true;
  s.widths_prev.assign(G, 0);
  s.widths_cur.assign(G, 0);
  for (std::size_t y = 0; y < m; ++y) {
    const std::int16_t* row = band + y * stride;
    std::uint8_t* cur = s.widths_cur.data();
    const std::uint8_t* prev = s.widths_prev.data();
    for (std::size_t g = 0; g < G; ++g) {
      const std::uint64_t x = load64(row + 4 * g);
      if (holds_minus_32768(x)) return false;  // would need width 16
      cur[g] = static_cast<std::uint8_t>(group_width(group_of(x).mag));
    }
    // Worst case of the row: a run flag per 8 groups, 20 bits of width code
    // and 60 magnitude bits per group in stream A; 4 sign bits in stream B.
    a.room((81 * G + G / 8 + 8) / 8 + 8);
    b.room(G / 2 + 8);
    for (std::size_t start = 0; start < G; start += 8) {
      const std::size_t end = std::min(start + 8, G);
      bool same = true;
      if (end == start + 8) {  // a whole run: eight widths against their predictions at once
        const std::uint64_t want = y != 0       ? load64(prev + start)
                                   : start == 0 ? load64(cur) << 8
                                                : load64(cur + start - 1);
        same = load64(cur + start) == want;
      } else {
        for (std::size_t g = start; g < end && same; ++g) {
          const unsigned want = y == 0 ? (g == 0 ? 0 : cur[g - 1]) : prev[g];
          same = cur[g] == want;
        }
      }
      a.put(same ? 1 : 0, 1);
      if (same) continue;
      for (std::size_t g = start; g < end; ++g) {
        const int p = y == 0 ? (g == 0 ? 0 : cur[g - 1]) : prev[g];
        const unsigned v = p == 0 ? cur[g] : zigzag(static_cast<int>(cur[g]) - p);
        write_width_code(a, v);
      }
    }
    // Magnitudes to stream A and signs of the non-zero lanes to stream B,
    // group by group (the two streams are independent).
    // A group of width 0 writes no bits (its field and sign count are 0), so
    // it needs no branch.
    for (std::size_t g = 0; g < G; ++g) {
      const unsigned c = cur[g];
      const Group gr = group_of(load64(row + 4 * g));
      const std::uint64_t mg = gr.mag;
      const std::uint64_t field = (mg & 0xFFFF) | ((mg >> 16) & 0xFFFF) << c |
                                  ((mg >> 32) & 0xFFFF) << (2 * c) | (mg >> 48) << (3 * c);
      if (4 * c <= 56)
        a.put(field, 4 * c);
      else {
        a.put(field & 0xFFFFFFFFu, 32);
        a.put(field >> 32, 4 * c - 32);
      }
      const std::uint64_t nonzero = (((mg + 0x7FFF7FFF7FFF7FFFull) | mg) >> 15) & kLaneOnes;
      const unsigned e = kSignPack[lane_bits(gr.neg) << 4 | lane_bits(nonzero)];
      b.put(e & 15, e >> 4);
    }
    std::swap(s.widths_prev, s.widths_cur);
  }
  return true;
}

// The writers work on local copies: the stream stores then cannot alias
// their state, which stays in registers.
bool encode_band(const std::int16_t* band, std::size_t n, std::size_t m, std::size_t stride,
                 FastWriter& a_io, FastWriter& b_io, UnitScratch& s) {
  FastWriter a = a_io, b = b_io;
  const bool ok = encode_band_rows(band, n, m, stride, a, b, s);
  a_io = a;
  b_io = b;
  return ok;
}

// ------------------------------------------------------------ bit reader

// bits::refill_bits with one 8-byte load while 8 bytes of the stream remain:
// it leaves the same bits, byte position and count.
inline void refill(bits::BitReader& r) {
  if (r.count > 56) return;
  if (r.pos <= r.size && r.size - r.pos >= 8) {
    const unsigned k = (64 - r.count) >> 3;
    r.buf = _bzhi_u64(r.buf | load64(r.data + r.pos) << r.count, r.count + 8 * k);
    r.pos += k;
    r.count += 8 * k;
    return;
  }
  bits::refill_bits(r);
}

// bits::BitReader::seek with the refill above.
inline void seek(bits::BitReader& r, std::size_t bit) {
  r.pos = bit >> 3;
  r.buf = 0;
  r.count = 0;
  refill(r);
  r.take(static_cast<unsigned>(bit & 7));
}

// One band row's groups with plain 8-byte loads, for as long as every load
// of the next group lies inside stream A (two loads, the second at most 30
// bits on) and stream B. Returns the positions and the groups done; the
// caller hands the rest of the row to the bounded decoder.
struct FastRow {
  std::size_t p, q, groups;
};
template <bool kPdep>
FastRow unpack_row_fast(std::span<const std::uint8_t> stream_a, std::size_t p,
                        std::span<const std::uint8_t> stream_b, std::size_t q,
                        const std::uint8_t* widths, std::size_t G, std::int16_t* out) {
  const std::uint8_t *sa = stream_a.data(), *sb = stream_b.data();
  std::size_t g = 0;
  for (; g < G; ++g) {
    if ((p >> 3) + 16 > stream_a.size() || (q >> 3) + 8 > stream_b.size()) break;
    const unsigned w = widths[g];
    const std::uint64_t lo = load64(sa + (p >> 3)) >> (p & 7);
    std::uint64_t x;
    if (w == 15) {
      const std::size_t p2 = p + 30;
      const std::uint64_t hi = load64(sa + (p2 >> 3)) >> (p2 & 7);
      x = (lo & 0x7FFF) | ((lo >> 15) & 0x7FFF) << 16 | (hi & 0x7FFF) << 32 |
          ((hi >> 15) & 0x7FFF) << 48;
    } else if constexpr (kPdep) {
      x = _pdep_u64(lo, bits::PDEP_MASKS[w]);
    } else {
      x = bits::spread_lanes_shift(lo, w);
    }
    p += 4 * w;
    const std::uint64_t m = (((x + 0x7FFF7FFF7FFF7FFFull) | x) >> 15) & kLaneOnes;
    const std::uint64_t sign_bits = load64(sb + (q >> 3)) >> (q & 7);
    const unsigned c = static_cast<unsigned>(__builtin_popcountll(m));
    if constexpr (kPdep) {
      const std::uint64_t t = _pdep_u64(sign_bits, m);
      x = (x ^ ((t << 16) - t)) + t;
    } else {
      const std::uint64_t e = bits::SIGN_TABLE[(_bzhi_u64(sign_bits, c) << 4) | lane_bits(m)];
      x = (x ^ e) + (e & kLaneOnes);
    }
    q += c;
    std::memcpy(out + 4 * g, &x, 8);
  }
  return {p, q, g};
}

std::expected<void, CodecError> decode_band(
    std::int16_t* target, std::size_t target_len, std::size_t n, std::size_t m, std::size_t stride,
    bits::BitReader& a, std::span<const std::uint8_t> stream_a, std::size_t& b_bit,
    std::span<const std::uint8_t> stream_b, UnitScratch& s) {
  if (n == 0 || m == 0) return {};
  const std::size_t G = (n + 3) / 4;
  if (target_len < (m - 1) * stride + 4 * G)
    return std::unexpected(CodecError::corrupt("band buffer"));
  const bool use_pdep = pdep_mode() == 2;
  refill(a);
  if (a.take(1) == 0) {
    for (std::size_t y = 0; y < m; ++y) std::fill_n(target + y * stride, 4 * G, std::int16_t{0});
    return {};
  }
  s.widths_prev.assign(G, 0);
  s.widths_cur.assign(G, 0);
  const std::size_t a_limit = 8 * stream_a.size(), b_limit = 8 * stream_b.size();
  for (std::size_t y = 0; y < m; ++y) {
    std::uint8_t* cur = s.widths_cur.data();
    const std::uint8_t* prev = s.widths_prev.data();
    for (std::size_t start = 0; start < G; start += 8) {
      const std::size_t end = std::min(start + 8, G);
      refill(a);
      if (a.take(1) != 0) {
        if (y == 0)
          std::fill(cur + start, cur + end, start == 0 ? std::uint8_t{0} : cur[start - 1]);
        else
          std::copy(prev + start, prev + end, cur + start);
        continue;
      }
      for (std::size_t g = start; g < end; ++g) {
        const int p = y == 0 ? (g == 0 ? 0 : cur[g - 1]) : prev[g];
        refill(a);
        const unsigned z =
            static_cast<unsigned>(std::countr_zero(a.buf | (std::uint64_t{1} << 15)));
        unsigned v;
        if (z < 15) {
          a.take(z + 1);
          v = z;
        } else {
          a.take(15);
          v = 15 + static_cast<unsigned>(a.take(5));
        }
        const int width = p == 0 ? static_cast<int>(v) : p + unzigzag(v);
        if (width < 0 || width > 15) return std::unexpected(CodecError::corrupt("group width"));
        cur[g] = static_cast<std::uint8_t>(width);
      }
    }
    // The plain loads read only inside the row's own streams; the groups
    // after the first whose loads would pass a stream's end go through the
    // bounded decoder, which gives the same values there and zeros beyond.
    std::int16_t* out = target + y * stride;
    const FastRow fast =
        use_pdep ? unpack_row_fast<true>(stream_a, a.consumed(), stream_b, b_bit, cur, G, out)
                 : unpack_row_fast<false>(stream_a, a.consumed(), stream_b, b_bit, cur, G, out);
    bits::BitPositions pos{fast.p, fast.q};
    if (fast.groups < G)
      pos = bits::unpack_coeff_groups(
          stream_a, fast.p, stream_b, fast.q, std::span(cur + fast.groups, G - fast.groups),
          std::span(out + 4 * fast.groups, 4 * (G - fast.groups)), use_pdep);
    seek(a, pos.a);
    b_bit = pos.b;
    if (pos.a > a_limit) return std::unexpected(CodecError::truncated());
    if (pos.b > b_limit) return std::unexpected(CodecError::truncated());
    std::swap(s.widths_prev, s.widths_cur);
  }
  return {};
}

// ------------------------------------------------------------ wavelet levels

void forward_level(UnitScratch& s, std::size_t w, std::size_t h, std::size_t stride) {
  fwd_cols(s.plane.data(), stride, s.low_rows.data(), s.high_rows.data(), w, h);
  const std::size_t low_count = h - h / 2, high_count = h / 2;
  for (std::size_t y = 0; y < low_count; ++y)
    fwd_row(s.low_rows.data() + y * stride, s.next.data() + y * stride, s.band0.data() + y * stride,
            s.even_row.data(), s.odd_row.data(), w);
  for (std::size_t y = 0; y < high_count; ++y)
    fwd_row(s.high_rows.data() + y * stride, s.band1.data() + y * stride,
            s.band2.data() + y * stride, s.even_row.data(), s.odd_row.data(), w);
}

void inverse_level(UnitScratch& s, std::size_t w, std::size_t h, std::size_t stride) {
  const std::size_t hj = h - h / 2;
  for (std::size_t y = 0; y < hj; ++y)
    inv_row(s.plane.data() + y * stride, s.band0.data() + y * stride,
            s.low_rows.data() + y * stride, s.even_row.data(), s.odd_row.data(), w);
  for (std::size_t y = 0; y < h - hj; ++y)
    inv_row(s.band1.data() + y * stride, s.band2.data() + y * stride,
            s.high_rows.data() + y * stride, s.even_row.data(), s.odd_row.data(), w);
  inv_cols(s.low_rows.data(), s.high_rows.data(), stride, s.next.data(), stride, w, h);
}

void pad_rows(std::int16_t* band, std::size_t n, std::size_t m, std::size_t stride) {
  const std::size_t padded = (n + 3) & ~std::size_t{3};
  for (std::size_t y = 0; y < m; ++y)
    std::fill(band + y * stride + n, band + y * stride + padded, std::int16_t{0});
}

// One centred sample: s - 2^(depth - 1) in 16 bits.
inline std::int16_t centred(unsigned s, int centre) { return w16(static_cast<int>(s) - centre); }

}  // namespace

// ------------------------------------------------------------ lifting

void fwd_row(const std::int16_t* x, std::int16_t* lo, std::int16_t* hi, std::int16_t* even,
             std::int16_t* odd, std::size_t n) {
  if (n == 1) {
    lo[0] = x[0];
    return;
  }
  const std::size_t k = n / 2, m = n - k;
  std::size_t i = 0;
  for (; i + N <= k; i += N) {
    const vs a = load<vs>(x + 2 * i), b = load<vs>(x + 2 * i + N);
    store(even + i, even_lanes(a, b, kLanes));
    store(odd + i, odd_lanes(a, b, kLanes));
  }
  for (; i < k; ++i) {
    even[i] = x[2 * i];
    odd[i] = x[2 * i + 1];
  }
  if (m > k) even[k] = x[2 * k];
  // Predict: every high value but the last of an even length has two even
  // neighbours; that last one is a plain difference.
  lift_row<Step::Predict>(hi, odd, even, even + 1, m - 1);
  if (m == k) hi[k - 1] = w16(odd[k - 1] - even[k - 1]);
  // Update, mirrored at both ends.
  lo[0] = lift1<Step::Update>(even[0], hi[0], hi[0]);
  lift_row<Step::Update>(lo + 1, even + 1, hi, hi + 1, k - 1);
  if (m > k) lo[k] = lift1<Step::Update>(even[k], hi[k - 1], hi[k - 1]);
}

void fwd_cols(const std::int16_t* src, std::size_t stride, std::int16_t* low, std::int16_t* high,
              std::size_t w, std::size_t h) {
  if (h == 1) {
    std::memcpy(low, src, w * sizeof(std::int16_t));
    return;
  }
  const std::size_t k = h / 2, m = h - k;
  for (std::size_t i = 0; i < k; ++i) {
    const std::int16_t* e1 = src + (2 * i + 2 < h ? 2 * i + 2 : 2 * i) * stride;
    lift_row<Step::Predict>(high + i * stride, src + (2 * i + 1) * stride, src + 2 * i * stride, e1,
                            w);
  }
  for (std::size_t i = 0; i < m; ++i) {
    const std::int16_t* ha = high + (i == 0 ? 0 : i - 1) * stride;
    const std::int16_t* hb = high + std::min(i, k - 1) * stride;
    lift_row<Step::Update>(low + i * stride, src + 2 * i * stride, ha, hb, w);
  }
}

void inv_row(const std::int16_t* lo, const std::int16_t* hi, std::int16_t* out, std::int16_t* even,
             std::int16_t* odd, std::size_t n) {
  if (n == 1) {
    out[0] = lo[0];
    return;
  }
  const std::size_t k = n / 2, m = n - k;
  even[0] = lift1<Step::InvUpdate>(lo[0], hi[0], hi[0]);
  lift_row<Step::InvUpdate>(even + 1, lo + 1, hi, hi + 1, k - 1);
  if (m > k) even[k] = lift1<Step::InvUpdate>(lo[k], hi[k - 1], hi[k - 1]);
  lift_row<Step::InvPredict>(odd, hi, even, even + 1, m - 1);
  if (m == k) odd[k - 1] = w16(hi[k - 1] + even[k - 1]);
  std::size_t i = 0;
  for (; i + N <= k; i += N) {
    const vs e = load<vs>(even + i), o = load<vs>(odd + i);
    store(out + 2 * i, interleave_low(e, o, kLanes));
    store(out + 2 * i + N, interleave_high(e, o, kLanes));
  }
  for (; i < k; ++i) {
    out[2 * i] = even[i];
    out[2 * i + 1] = odd[i];
  }
  if (m > k) out[n - 1] = even[m - 1];
}

void inv_cols(const std::int16_t* low, const std::int16_t* high, std::size_t stride,
              std::int16_t* dst, std::size_t dstr, std::size_t w, std::size_t h) {
  if (h == 1) {
    std::memcpy(dst, low, w * sizeof(std::int16_t));
    return;
  }
  const std::size_t k = h / 2, m = h - k;
  for (std::size_t i = 0; i < m; ++i) {
    const std::int16_t* ha = high + (i == 0 ? 0 : i - 1) * stride;
    const std::int16_t* hb = high + std::min(i, k - 1) * stride;
    lift_row<Step::InvUpdate>(dst + 2 * i * dstr, low + i * stride, ha, hb, w);
  }
  for (std::size_t i = 0; i < k; ++i) {
    const std::int16_t* e1 = dst + (2 * i + 2 < h ? 2 * i + 2 : 2 * i) * dstr;
    lift_row<Step::InvPredict>(dst + (2 * i + 1) * dstr, high + i * stride, dst + 2 * i * dstr, e1,
                               w);
  }
}

// ------------------------------------------------------------ quantiser

void quantise_band(std::int16_t* band, std::size_t width, std::size_t height, std::size_t stride,
                   std::uint16_t step, std::uint32_t dz) {
  if (step <= 1) return;
  const std::uint32_t st = step;
  const std::uint32_t recip = (st + 65535u) / st;
  const std::uint32_t off = (st * dz) >> 4;
  for (std::size_t y = 0; y < height; ++y) {
    std::int16_t* row = band + y * stride;
    std::size_t x = 0;
    for (; x + N / 2 <= width; x += N / 2) {
      const vih c = __builtin_convertvector(load<vsh>(row + x), vih);
      const vuih pos = ((off + (vuih)c) * recip) >> 16;
      const vuih neg = 0u - (((off + (vuih)(-c)) * recip) >> 16);
      store(row + x, __builtin_convertvector(c >= 0 ? pos : neg, vuh));
    }
    for (; x + 8 <= width; x += 8) {
      const vi8 c = __builtin_convertvector(load<vs8>(row + x), vi8);
      const vui8 pos = ((off + (vui8)c) * recip) >> 16;
      const vui8 neg = 0u - (((off + (vui8)(-c)) * recip) >> 16);
      store(row + x, __builtin_convertvector(c >= 0 ? pos : neg, vu8));
    }
    for (; x < width; ++x) {
      const std::int32_t c = row[x];
      const std::uint32_t q = c >= 0
                                  ? ((off + static_cast<std::uint32_t>(c)) * recip) >> 16
                                  : 0u - (((off + static_cast<std::uint32_t>(-c)) * recip) >> 16);
      row[x] = static_cast<std::int16_t>(static_cast<std::uint16_t>(q));
    }
  }
}

void dequantise_band(std::int16_t* band, std::size_t width, std::size_t height, std::size_t stride,
                     std::uint16_t step, std::uint8_t rb) {
  if (step <= 1) return;
  const std::uint32_t st = step;
  const std::uint32_t bias = (st * rb) >> 4;
  const std::uint16_t s16 = step, b16 = static_cast<std::uint16_t>(bias);
  for (std::size_t y = 0; y < height; ++y) {
    std::int16_t* row = band + y * stride;
    std::size_t x = 0;
    for (; x + N <= width; x += N) {
      const vs q = load<vs>(row + x);
      const vu t = as<vu>(q) * s16;
      const vu zero{};
      store(row + x, q > 0 ? t + b16 : (q < 0 ? t - b16 : zero));
    }
    for (; x + 8 <= width; x += 8) {
      const vs8 q = load<vs8>(row + x);
      const vu8 t = as<vu8>(q) * s16;
      const vu8 zero{};
      store(row + x, q > 0 ? t + b16 : (q < 0 ? t - b16 : zero));
    }
    for (; x < width; ++x) {
      const std::int16_t q = row[x];
      std::uint32_t v = 0;
      if (q > 0)
        v = static_cast<std::uint32_t>(q) * st + bias;
      else if (q < 0)
        v = static_cast<std::uint32_t>(static_cast<std::int32_t>(q)) * st - bias;
      row[x] = static_cast<std::int16_t>(static_cast<std::uint16_t>(v));
    }
  }
}

// ------------------------------------------------------------ LL prediction

void ll_residual(const std::int16_t* x, std::int16_t* r, std::size_t w, std::size_t h,
                 std::size_t stride) {
  for (std::size_t y = 0; y < h; ++y) {
    const std::int16_t* row = x + y * stride;
    std::int16_t* out = r + y * stride;
    std::size_t i = 1;
    if (y == 0) {
      out[0] = row[0];
      for (; i + N <= w; i += N)
        store(out + i, as<vu>(load<vs>(row + i)) - as<vu>(load<vs>(row + i - 1)));
      for (; i < w; ++i) out[i] = w16(row[i] - row[i - 1]);
      continue;
    }
    const std::int16_t* up = row - stride;
    out[0] = w16(row[0] - up[0]);
    for (; i + N <= w; i += N) {
      const vs a = load<vs>(row + i - 1), b = load<vs>(up + i), c = load<vs>(up + i - 1);
      const vs lo = a < b ? a : b, hi = a < b ? b : a;
      const vs t = as<vs>(as<vu>(a) + as<vu>(b) - as<vu>(c));
      const vs pred = c >= hi ? lo : (c <= lo ? hi : t);
      store(out + i, as<vu>(load<vs>(row + i)) - as<vu>(pred));
    }
    for (; i < w; ++i) {
      const int a = row[i - 1], b = up[i], c = up[i - 1];
      const int lo = std::min(a, b), hi = std::max(a, b);
      const int pred = c >= hi ? lo : (c <= lo ? hi : w16(a + b - c));
      out[i] = w16(row[i] - pred);
    }
  }
}

// ------------------------------------------------------------ unit kernels

std::expected<void, CodecError> encode_unit_kernel(const FrameParams& params, bool chroma,
                                                   std::size_t w, std::size_t h, std::size_t stride,
                                                   UnitScratch& s) {
  const StepTable& steps = chroma ? params.chroma_steps : params.luma_steps;
  const std::uint32_t dz = quant::dz_from_env();
  const unsigned L = params.levels;
  const auto code_chunk =
      [&](unsigned k, std::initializer_list<std::pair<const std::int16_t*, BandGeom>> bands) {
        auto& sa = s.stream_a[k];
        auto& sb = s.stream_b[k];
        sa.clear();
        sb.clear();
        FastWriter a(sa), b(sb);
        for (const auto& [ptr, g] : bands)
          if (!encode_band(ptr, g.n, g.m, stride, a, b, s)) {
            a.abandon();
            b.abandon();
            return false;
          }
        a.finish();
        b.finish();
        return true;
      };
  const auto out_of_range = [] {
    return std::unexpected(CodecError::unsupported("coefficient out of range"));
  };

  std::size_t cw = w, ch = h;
  for (unsigned j = 1; j <= L; ++j) {
    forward_level(s, cw, ch, stride);
    const std::size_t lw = cw - cw / 2, lh = ch - ch / 2;
    const BandGeom g0{cw - lw, lh}, g1{lw, ch - lh}, g2{cw - lw, ch - lh};
    const unsigned base = 3 * (L - j) + 1;
    quantise_band(s.band0.data(), g0.n, g0.m, stride, steps[base], dz);
    quantise_band(s.band1.data(), g1.n, g1.m, stride, steps[base + 1], dz);
    quantise_band(s.band2.data(), g2.n, g2.m, stride, steps[base + 2], dz);
    pad_rows(s.band0.data(), g0.n, g0.m, stride);
    pad_rows(s.band1.data(), g1.n, g1.m, stride);
    pad_rows(s.band2.data(), g2.n, g2.m, stride);
    if (!code_chunk(L + 1 - j, {{s.band0.data(), g0}, {s.band1.data(), g1}, {s.band2.data(), g2}}))
      return out_of_range();
    std::swap(s.plane, s.next);
    cw = lw;
    ch = lh;
  }
  quantise_band(s.plane.data(), cw, ch, stride, steps[0], dz);
  ll_residual(s.plane.data(), s.next.data(), cw, ch, stride);
  pad_rows(s.next.data(), cw, ch, stride);
  if (!code_chunk(0, {{s.next.data(), BandGeom{cw, ch}}})) return out_of_range();
  return {};
}

std::expected<void, CodecError> decode_unit_kernel(const FrameParams& params,
                                                   std::span<const std::uint8_t> bytes,
                                                   std::span<const entropy::ChunkSpan> chunks,
                                                   bool chroma,
                                                   std::span<const entropy::LevelSize> sizes,
                                                   unsigned r, std::size_t stride, UnitScratch& s) {
  const StepTable& steps = chroma ? params.chroma_steps : params.luma_steps;
  const unsigned L = params.levels;
  if (chunks.size() < L + 1 || sizes.size() < L + 1 || r > L)
    return std::unexpected(CodecError::truncated());
  const auto stream = [&](std::size_t pos, std::size_t len) -> std::span<const std::uint8_t> {
    if (pos > bytes.size() || len > bytes.size() - pos) return {};
    return bytes.subspan(pos, len);
  };
  for (unsigned k = 0; k <= L - r; ++k) {
    const entropy::ChunkSpan& c = chunks[k];
    if (c.a_pos > bytes.size() || c.a_len > bytes.size() - c.a_pos || c.b_pos > bytes.size() ||
        c.b_len > bytes.size() - c.b_pos)
      return std::unexpected(CodecError::truncated());
  }

  {  // Chunk 0: LL of the coarsest level.
    const auto sa = stream(chunks[0].a_pos, chunks[0].a_len);
    const auto sb = stream(chunks[0].b_pos, chunks[0].b_len);
    bits::BitReader a(sa);
    std::size_t b_bit = 0;
    const entropy::LevelSize ll = sizes[L];
    if (auto e =
            decode_band(s.plane.data(), s.plane.size(), ll.w, ll.h, stride, a, sa, b_bit, sb, s);
        !e)
      return e;
    entropy::ll_rebuild(s.plane.data(), ll.w, ll.h, stride);
    dequantise_band(s.plane.data(), ll.w, ll.h, stride, steps[0], params.rb);
  }
  for (unsigned j = L; j > r; --j) {
    const entropy::ChunkSpan& c = chunks[L + 1 - j];
    const auto sa = stream(c.a_pos, c.a_len);
    const auto sb = stream(c.b_pos, c.b_len);
    bits::BitReader a(sa);
    std::size_t b_bit = 0;
    const entropy::LevelSize big = sizes[j - 1], small = sizes[j];
    const BandGeom g[3] = {
        {big.w - small.w, small.h}, {small.w, big.h - small.h}, {big.w - small.w, big.h - small.h}};
    std::vector<std::int16_t>* planes[3] = {&s.band0, &s.band1, &s.band2};
    const unsigned base = 3 * (L - j) + 1;
    for (unsigned b = 0; b < 3; ++b)
      if (auto e = decode_band(planes[b]->data(), planes[b]->size(), g[b].n, g[b].m, stride, a, sa,
                               b_bit, sb, s);
          !e)
        return e;
    for (unsigned b = 0; b < 3; ++b)
      dequantise_band(planes[b]->data(), g[b].n, g[b].m, stride, steps[base + b], params.rb);
    inverse_level(s, big.w, big.h, stride);
    std::swap(s.plane, s.next);
  }
  return {};
}

// ------------------------------------------------------------ import and store

void import_unit(const SourcePlanes& src, unsigned depth, unsigned p, std::size_t x0,
                 std::size_t y0, std::size_t w, std::size_t h, std::int16_t* dst,
                 std::size_t dst_len, std::size_t stride) {
  assert(h == 0 || (h - 1) * stride + w <= dst_len);
  (void)dst_len;
  const int centre = 1 << (depth - 1);
  const std::uint16_t c16 = static_cast<std::uint16_t>(centre);
  const std::uint16_t top16 = static_cast<std::uint16_t>((1u << depth) - 1);
  for (std::size_t i = 0; i < h; ++i) {
    const std::size_t y = y0 + i;
    std::int16_t* out = dst + i * stride;
    std::size_t k = 0;
    if (const auto* v = std::get_if<SourcePlanes::Planar8>(&src.planes)) {
      const std::uint8_t* row = v->planes[p].data() + y * v->strides[p] + x0;
      for (; k + N <= w; k += N)
        store(out + k, __builtin_convertvector(load<vb>(row + k), vu) - c16);
      for (; k < w; ++k) out[k] = centred(row[k], centre);
    } else if (const auto* v16 = std::get_if<SourcePlanes::Planar16>(&src.planes)) {
      const std::uint16_t* row = v16->planes[p].data() + y * v16->strides[p] + x0;
      // Samples above the depth's largest value are taken as that value.
      const unsigned shift = v16->msb_aligned ? 16 - depth : 0;
      for (; k + N <= w; k += N) {
        const vu sample = load<vu>(row + k) >> shift;
        store(out + k, (sample > top16 ? top16 : sample) - c16);
      }
      for (; k < w; ++k) out[k] = centred(std::min<unsigned>(row[k] >> shift, top16), centre);
    } else if (const auto* nv = std::get_if<SourcePlanes::Nv12>(&src.planes)) {
      if (p == 0) {
        const std::uint8_t* row = nv->y.data() + y * nv->y_stride + x0;
        for (; k + N <= w; k += N)
          store(out + k, __builtin_convertvector(load<vb>(row + k), vu) - c16);
        for (; k < w; ++k) out[k] = centred(row[k], centre);
      } else {
        const std::uint8_t* row = nv->uv.data() + y * nv->uv_stride + 2 * x0;
        for (; k + N <= w; k += N) {
          const vb a = load<vb>(row + 2 * k), b = load<vb>(row + 2 * k + N);
          const vb pick = p == 1 ? even_bytes(a, b, kLanes) : odd_bytes(a, b, kLanes);
          store(out + k, __builtin_convertvector(pick, vu) - c16);
        }
        for (; k < w; ++k) out[k] = centred(row[2 * k + (p - 1)], centre);
      }
    } else if (const auto* pp = std::get_if<SourcePlanes::P010>(&src.planes)) {
      const unsigned shift = 16 - depth;
      if (p == 0) {
        const std::uint16_t* row = pp->y.data() + y * pp->y_stride + x0;
        for (; k + N <= w; k += N) store(out + k, (load<vu>(row + k) >> shift) - c16);
        for (; k < w; ++k) out[k] = centred(row[k] >> shift, centre);
      } else {
        const std::uint16_t* row = pp->uv.data() + y * pp->uv_stride + 2 * x0;
        for (; k + N <= w; k += N) {
          const vu a = load<vu>(row + 2 * k), b = load<vu>(row + 2 * k + N);
          const vu pick = p == 1 ? even_words(a, b, kLanes) : odd_words(a, b, kLanes);
          store(out + k, (pick >> shift) - c16);
        }
        for (; k < w; ++k) out[k] = centred(row[2 * k + (p - 1)] >> shift, centre);
      }
    }
  }
}

void store_tile(const std::int16_t* src, std::size_t src_len, std::size_t src_stride, std::size_t w,
                std::size_t h, unsigned depth, std::uint8_t* dst, std::size_t dst_stride,
                std::uint8_t format) {
  assert(h == 0 || (h - 1) * src_stride + w <= src_len);
  (void)src_len;
  const int centre = 1 << (depth - 1);
  const int max = (1 << depth) - 1;
  const unsigned down = depth - 8, round = (1u << down) >> 1, up = 16 - depth,
                 back = 2 * depth - 16;
  const std::uint16_t c16 = static_cast<std::uint16_t>(centre);
  const std::int16_t max16 = static_cast<std::int16_t>(max);
  for (std::size_t i = 0; i < h; ++i) {
    const std::int16_t* row = src + i * src_stride;
    std::uint8_t* out = dst + i * dst_stride;
    std::size_t k = 0;
    for (; k + N <= w; k += N) {
      const vs v = as<vs>(as<vu>(load<vs>(row + k)) + c16);
      const vs zero{};
      const vu c = as<vu>(v < 0 ? zero : (v > max16 ? max16 : v));
      if (format == kSamples8) {
        const vu r = (c + static_cast<std::uint16_t>(round)) >> down;
        store(out + k, __builtin_convertvector(r > 255 ? 255 : r, vb));
      } else if (format == kSamples16Msb) {
        store(out + 2 * k, as<vu>((c << up) | (c >> back)));
      } else {
        store(out + 2 * k, c);
      }
    }
    for (; k < w; ++k) {
      const std::int16_t v = w16(row[k] + centre);
      const unsigned c = v < 0 ? 0u : static_cast<unsigned>(std::min<int>(v, max));
      if (format == kSamples8) {
        out[k] = static_cast<std::uint8_t>(std::min(255u, (c + round) >> down));
        continue;
      }
      unsigned sample = c;
      if (format == kSamples16Msb) sample = ((c << up) | (c >> back)) & 0xFFFF;
      out[2 * k] = static_cast<std::uint8_t>(sample);
      out[2 * k + 1] = static_cast<std::uint8_t>(sample >> 8);
    }
  }
}

}  // namespace zinvo::ZINVO_KERNEL_NS
