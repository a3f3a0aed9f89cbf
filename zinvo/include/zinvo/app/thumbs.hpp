// The thumbnail job: one frame of a media item's cache container decoded at
// an eighth of its size, converted to RGBA and halved until it is under
// 200 px wide, sent back over the thumbnail channel. The cache that starts
// the jobs and the drain that uploads their pictures are ThumbCache's (app.hpp).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "zinvo/codec/color.hpp"
#include "zinvo/codec/frame.hpp"
#include "zinvo/engine/gpu.hpp"
#include "zinvo/engine/jobs.hpp"
#include "zinvo/engine/media_map.hpp"
#include "zinvo/ui/render.hpp"

namespace zinvo {

// A decoded thumbnail on its way from a job to the tick: RGBA rows top to
// bottom, 4 × width bytes each. Empty pixels (width 0) report a frame that
// gave no picture.
struct ThumbImage {
  std::uint32_t media = 0;
  std::uint64_t frame = 0;  // the frame that was asked for
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> pixels;
  std::uint64_t epoch = 0;  // the media's cache epoch when the job started
};

// A thumbnail on the GPU, registered with the UI renderer.
struct ThumbEntry {
  gpu::Texture texture;
  gpu::TextureView view;
  std::uint64_t stamp = 0;  // the cache clock at the last use
  std::uint32_t image = 0;  // UI image id of the view
  std::uint32_t width = 0, height = 0;
};

// A ready thumbnail as the lookup answers it.
struct ThumbPicture {
  std::uint32_t image = 0, width = 0, height = 0;
  friend bool operator==(const ThumbPicture&, const ThumbPicture&) = default;
};

// The thumbnails of media frames: the ones on the GPU, the ones being
// decoded, the ones that gave no picture, and the channel the decoding jobs
// answer on. Lookups, the drain and eviction run on the main thread.
struct ThumbCache {
  using Key = std::pair<std::uint32_t, std::uint64_t>;  // (media id, source frame)
  struct KeyHash {
    std::size_t operator()(const Key& k) const {
      return std::hash<std::uint64_t>{}(k.second * 0x9E3779B97F4A7C15ull ^ k.first);
    }
  };

  // An empty cache with a new channel.
  ThumbCache();

  // The picture of (media, frame) when it is on the GPU; otherwise starts
  // one decoding job for it on the shared pool (unless one ran already) and
  // answers nothing. Never waits.
  std::optional<ThumbPicture> get_or_request(std::uint32_t media, std::uint64_t frame,
                                             const SharedReader& reader);
  // Turns every waiting picture into a texture registered with `renderer`,
  // then evicts the least recently used beyond `capacity`.
  void drain(const gpu::Device& device, const gpu::Queue& queue, UiRenderer& renderer);
  // Forgets every picture, request and failure and replaces the channel, so
  // that pictures of jobs still running never arrive; the images of the old
  // pictures are unregistered at the next drain.
  void reset();
  // Forgets every picture, request and failure of one media (its file was
  // replaced): its images are unregistered at the next drain and pictures of
  // its jobs still running are dropped when they arrive.
  void forget_media(std::uint32_t media);

  Sender<ThumbImage> sender;
  Receiver<ThumbImage> receiver;
  std::unordered_map<Key, ThumbEntry, KeyHash> ready;
  std::set<Key> pending;  // job started, picture not arrived
  std::set<Key> failed;   // jobs that gave no picture; not asked again
  std::vector<std::uint32_t> retired_images;  // unregistered at the next drain
  std::unordered_map<std::uint32_t, std::uint64_t> epochs;  // per media, raised by forget_media
  std::uint64_t clock = 0;
  std::size_t capacity = 600;
};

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
