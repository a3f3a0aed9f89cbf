// The thumbnail job: one frame of a media item's cache container decoded at
// an eighth of its size, converted to RGBA and halved until it is under
// 200 px wide, sent back over the thumbnail channel. The cache that starts
// the jobs and the drain that uploads their pictures are ThumbCache's (app.hpp).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "zinvo/app/app.hpp"
#include "zinvo/codec/color.hpp"
#include "zinvo/codec/frame.hpp"

namespace zinvo {

// What a job needs; moved to a pool thread.
struct ThumbJob {
  Sender<ThumbImage> sender;
  std::uint32_t media = 0;
  std::uint64_t frame = 0;
  SharedReader reader;
  std::uint64_t epoch = 0;
};

namespace thumbs {

// Luma and chroma weights (Kr, Kb) of an ISO/IEC 23091-2 matrix code:
// BT.601 for 5 and 6, BT.2020 for 9 and 10, BT.709 for everything else.
std::pair<double, double> matrix_weights(std::uint8_t matrix);
// RGBA of a decoded 8-bit picture (alpha 255), rows top to bottom.
std::vector<std::uint8_t> to_rgba(const PlanarFrame& picture, const ColorInfo& color);
// Halves an RGBA picture of w × h pixels: each pixel the rounded mean of a
// 2 × 2 block; w and h become their halves.
std::vector<std::uint8_t> halve(const std::vector<std::uint8_t>& rgba, std::uint32_t& w,
                                std::uint32_t& h);
// The picture of the job's frame (the last one for a frame past the end);
// nothing when the container has no video, the frame's bytes lie outside
// the file or it does not decode.
std::optional<ThumbImage> decode_thumbnail(const ContainerReader& reader, std::uint32_t media,
                                           std::uint64_t frame);
// Runs a job on the calling thread: sends the picture, or an empty one when
// there is none, so that the cache learns the request is over.
void run_job(const ThumbJob& job);

}  // namespace thumbs
}  // namespace zinvo
