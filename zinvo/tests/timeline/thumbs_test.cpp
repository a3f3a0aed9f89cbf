/*
 * Checks how a decoded video frame becomes a small RGBA picture and how those pictures are cached
 * as textures. Conversion and halving run on hand-made pixels, while decoding runs on small
 * containers written to a temporary directory. The cache tests follow one path: a request marks a
 * key pending, a job sends its answer through a channel, and a drain on the test's thread turns
 * that answer into a texture or a failed key. Because textures appear only in a drain, a test has
 * to drain before it looks for a picture. Fixtures share one headless device, but each test gets
 * its own renderer.
 */
#include "zinvo/app/thumbs.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "zinvo/app/app.hpp"
#include "zinvo/codec/container.hpp"
#include "zinvo/codec/quant.hpp"
#include "zinvo/testing/support.hpp"

namespace zinvo {
namespace {

// A lossless 4:2:0 container of flat frames; frame i has luma `luma + i`.
SharedReader flat_container(const std::filesystem::path& path, std::uint32_t w, std::uint32_t h,
                            int frames, std::uint8_t luma, ColorInfo color = {}) {
  // Gives a null reader when the finished file can't be opened, so callers assert on it before
  // use.
  const FrameFormat format{w, h, 8, Chroma::C420};
  auto params = CodecParams::create(format, Quality::lossless());
  EXPECT_TRUE(params);
  ContainerMeta meta;
  meta.video = ContainerVideo{w, h, 8, Chroma::C420, color, 30, 1, 0, 0.0f};
  auto writer = ContainerWriter::create(path, meta);
  EXPECT_TRUE(writer);
  // Chroma height rounds up, so an odd picture height still has a chroma row for its last line: 67
  // lines would need 34.
  const std::size_t cw = format.chroma_width(), ch = (h + 1) / 2;
  std::vector<std::uint8_t> cb(cw * ch, 90), cr(cw * ch, 170);
  for (int i = 0; i < frames; ++i) {
    std::vector<std::uint8_t> y(std::size_t{w} * h, static_cast<std::uint8_t>(luma + i));
    SourcePlanes::Planar8 planes{{y, cb, cr}, {w, cw, cw}};
    std::vector<std::uint8_t> coded;
    EXPECT_TRUE(frame::encode_frame(*params, planes, coded));
    EXPECT_TRUE(writer->add_frame(coded));
  }
  // The file has to be finished before it is opened for reading on the next line.
  EXPECT_TRUE(writer->finish());
  auto reader = ContainerReader::open(path);
  EXPECT_TRUE(reader);
  return reader ? *reader : nullptr;
}

// 4:4:4 gives the single pixel chroma samples of its own, so the expected colour follows from
// these three values alone.
PlanarFrame one_pixel(std::uint8_t y, std::uint8_t cb, std::uint8_t cr) {
  PlanarFrame f = PlanarFrame::create({1, 1, 8, Chroma::C444}, 0);
  f.planes[0][0] = y, f.planes[1][0] = cb, f.planes[2][0] = cr;
  return f;
}

TEST(ThumbConvert, MatrixAndRangeTable) {
  struct Case {
    std::uint8_t matrix;
    bool full;
    std::array<std::uint8_t, 4> rgba;
  };
  // Worked for red in the first two rows, with Y 120 and Cr 170, which is 42 above neutral.
  // Limited range gives (120 - 16) * 255 / 219 + 1.5748 * 42 * 255 / 224 = 196; full range gives
  // 120 + 1.5748 * 42 = 186. Values 2 and 200 must give the same colours as matrix 1.
  const Case cases[] = {
      {1, false, {196, 107, 41, 255}}, {1, true, {186, 107, 49, 255}},
      {5, false, {188, 102, 44, 255}}, {5, true, {179, 103, 53, 255}},
      {6, false, {188, 102, 44, 255}}, {9, false, {192, 101, 40, 255}},
      {9, true, {182, 102, 49, 255}},  {10, true, {182, 102, 49, 255}},
      {2, false, {196, 107, 41, 255}}, {200, true, {186, 107, 49, 255}},
  };
  const auto pixel = one_pixel(120, 90, 170);
  for (const auto& c : cases) {
    ColorInfo color;
    color.matrix = c.matrix;
    color.full_range = c.full;
    const auto out = thumbs::to_rgba(pixel, color);
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ((std::array<std::uint8_t, 4>{out[0], out[1], out[2], out[3]}), c.rgba)
        << int(c.matrix) << " full " << c.full;
  }
  // Out-of-range results clamp: limited-range black and white.
  EXPECT_EQ(thumbs::to_rgba(one_pixel(0, 128, 128), {})[0], 0);
  // Luma 255 scales to (255 - 16) * 255 / 219 = 278, which would wrap in a byte if it were not
  // clamped.
  EXPECT_EQ(thumbs::to_rgba(one_pixel(255, 128, 128), {})[1], 255);
}

TEST(ThumbConvert, HalvingRoundsEachBlockAndDropsTheOddEdge) {
  // 3 × 2 picture: only the left 2 × 2 block survives.
  std::vector<std::uint8_t> px = {0, 1, 2, 3, 1, 1, 2, 3, 99, 99, 99, 99,
                                  1, 1, 3, 3, 1, 2, 3, 4, 99, 99, 99, 99};
  // Both are passed to halve as the source size and hold the halved size afterwards, so they can't
  // be const. The 99s fill the odd column and would show in the result if it were read.
  std::uint32_t w = 3, h = 2;
  const auto out = thumbs::halve(px, w, h);
  EXPECT_EQ(w, 1u);
  EXPECT_EQ(h, 1u);
  // (0+1+1+1+2)/4 = 1, (1+1+1+2+2)/4 = 1, (2+2+3+3+2)/4 = 3, (3+3+3+4+2)/4 = 3
  EXPECT_EQ(out, (std::vector<std::uint8_t>{1, 1, 3, 3}));
}

class ThumbJobTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture object for each test, so file names such as bad.znv can be
  // reused between tests.
  std::filesystem::path dir_ = zinvo::testing::make_temp_dir("thumbs");
};

TEST_F(ThumbJobTest, PictureSizesAndTheLastFrame) {
  struct Case {
    std::uint32_t w, h, tw, th;
  };
  // The expected sizes fit a division by 8 rounding up, then halvings rounding down for the larger
  // pictures. 100 × 50 gives 13 × 7, while 1920 × 1080 gives 240 × 135 and then 120 × 67.
  for (const Case c : {Case{1280, 720, 160, 90}, Case{3840, 2160, 120, 67},
                       Case{1920, 1080, 120, 67}, Case{100, 50, 13, 7}}) {
    // Each pass writes the same path again; the reader is local to the loop body, so it is
    // released before the next pass does so.
    auto reader = flat_container(dir_ / "v.znv", c.w, c.h, 1, 120);
    ASSERT_TRUE(reader);
    const auto img = thumbs::decode_thumbnail(*reader, 4, 0);
    ASSERT_TRUE(img) << c.w;
    EXPECT_EQ(img->width, c.tw) << c.w;
    EXPECT_EQ(img->height, c.th) << c.w;
    EXPECT_EQ(img->pixels.size(), std::size_t{c.tw} * c.th * 4);
  }
  // Past the end: the last frame's picture under the frame asked for.
  auto reader = flat_container(dir_ / "three.znv", 64, 32, 3, 100);
  const auto last = thumbs::decode_thumbnail(*reader, 9, 2);
  const auto past = thumbs::decode_thumbnail(*reader, 9, 50);
  const auto first = thumbs::decode_thumbnail(*reader, 9, 0);
  ASSERT_TRUE(last && past && first);
  // The answer keeps the requested number 50 rather than the decoded frame 2, since the cache
  // files answers under the key that was asked for.
  EXPECT_EQ(past->frame, 50u);
  EXPECT_EQ(past->media, 9u);
  EXPECT_EQ(past->pixels, last->pixels);
  // Guards the comparison above, which would also pass if every frame decoded to the same picture.
  EXPECT_NE(first->pixels, last->pixels);
  // The last frame has luma 100 + 2 = 102, and shrinking a flat picture leaves its colour
  // unchanged, so one converted pixel predicts the result.
  EXPECT_EQ(past->pixels[0], thumbs::to_rgba(one_pixel(102, 90, 170), {})[0]);
}

TEST_F(ThumbJobTest, JobsWithoutAPictureStillAnswer) {
  // No video, and a frame whose bytes are not a coded frame.
  ContainerMeta audio_only;
  audio_only.audio = ContainerAudio{0, 48000, 2};
  auto w = ContainerWriter::create(dir_ / "a.znv", audio_only);
  ASSERT_TRUE(w);
  ASSERT_TRUE(w->add_audio(std::vector<float>(512, 0.1f)));
  ASSERT_TRUE(w->finish());
  ContainerMeta bad;
  bad.video = ContainerVideo{16, 16, 8, Chroma::C420, {}, 30, 1, 0, 0.0f};
  auto b = ContainerWriter::create(dir_ / "bad.znv", bad);
  // The writer accepts these bytes as they are; the failure comes only when the job tries to
  // decode them.
  ASSERT_TRUE(b->add_frame(std::vector<std::uint8_t>(64, 7)));
  ASSERT_TRUE(b->finish());
  for (const char* name : {"a.znv", "bad.znv"}) {
    auto reader = ContainerReader::open(dir_ / name);
    ASSERT_TRUE(reader) << name;
    auto [tx, rx] = channel<ThumbImage>();
    // The job runs directly on this thread, so its answer must already be in the channel when it
    // returns and try_recv has no need to wait.
    thumbs::run_job({tx, 3, 7, *reader});
    const auto msg = rx.try_recv();
    ASSERT_TRUE(msg) << name;
    EXPECT_EQ(msg->media, 3u);
    EXPECT_EQ(msg->frame, 7u);
    // Width 0 marks an answer without a picture. The job must still send it, or the key would stay
    // pending in the cache.
    EXPECT_EQ(msg->width, 0u);
  }
}

// The cache against the headless device.
class ThumbCacheTest : public ThumbJobTest {
 protected:
  static HeadlessGpu& gpu() {
    // Built on first use and then shared by all tests of this fixture, so the device is set up
    // once per process.
    static HeadlessGpu g = [] {
      auto made = init_headless_gpu();
      EXPECT_TRUE(made) << made.error();
      return std::move(*made);
    }();
    return g;
  }
  void SetUp() override {
    auto r = UiRenderer::create(gpu().device, gpu().queue, gpu::TextureFormat::Rgba8Unorm);
    ASSERT_TRUE(r);
    renderer_.emplace(std::move(*r));
  }
  // Drains until nothing is pending (or 20 s pass).
  void settle(ThumbCache& cache) {
    // A steady clock keeps the limit right if the system time changes. The loop drains before it
    // checks the time, so at least one drain takes place.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    do {
      cache.drain(gpu().device, gpu().queue, *renderer_);
      if (cache.pending.empty()) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    } while (std::chrono::steady_clock::now() < until);
    ADD_FAILURE() << "thumbnail jobs did not finish";
  }
  // Optional because creation can fail and happens only in SetUp. A new renderer per test means
  // has_image sees no images left by another test.
  std::optional<UiRenderer> renderer_;
};

TEST_F(ThumbCacheTest, OneJobPerKeyAndTheTextureHoldsThePicture) {
  ThumbCache cache;
  auto small = flat_container(dir_ / "s.znv", 1280, 720, 2, 60);
  auto big = flat_container(dir_ / "b.znv", 3840, 2160, 1, 200);
  EXPECT_FALSE(cache.get_or_request(1, 0, small));
  EXPECT_FALSE(cache.get_or_request(1, 0, small));
  EXPECT_FALSE(cache.get_or_request(2, 5, big));
  EXPECT_EQ(cache.pending.size(), 2u);
  // The clock counts requests, not jobs: three calls give 3, though the repeated key left only two
  // pending.
  EXPECT_EQ(cache.clock, 3u);
  settle(cache);
  ASSERT_EQ(cache.ready.size(), 2u);
  EXPECT_EQ(cache.ready.at({1, 0}).stamp, 3u);  // the clock at the drain, not advanced

  for (auto [key, reader] :
       {std::pair{ThumbCache::Key{1, 0}, small}, std::pair{ThumbCache::Key{2, 5}, big}}) {
    const auto& entry = cache.ready.at(key);
    EXPECT_EQ(entry.texture.label(), "thumb");
    EXPECT_TRUE(renderer_->has_image(entry.image));
    // Decoding again outside the cache gives the reference. The big file has one frame, so key
    // frame 5 also covers a request past the end that keeps its own key.
    const auto want = thumbs::decode_thumbnail(*reader, key.first, key.second);
    ASSERT_TRUE(want);
    EXPECT_EQ(entry.width, want->width);
    EXPECT_EQ(entry.height, want->height);
    const auto got = read_texture_rgba(gpu().device, gpu().queue, entry.texture);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, want->pixels) << key.first;
  }
  const auto hit = cache.get_or_request(2, 5, big);
  ASSERT_TRUE(hit);
  EXPECT_EQ(*hit, (ThumbPicture{cache.ready.at({2, 5}).image, 120, 67}));
  // The hit is the fourth request, so it moves the clock to 4 and stamps the entry with it.
  EXPECT_EQ(cache.ready.at({2, 5}).stamp, 4u);
}

TEST_F(ThumbCacheTest, ThePictureBeyondCapacityEvictsTheLeastRecentlyUsed) {
  ThumbCache cache;
  const auto send = [&](std::uint64_t frame) {
    // Puts a 1 × 1 answer straight into the cache's channel, so the test needs neither files nor
    // job threads.
    cache.sender.send({1, frame, 1, 1, {1, 2, 3, 255}});
  };
  for (std::uint64_t f = 0; f < 600; ++f) send(f);
  cache.drain(gpu().device, gpu().queue, *renderer_);
  ASSERT_EQ(cache.ready.size(), 600u);
  // Use every picture but frame 17; the reader is not needed for hits.
  for (std::uint64_t f = 0; f < 600; ++f) {
    // The first drain stamped all 600 entries with clock 0. These hits raise the other 599 to
    // stamps 1 to 599, which leaves frame 17 the oldest.
    if (f != 17) EXPECT_TRUE(cache.get_or_request(1, f, nullptr));
  }
  // Copied now because the entry is gone after the eviction, and the renderer must be asked about
  // the image by its handle.
  const auto image17 = cache.ready.at({1, 17}).image;
  send(600);
  cache.drain(gpu().device, gpu().queue, *renderer_);
  EXPECT_EQ(cache.ready.size(), 600u);
  EXPECT_FALSE(cache.ready.contains({1, 17}));
  EXPECT_TRUE(cache.ready.contains({1, 600}));
  EXPECT_FALSE(renderer_->has_image(image17));
}

TEST_F(ThumbCacheTest, AFailedKeyIsNotAskedAgain) {
  ThumbCache cache;
  ContainerMeta bad;
  bad.video = ContainerVideo{16, 16, 8, Chroma::C420, {}, 30, 1, 0, 0.0f};
  auto b = ContainerWriter::create(dir_ / "bad.znv", bad);
  ASSERT_TRUE(b->add_frame(std::vector<std::uint8_t>(64, 7)));
  ASSERT_TRUE(b->finish());
  auto reader = ContainerReader::open(dir_ / "bad.znv");
  ASSERT_TRUE(reader);
  EXPECT_FALSE(cache.get_or_request(1, 0, *reader));
  settle(cache);
  EXPECT_TRUE(cache.pending.empty());
  EXPECT_TRUE(cache.failed.contains({1, 0}));
  // The failed set answers this request without a new job. Without it, a file that can't be
  // decoded would be tried again on each request.
  EXPECT_FALSE(cache.get_or_request(1, 0, *reader));
  EXPECT_TRUE(cache.pending.empty());
}

TEST_F(ThumbCacheTest, ResetDropsPicturesAndRunningJobs) {
  ThumbCache cache;
  auto reader = flat_container(dir_ / "s.znv", 640, 360, 1, 60);
  cache.get_or_request(1, 0, reader);
  settle(cache);
  ASSERT_EQ(cache.ready.size(), 1u);
  const auto old_image = cache.ready.begin()->second.image;
  cache.get_or_request(1, 1, reader);  // still running when the project changes
  cache.reset();
  EXPECT_TRUE(cache.ready.empty());
  EXPECT_TRUE(cache.pending.empty());
  // Gives the old job time to finish, so that a late answer would be waiting when the drain runs.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  cache.drain(gpu().device, gpu().queue, *renderer_);
  EXPECT_TRUE(cache.ready.empty());  // the old job's picture never arrives
  // Checked only after a drain: reset is given no renderer, so it can't remove the image there
  // itself.
  EXPECT_FALSE(renderer_->has_image(old_image));
  EXPECT_FALSE(cache.get_or_request(1, 0, reader));  // asked anew
  EXPECT_EQ(cache.pending.size(), 1u);
  settle(cache);
  EXPECT_EQ(cache.ready.size(), 1u);
}

TEST_F(ThumbCacheTest, ForgettingAMediaDropsItsPicturesAndItsLateAnswers) {
  ThumbCache cache;
  const auto send = [&](std::uint32_t media, std::uint64_t frame, std::uint64_t epoch) {
    cache.sender.send({media, frame, 1, 1, {1, 2, 3, 255}, epoch});
  };
  send(5, 0, 0);
  send(6, 0, 0);
  cache.drain(gpu().device, gpu().queue, *renderer_);
  const auto image5 = cache.ready.at({5, 0}).image;
  // Set by hand, with no jobs behind them, so that each set holds one key of the forgotten media
  // and one of another.
  cache.pending = {{5, 1}, {6, 1}};
  cache.failed = {{5, 2}, {6, 2}};
  cache.forget_media(5);
  EXPECT_FALSE(cache.ready.contains({5, 0}));
  EXPECT_TRUE(cache.ready.contains({6, 0}));
  EXPECT_EQ(cache.pending, (std::set<ThumbCache::Key>{{6, 1}}));
  EXPECT_EQ(cache.failed, (std::set<ThumbCache::Key>{{6, 2}}));
  // A job of the old file answers late and is dropped; one of the new file
  // is taken; the other media is left alone.
  send(5, 1, 0);
  // Forgetting media 5 moved its epoch from 0 to 1. The answer sent above with epoch 0 is
  // therefore stale, while this one is current; media 6 still stands at 0.
  send(5, 3, 1);
  send(6, 1, 0);
  cache.drain(gpu().device, gpu().queue, *renderer_);
  EXPECT_FALSE(renderer_->has_image(image5));
  EXPECT_FALSE(cache.ready.contains({5, 1}));
  EXPECT_TRUE(cache.ready.contains({5, 3}));
  EXPECT_TRUE(cache.ready.contains({6, 1}));
  // The answer for media 6 cleared the last pending key, and the dropped answer for media 5 put
  // none back.
  EXPECT_TRUE(cache.pending.empty());
}

}  // namespace
}  // namespace zinvo

namespace zinvo {
namespace {

// Plants keys without starting jobs, to show that the editor's project reset reaches the cache. A
// failed key left behind would block the picture of a new file that uses the same media number.
TEST(ThumbCacheEditor, ReplacingTheProjectEmptiesTheCache) {
  Editor e;
  e.thumbs.pending.insert({1, 2});
  e.thumbs.failed.insert({1, 3});
  e.reset_project_state();
  EXPECT_TRUE(e.thumbs.pending.empty());
  EXPECT_TRUE(e.thumbs.failed.empty());
}

}  // namespace
}  // namespace zinvo
