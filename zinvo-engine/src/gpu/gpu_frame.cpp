// Compositor::render: one timeline frame into a canvas. Visible layers are
// resolved, their sources found in (or added to) the frame and title caches,
// one Layer block per layer staged and written in one uniform write, and one
// "composite" pass draws them in order.
#include <tbb/task_group.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <numbers>
#include <string>

#include "zinvo/codec/container.hpp"
#include "zinvo/engine/compositor.hpp"
#include "zinvo/engine/json.hpp"
#include "zinvo/engine/titles.hpp"

namespace zinvo {

namespace {

constexpr float kPi = std::numbers::pi_v<float>;
// The limit is tested once per layer, before anything is pushed, but one layer may push a dip and
// then itself. Starting from 62 items that makes 64, exactly kLayerSlots.
constexpr std::size_t kMaxItems = kLayerSlots - 1;  // 63 layers, plus room for one dip

// --- SipHash-1-3 with 64-bit output ---------------------------------------

std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

// Hashes a stream of bytes: any number of write calls, then finish once, since finish changes the
// state. Where the input is split between writes does not matter; "ab" then "c" hashes like "abc".
struct SipHasher {
  std::uint64_t v0 = 0x736f6d6570736575ULL, v1 = 0x646f72616e646f6dULL, v2 = 0x6c7967656e657261ULL,
                v3 = 0x7465646279746573ULL;  // keys 0
  // Bytes waiting for a full block, at most seven between calls, the first in the lowest position.
  std::uint64_t tail = 0;
  std::uint64_t length = 0;

  void round() {
    // The comma operators fix the order: each step uses the values that the step before it has
    // just changed.
    v0 += v1, v1 = rotl(v1, 13), v1 ^= v0, v0 = rotl(v0, 32);
    v2 += v3, v3 = rotl(v3, 16), v3 ^= v2;
    v0 += v3, v3 = rotl(v3, 21), v3 ^= v0;
    v2 += v1, v1 = rotl(v1, 17), v1 ^= v2, v2 = rotl(v2, 32);
  }
  // Mixes one 8-byte word in with a single round, the 1 in the algorithm's name; the 3 is the
  // closing rounds in finish.
  void block(std::uint64_t m) {
    v3 ^= m;
    round();
    v0 ^= m;
  }
  void write(const void* data, std::size_t n) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < n; ++i) {
      // Puts the byte at its little-endian place whatever the machine's byte order. Bytes 01 and
      // 02 give 0x0201.
      tail |= std::uint64_t{p[i]} << (8 * (length % 8));
      ++length;
      if (length % 8 == 0) {
        block(tail);
        tail = 0;
      }
    }
  }
  std::uint64_t finish() {
    // The last block holds the waiting bytes and, in its top byte, the length modulo 256. At most
    // seven bytes wait, so the top byte is free: 01 02 03 gives 0x0300000000030201. This block is
    // mixed in even when no bytes wait.
    block(tail | (length & 0xFF) << 56);
    v2 ^= 0xFF;
    round(), round(), round();
    return v0 ^ v1 ^ v2 ^ v3;
  }
};

// --- the title style as compact JSON ---------------------------------------

void json_string(std::string& out, std::string_view s) { json::append_quoted(out, s); }

// Shortest round-trip digits, "null" when not finite.
void json_float(std::string& out, float v) { json::append_f32(out, v); }

void json_rgb(std::string& out, const Rgb& c) {
  out += '[';
  for (std::size_t i = 0; i < 3; ++i) {
    if (i) out += ',';
    json_float(out, c[i]);
  }
  out += ']';
}

// Writes the style in a fixed order without spaces, as input for title_key. The text must cover
// whatever changes the picture: a field left out here would not change the key, and editing it
// would keep showing the old cached raster.
std::string title_json(const Title& t) {
  std::string j = "{\"text\":";
  json_string(j, t.text);
  j += ",\"font\":";
  json_string(j, t.font);
  j += ",\"size\":";
  json_float(j, t.size);
  j += ",\"color\":";
  json_rgb(j, t.color);
  j += ",\"align\":" + std::to_string(t.align);
  j += ",\"outline\":";
  json_float(j, t.outline);
  j += ",\"outline_color\":";
  json_rgb(j, t.outline_color);
  j += ",\"shadow\":";
  json_float(j, t.shadow);
  j += ",\"bg\":";
  json_float(j, t.bg);
  j += ",\"bg_color\":";
  json_rgb(j, t.bg_color);
  j += ",\"line_height\":";
  json_float(j, t.line_height);
  j += ",\"tracking\":";
  json_float(j, t.tracking);
  j += ",\"highlight\":";
  // An absent highlight is written as null, so it cannot be confused with any pair of numbers.
  if (t.highlight) {
    j += '[' + std::to_string(t.highlight->first) + ',' + std::to_string(t.highlight->second) + ']';
  } else {
    j += "null";
  }
  j += ",\"highlight_color\":";
  json_rgb(j, t.highlight_color);
  j += ",\"raw\":";
  json_string(j, t.raw);
  j += '}';
  return j;
}

// Feeds the low bytes of v to the hash, lowest first, so keys do not depend on the machine's byte
// order. At most 8 bytes may be asked for; 0x0102 with 4 bytes is written as 02 01 00 00.
void put_le(SipHasher& h, std::uint64_t v, int bytes) {
  unsigned char b[8];
  for (int i = 0; i < bytes; ++i) b[i] = static_cast<unsigned char>(v >> (8 * i));
  h.write(b, static_cast<std::size_t>(bytes));
}

double ms_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// (Kr, Kb) of a matrix code point.
std::pair<float, float> luma_weights(std::uint8_t matrix) {
  // Green is not returned, because the three weights add up to 1: for 0.299 and 0.114 it is 0.587.
  // A code not listed gets the default pair.
  switch (matrix) {
    case 5:
    case 6:
      return {0.299f, 0.114f};
    case 7:
      return {0.212f, 0.087f};
    case 9:
    case 10:
      return {0.2627f, 0.0593f};
    default:
      return {0.2126f, 0.0722f};
  }
}

// Source frame n of a media clip at a timeline frame, clamped to the container.
std::uint64_t source_frame(const Clip& clip, const ContainerVideo& video, std::int64_t frame,
                           double fps) {
  // A frame rate denominator of 0 is taken as 1 to avoid dividing by zero.
  const double fps_src =
      static_cast<double>(video.fps_num) / std::max<std::uint32_t>(video.fps_den, 1);
  // src_in counts timeline frames, as it is divided by the timeline rate. With a clip starting at
  // 100, speed 2, src_in 10, a 25 fps timeline and a 50 fps source, frame 105 gives 50 * (5 * 2 +
  // 10) / 25 = 40. The small addition stops a rounding error such as 39.9999999999 from being
  // floored to 39.
  const double pos =
      fps_src * (static_cast<double>(frame - clip.start) * clip.speed + clip.src_in) / fps +
      0.000001;
  std::uint64_t n = 0;
  // Negative, infinite and NaN positions all end up at frame 0.
  if (std::isfinite(pos) && pos > 0.0) {
    // Converting a double beyond the 64-bit range is undefined, so values from 1.8e19, just below
    // 2^64, are replaced by the maximum first.
    n = pos >= 1.8e19 ? std::numeric_limits<std::uint64_t>::max()
                      : static_cast<std::uint64_t>(std::floor(pos));
  }
  // Past the end the last frame is held. A container with no frames gives 0 instead of wrapping
  // around, and the callers then find n >= video.frames and skip it.
  return std::min<std::uint64_t>(n, std::max<std::uint64_t>(video.frames, 1) - 1);
}

// What the render pass needs to find a layer's textures again. The item's index is also the index
// of its uniform block, so items and staging must grow together.
struct DrawItem {
  std::uint32_t kind = 0;  // 0 media planes, 1 title, 2 placeholder
  std::uint32_t media = 0;
  // The decode level for kind 0 and the title key for kind 1; kind 2 does not use it.
  std::uint64_t key = 0;
  std::uint64_t frame = 0;
  std::uint8_t blend = 0;
  std::uint32_t variant = layer_variant::kGeneral;  // the layer shader variant of its block
};

}  // namespace

// Hashes what decides a title's raster: the style text, the scale in thousandths and the number of
// characters shown. Titles that agree in all three share one cache entry.
std::uint64_t title_key(const Title& title, float raster_scale, std::uint64_t nonspace,
                        std::uint64_t visible) {
  SipHasher h;
  const std::string json = title_json(title);
  h.write(json.data(), json.size());
  // The byte 0xFF does not occur in valid UTF-8, so it marks where the text ends and the
  // fixed-width numbers begin.
  const unsigned char ff = 0xFF;
  h.write(&ff, 1);
  // Scales that differ only beyond the third decimal share a raster: 1.2341 and 1.2349 both give
  // 1234. The clamps keep the conversion within 32 bits, and negative or NaN scales become 0.
  const double milli = std::trunc(static_cast<double>(raster_scale) * 1000.0);
  const std::uint32_t s = milli >= 4294967295.0 ? 0xFFFFFFFFu
                          : milli > 0.0         ? static_cast<std::uint32_t>(milli)
                                                : 0u;
  put_le(h, s, 4);
  // Any count above nonspace means the whole text, so all of them are folded into nonspace + 1.
  // With 5 characters, a full reveal is hashed as 6 and a reveal of 3 as 3.
  put_le(h, std::min(nonspace + 1, visible), 8);
  return h.finish();
}

// Drops the cached frames of one media item at every decode level.
void Compositor::evict_media_frames(std::uint32_t media) {
  for (auto it = frame_cache_.begin(); it != frame_cache_.end();) {
    if (it->first.media == media) {
      // The min keeps the unsigned byte count from wrapping below zero.
      frame_bytes_ -= std::min(frame_bytes_, it->second.bytes);
      it = frame_cache_.erase(it);
    } else {
      ++it;
    }
  }
}

void Compositor::clear_media_frames() {
  frame_cache_.clear();
  frame_bytes_ = 0;
  recycle_prefetched();  // waits for the decodes ahead and keeps only their buffers
}

// Works in two stages: the first loop turns layers into uniform blocks and draw items, filling the
// caches on the way, and the second records the draws into the caller's encoder. A layer whose
// source fails is counted, reported and left out, while the rest of the frame is still drawn.
RenderStats Compositor::render(const Project& project, const MediaMap& media, std::int64_t frame,
                               const Canvas& canvas, gpu::CommandEncoder& encoder) {
  const Settings& settings = project.settings;
  const float W = static_cast<float>(settings.width), H = static_cast<float>(settings.height);
  const double fps = timeline_fps(settings);  // never 0: times below divide by it
  // Cache entries looked up from here on belong to this frame's draws.
  const std::uint64_t frame_start_tick = tick_;
  float lx = 1.0f, ly = 1.0f;
  // In cover mode the axis that would fall short is enlarged until the picture fills the target
  // shape, and the excess runs off the canvas. A 1920x1080 timeline with a cover_aspect of 1 gives
  // lx = 1.78 and ly = 1.
  if (cover && H > 0.0f && cover_aspect > 0.0f) {
    const float A = W / H, C = cover_aspect;
    if (A > C) {
      lx = A / C;
    } else {
      ly = C / A;
    }
  }
  const float cw = static_cast<float>(canvas.width), ch = static_cast<float>(canvas.height);
  // Canvas pixels per timeline pixel, including the cover enlargement. A 960-wide canvas for a
  // 1920-wide timeline gives 0.5 when lx is 1. Decode level and title raster scale both depend on
  // it.
  const float k = W > 0.0f ? cw / W * lx : 1.0f;
  const std::uint32_t max_side = device_.limits().max_texture_dimension_2d;

  const std::vector<LayerRef> refs = layers_at(project.tracks, media, frame);
  std::vector<DrawItem> items;
  std::vector<std::byte> staging;
  RenderStats stats;
  // The lowest decode level among the media layers drawn. Titles do not lower it, so a frame with
  // titles alone reports the starting value.
  std::uint32_t smallest = 3;

  // `may_smooth`: whether the layer's texture may be minified on the canvas.
  auto push_layer = [&](const Layer& layer, const DrawItem& item, bool may_smooth) {
    // Appends the uniform block and the draw item together, which keeps block i at byte i *
    // kLayerSlotBytes, where the pass looks for it. The span is taken after the resize because
    // growing may move the storage.
    staging.resize(staging.size() + kLayerSlotBytes);
    write_layer_slot(std::span<std::byte, kLayerSlotBytes>(
                         staging.data() + staging.size() - kLayerSlotBytes, kLayerSlotBytes),
                     layer);
    items.push_back(item);
    items.back().variant = layer_variant_key(layer, may_smooth);
  };
  // Reports a skipped layer and counts it. The callers must still leave the layer with continue.
  auto warn = [&](const Clip& clip, const char* what) {
    ++stats.failed;
    std::fprintf(stderr, "warning: frame %lld: layer of clip %u skipped: %s\n",
                 static_cast<long long>(frame), clip.id, what);
  };

  for (const LayerRef& ref : refs) {
    if (items.size() >= kMaxItems) break;
    const Clip& clip = *ref.clip;
    ClipState state = resolve_at(clip, frame, settings);
    float alpha = state.opacity * fade_factor(clip, frame);
    TransitionResult trans;
    if (ref.trans) {
      trans = apply_transitions(ref, state, alpha, W, H);
      // The dip is a solid colour over the whole canvas. It is pushed ahead of its layer and so
      // lies beneath it, and its other values leave the colour unchanged.
      if (trans.dip_alpha) {
        Layer dip;
        dip.m = {1, 0, 0, 1};
        dip.t = {0, 0, *trans.dip_alpha, static_cast<float>(SourceKind::Solid)};
        dip.c0 = {0, 1, 1, 1};
        dip.c1 = {0, 0, 0, 1};
        dip.c3 = {0, 0.5f, 0.5f, 0};
        dip.misc = {0, 0, cw, ch};
        const float v = trans.dip_value;
        dip.col0 = {v, v, v, 0};
        push_layer(dip, DrawItem{2, 0, 0, 0, 0}, false);
      }
    }
    // Tested only after the transitions, so a layer that has faded out entirely can still leave
    // its dip behind. Written this way round, the test also drops a NaN alpha.
    if (!(alpha > 0.0f)) continue;

    Layer layer;
    DrawItem item;
    item.blend = state.blend;
    float w0 = W, h0 = H;
    SourceKind kind = SourceKind::Solid;
    std::optional<std::array<float, 2>> source_size;  // media: the Y plane as uploaded
    float Kr = 0.0f, Kb = 0.0f, full = 0.0f;

    if (!clip.gen) {
      // Each media clip among the layers must have an entry in the map, since at() throws without
      // one. An entry with no reader or no video is skipped without a warning.
      const SharedReader& reader = media.at(clip.media);
      if (!reader || !reader->meta().video) continue;
      const ContainerVideo& video = *reader->meta().video;
      const std::uint64_t n = source_frame(clip, video, frame, fps);
      const float w = static_cast<float>(video.width), h = static_cast<float>(video.height);
      if (!(w > 0.0f && h > 0.0f)) continue;
      // Fits the picture inside the timeline with its shape kept. For 3840x1600 in 1920x1080, f is
      // min(0.5, 0.675) = 0.5 and the layer measures 1920x800.
      const float f = std::min(W / w, H / h);
      w0 = w * f;
      h0 = h * f;
      const std::uint32_t L = decode_level(state, w, w0, k, preview_fixed, preview_level);
      // The tick rises before every lookup, so whatever this frame uses is stamped above
      // frame_start_tick. The eviction below relies on that.
      ++tick_;
      // The level is part of the key: the same source frame at two levels makes two separate
      // entries.
      const FrameCacheKey key{n, clip.media, L};
      if (auto it = frame_cache_.find(key); it != frame_cache_.end()) {
        it->second.last_use = tick_;
        source_size = it->second.luma_size;
      } else {
        // source_frame has already clamped n, so this happens only when the container holds no
        // frames.
        if (n >= video.frames) {
          warn(clip, "no frame in the container");
          continue;
        }
        const auto bytes = reader->frame(n);
        if (!bytes) {
          warn(clip, "frame bytes outside the file");
          continue;
        }
        // The picture is sized from the frame's own header: one that differs
        // from the container is damage, refused before it is allocated.
        if (!check_frame_header(*bytes, video)) {
          warn(clip, "frame size differs from the container");
          continue;
        }
        // A frame decoded ahead is taken as it is; otherwise it is decoded here.
        const PlanarFrame* picture = &scratch_;
        bool decoded = false;
        // The entry belongs to the prefetch state and stays valid until recycle_prefetched runs at
        // the end of this call.
        if (const PrefetchEntry* ahead = prefetched(key)) {
          picture = &ahead->picture;
          decoded = ahead->ok;
          stats.decode_ms += ahead->ms;
        } else {
          const auto t0 = std::chrono::steady_clock::now();
          // scratch_ is shared by all layers, so its planes have to be uploaded before the next
          // layer is decoded.
          decoded = scratch_.decode(*bytes, L).has_value();
          stats.decode_ms += ms_since(t0);
        }
        // Comes after decoding, which reads these bytes, and before the result is tested, so a
        // damaged frame is released too.
        if (release_read_frames) reader->release_frame(n);
        if (!decoded) {
          warn(clip, "frame could not be decoded");
          continue;
        }
        const auto t1 = std::chrono::steady_clock::now();
        std::array<gpu::TextureView, 3> views;
        std::uint64_t total = 0;
        bool ok = true;
        // The first plane that fails ends the loop with ok false. No group is then made and the
        // layer is skipped as a whole, never drawn with planes missing.
        for (std::size_t p = 0; p < 3 && ok; ++p) {
          const auto [pw, ph] = picture->plane_sizes[p];
          if (pw == 0 || ph == 0 || pw > max_side || ph > max_side) {
            ok = false;  // larger than the device allows: refused, never a failed creation
            break;
          }
          auto tex = device_.create_texture(
              {"plane",
               {static_cast<std::uint32_t>(pw), static_cast<std::uint32_t>(ph), 1},
               1,
               1,
               gpu::TextureFormat::R8Unorm,
               gpu::TextureUsage::CopyDst | gpu::TextureUsage::TextureBinding});
          if (!tex) {
            ok = false;
            break;
          }
          const auto written = queue_.write_texture(
              {*tex, 0, {}}, std::as_bytes(std::span(picture->planes[p])),
              {0, static_cast<std::uint32_t>(pw), static_cast<std::uint32_t>(ph)},
              {static_cast<std::uint32_t>(pw), static_cast<std::uint32_t>(ph), 1});
          ok = written.has_value();
          views[p] = tex->create_view();
          // One byte per texel: a 1920x1080 picture with half-size chroma counts 2073600 + 2 *
          // 518400 = 3110400 bytes towards the budget.
          total += std::uint64_t{pw} * ph;
        }
        auto group = ok ? make_planes_group(views[0], views[1], views[2], "planes")
                        : gpu::Result<gpu::BindGroup>(std::unexpected(gpu::Error{}));
        stats.upload_ms += ms_since(t1);
        if (!group) {
          warn(clip, "frame larger than the GPU allows");
          continue;
        }
        ++stats.decoded;
        if (auto old = frame_cache_.find(key); old != frame_cache_.end()) {
          frame_bytes_ -= std::min(frame_bytes_, old->second.bytes);
        }
        source_size = {static_cast<float>(picture->plane_sizes[0].first),
                       static_cast<float>(picture->plane_sizes[0].second)};
        frame_cache_[key] = FrameCacheEntry{std::move(*group), total, tick_, *source_size};
        frame_bytes_ += total;
        // Least recently used first; the pictures this frame draws stay even
        // above the budget, or their layers would be missing from it.
        while (frame_bytes_ > frame_budget && !frame_cache_.empty()) {
          auto victim = std::min_element(
              frame_cache_.begin(), frame_cache_.end(),
              [](const auto& a, const auto& b) { return a.second.last_use < b.second.last_use; });
          // The victim is the oldest entry, so if this frame uses it, the frame uses all the
          // others as well and nothing more can go. Starting from tick 40, an entry stamped 39 is
          // dropped, while one stamped 41 ends the loop.
          if (victim->second.last_use > frame_start_tick) break;
          frame_bytes_ -= std::min(frame_bytes_, victim->second.bytes);
          frame_cache_.erase(victim);
        }
      }
      smallest = std::min(smallest, L);
      std::tie(Kr, Kb) = luma_weights(video.color.matrix);
      full = video.color.full_range ? 1.0f : 0.0f;
      kind = SourceKind::Planes;
      // The level travels in the key field, because the pass needs it to rebuild the
      // FrameCacheKey.
      item = DrawItem{0, clip.media, L, n, state.blend};
    } else if (const auto* rgb = std::get_if<Rgb>(&clip.gen->value)) {
      layer.col0 = {(*rgb)[0], (*rgb)[1], (*rgb)[2], 0.0f};
      kind = SourceKind::Solid;
      item.kind = 2;
    } else if (const auto* grad = std::get_if<Gradient>(&clip.gen->value)) {
      layer.col0 = {grad->a[0], grad->a[1], grad->a[2], grad->angle * kPi / 180.0f};
      layer.col1 = {grad->b[0], grad->b[1], grad->b[2], 0.0f};
      kind = SourceKind::Gradient;
      item.kind = 2;
    } else {
      const Title& title = std::get<Title>(clip.gen->value);
      const std::uint64_t nonspace = count_non_space(title.text);
      // A full reveal becomes the largest count, meaning the whole text. Otherwise the share is
      // rounded to whole characters: 10 characters at 0.25 give 2.5, which rounds to 3. A negative
      // reveal shows none.
      const std::uint64_t visible =
          state.reveal >= 1.0f ? std::numeric_limits<std::uint64_t>::max()
                               : static_cast<std::uint64_t>(std::round(
                                     static_cast<double>(nonspace) * std::max(state.reveal, 0.0f)));
      const float s = title_raster_scale(state, k);
      const std::uint64_t key = title_key(title, s, nonspace, visible);
      ++tick_;
      if (auto it = title_cache_.find(key); it != title_cache_.end()) {
        it->second.last_use = tick_;
        // The layer's size is kept with the texture, so a hit needs no new raster to place the
        // title.
        w0 = it->second.size[0];
        h0 = it->second.size[1];
      } else {
        // The libraries are needed only to draw a new raster, so a title found in the cache does
        // not depend on them.
        if (auto loaded = load_title_libraries(); !loaded) {
          warn(clip, loaded.error().c_str());
          continue;
        }
        const TitleRaster raster = rasterise_title(title, s, visible);
        if (raster.width > max_side || raster.height > max_side) {
          warn(clip, "title larger than the GPU allows");
          continue;
        }
        auto tex = device_.create_texture(
            {"title",
             {raster.width, raster.height, 1},
             1,
             1,
             gpu::TextureFormat::Rgba8Unorm,
             gpu::TextureUsage::CopyDst | gpu::TextureUsage::TextureBinding});
        if (!tex) {
          warn(clip, "title texture refused");
          continue;
        }
        (void)queue_.write_texture({*tex, 0, {}}, std::as_bytes(std::span(raster.pixels)),
                                   {0, raster.width * 4, raster.height},
                                   {raster.width, raster.height, 1});
        const auto view = tex->create_view();
        // The group has three texture places, as for the planes of a video frame, so the single
        // RGBA view fills all three.
        auto group = make_planes_group(view, view, view, "rgba");
        if (!group) {
          warn(clip, "title texture refused");
          continue;
        }
        title_cache_[key] = TitleCacheEntry{std::move(*group), raster.size, tick_};
        // One title is added at a time, so removing one restores the limit. The new entry has the
        // latest tick and is not the one chosen while others are older.
        if (title_cache_.size() > kTitleCacheCapacity) {
          title_cache_.erase(std::min_element(
              title_cache_.begin(), title_cache_.end(),
              [](const auto& a, const auto& b) { return a.second.last_use < b.second.last_use; }));
        }
        w0 = raster.size[0];
        h0 = raster.size[1];
      }
      kind = SourceKind::Rgba;
      item = DrawItem{1, 0, key, 0, state.blend};
    }

    const float theta = -state.rotation * kPi / 180.0f;
    const float w = w0 * state.scale_x, h = h0 * state.scale_y;
    const float aw = std::abs(w), ah = std::abs(h);
    const float c = std::cos(theta), sn = std::sin(theta);
    // The rotation is applied in timeline pixels and only then divided by W and H, which keeps
    // corners square on a timeline that is not. An unrotated layer 960 wide on a 1920 timeline
    // gives 0.5 in the first place when lx is 1.
    layer.m = {lx * c * w / W, -lx * sn * h / W, ly * sn * w / H, ly * c * h / H};
    // Clip space runs from -1 to 1, hence the factor 2: x = 480 on a 1920 timeline moves by 0.5.
    // The sign of y flips because clip space points up.
    layer.t = {2.0f * state.x / W * lx, -2.0f * state.y / H * ly, std::min(alpha, 1.0f),
               static_cast<float>(kind)};
    // The last value is the time since the clip's start in seconds: 30 frames at 25 fps give 1.2.
    layer.yuv = {Kr, Kb, full, static_cast<float>(static_cast<double>(frame - clip.start) / fps)};
    // Exposure is in stops, so 1 doubles the light and -1 halves it. The lower bound keeps gamma
    // away from zero.
    layer.c0 = {state.brightness, state.contrast, std::exp2(state.exposure),
                std::max(state.gamma, 0.05f)};
    layer.c1 = {state.temperature, state.tint, state.hue * kPi / 180.0f, state.saturation};
    layer.c2 = {state.vibrance, state.highlights, state.shadows, state.fade};
    layer.c3 = {state.vignette, state.vignette_size, std::max(state.vignette_softness, 0.01f),
                state.sharpen};
    // Fewer than two steps switches posterising off with a 0; 2.6 is rounded to 3.
    layer.c4 = {state.grain, state.grain_size, state.invert,
                state.posterize >= 2.0f ? std::round(state.posterize) : 0.0f};
    if (state.look) {
      set_look(layer, state.look->index, state.look->amount);
    } else {
      layer.l3 = {1.0f, 1.0f, 0.0f, 0.0f};
    }
    // Set after the branch, because the arm without a look overwrites all four components.
    layer.l3[3] = state.flash;
    const float blur = std::max(state.blur, 0.0f);
    const bool pix = state.pixelate >= 2.0f;
    // Lengths in pixels become fractions of the layer's own size: a blur of 12 on a layer 960 wide
    // gives 0.0125. Pixelate counts only from 2 pixels up.
    layer.f0 = {blur / aw, blur / ah, pix ? state.pixelate / aw : 0.0f,
                pix ? state.pixelate / ah : 0.0f};
    layer.f1 = {state.glow, state.glow_radius / std::max(aw, 1.0f),
                state.glow_radius / std::max(ah, 1.0f), state.glow_threshold};
    // The vhs effect adds up to 4 pixels of colour split per unit of strength. The angle then
    // divides the distance between x and y.
    const float d = state.rgb_split + 4.0f * state.vhs;
    const float phi = state.rgb_split_angle * kPi / 180.0f;
    layer.f2 = {d * std::cos(phi) / aw, d * std::sin(phi) / ah, state.zoom_blur, state.vhs};
    // Without keying both blocks keep their initial values; the 1 in k1 marks it as on.
    if (state.key_on) {
      layer.k0 = {state.key_color[0], state.key_color[1], state.key_color[2], state.key_tolerance};
      layer.k1 = {state.key_softness, state.key_spill, 1.0f, 0.0f};
    }
    layer.crop = state.crop;
    layer.misc = {state.flip_x ? 1.0f : 0.0f, state.flip_y ? 1.0f : 0.0f, cw, ch};
    // There is room for one mask, and a transition's mask wins over the clip's own wipe.
    if (trans.has_mask) {
      layer.mask = trans.mask;
    } else if (state.wipe) {
      layer.mask = {static_cast<float>(MaskKind::LinearWipe), state.wipe->progress,
                    state.wipe->angle * kPi / 180.0f, 0.06f};
    }
    // Without a known source size, as for titles and generated fills, the texture is assumed to
    // need smoothing.
    push_layer(layer, item,
               !source_size || layer_may_smooth(layer, (*source_size)[0], (*source_size)[1]));
    // The extra flag is added after the push, because the test for it takes the variant that
    // push_layer has just worked out.
    std::uint32_t& variant = items.back().variant;
    if (source_size && layer_luma_exact(layer, variant, (*source_size)[0], (*source_size)[1]))
      variant |= layer_variant::kExactLuma;
  }

  // All blocks go up in a single write, before the pass that reads them. With no items there is
  // nothing to write.
  if (!staging.empty()) (void)queue_.write_buffer(layers_buffer_, 0, staging);
  // Dips and generated fills are drawn but not counted as layers.
  for (const DrawItem& item : items) stats.layers += item.kind <= 1 ? 1 : 0;
  stats.level = stats.layers == 0 ? 0 : smallest;

  // The pass is recorded even without any items, so an empty frame clears the canvas to opaque
  // black.
  gpu::RenderPass pass = encoder.begin_render_pass(
      {"composite", {{canvas.view, gpu::LoadOp::Clear, gpu::StoreOp::Store, {0, 0, 0, 1}}}});
  const gpu::RenderPipeline* last_pipeline = nullptr;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const DrawItem& item = items[i];
    // Solid colours and gradients have no texture of their own, so this stand-by group fills the
    // binding for them.
    const gpu::BindGroup* group = &rgba_group_;
    if (item.kind == 0) {
      // Searched again by key, since the cache has been added to and trimmed since this item was
      // queued. An entry that is gone skips the draw.
      auto it = frame_cache_.find(
          FrameCacheKey{item.frame, item.media, static_cast<std::uint32_t>(item.key)});
      if (it == frame_cache_.end()) continue;
      group = &it->second.group;
    } else if (item.kind == 1) {
      auto it = title_cache_.find(item.key);
      if (it == title_cache_.end()) continue;
      group = &it->second.group;
    }
    // The pipeline changes only with the blend mode or the shader variant.
    const auto mode = static_cast<BlendMode>(std::min<std::uint8_t>(item.blend, 3));
    const gpu::RenderPipeline& chosen = layer_pipeline(item.variant, mode);
    if (!last_pipeline || !(*last_pipeline == chosen)) pass.set_pipeline(chosen);
    // Keeps a pointer to what layer_pipeline returned, so that reference must stay valid through
    // the next call.
    last_pipeline = &chosen;
    // Selects the item's block inside the shared uniform buffer; the third item reads from 2 *
    // kLayerSlotBytes.
    const std::uint32_t offset = kLayerSlotBytes * static_cast<std::uint32_t>(i);
    pass.set_bind_group(0, layers_group_, std::span(&offset, 1));
    pass.set_bind_group(1, *group);
    pass.draw(6);
  }
  pass.end();
  // Comes after the last use of a picture decoded ahead. It also waits for decodes that no layer
  // asked for, so none is still running when render returns.
  recycle_prefetched();
  return stats;
}

// ---------------------------------------------------------------------------
// Decoding ahead
// ---------------------------------------------------------------------------

struct Compositor::PrefetchState {
  tbb::task_group group;
  // Held by pointer so that an entry keeps its address while the vector grows and tasks write to
  // it.
  std::vector<std::unique_ptr<PrefetchEntry>> entries;  // each written by its own task only
  std::vector<std::unique_ptr<PrefetchEntry>> spare;    // decoded pictures kept for their buffers
  bool running = false;                                 // tasks started and not yet waited for

  // Waits before the members are destroyed, as running tasks still write into the entries.
  ~PrefetchState() { group.wait(); }
};

// Starts decoding the media pictures of a frame on TBB tasks and returns without waiting for them.
// A later render of the same frame collects them through prefetched(); what it does not use is
// recycled at its end.
void Compositor::prefetch(const Project& project, const MediaMap& media, std::int64_t frame,
                          const Canvas& canvas) {
  if (!prefetch_) prefetch_ = std::make_shared<PrefetchState>();
  PrefetchState& state = *prefetch_;
  // Tasks of an earlier call may still be writing into the entries, so they must finish before the
  // entries are moved to the spares.
  if (state.running) state.group.wait();
  state.running = false;
  while (!state.entries.empty()) {
    state.spare.push_back(std::move(state.entries.back()));
    state.entries.pop_back();
  }

  // The same choice of source frame and level as `render` makes; a frame
  // picked differently here is only decoded in vain.
  const Settings& settings = project.settings;
  const float W = static_cast<float>(settings.width), H = static_cast<float>(settings.height);
  const double fps = timeline_fps(settings);
  float lx = 1.0f;
  // Only the horizontal factor is worked out, because k does not depend on the vertical one.
  if (cover && H > 0.0f && cover_aspect > 0.0f && W / H > cover_aspect) lx = W / H / cover_aspect;
  const float k = W > 0.0f ? static_cast<float>(canvas.width) / W * lx : 1.0f;

  for (const LayerRef& ref : layers_at(project.tracks, media, frame)) {
    if (state.entries.size() >= kMaxItems) break;
    const Clip& clip = *ref.clip;
    if (clip.gen) continue;
    ClipState clip_state = resolve_at(clip, frame, settings);
    float alpha = clip_state.opacity * fade_factor(clip, frame);
    // The returned dip and mask are of no use here; only the effect on the clip's state and alpha
    // counts.
    if (ref.trans) (void)apply_transitions(ref, clip_state, alpha, W, H);
    if (!(alpha > 0.0f)) continue;
    const auto found = media.find(clip.media);
    if (found == media.end() || !found->second || !found->second->meta().video) continue;
    // A copy, which the task captures, so that the reader is not tied to the map entry while its
    // bytes are being decoded.
    const SharedReader reader = found->second;
    const ContainerVideo& video = *reader->meta().video;
    const float w = static_cast<float>(video.width), h = static_cast<float>(video.height);
    if (!(w > 0.0f && h > 0.0f)) continue;
    const std::uint64_t n = source_frame(clip, video, frame, fps);
    const float w0 = w * std::min(W / w, H / h);
    const std::uint32_t L = decode_level(clip_state, w, w0, k, preview_fixed, preview_level);
    const FrameCacheKey key{n, clip.media, L};
    // Skips what render would refuse or already finds in the cache.
    if (n >= video.frames || frame_cache_.contains(key)) continue;
    bool queued = false;
    // Two clips that show the same frame at the same level need only one decode.
    for (const auto& entry : state.entries) queued = queued || entry->key == key;
    if (queued) continue;
    const auto bytes = reader->frame(n);
    // A frame whose header differs from the container is left to `render`,
    // which refuses it before any picture is sized from it.
    if (!bytes || !check_frame_header(*bytes, video)) continue;
    std::unique_ptr<PrefetchEntry> entry;
    if (state.spare.empty()) {
      entry = std::make_unique<PrefetchEntry>();
      // The tiny size is only a start, since decode fits the picture to the frame it is given.
      entry->picture = PlanarFrame::create(FrameFormat{2, 2, 8, Chroma::C420}, 0);
    } else {
      entry = std::move(state.spare.back());
      state.spare.pop_back();
    }
    // A spare still carries the results of its last use, so all three are set again; ok must not
    // be left true from an earlier picture.
    entry->key = key;
    entry->ok = false;
    entry->ms = 0.0;
    // Taken before the move below empties the pointer; the entry itself stays where it is on the
    // heap.
    PrefetchEntry* target = entry.get();
    state.entries.push_back(std::move(entry));
    // Everything is captured by value, because the task can outlive this pass of the loop and its
    // locals.
    state.group.run([target, reader, coded = *bytes, L] {
      const auto t0 = std::chrono::steady_clock::now();
      target->ok = target->picture.decode(coded, L).has_value();
      target->ms = ms_since(t0);
    });
    state.running = true;
  }
}

// Looks up a picture decoded ahead, or returns null if there is none for this key. It waits for
// the whole group rather than one task, after which the entries can be read without a lock. The
// pointer holds until the next recycle_prefetched or prefetch.
const Compositor::PrefetchEntry* Compositor::prefetched(const FrameCacheKey& key) {
  if (!prefetch_ || prefetch_->entries.empty()) return nullptr;
  if (prefetch_->running) prefetch_->group.wait();
  prefetch_->running = false;
  for (const auto& entry : prefetch_->entries) {
    if (entry->key == key) return entry.get();
  }
  return nullptr;
}

// Waits for running decodes, then moves each entry to the spares so its buffers can be used again.
// Because prefetch takes spares before making new entries, the pool grows no larger than the most
// pictures ever queued at once.
void Compositor::recycle_prefetched() {
  if (!prefetch_) return;
  PrefetchState& state = *prefetch_;
  if (state.running) state.group.wait();
  state.running = false;
  while (!state.entries.empty()) {
    state.spare.push_back(std::move(state.entries.back()));
    state.entries.pop_back();
  }
}

}  // namespace zinvo
