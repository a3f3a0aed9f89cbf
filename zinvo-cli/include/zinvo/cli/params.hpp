// The tool's codec parameters: the display text of a quality and the two ways
// the tool builds encoder parameters (fixed tiling and caller-chosen tiling).
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "zinvo/codec/error.hpp"
#include "zinvo/codec/quant.hpp"
#include "zinvo/codec/types.hpp"

namespace zinvo::cli {

// "lossless", "max", "high", "standard", "proxy" or "delta {}" with the delta
// in its shortest decimal form.
std::string quality_fmt(Quality quality);

// The format checks of both forms below, in this order: depth (8 to 10),
// then dimensions (1 to 32768 each side). The commands that read y4m frames
// make them before the first frame is read, so a header's sizes never size
// an allocation for a picture no codec takes.
std::expected<void, CodecError> check_frame_format(FrameFormat format);

// Parameters with 512 x 64 tiles and 3 levels; checks depth and dimensions.
std::expected<CodecParams, CodecError> params_new(FrameFormat format, Quality quality);

// Parameters with any tile size and 1 to 5 levels. Checks in this order:
// depth, dimensions, levels, tile size a multiple of 2^(levels+1).
std::expected<CodecParams, CodecError> params_with_tiling(FrameFormat format, Quality quality,
                                                          std::uint16_t tile_w,
                                                          std::uint16_t tile_h,
                                                          std::uint8_t levels);

}  // namespace zinvo::cli
