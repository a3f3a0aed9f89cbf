// Scene-cut detection: frame descriptors on the shared pool, neighbour
// scores and the selection of cuts against a local median.
#include "zinvo/engine/analysis.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <utility>

#include "zinvo/codec/container.hpp"
#include "zinvo/codec/frame.hpp"

namespace zinvo {

namespace {

// Pictures are examined at one eighth of their width and height.
constexpr unsigned kReduction = 3;
// A cut scores above this, and above kMedianFactor times the median of its
// neighbours (which keeps flashes and strobes out).
constexpr double kMinScore = 0.225;
constexpr double kMedianFactor = 4.0;
// Neighbours: up to kWindow scores before and kWindow − 1 after.
constexpr std::int64_t kWindow = 8;

// A zero denominator is read as 1. 30000/1001 gives about 29.97.
double rate(std::uint32_t num, std::uint32_t den) {
  return static_cast<double>(num) / static_cast<double>(std::max<std::uint32_t>(den, 1));
}

// floor(v) as a signed 64-bit number, saturated; NaN gives 0.
std::int64_t saturating_floor(double v) {
  if (std::isnan(v)) return 0;
  v = std::floor(v);
  // The limit is 2^63. The largest int64 has no exact double, so equality must saturate too; a
  // cast beyond the range would be undefined.
  if (v >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (v <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

// Reduces a frame to an 8x8 grid of mean brightness and a 16-bin brightness histogram. `valid` is
// set only at the very end, so a frame that cannot be read or decoded comes back as a default
// FrameFeatures.
FrameFeatures describe(const ContainerReader& reader, const ContainerVideo& video,
                       std::uint64_t index) {
  FrameFeatures f;
  const auto bytes = reader.frame(index);
  if (!bytes) return f;
  // A frame whose header disagrees with the container is refused before any
  // picture of its claimed size is allocated.
  if (!check_frame_header(*bytes, video)) return f;
  PlanarFrame picture = PlanarFrame::create(
      FrameFormat{video.width, video.height, video.depth, video.chroma}, kReduction);
  if (!picture.decode(*bytes, kReduction)) return f;
  const std::size_t w = picture.width, h = picture.height;
  const std::vector<std::uint8_t>& luma = picture.planes[0];
  if (luma.size() < w * h) return f;

  std::array<std::uint64_t, 64> sums{};
  std::array<std::uint64_t, 64> counts{};
  std::array<std::uint64_t, 16> bins{};
  std::vector<std::size_t> column_cell(w);
  // The column's cell is worked out once for all rows: at w = 240, x = 29 falls in cell 0 and x =
  // 30 in cell 1.
  for (std::size_t x = 0; x < w; ++x) column_cell[x] = std::min<std::size_t>(x * 8 / w, 7);
  for (std::size_t y = 0; y < h; ++y) {
    const std::size_t row_cell = std::min<std::size_t>(y * 8 / h, 7) * 8;
    const std::uint8_t* row = luma.data() + y * w;
    for (std::size_t x = 0; x < w; ++x) {
      const std::uint8_t v = row[x];
      const std::size_t cell = row_cell + column_cell[x];
      sums[cell] += v;
      ++counts[cell];
      // The top four bits choose the bin, so a value of 200 goes to bin 12.
      ++bins[std::min(v >> 4, 15)];
    }
  }
  for (std::size_t c = 0; c < 64; ++c) {
    f.thumbnail[c] =
        static_cast<float>(static_cast<double>(sums[c]) /
                           (static_cast<double>(std::max<std::uint64_t>(counts[c], 1)) * 255.0));
  }
  const double total = static_cast<double>(std::max<std::size_t>(w * h, 1));
  for (std::size_t b = 0; b < 16; ++b) {
    f.histogram[b] = static_cast<float>(static_cast<double>(bins[b]) / total);
  }
  f.valid = true;
  return f;
}

// The frame indices (within the clip) that are cuts, ascending.
std::vector<std::int64_t> pick_cuts(std::span<const double> scores, double proj_fps) {
  std::vector<std::int64_t> cuts;
  const auto n = static_cast<std::int64_t>(scores.size());
  // Least distance between cuts, 0.4 seconds but no fewer than 3 frames: 12 at 30 fps, 3 at 5 fps.
  // `last` starts at 0, so the start of the clip counts as a cut here.
  const std::int64_t gap = std::max<std::int64_t>(saturating_floor(std::round(proj_fps * 0.4)), 3);
  std::int64_t last = 0;
  std::vector<double> neighbours;
  for (std::int64_t j = 1; j < n; ++j) {
    const double score = scores[static_cast<std::size_t>(j)];
    if (score <= kMinScore || j - last < gap || j < gap) continue;
    neighbours.clear();
    // The score under test is left out of its own neighbourhood, and the window is cut short at
    // both ends of the clip.
    for (std::int64_t k = std::max<std::int64_t>(j - kWindow, 0); k < std::min(j + kWindow, n);
         ++k) {
      if (k != j) neighbours.push_back(scores[static_cast<std::size_t>(k)]);
    }
    double median = 0;
    if (!neighbours.empty()) {
      const auto mid = neighbours.begin() + static_cast<std::ptrdiff_t>(neighbours.size() / 2);
      // Only the middle element has to be in its place, so no full sort is needed. With an even
      // count this takes the upper of the two middle values.
      std::nth_element(neighbours.begin(), mid, neighbours.end());
      median = *mid;
    }
    // A score of 0.5 over a median of 0.1 passes the limit of 0.4. In a strobing passage with a
    // median of 0.3 the limit is 1.2, which no score reaches.
    if (score > kMedianFactor * median) {
      cuts.push_back(j);
      last = j;
    }
  }
  return cuts;
}

}  // namespace

// Gives one source frame index for each frame of the clip, in order. The result is empty without
// video, without coded frames or for a clip of no length.
std::vector<std::uint64_t> scene_source_frames(const Clip& clip, const Settings& settings,
                                               const ContainerReader& reader) {
  std::vector<std::uint64_t> out;
  const auto& video = reader.meta().video;
  const std::uint64_t coded = reader.frame_index().size();
  if (!video || coded == 0 || clip.len <= 0) return out;
  const double proj_fps = rate(settings.fps_num, settings.fps_den);
  const double src_fps = rate(video->fps_num, video->fps_den);
  out.reserve(static_cast<std::size_t>(clip.len));
  for (std::int64_t j = 0; j < clip.len; ++j) {
    // From clip frame to seconds in the source: at speed 2, src_in 10 and 30 fps, frame 5 is at 20
    // / 30 s, which is frame 40 of a 60 fps source.
    const double pos = (static_cast<double>(j) * clip.speed + clip.src_in) / proj_fps;
    // The small addition keeps a product that lands just under a whole number, such as 39.9999999,
    // from falling back to the frame before.
    const std::int64_t src = std::max<std::int64_t>(saturating_floor(src_fps * pos + 1e-6), 0);
    // Positions past the end of the source repeat its last frame.
    out.push_back(std::min(static_cast<std::uint64_t>(src), coded - 1));
  }
  return out;
}

std::vector<FrameFeatures> frame_features(const ContainerReader& reader,
                                          std::span<const std::uint64_t> source_frames,
                                          const std::atomic<bool>* stop) {
  // Sized in advance so that each task writes only its own elements and the results keep the order
  // of `source_frames`.
  std::vector<FrameFeatures> out(source_frames.size());
  const auto& video = reader.meta().video;
  if (!video) return out;
  // Recursive halving down to single frames; each frame decodes into a
  // picture of its own, so the pieces share nothing.
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, source_frames.size(), 1),
                    [&](const tbb::blocked_range<std::size_t>& range) {
                      for (std::size_t i = range.begin(); i != range.end(); ++i) {
                        // Leaves only this piece; the others make the same check. Frames not
                        // reached keep default features, so a caller that sets `stop` must discard
                        // the result. Relaxed order is enough because the flag guards no other
                        // data.
                        if (stop != nullptr && stop->load(std::memory_order_relaxed)) return;
                        out[i] = describe(reader, *video, source_frames[i]);
                      }
                    });
  return out;
}

// Ranges from 0 for equal frames to 1 for black against white. The histogram differences can add
// up to 2, hence the factor 0.5. An unreadable frame scores 0 and so cannot cause a cut.
double scene_score(const FrameFeatures& a, const FrameFeatures& b) {
  if (!a.valid || !b.valid) return 0;
  double cells = 0, shares = 0;
  for (std::size_t c = 0; c < 64; ++c)
    cells += std::abs(static_cast<double>(b.thumbnail[c]) - a.thumbnail[c]);
  for (std::size_t k = 0; k < 16; ++k)
    shares += std::abs(static_cast<double>(b.histogram[k]) - a.histogram[k]);
  return 0.6 * cells / 64.0 + 0.4 * 0.5 * shares;
}

// The clips, settings and media map are taken by value, so the work does not depend on the
// caller's copies while it runs.
void detect_scene_cuts(std::vector<Clip> clips, Settings settings, MediaMap media,
                       Sender<SceneCuts> tx, const std::atomic<bool>* stop) {
  const auto began = std::chrono::steady_clock::now();
  SceneCuts result;
  const double proj_fps = rate(settings.fps_num, settings.fps_den);
  for (const Clip& clip : clips) {
    const auto found = media.find(clip.media);
    if (found == media.end() || !found->second || !found->second->meta().video) continue;
    const ContainerReader& reader = *found->second;
    const std::vector<std::uint64_t> sources = scene_source_frames(clip, settings, reader);
    // A single frame has no neighbour to be compared with.
    if (sources.size() < 2) continue;
    const std::vector<FrameFeatures> features = frame_features(reader, sources, stop);
    if (stop != nullptr && stop->load()) return;  // nobody waits for the result
    // Score j compares frame j with the one before it, so a cut at j names the first frame of the
    // new scene. Score 0 has no predecessor and stays 0.
    std::vector<double> scores(features.size(), 0.0);
    for (std::size_t j = 1; j < features.size(); ++j) {
      scores[j] = scene_score(features[j - 1], features[j]);
    }
    for (const std::int64_t j : pick_cuts(scores, proj_fps)) {
      // pick_cuts counts from the start of the clip; adding clip.start puts the cut on the same
      // scale as the clip's own position.
      result.cuts.push_back(SceneCut{clip.id, clip.start + j});
    }
  }
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  (void)tx.send(std::move(result));  // dropped when the editor no longer listens
}

}  // namespace zinvo
