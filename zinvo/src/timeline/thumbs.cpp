// The thumbnail cache's lookup, its jobs on the shared pool, and the drain
// that turns their pictures into UI images.
#include "zinvo/app/thumbs.hpp"

#include <oneapi/tbb/task_arena.h>

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "zinvo/codec/container.hpp"

namespace zinvo {
namespace thumbs {

// Returns the red and blue weights of the luma sum. to_rgba derives green as the remainder, so
// codes 5 and 6 give 1 - 0.299 - 0.114 = 0.587. A code not listed falls back to the default pair.
std::pair<double, double> matrix_weights(std::uint8_t matrix) {
  switch (matrix) {
    case 5:
    case 6:
      return {0.299, 0.114};
    case 9:
    case 10:
      return {0.2627, 0.0593};
    default:
      return {0.2126, 0.0722};
  }
}

// Converts one luma and two chroma planes to tightly packed RGBA. The buffer starts at 255 and the
// loop writes just three channels per pixel, which leaves alpha opaque. An empty luma or chroma
// plane returns early, before the divisions by w and h and the ch - 1 and cw - 1 below could go
// wrong. Both chroma planes are read with the size of plane 1.
std::vector<std::uint8_t> to_rgba(const PlanarFrame& picture, const ColorInfo& color) {
  const std::size_t w = picture.width, h = picture.height;
  std::vector<std::uint8_t> out(w * h * 4, 255);
  const auto [cw, ch] = picture.plane_sizes[1];
  if (w == 0 || h == 0 || cw == 0 || ch == 0) return out;
  const auto [kr, kb] = matrix_weights(color.matrix);
  const double kg = 1.0 - kr - kb;
  // Solving luma = kr*R + kg*G + kb*B for green gives these two factors, so the three channels
  // stay consistent with the weights above.
  const double gr = 2.0 * kr * (1.0 - kr) / kg, gb = 2.0 * kb * (1.0 - kb) / kg;
  const auto& yp = picture.planes[0];
  const auto& cbp = picture.planes[1];
  const auto& crp = picture.planes[2];
  const auto byte = [](double v) {
    const double c = std::clamp(v, 0.0, 1.0) * 255.0 + 0.5;
    return static_cast<std::uint8_t>(std::clamp(c, 0.0, 255.0));
  };
  for (std::size_t y = 0; y < h; ++y) {
    // Nearest chroma sample: with w = 4 and cw = 2, columns 0 to 3 read samples 0, 0, 1, 1. The
    // min keeps the index inside the plane.
    const std::size_t cy = std::min(y * ch / h, ch - 1);
    for (std::size_t x = 0; x < w; ++x) {
      const std::size_t cx = std::min(x * cw / w, cw - 1);
      double luma = yp[y * w + x] / 255.0;
      double cb = cbp[cy * cw + cx] / 255.0 - 0.50196;
      double cr = crp[cy * cw + cx] / 255.0 - 0.50196;
      // Limited range puts black at 16 and white at 235, so luma is shifted and stretched: 235 /
      // 255 = 0.92157 becomes about 1.0. Chroma is already centred on zero and needs just the
      // stretch.
      if (!color.full_range) {
        luma = (luma - 0.062745) * 1.164384;
        cb *= 1.138393;
        cr *= 1.138393;
      }
      std::uint8_t* px = &out[(y * w + x) * 4];
      px[0] = byte(luma + 2.0 * (1.0 - kr) * cr);
      px[1] = byte(luma - gr * cr - gb * cb);
      px[2] = byte(luma + 2.0 * (1.0 - kb) * cb);
    }
  }
  return out;
}

// Averages 2x2 blocks and writes the new size back through w and h. An odd last column or row is
// dropped, so 5x3 becomes 2x1. A side of 1 yields an empty buffer, which is why the caller stops
// at height 1.
std::vector<std::uint8_t> halve(const std::vector<std::uint8_t>& rgba, std::uint32_t& w,
                                std::uint32_t& h) {
  const std::size_t nw = w / 2, nh = h / 2, stride = std::size_t{w} * 4;
  std::vector<std::uint8_t> out(nw * nh * 4, 0);
  for (std::size_t y = 0; y < nh; ++y) {
    const std::uint8_t* r0 = &rgba[2 * y * stride];
    const std::uint8_t* r1 = r0 + stride;
    for (std::size_t x = 0; x < nw; ++x) {
      for (std::size_t c = 0; c < 4; ++c) {
        // Four bytes add up to at most 1020, and the added 2 rounds to nearest, so the result fits
        // a byte.
        const unsigned sum = r0[8 * x + c] + r0[8 * x + 4 + c] + r1[8 * x + c] + r1[8 * x + 4 + c];
        out[(y * nw + x) * 4 + c] = static_cast<std::uint8_t>((sum + 2) / 4);
      }
    }
  }
  w = static_cast<std::uint32_t>(nw);
  h = static_cast<std::uint32_t>(nh);
  return out;
}

std::optional<ThumbImage> decode_thumbnail(const ContainerReader& reader, std::uint32_t media,
                                           std::uint64_t frame) {
  const auto& video = reader.meta().video;
  if (!video) return std::nullopt;
  const auto index = reader.frame_index();
  if (index.empty()) return std::nullopt;
  // A request past the end shows the last frame. The result below still carries the requested
  // number, because drain rebuilds the cache key from it and must find the pending entry.
  const std::uint64_t i = std::min<std::uint64_t>(frame, index.size() - 1);
  // The reader checks the entry's range against the mapped file.
  const auto bytes = reader.frame(i);
  if (!bytes) return std::nullopt;
  // Decoding at level 3 stops at min(3, levels) and sizes the planes for
  // the header's own picture.
  PlanarFrame picture;
  if (!picture.decode(*bytes, 3)) return std::nullopt;
  ThumbImage out{media, frame, static_cast<std::uint32_t>(picture.width),
                 static_cast<std::uint32_t>(picture.height), to_rgba(picture, video->color), 0};
  while (out.width >= 200 && out.height >= 2) out.pixels = halve(out.pixels, out.width, out.height);
  return out;
}

// Runs on a pool thread and touches nothing of the cache but the job's own copies. The answer
// travels through the channel, and drain does the rest.
void run_job(const ThumbJob& job) {
  std::optional<ThumbImage> image;
  if (job.reader) image = decode_thumbnail(*job.reader, job.media, job.frame);
  // A job without a picture still answers, with an empty one.
  if (!image) image = ThumbImage{job.media, job.frame, 0, 0, {}, 0};
  // The epoch is the one taken at request time, which lets drain tell an outdated answer from a
  // current one.
  image->epoch = job.epoch;
  (void)job.sender.send(std::move(*image));
}

}  // namespace thumbs

ThumbCache::ThumbCache() {
  auto [tx, rx] = channel<ThumbImage>();
  sender = std::move(tx);
  receiver = std::move(rx);
}

// Returns the picture if it is ready. Otherwise it queues one job and returns nothing, so the
// caller draws without it and asks again on a later frame. A key in pending or failed starts no
// second job; a failed key stays that way until forget_media or reset clears it.
std::optional<ThumbPicture> ThumbCache::get_or_request(std::uint32_t media, std::uint64_t frame,
                                                       const SharedReader& reader) {
  // Counts lookups rather than time. The value stamped on an entry orders the entries by last use
  // for the eviction in drain.
  ++clock;
  const Key key{media, frame};
  if (auto it = ready.find(key); it != ready.end()) {
    it->second.stamp = clock;
    return ThumbPicture{it->second.image, it->second.width, it->second.height};
  }
  if (pending.contains(key) || failed.contains(key)) return std::nullopt;
  pending.insert(key);
  const auto epoch = epochs.find(media);
  // The job captures copies of the sender and the reader handle, so it does not refer back to the
  // cache or to the caller's arguments.
  tbb::this_task_arena::enqueue(
      [job = ThumbJob{sender, media, frame, reader, epoch == epochs.end() ? 0 : epoch->second}] {
        thumbs::run_job(job);
      });
  return std::nullopt;
}

void ThumbCache::drain(const gpu::Device& device, const gpu::Queue& queue, UiRenderer& renderer) {
  // forget_media and reset have no renderer at hand, so they park image ids here and the next
  // drain releases them.
  for (const auto id : retired_images) renderer.remove_image(id);
  retired_images.clear();
  while (auto message = receiver.try_recv()) {
    const Key key{message->media, message->frame};
    // A picture of a file the media no longer names.
    const auto epoch = epochs.find(message->media);
    // Skipped before pending is touched: forget_media already removed the old entry, and a pending
    // entry with the same key now belongs to a newer request.
    if (message->epoch != (epoch == epochs.end() ? 0 : epoch->second)) continue;
    pending.erase(key);
    const auto fail = [&] { failed.insert(key); };
    if (message->width == 0 || message->height == 0 ||
        message->pixels.size() != std::size_t{message->width} * message->height * 4) {
      fail();
      continue;
    }
    gpu::TextureDescriptor desc;
    desc.label = "thumb";
    desc.size = {message->width, message->height, 1};
    desc.format = gpu::TextureFormat::Rgba8Unorm;
    // Copy source too, so that a picture on the GPU can be read back.
    desc.usage =
        gpu::TextureUsage::TextureBinding | gpu::TextureUsage::CopyDst | gpu::TextureUsage::CopySrc;
    auto texture = device.create_texture(desc);
    if (!texture) {
      fail();
      continue;
    }
    gpu::TextureDataLayout layout;
    layout.bytes_per_row = message->width * 4;
    layout.rows_per_image = message->height;
    if (!queue.write_texture({*texture, 0, {}}, std::as_bytes(std::span(message->pixels)), layout,
                             {message->width, message->height, 1})) {
      fail();
      continue;
    }
    auto view = texture->create_view();
    // The id is used up even if set_image fails, so a later picture gets a fresh one.
    const std::uint32_t image = renderer.next_image_id++;
    if (!renderer.set_image(device, image, view)) {
      fail();
      continue;
    }
    if (auto old = ready.find(key); old != ready.end()) renderer.remove_image(old->second.image);
    // Stamped with the current clock, so a new picture counts as recent as the latest lookup and
    // is not the first to be evicted.
    ready[key] = ThumbEntry{std::move(*texture), std::move(view), clock, image,
                            message->width,      message->height};
  }
  // Runs after the whole queue is taken in, so the cache may exceed its capacity briefly. Each
  // round scans for the smallest stamp and removes that entry together with its renderer image.
  while (ready.size() > capacity) {
    auto oldest = ready.begin();
    for (auto it = ready.begin(); it != ready.end(); ++it) {
      if (it->second.stamp < oldest->second.stamp) oldest = it;
    }
    renderer.remove_image(oldest->second.image);
    ready.erase(oldest);
  }
}

// Drops what is known about one media entry, for instance when it points to another file. Jobs
// already running cannot be recalled; raising the epoch makes drain ignore their answers. A media
// without an entry counts as epoch 0, so its first call gives 1.
void ThumbCache::forget_media(std::uint32_t media) {
  std::erase_if(ready, [&](const auto& entry) {
    if (entry.first.first != media) return false;
    retired_images.push_back(entry.second.image);
    return true;
  });
  std::erase_if(pending, [&](const Key& k) { return k.first == media; });
  std::erase_if(failed, [&](const Key& k) { return k.first == media; });
  ++epochs[media];
}

void ThumbCache::reset() {
  for (const auto& [key, entry] : ready) retired_images.push_back(entry.image);
  ready.clear();
  pending.clear();
  failed.clear();
  // A fresh channel cuts off jobs still running: their answers go to the old one, which drain no
  // longer reads. The epochs can therefore stay as they are.
  auto [tx, rx] = channel<ThumbImage>();
  sender = std::move(tx);
  receiver = std::move(rx);
}

}  // namespace zinvo
