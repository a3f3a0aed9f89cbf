// The tool's codec parameters.
#include "zinvo/cli/params.hpp"

#include <cmath>

#include "text.hpp"

namespace zinvo::cli {
namespace {

// A not-a-number delta would turn every step computation into NaN; it is
// refused here rather than silently coded as steps of 1.
std::expected<void, CodecError> check_quality(Quality quality) {
  // The command line can deliver this value: parse_quality accepts "nan" and makes a delta of it.
  // The other tags pass whatever their delta field holds.
  if (quality.tag == Quality::Tag::Delta && std::isnan(quality.delta))
    return std::unexpected(CodecError::unsupported("quality delta is not a number"));
  return {};
}

}  // namespace

// Each preset gives its fixed word; only a delta carries its number, written by shortest().
std::string quality_fmt(Quality quality) {
  switch (quality.tag) {
    case Quality::Tag::Lossless: return "lossless";
    case Quality::Tag::Max: return "max";
    case Quality::Tag::High: return "high";
    case Quality::Tag::Standard: return "standard";
    case Quality::Tag::Proxy: return "proxy";
    case Quality::Tag::Delta: return "delta " + shortest(quality.delta);
  }
  // Reached only when the tag holds none of the values listed above.
  return "unknown";
}

// Both ends of each range are accepted. Depth is tested first, so a format wrong in both ways
// reports its bit depth.
std::expected<void, CodecError> check_frame_format(FrameFormat format) {
  if (format.depth < 8 || format.depth > 10)
    return std::unexpected(CodecError::unsupported("bit depth (8..=10)"));
  if (format.width < 1 || format.width > 32768 || format.height < 1 || format.height > 32768)
    return std::unexpected(CodecError::unsupported("dimensions"));
  return {};
}

std::expected<CodecParams, CodecError> params_new(FrameFormat format, Quality quality) {
  auto params = CodecParams::create(format, quality);
  if (params) {
    // Checked only after create succeeds, so when both would fail the caller gets create's error.
    if (auto ok = check_quality(quality); !ok) return std::unexpected(ok.error());
  }
  return params;
}

// Fills CodecParams field by field without going through CodecParams::create, so every argument is
// checked here first.
std::expected<CodecParams, CodecError> params_with_tiling(FrameFormat format, Quality quality,
                                                          std::uint16_t tile_w,
                                                          std::uint16_t tile_h,
                                                          std::uint8_t levels) {
  if (auto ok = check_frame_format(format); !ok) return std::unexpected(ok.error());
  if (levels < 1 || levels > 5) return std::unexpected(CodecError::unsupported("levels"));
  // The range check on levels keeps this between 4 and 64. With 5 levels it is 64: a tile width of
  // 128 passes, while 96 leaves 32 and is refused.
  const unsigned multiple = 1u << (levels + 1);
  if (tile_w % multiple != 0 || tile_h % multiple != 0)
    return std::unexpected(CodecError::unsupported("tile size must be a multiple of 2^(levels+1)"));
  // Zero passes the multiple check but leaves no picture in any tile.
  if (tile_w == 0 || tile_h == 0) return std::unexpected(CodecError::unsupported("tile size"));
  // Must come before build_quant_steps, which would otherwise compute with the NaN.
  if (auto ok = check_quality(quality); !ok) return std::unexpected(ok.error());

  CodecParams p;
  p.quality = quality;
  p.format = format;
  const quant::QuantSteps steps = quant::build_quant_steps(quality, levels, format.depth);
  p.luma_steps = steps.luma;
  p.chroma_steps = steps.chroma;
  p.tile_w = tile_w;
  p.tile_h = tile_h;
  p.levels = levels;
  // Lossless gets 0 without calling rb_from_env, so that function's result cannot affect it.
  p.rb = quality.tag == Quality::Tag::Lossless ? 0 : quant::rb_from_env();
  return p;
}

}  // namespace zinvo::cli
