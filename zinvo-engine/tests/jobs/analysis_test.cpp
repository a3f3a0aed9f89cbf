// Scene-cut detection on small containers written by the tests: the frame
// descriptors, the score, and the selection rules (threshold, local median,
// minimum gap) through the detection thread's body.
#include "zinvo/engine/analysis.hpp"

#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "zinvo/codec/container.hpp"
#include "zinvo/codec/frame.hpp"
#include "zinvo/codec/quant.hpp"
#include "zinvo/testing/support.hpp"

namespace zinvo {

void PrintTo(const SceneCut& c, std::ostream* os) {
  *os << "(clip " << c.clip << ", frame " << c.frame << ")";
}

namespace {

// 128 × 64 pictures decode to 16 × 8 at one eighth, so every thumbnail cell
// holds samples.
constexpr std::uint32_t kW = 128, kH = 64;
// A frame value that stands for bytes that do not decode.
constexpr int kJunk = -1;
// A frame value for a picture black on top and white below.
constexpr int kTopBlack = -2;

// Uniform luma per frame, run-length: {value, count}, ...
std::vector<int> runs(std::initializer_list<std::pair<int, int>> parts) {
  std::vector<int> out;
  for (auto [value, count] : parts) out.insert(out.end(), count, value);
  return out;
}

// Black frames with white from frame `at` on.
std::vector<int> black_then_white(int at, int total) { return runs({{0, at}, {255, total - at}}); }

class SceneCutsTest : public ::testing::Test {
 protected:
  // A lossless 4:2:0 container with one frame per entry of `frames`.
  SharedReader write(const std::vector<int>& frames, std::uint32_t fps_num = 30,
                     std::uint32_t fps_den = 1) {
    const auto path = dir / ("clip" + std::to_string(count++) + ".znv");
    ContainerMeta meta;
    meta.video = ContainerVideo{kW, kH, 8, Chroma::C420, {}, fps_num, fps_den, 0, 0.0f};
    auto w = ContainerWriter::create(path, meta);
    EXPECT_TRUE(w);
    for (int v : frames) EXPECT_TRUE(w->add_frame(coded(v)));
    EXPECT_TRUE(w->finish());
    auto r = ContainerReader::open(path);
    EXPECT_TRUE(r);
    return *r;
  }

  SharedReader write_audio_only() {
    const auto path = dir / ("audio" + std::to_string(count++) + ".znv");
    ContainerMeta meta;
    meta.audio = ContainerAudio{0, 48000, 1};
    auto w = ContainerWriter::create(path, meta);
    EXPECT_TRUE(w);
    const std::vector<float> samples(4800, 0.25f);
    EXPECT_TRUE(w->add_audio(samples));
    EXPECT_TRUE(w->finish());
    auto r = ContainerReader::open(path);
    EXPECT_TRUE(r);
    return *r;
  }

  const std::vector<std::uint8_t>& coded(int value) {
    auto& bytes = pictures[value];
    if (!bytes.empty()) return bytes;
    if (value == kJunk) {
      bytes.assign(100, 0x5A);
      return bytes;
    }
    std::vector<std::uint8_t> y(kW * kH), c(kW * kH / 4, 128);
    for (std::uint32_t r = 0; r < kH; ++r) {
      const int v = value == kTopBlack ? (r < kH / 2 ? 0 : 255) : value;
      std::fill_n(y.begin() + r * kW, kW, static_cast<std::uint8_t>(v));
    }
    auto params = CodecParams::create(FrameFormat{kW, kH, 8, Chroma::C420}, Quality::lossless());
    EXPECT_TRUE(params);
    SourcePlanes src(SourcePlanes::Planar8{{y, c, c}, {kW, kW / 2, kW / 2}});
    EXPECT_TRUE(frame::encode_frame(*params, src, bytes));
    return bytes;
  }

  // Runs the detection body on this thread and takes its one message.
  SceneCuts detect(std::vector<Clip> clips, Settings settings, MediaMap media) {
    auto [tx, rx] = channel<SceneCuts>();
    detect_scene_cuts(std::move(clips), settings, std::move(media), std::move(tx));
    auto got = rx.try_recv();
    EXPECT_TRUE(got);
    EXPECT_TRUE(rx.disconnected());  // exactly one message, and the sender is gone
    return got ? std::move(*got) : SceneCuts{};
  }

  std::filesystem::path dir = zinvo::testing::make_temp_dir("scene");
  std::map<int, std::vector<std::uint8_t>> pictures;
  int count = 0;
};

TEST_F(SceneCutsTest, DescriptorsOfKnownPictures) {
  const SharedReader r = write({0, 255, 128, kTopBlack, kJunk});
  const std::vector<std::uint64_t> frames = {0, 1, 2, 3, 4, 5};
  const std::vector<FrameFeatures> f = frame_features(*r, frames);
  ASSERT_EQ(f.size(), 6u);
  struct Uniform {
    std::size_t frame;
    float cell;
    std::size_t bin;
  };
  for (const Uniform& u :
       {Uniform{0, 0.0f, 0}, Uniform{1, 1.0f, 15}, Uniform{2, 128 / 255.0f, 8}}) {
    SCOPED_TRACE(u.frame);
    ASSERT_TRUE(f[u.frame].valid);
    for (float cell : f[u.frame].thumbnail) EXPECT_FLOAT_EQ(cell, u.cell);
    for (std::size_t b = 0; b < 16; ++b)
      EXPECT_FLOAT_EQ(f[u.frame].histogram[b], b == u.bin ? 1 : 0);
  }
  // Black on top, white below: the thumbnail runs row by row. The rows next
  // to the edge are blurred by the reduction and left out.
  ASSERT_TRUE(f[3].valid);
  for (std::size_t c = 0; c < 16; ++c) EXPECT_NEAR(f[3].thumbnail[c], 0, 0.05) << c;
  for (std::size_t c = 48; c < 64; ++c) EXPECT_NEAR(f[3].thumbnail[c], 1, 0.05) << c;
  EXPECT_NEAR(f[3].histogram[0] + f[3].histogram[15], 1, 0.15);
  // Undecodable bytes, and a frame the container does not hold.
  EXPECT_FALSE(f[4].valid);
  EXPECT_FALSE(f[5].valid);

  EXPECT_DOUBLE_EQ(scene_score(f[0], f[1]), 1.0);  // 0.6 from the cells, 0.4 from the bins
  EXPECT_DOUBLE_EQ(scene_score(f[1], f[0]), 1.0);
  EXPECT_DOUBLE_EQ(scene_score(f[1], f[1]), 0.0);
  EXPECT_NEAR(scene_score(f[0], f[2]), 0.6 * 128 / 255.0 + 0.4, 1e-6);
  EXPECT_EQ(scene_score(f[0], f[4]), 0.0);
  EXPECT_EQ(scene_score(f[4], f[1]), 0.0);
}

TEST_F(SceneCutsTest, SourceFramesFollowSpeedRatesAndClamp) {
  const SharedReader r25 = write(runs({{0, 10}}), 25);
  struct Case {
    const char* name;
    Settings settings;
    double src_in, speed;
    std::int64_t len;
    std::vector<std::uint64_t> want;
  };
  const Case cases[] = {
      {"same rate", {kW, kH, 25, 1}, 2, 1, 4, {2, 3, 4, 5}},
      {"speed 2", {kW, kH, 25, 1}, 1, 2, 4, {1, 3, 5, 7}},
      {"50 fps timeline over a 25 fps source", {kW, kH, 50, 1}, 0, 1, 4, {0, 0, 1, 1}},
      {"past the last coded frame", {kW, kH, 25, 1}, 8, 1, 4, {8, 9, 9, 9}},
      {"negative position", {kW, kH, 25, 1}, -3, 1, 2, {0, 0}},
      {"freeze", {kW, kH, 25, 1}, 6, 0, 3, {6, 6, 6}},
      {"length 0", {kW, kH, 25, 1}, 0, 1, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Clip clip;
    clip.start = 500;
    clip.len = c.len;
    clip.src_in = c.src_in;
    clip.speed = c.speed;
    EXPECT_EQ(scene_source_frames(clip, c.settings, *r25), c.want);
  }
}

TEST_F(SceneCutsTest, SelectionRules) {
  // Strobe: black, then 20 frames alternating white and black from frame 20.
  std::vector<int> strobe = runs({{0, 20}});
  for (int i = 0; i < 20; ++i) strobe.push_back(i % 2 == 0 ? 255 : 0);
  strobe.insert(strobe.end(), 40, 0);
  struct Case {
    const char* name;
    std::uint32_t fps_num, fps_den;
    std::vector<int> frames;
    double speed;
    std::int64_t len;                // 0: as many as there are source frames
    std::vector<std::int64_t> want;  // frames from the clip's start
  };
  const Case cases[] = {
      {"one frame", 30, 1, {0, 255}, 1, 1, {}},
      {"two frames, inside the gap", 30, 1, {0, 255}, 1, 2, {}},
      {"black to white at 40", 30, 1, black_then_white(40, 80), 1, 0, {40}},
      {"two cuts 5 apart: only the first", 30, 1, runs({{0, 40}, {255, 5}, {0, 35}}), 1, 0, {40}},
      {"cut at frame 5, inside the first gap", 30, 1, black_then_white(5, 40), 1, 0, {}},
      {"strobe: only its onset", 30, 1, strobe, 1, 0, {20}},
      {"speed 2 reads every second frame", 30, 1, black_then_white(80, 200), 2, 60, {40}},
      {"still source", 30, 1, {128}, 1, 60, {}},
      {"undecodable frame at the cut", 30, 1, runs({{0, 40}, {kJunk, 1}, {255, 40}}), 1, 0, {}},
      // The minimum gap: 10 frames at 25 fps, 12 at 30 and at 30000/1001, 3 at 6.
      {"25 fps: cut at the gap", 25, 1, black_then_white(10, 40), 1, 0, {10}},
      {"25 fps: cut before the gap", 25, 1, black_then_white(9, 40), 1, 0, {}},
      {"25 fps: cuts a gap apart", 25, 1, runs({{0, 30}, {255, 10}, {0, 30}}), 1, 0, {30, 40}},
      {"25 fps: cuts closer", 25, 1, runs({{0, 30}, {255, 9}, {0, 30}}), 1, 0, {30}},
      {"30 fps: cut at the gap", 30, 1, black_then_white(12, 40), 1, 0, {12}},
      {"30 fps: cut before the gap", 30, 1, black_then_white(11, 40), 1, 0, {}},
      {"30 fps: cuts a gap apart", 30, 1, runs({{0, 30}, {255, 12}, {0, 30}}), 1, 0, {30, 42}},
      {"30 fps: cuts closer", 30, 1, runs({{0, 30}, {255, 11}, {0, 30}}), 1, 0, {30}},
      {"29.97 fps: cut at the gap", 30000, 1001, black_then_white(12, 40), 1, 0, {12}},
      {"29.97 fps: cut before the gap", 30000, 1001, black_then_white(11, 40), 1, 0, {}},
      {"6 fps: cut at the gap", 6, 1, black_then_white(3, 20), 1, 0, {3}},
      {"6 fps: cut before the gap", 6, 1, black_then_white(2, 20), 1, 0, {}},
      {"6 fps: cuts a gap apart", 6, 1, runs({{0, 10}, {255, 3}, {0, 10}}), 1, 0, {10, 13}},
      {"6 fps: cuts closer", 6, 1, runs({{0, 10}, {255, 2}, {0, 10}}), 1, 0, {10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MediaMap media{{7, write(c.frames, c.fps_num, c.fps_den)}};
    Clip clip;
    clip.id = 11;
    clip.media = 7;
    clip.start = 100;
    clip.len = c.len > 0 ? c.len : static_cast<std::int64_t>(c.frames.size());
    clip.speed = c.speed;
    const SceneCuts got = detect({clip}, Settings{kW, kH, c.fps_num, c.fps_den}, media);
    std::vector<SceneCut> want;
    for (std::int64_t j : c.want) want.push_back({11, 100 + j});
    EXPECT_EQ(got.cuts, want);
    EXPECT_GE(got.seconds, 0.0);
  }
}

TEST_F(SceneCutsTest, ClipsWithoutVideoArePassedOverAndOrderIsKept) {
  MediaMap media{{1, write(black_then_white(40, 80))},
                 {2, write_audio_only()},
                 {3, write(black_then_white(20, 50))}};
  auto clip = [](std::uint32_t id, std::uint32_t media_id, std::int64_t start, std::int64_t len) {
    Clip c;
    c.id = id;
    c.media = media_id;
    c.start = start;
    c.len = len;
    return c;
  };
  const std::vector<Clip> clips = {clip(50, 3, 1000, 50), clip(51, 9, 0, 80), clip(52, 2, 0, 80),
                                   clip(53, 1, 0, 80)};
  const Settings settings{kW, kH, 30, 1};
  EXPECT_EQ(detect(clips, settings, media).cuts, (std::vector<SceneCut>{{50, 1020}, {53, 40}}));
  EXPECT_TRUE(detect(clips, settings, {}).cuts.empty());
}

}  // namespace
}  // namespace zinvo
