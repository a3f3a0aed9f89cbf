// Small builders shared by the project model tests.
#pragma once

#include <cstdint>
#include <vector>

#include "zinvo/engine/project.hpp"

namespace zinvo::test {

// Track indices of a new project.
inline constexpr std::size_t kV1 = 0;
inline constexpr std::size_t kV2 = 1;
inline constexpr std::size_t kA1 = 2;
inline constexpr std::size_t kA2 = 3;

inline Project fresh(Settings s = {1920, 1080, 30, 1}) { return Project::new_project("Test", s); }

// A media clip (no id yet) of media 1.
inline Clip media_clip(std::int64_t start, std::int64_t len, double src_in = 0.0,
                       double speed = 1.0) {
  Clip c;
  c.media = 1;
  c.start = start;
  c.len = len;
  c.src_in = src_in;
  c.speed = speed;
  return c;
}

// (start, len) of every clip on a track, in order.
inline std::vector<Span> spans_of(const Track& t) {
  std::vector<Span> out;
  for (const auto& c : t.clips) out.push_back({c.start, c.len});
  return out;
}

// Media 1: a video with audio, `seconds` long.
inline Media video_media(std::uint32_t id, double seconds, bool video = true, bool audio = true) {
  Media m;
  m.id = id;
  m.name = "clip.mp4";
  m.source = "/media/clip.mp4";
  m.cache = "/cache/clip.znv";
  if (video) m.video = VideoMeta{1920, 1080, 30, 1, 300, 8};
  if (audio) m.audio = AudioMeta{480000};
  m.duration = seconds;
  return m;
}

}  // namespace zinvo::test
