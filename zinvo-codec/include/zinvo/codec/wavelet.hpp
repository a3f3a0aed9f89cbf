// The reversible integer LeGall 5/3 wavelet by lifting, with symmetric
// extension at both ends and exact 16-bit wrap-around arithmetic. Rows and
// planes are int16 arrays; a plane's rows lie `stride` values apart.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zinvo {
struct UnitScratch;
}

namespace zinvo::wavelet {

// Forward horizontal pass of a row x of length n >= 1: ceil(n/2) low values
// to `lo`, floor(n/2) high values to `hi`; `even` and `odd` hold ceil(n/2)
// and floor(n/2) values of scratch.
void fwd_row(const std::int16_t* x, std::int16_t* lo, std::int16_t* hi, std::int16_t* even,
             std::int16_t* odd, std::size_t n);

// Forward vertical pass over w columns of an h-row plane (h >= 1): ceil(h/2)
// low rows and floor(h/2) high rows of w values, all at `stride`.
void fwd_cols(const std::int16_t* src, std::size_t stride, std::int16_t* low, std::int16_t* high,
              std::size_t w, std::size_t h);

// Inverse horizontal pass: ceil(n/2) low and floor(n/2) high values give n
// values in `out`.
void inv_row(const std::int16_t* lo, const std::int16_t* hi, std::int16_t* out, std::int16_t* even,
             std::int16_t* odd, std::size_t n);

// Inverse vertical pass: ceil(h/2) low rows and floor(h/2) high rows (row
// stride `stride`) give h rows of w values in `dst` at its own stride `dstr`.
void inv_cols(const std::int16_t* low, const std::int16_t* high, std::size_t stride, std::int16_t* dst,
              std::size_t dstr, std::size_t w, std::size_t h);

// One forward level over the w x h current plane of `s` (s.plane): LL to
// s.next, the three bands to s.band0..2. The caller exchanges plane and next.
void forward_level(UnitScratch& s, std::size_t w, std::size_t h, std::size_t stride);

// One inverse level rebuilding a w x h plane into s.next from LL in s.plane
// and the bands in s.band0..2. The caller exchanges plane and next.
void inverse_level(UnitScratch& s, std::size_t w, std::size_t h, std::size_t stride);

}  // namespace zinvo::wavelet
