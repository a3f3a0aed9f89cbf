// Colour conversion of video sources: which streams are converted to BT.709
// when they are read (HDR transfers, BT.2020 primaries, matrices the
// pictures cannot be described in) and the libavfilter chain both media
// back ends apply for it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "zinvo/codec/color.hpp"

namespace zinvo {

// The colour description a video stream states, as H.273 code points (2:
// unspecified, which libavutil's enumerations share), and its sample range.
struct StreamColor {
  std::uint8_t matrix = 2;
  std::uint8_t primaries = 2;
  std::uint8_t transfer = 2;
  bool full_range = false;

  friend bool operator==(const StreamColor&, const StreamColor&) = default;
};

// What a stream's or a picture's stated colour says of samples that are
// RGB (`rgb_samples`) or Y'CbCr: RGB samples are RGB (matrix 0) at full
// range whatever is stated; a matrix 0 stated over Y'CbCr samples (a
// mislabelled file, which ffmpeg plays) contradicts them and is read as
// unstated (2). Both readers apply it to the stream's and to each
// picture's description before anything else reads them.
StreamColor color_for_samples(StreamColor stated, bool rgb_samples);

// What a stream's pictures are in, by what its first decoded picture
// states (libavcodec fills a picture's code points from the stream's
// headers and from the picture's own messages, such as HEVC's alternative
// transfer, which makes backward-compatible HLG say BT.2020's transfer in
// the stream and HLG in each picture): each of the picture's code points
// that is not 2 (unspecified), else the stream's; the picture's range where
// `picture_states_range`, else the stream's.
StreamColor picture_color(const StreamColor& stream, const StreamColor& picture,
                          bool picture_states_range);

// What the code points a later picture leaves unstated are taken from,
// once the stream's first decoded picture `first` (as color_for_samples
// gives it) is known: the stream's where that picture left them unstated
// too (a container's own description, which no picture repeats), else
// unstated (2): the stream's value is then the first picture's own, and a
// later picture that leaves it open (a piece joined after another) has it
// filled in by assumed_color, as when it is read on its own. The range
// stays the stream's. For the first picture itself picture_color gives the
// same from this as from the stream's description. Both readers read every
// picture so.
StreamColor unstated_color(const StreamColor& stream, const StreamColor& first);

// How the readers read the code points a stream leaves open, given its
// coded size: reserved ones (0 and 3) as unspecified; with an HDR transfer
// (PQ, HLG), primaries other than those converted from (BT.709, BT.601's
// two, SMPTE 240M, BT.2020) as BT.2020's, the only primaries HDR is
// mastered in; and for a Y'CbCr picture of SD size (narrower than 1280 and
// at most 576 lines, as players decide it) an unspecified matrix as
// BT.601's and unspecified primaries as BT.601's 625-line ones at 576 lines
// and its 525-line ones at 480 and 486. HD and the rest keep what they say.
StreamColor assumed_color(StreamColor c, std::uint32_t width, std::uint32_t height);

// What is done to a stream's pictures so that they hold BT.709.
enum class ColorConversion : std::uint8_t {
  None,       // BT.709, BT.601, undescribed: pictures pass as decoded
  Primaries,  // BT.2020 primaries with a stated SDR transfer (any but 16 and 18)
  Hlg,        // hybrid log-gamma (transfer 18), by BT.2100's conversion
  Pq,         // perceptual quantiser (transfer 16), tone mapped
  Matrix,     // other SDR pictures in FCC, YCgCo, BT.2020 constant luminance or
              // a chromaticity-derived matrix, which no description here names
};

// The same for Y'CbCr and RGB (matrix 0) pictures; RGB ones that need no
// conversion the readers turn into BT.709 Y'CbCr themselves.
ColorConversion color_conversion(const StreamColor& c);

// What a reader reports for a stream whose pictures pass unconverted: the
// code points the editor tells apart (BT.601's matrices and primaries,
// SMPTE 240M, BT.2020, the sRGB, PQ and HLG transfers), BT.709 for every
// other or unspecified one, and the stream's range. Both back ends report
// the same for the same file.
ColorInfo described_color(const StreamColor& c);

// The filter chain that converts the pictures of such a stream to BT.709
// primaries, transfer and matrix at limited range, ending in 4:2:0 at 10
// bits when `ten_bit`, else at 8; empty for ColorConversion::None. The
// stream's own description is given to the converter, so pictures whose
// frames carry no tags are converted all the same; RGB samples are read as
// full range, as libavfilter takes them; a matrix the converter does not
// or transfer it does not read is named unspecified, which it fails on
// (color_refusal refuses such pictures first). Nominal white is
// 100 cd/m2 (SDR white); PQ is taken to linear light, tone mapped there
// with a Möbius curve that keeps everything below 80 % of SDR white as it
// is and rolls brighter light off towards the signal's peak (the pictures'
// content light level or mastering display, 1000 cd/m2 when they do not
// say), then encoded as BT.709.
std::string color_filter(const StreamColor& c, bool ten_bit);

// Why pictures in `c` (as assumed_color gives it) cannot be read, or
// nothing when they can. The converter reads what zimg reads: the matrices
// RGB, BT.709, FCC, BT.601's two, SMPTE 240M, YCgCo, BT.2020's two, the
// chromaticity-derived two and ICtCp (an unstated one as BT.2020's
// non-constant-luminance matrix) and every transfer but BT.1361's extended
// gamut and SMPTE ST 428 (an unstated one as BT.709's). Refused are SMPTE
// ST 2085 Y'D'zD'x over any transfer (its pictures would pass as Y'CbCr in
// wrong colours), ICtCp but over BT.2020 primaries with PQ or HLG, BT.2020's
// constant-luminance matrix over any transfer but BT.709's, BT.601's and
// BT.2020's, and a stream to be converted in a matrix or transfer the
// converter does not read. The text names both in words, as "colour matrix
// 10 (BT.2020 constant luminance) over transfer 18 (HLG) cannot be
// converted to BT.709". Both readers refuse such a stream at open, and a
// later picture that states such a colour.
std::optional<std::string> color_refusal(const StreamColor& c);

// The colour a reader delivers pictures in `c` in when nothing else
// decides it: BT.709 at limited range for converted pictures and for
// RGB ones (which the readers turn into BT.709 Y'CbCr), else
// described_color(c). A stream's probe says this of its first picture.
ColorInfo delivered_color(const StreamColor& c, bool rgb_samples);

// The chain that brings pictures in `c` into `to`, the colour the stream's
// probe says (a delivered_color of its first picture): color_filter(c)
// where that delivers `to` (empty when the pictures pass as decoded), else
// that conversion (or none) followed by zscale from what it gives into
// `to`'s matrix, primaries, transfer and range, at the same depth.
std::string color_filter_to(const StreamColor& c, bool rgb_samples, const ColorInfo& to,
                            bool ten_bit);

}  // namespace zinvo
