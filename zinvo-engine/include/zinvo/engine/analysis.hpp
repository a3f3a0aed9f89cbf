// Scene-cut detection: finds the timeline frames of video clips where the
// picture changes abruptly, so that the editor can split the clips there.
// Every frame of a clip is decoded at one eighth of its size on the shared
// thread pool and described by a coarse luma thumbnail and a luma histogram;
// neighbouring frames are scored by how much those differ, and a frame is a
// cut when its score is high both absolutely and against its surroundings.
// The worker runs on a thread of its own and sends one message when done.
#pragma once

#include <atomic>
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "zinvo/engine/jobs.hpp"
#include "zinvo/engine/media_map.hpp"
#include "zinvo/engine/project.hpp"

namespace zinvo {

// The descriptor of one timeline frame of a clip.
struct FrameFeatures {
  bool valid = false;                 // false: no coded frame, or it failed to decode
  std::array<float, 64> thumbnail{};  // mean luma of an 8 × 8 grid of cells, row by row, 0..1
  std::array<float, 16> histogram{};  // share of luma samples in 16 equal bins of 0..255

  friend bool operator==(const FrameFeatures&, const FrameFeatures&) = default;
};

// One detected cut: the timeline frame where the new shot begins.
struct SceneCut {
  std::uint32_t clip = 0;  // clip id
  std::int64_t frame = 0;  // timeline frame

  friend bool operator==(const SceneCut&, const SceneCut&) = default;
};

// The one message of a detection run.
struct SceneCuts {
  std::vector<SceneCut> cuts;  // clip by clip in input order, frames ascending within a clip
  double seconds = 0;          // time the worker took, monotonic clock
};

// The source frame the clip shows at each of its timeline frames (start,
// start + 1, … start + len − 1), clamped to the container's coded frames;
// empty when the container holds no video or no coded frames.
std::vector<std::uint64_t> scene_source_frames(const Clip& clip, const Settings& settings,
                                               const ContainerReader& reader);

// The descriptors of the listed source frames of a container, computed in
// parallel on the shared pool, in list order. Once `stop` is set the frames
// not yet begun are left invalid.
std::vector<FrameFeatures> frame_features(const ContainerReader& reader,
                                          std::span<const std::uint64_t> source_frames,
                                          const std::atomic<bool>* stop = nullptr);

// How different frame b is from frame a, 0..1: 0.6 × the mean absolute
// thumbnail difference plus 0.4 × half the summed histogram difference; 0
// when either descriptor is invalid.
double scene_score(const FrameFeatures& a, const FrameFeatures& b);

// The body of the detection thread: the cuts of every clip (missing media
// and containers without video are passed over), sent once on `tx`. A set
// `stop` ends it early, sending nothing.
void detect_scene_cuts(std::vector<Clip> clips, Settings settings, MediaMap media,
                       Sender<SceneCuts> tx, const std::atomic<bool>* stop = nullptr);

}  // namespace zinvo
