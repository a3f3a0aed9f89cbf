// The tone project of the silence tests: a 30 fps project whose A1 plays
// one clip of a stereo container written by the test, a tone wherever
// `quiet` is false and digital silence where it is true.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>

#include "zinvo/codec/container.hpp"
#include "zinvo/engine/media_map.hpp"
#include "zinvo/engine/project.hpp"

namespace zinvo::test {

// Writes `frames` sample frames to `path`, installs the reader as media 1
// in `media` and returns the project (empty on a failure, which is
// reported).
inline Project tone_project(const std::filesystem::path& path, std::uint64_t frames,
                            const std::function<bool(std::uint64_t)>& quiet, MediaMap& media) {
  ContainerMeta meta;
  meta.audio = ContainerAudio{0, 48000, 2};
  auto w = ContainerWriter::create(path, meta);
  EXPECT_TRUE(w.has_value());
  if (!w) return {};
  std::vector<float> samples(2 * frames);
  for (std::uint64_t i = 0; i < frames; ++i) {
    const float v = quiet(i) ? 0.0f : 0.5f * std::sin(static_cast<float>(i) * 0.0576f);
    samples[2 * i] = v;
    samples[2 * i + 1] = -v;
  }
  EXPECT_TRUE(w->add_audio(samples).has_value());
  EXPECT_TRUE(w->finish().has_value());
  auto r = ContainerReader::open(path);
  EXPECT_TRUE(r.has_value());
  if (!r) return {};
  media[1] = *r;
  Project project = Project::new_project("s", Settings{1920, 1080, 30, 1});
  Media m;
  m.id = 1;
  m.name = "tone";
  m.cache = path;
  m.audio = AudioMeta{frames};
  m.duration = static_cast<double>(frames) / 48000;
  project.media.push_back(m);
  Clip c;
  c.media = 1;
  c.len = static_cast<std::int64_t>(frames * 30 / 48000);
  project.place_clip(2, c);
  return project;
}

}  // namespace zinvo::test
