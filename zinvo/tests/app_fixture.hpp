// Builders shared by the open, save, pack and recovery tests: projects with
// clips, media files of chosen bytes and small cache containers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "zinvo/codec/container.hpp"
#include "zinvo/engine/project.hpp"
#include "zinvo/testing/support.hpp"

namespace zinvo::test {

// `size` bytes that differ from file to file (seeded by `seed`).
inline std::string pattern_bytes(std::size_t size, std::uint32_t seed) {
  std::string out(size, '\0');
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& c : out) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    c = static_cast<char>(x);
  }
  return out;
}

// A cache container with `video_frames` 16x16 frames at 30 fps (none: no
// video) and `audio_frames` stereo samples at 48 kHz (none: no audio).
inline void write_container(const std::filesystem::path& path, std::uint64_t video_frames,
                            std::uint64_t audio_frames) {
  ContainerMeta meta;
  if (video_frames > 0) meta.video = ContainerVideo{16, 16, 8, Chroma::C420, {}, 30, 1, 0, 0.0f};
  if (audio_frames > 0) meta.audio = ContainerAudio{0, 48000, 2};
  std::filesystem::create_directories(path.parent_path());
  auto w = ContainerWriter::create(path, meta);
  if (!w) return;
  const std::vector<std::uint8_t> frame(64, 7);
  for (std::uint64_t i = 0; i < video_frames; ++i) (void)w->add_frame(frame);
  if (audio_frames > 0) (void)w->add_audio(std::vector<float>(2 * audio_frames, 0.25f));
  (void)w->finish();
}

inline Media media_of(std::uint32_t id, const std::filesystem::path& source,
                      const std::filesystem::path& cache) {
  Media m;
  m.id = id;
  m.name = source.filename().string();
  m.source = source;
  m.cache = cache;
  m.video = VideoMeta{1920, 1080, 30, 1, 300, 8};
  m.duration = 10.0;
  return m;
}

// A 30 fps project named `name` with `clips` one-second clips of media 1
// back to back on V1 (the media list is left to the caller).
inline Project project_with_clips(const std::string& name, int clips) {
  Project p = Project::new_project(name, Settings{1920, 1080, 30, 1});
  for (int i = 0; i < clips; ++i) {
    Clip c;
    c.media = 1;
    c.start = 30 * i;
    c.len = 30;
    p.place_clip(0, c);
  }
  return p;
}

}  // namespace zinvo::test
