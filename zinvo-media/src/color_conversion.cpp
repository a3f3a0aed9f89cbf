// Which streams are converted to BT.709 and the zscale chains that do it.
#include "zinvo/media/color_conversion.hpp"

namespace zinvo {

namespace {

// zscale's names of the matrices it converts from (zimg's, whose values
// are H.273's code points); null for one it does not read. An unstated
// matrix is BT.2020's non-constant-luminance one, the matrix the HDR and
// BT.2020 streams converted here are coded in.
const char* matrix_name(std::uint8_t m) {
  switch (m) {
    case 0: return "gbr";
    case 1: return "bt709";
    case 2: return "bt2020nc";
    case 4: return "fcc";
    case 5: return "bt470bg";
    case 6: return "smpte170m";
    case 7: return "7";  // SMPTE 240M, which zscale names "smpte2400m"
    case 8: return "ycgco";
    case 9: return "bt2020nc";
    case 10: return "bt2020c";
    case 12: return "chroma-derived-nc";
    case 13: return "chroma-derived-c";
    case 14: return "ictcp";
    default: return nullptr;
  }
}

// zscale's names (or numbers) of the primaries it converts from; an
// unstated or unknown set is BT.709's, as HD pictures are read (HDR and
// BT.2020 streams have theirs filled in by assumed_color first).
const char* primaries_name(std::uint8_t p) {
  switch (p) {
    case 4: return "bt470m";
    case 5: return "bt470bg";
    case 6: return "smpte170m";
    case 7: return "smpte240m";
    case 8: return "film";
    case 9: return "bt2020";
    case 10: return "smpte428";
    case 11: return "smpte431";
    case 12: return "smpte432";
    case 22: return "ebu3213";
    default: return "bt709";
  }
}

const char* range_name(const StreamColor& c) {
  return c.full_range || c.matrix == 0 ? "full" : "limited";
}

bool hdr_transfer(std::uint8_t t) { return t == 16 || t == 18; }

// zscale's names (or numbers) of the transfers it converts from, an
// unstated one read as BT.709's; null for one it does not read (BT.1361's
// extended gamut, SMPTE ST 428, unknown code points).
const char* transfer_name(std::uint8_t t) {
  switch (t) {
    case 1: case 2: return "bt709";
    case 4: return "bt470m";
    case 5: return "bt470bg";
    case 6: return "smpte170m";
    case 7: return "7";  // SMPTE 240M, which zscale names by number only
    case 8: return "linear";
    case 9: return "log100";
    case 10: return "log316";
    case 11: return "iec61966-2-4";
    case 13: return "iec61966-2-1";
    case 14: return "bt2020-10";
    case 15: return "bt2020-12";
    case 16: return "smpte2084";
    case 18: return "arib-std-b67";
    default: return nullptr;
  }
}

// The words for a matrix and a transfer in messages.
const char* matrix_words(std::uint8_t m) {
  switch (m) {
    case 0: return "RGB";
    case 1: return "BT.709";
    case 2: return "unstated";
    case 4: return "FCC";
    case 5: return "BT.470 System B/G";
    case 6: return "SMPTE 170M";
    case 7: return "SMPTE 240M";
    case 8: return "YCgCo";
    case 9: return "BT.2020 non-constant luminance";
    case 10: return "BT.2020 constant luminance";
    case 11: return "SMPTE ST 2085";
    case 12: return "chromaticity-derived non-constant luminance";
    case 13: return "chromaticity-derived constant luminance";
    case 14: return "ICtCp";
    default: return "unknown";
  }
}

const char* transfer_words(std::uint8_t t) {
  switch (t) {
    case 1: return "BT.709";
    case 2: return "unstated";
    case 4: return "BT.470 System M";
    case 5: return "BT.470 System B/G";
    case 6: return "SMPTE 170M";
    case 7: return "SMPTE 240M";
    case 8: return "linear";
    case 9: return "logarithmic 100:1";
    case 10: return "logarithmic 316:1";
    case 11: return "IEC 61966-2-4";
    case 12: return "BT.1361 extended gamut";
    case 13: return "sRGB";
    case 14: return "BT.2020 10-bit";
    case 15: return "BT.2020 12-bit";
    case 16: return "PQ";
    case 17: return "SMPTE ST 428";
    case 18: return "HLG";
    default: return "unknown";
  }
}

// Matrices the pictures cannot be described in (the renderer and the cache
// tell BT.709, BT.601, SMPTE 240M and BT.2020 apart): SDR pictures in one
// are converted to BT.709.
bool undescribed_matrix(std::uint8_t m) { return m == 4 || m == 8 || m == 10 || m == 12 || m == 13; }

constexpr ColorInfo kBt709{1, 1, 1, false};

}  // namespace

StreamColor color_for_samples(StreamColor stated, bool rgb_samples) {
  if (rgb_samples) {
    stated.matrix = 0;
    stated.full_range = true;
  } else if (stated.matrix == 0) {
    stated.matrix = 2;
  }
  return stated;
}

StreamColor picture_color(const StreamColor& stream, const StreamColor& picture,
                          bool picture_states_range) {
  const auto pick = [](std::uint8_t s, std::uint8_t p) { return p != 2 ? p : s; };
  return {pick(stream.matrix, picture.matrix), pick(stream.primaries, picture.primaries),
          pick(stream.transfer, picture.transfer),
          picture_states_range ? picture.full_range : stream.full_range};
}

StreamColor unstated_color(const StreamColor& stream, const StreamColor& first) {
  const auto keep = [](std::uint8_t s, std::uint8_t f) -> std::uint8_t { return f == 2 ? s : 2; };
  return {keep(stream.matrix, first.matrix), keep(stream.primaries, first.primaries),
          keep(stream.transfer, first.transfer), stream.full_range};
}

StreamColor assumed_color(StreamColor c, std::uint32_t width, std::uint32_t height) {
  // Reserved code points say nothing (matrix 0 is RGB, not reserved).
  if (c.matrix == 3) c.matrix = 2;
  if (c.primaries == 0 || c.primaries == 3) c.primaries = 2;
  if (c.transfer == 0 || c.transfer == 3) c.transfer = 2;
  if (hdr_transfer(c.transfer)) {
    switch (c.primaries) {
      case 1: case 5: case 6: case 7: case 9: break;
      default: c.primaries = 9; break;
    }
    return c;
  }
  if (c.matrix != 0 && width < 1280 && height <= 576) {
    if (c.matrix == 2) c.matrix = 6;
    if (c.primaries == 2 && height == 576) c.primaries = 5;
    if (c.primaries == 2 && (height == 480 || height == 486)) c.primaries = 6;
  }
  return c;
}

ColorInfo described_color(const StreamColor& c) {
  ColorInfo out{1, 1, 1, c.full_range};
  switch (c.matrix) {
    case 5: case 6: out.matrix = 6; break;   // BT.470 B/G and SMPTE 170M: BT.601
    case 7: out.matrix = 7; break;
    case 9: case 10: out.matrix = 9; break;  // BT.2020, constant luminance or not
    default: break;
  }
  switch (c.primaries) {
    case 5: case 6: case 9: out.primaries = c.primaries; break;
    default: break;
  }
  switch (c.transfer) {
    case 13: case 16: case 18: out.transfer = c.transfer; break;
    default: break;
  }
  return out;
}

ColorConversion color_conversion(const StreamColor& c) {
  if (c.transfer == 18) return ColorConversion::Hlg;
  if (c.transfer == 16) return ColorConversion::Pq;
  if (c.primaries == 9 && c.transfer != 2) return ColorConversion::Primaries;
  if (undescribed_matrix(c.matrix)) return ColorConversion::Matrix;
  return ColorConversion::None;
}

std::string color_filter(const StreamColor& c, bool ten_bit) {
  const ColorConversion kind = color_conversion(c);
  if (kind == ColorConversion::None) return "";
  const char* transfer = transfer_name(c.transfer);
  const std::string source = std::string("tin=") + (transfer ? transfer : "unspecified") +
                             ":pin=" + primaries_name(c.primaries) + ":min=" +
                             (matrix_name(c.matrix) ? matrix_name(c.matrix) : "unspecified") +
                             ":rin=" + range_name(c);
  const std::string bt709 = "t=bt709:p=bt709:m=bt709:r=limited";
  const std::string out = std::string(",format=") + (ten_bit ? "yuv420p10le" : "yuv420p");
  if (kind == ColorConversion::Pq) {
    // Linear light in float RGB with 1.0 at SDR white, in the stream's
    // primaries (named, so that the converter never looks for primaries a
    // picture may leave unspecified); the tone map keeps values up to its
    // parameter and bends the rest towards the peak, keeping each pixel's
    // hue and saturation (no desaturation).
    const std::string primaries = primaries_name(c.primaries);
    return "zscale=" + source + ":t=linear:p=" + primaries + ":npl=100,format=gbrpf32le," +
           "zscale=tin=linear:pin=" + primaries + ":t=linear:p=bt709:npl=100," +
           "tonemap=tonemap=mobius:param=0.8:desat=0," +
           "zscale=tin=linear:pin=bt709:" + bt709 + ":npl=100" + out;
  }
  return "zscale=" + source + ":" + bt709 + ":npl=100" + out;
}

std::optional<std::string> color_refusal(const StreamColor& c) {
  const auto refused = [&c](const char* why) -> std::optional<std::string> {
    return "colour matrix " + std::to_string(c.matrix) + " (" + matrix_words(c.matrix) + ") over transfer " +
           std::to_string(c.transfer) + " (" + transfer_words(c.transfer) + ") cannot be converted" + why;
  };
  // Y'D'zD'x, which no converter here reads, would pass as Y'CbCr.
  if (c.matrix == 11) return refused(" to BT.709");
  if (c.matrix == 14 && (!hdr_transfer(c.transfer) || c.primaries != 9))
    return refused(": ICtCp is defined over BT.2020 primaries with the PQ and HLG transfers only");
  // zimg's constant-luminance BT.2020 matrix is defined over BT.2020's own
  // (and BT.709's) transfer only.
  if (c.matrix == 10 && !(c.transfer == 1 || c.transfer == 2 || c.transfer == 6 || c.transfer == 14 ||
                          c.transfer == 15))
    return refused(" to BT.709");
  if (color_conversion(c) != ColorConversion::None && (!matrix_name(c.matrix) || !transfer_name(c.transfer)))
    return refused(" to BT.709");
  return std::nullopt;
}

ColorInfo delivered_color(const StreamColor& c, bool rgb_samples) {
  return rgb_samples || color_conversion(c) != ColorConversion::None ? kBt709 : described_color(c);
}

std::string color_filter_to(const StreamColor& c, bool rgb_samples, const ColorInfo& to,
                            bool ten_bit) {
  std::string chain = color_filter(c, ten_bit);
  if (delivered_color(c, rgb_samples) == to) return chain;
  // From what the conversion gives, or from the pictures as the renderer
  // would take them (RGB samples as they are).
  const ColorInfo from = chain.empty() ? described_color(c) : kBt709;
  const bool rgb = chain.empty() && rgb_samples;
  // The code points delivered_color gives, by zscale's names.
  const auto matrix = [](std::uint8_t m) -> std::string {
    return m == 6 ? "smpte170m" : m == 7 ? "7" : m == 9 ? "bt2020nc" : "bt709";
  };
  const auto range = [](bool full) -> std::string { return full ? "full" : "limited"; };
  if (!chain.empty()) chain += ",";
  chain += std::string("zscale=tin=") + transfer_name(from.transfer) +
           ":pin=" + primaries_name(from.primaries) + ":min=" + (rgb ? "gbr" : matrix(from.matrix)) +
           ":rin=" + range(rgb || from.full_range) + ":t=" + transfer_name(to.transfer) +
           ":p=" + primaries_name(to.primaries) + ":m=" + matrix(to.matrix) +
           ":r=" + range(to.full_range) + ":npl=100,format=" + (ten_bit ? "yuv420p10le" : "yuv420p");
  return chain;
}

}  // namespace zinvo
