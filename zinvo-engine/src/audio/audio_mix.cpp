// The timeline mixer over the project's MediaMap, and the conversions between
// timeline frames and 48 kHz sample frames.
#include "audio_mix.hpp"

#include <limits>

#include "zinvo/codec/container.hpp"

namespace zinvo {

namespace {

std::int64_t saturate(__int128 v) {
  if (v > std::numeric_limits<std::int64_t>::max()) return std::numeric_limits<std::int64_t>::max();
  if (v < std::numeric_limits<std::int64_t>::min()) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

// The mixer's view of a MediaMap: each media item's container reader.
struct MapLookup {
  const MediaMap& map;
  bool empty() const { return map.empty(); }
  const ContainerReader* find(std::uint32_t id) const {
    auto it = map.find(id);
    return it == map.end() ? nullptr : it->second.get();
  }
};

}  // namespace

std::int64_t frame_to_sample(const Settings& settings, std::int64_t frame) {
  // |frame * 48000 * fps_den| < 2^63 * 2^16 * 2^32: fits in 128 bits.
  const __int128 n = static_cast<__int128>(frame) * kMixRate * settings.fps_den;
  const __int128 d = std::max(settings.fps_num, 1u);
  __int128 q = n / d;  // truncates toward zero, which is the ceiling below 0
  if (n % d != 0 && n > 0) ++q;
  return saturate(q);
}

std::int64_t sample_to_frame(const Settings& settings, std::uint64_t sample) {
  const unsigned __int128 n = static_cast<unsigned __int128>(sample) * settings.fps_num;
  const unsigned __int128 d =
      static_cast<unsigned __int128>(kMixRate) * std::max(settings.fps_den, 1u);
  return saturate(static_cast<__int128>(n / d));
}

void mix_timeline_audio(const Project& project, const MediaMap& media, std::int64_t start,
                        std::span<float> out, std::vector<float>& scratch) {
  mixer::mix(project, MapLookup{media}, start, out, scratch);
}

void mix_snapshot(const MixState& state, std::int64_t start, std::span<float> out,
                  std::vector<float>& scratch) {
  mix_timeline_audio(state.project, state.media, start, out, scratch);
}

}  // namespace zinvo
