// Builders shared by the open, save, pack and recovery tests: projects with
// clips, media files of chosen bytes and small cache containers.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "zinvo/codec/container.hpp"
#include "zinvo/engine/project.hpp"
#include "zinvo/testing/support.hpp"

namespace zinvo::test {

// Runs `body` in a forked child whose address space may grow by only
// `extra` bytes past what it holds at the fork, and returns the child's exit
// status: the body's result, or 128 + the signal that ended it (an abort of
// an uncaught std::bad_alloc gives 134), or 255 when the limit could not be
// set. The address sanitizer cannot run under such a limit; its tests skip.
inline int status_under_memory_limit(std::uint64_t extra, const std::function<int()>& body) {
  const pid_t child = ::fork();
  if (child < 0) return 255;
  if (child == 0) {
    long pages = 0;
    if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
      std::fclose(statm);
    }
    const rlim_t limit =
        static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + extra;
    const struct rlimit rl{limit, limit};
    if (pages == 0 || ::setrlimit(RLIMIT_AS, &rl) != 0) ::_exit(255);
    ::_exit(body());
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child) return 255;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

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
