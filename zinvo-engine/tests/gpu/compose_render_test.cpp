// Compositor::render on small projects built in the test, on the headless
// device: canvas pixels against the colours the layers must give, the caches
// and decode levels, transitions, effects, titles and failed frames.
#include <gtest/gtest.h>

#include <cmath>

#include "gpu_fixture.hpp"
#include "zinvo/codec/container.hpp"
#include "zinvo/codec/frame.hpp"
#include "zinvo/codec/quant.hpp"
#include "zinvo/engine/compositor.hpp"
#include "zinvo/testing/support.hpp"

namespace zinvo {
namespace {

using testing::read_texture;
using testing::test_gpu;

constexpr std::uint32_t kW = 64, kH = 32;

// A lossless 4:2:0 container of `frames` frames: luma `left` on the left half
// and `right` on the right half, neutral chroma.
std::filesystem::path make_container(const std::filesystem::path& dir, std::uint8_t left,
                                     std::uint8_t right, int frames = 3) {
  const auto path = dir / "clip.znv";
  const FrameFormat format{kW, kH, 8, Chroma::C420};
  auto params = CodecParams::create(format, Quality::lossless());
  EXPECT_TRUE(params);
  std::vector<std::uint8_t> y(kW * kH), c(kW * kH / 4, 128);
  for (std::uint32_t r = 0; r < kH; ++r)
    for (std::uint32_t x = 0; x < kW; ++x) y[r * kW + x] = x < kW / 2 ? left : right;
  SourcePlanes src(SourcePlanes::Planar8{{y, c, c}, {kW, kW / 2, kW / 2}});
  std::vector<std::uint8_t> coded;
  EXPECT_TRUE(frame::encode_frame(*params, src, coded));
  ContainerMeta meta;
  meta.video = ContainerVideo{kW, kH, 8, Chroma::C420, {}, 30, 1, 0, 0.0f};
  auto w = ContainerWriter::create(path, meta);
  EXPECT_TRUE(w);
  for (int i = 0; i < frames; ++i) EXPECT_TRUE(w->add_frame(coded));
  EXPECT_TRUE(w->finish());
  return path;
}

struct Rendered {
  RenderStats stats;
  std::vector<std::uint8_t> pixels;  // RGBA rows
  std::uint32_t width = 0;
  std::array<int, 4> at(std::uint32_t x, std::uint32_t y) const {
    const std::uint8_t* p = &pixels[(std::size_t{y} * width + x) * 4];
    return {p[0], p[1], p[2], p[3]};
  }
};

class ComposeRender : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = Compositor::create(test_gpu().device, test_gpu().queue);
    ASSERT_TRUE(made) << made.error().message;
    compositor.emplace(std::move(*made));
    project = Project::new_project("t", Settings{kW, kH, 30, 1});
  }

  Rendered render(std::int64_t frame, std::uint32_t cw = kW, std::uint32_t ch = kH) {
    auto canvas = Canvas::create(test_gpu().device, cw, ch);
    EXPECT_TRUE(canvas);
    auto encoder = test_gpu().device.create_command_encoder();
    Rendered r;
    r.stats = compositor->render(project, media, frame, *canvas, encoder);
    EXPECT_TRUE(test_gpu().queue.submit(encoder.finish()));
    r.pixels = read_texture(test_gpu().device, test_gpu().queue, canvas->texture);
    r.width = cw;
    return r;
  }

  std::uint32_t add_media(const std::filesystem::path& path) {
    auto reader = ContainerReader::open(path);
    EXPECT_TRUE(reader);
    const std::uint32_t id = 100 + static_cast<std::uint32_t>(media.size());
    media[id] = *reader;
    return id;
  }

  Clip& place(std::size_t track, Clip clip) {
    const std::uint32_t id = project.place_clip(track, std::move(clip));
    return *project.clip_mut(id);
  }

  Clip& colour(std::size_t track, std::int64_t start, std::int64_t len, Rgb rgb) {
    Clip c;
    c.start = start;
    c.len = len;
    c.gen = Generator{rgb};
    return place(track, c);
  }

  std::optional<Compositor> compositor;
  Project project;
  MediaMap media;
  std::filesystem::path dir = zinvo::testing::make_temp_dir();
};

void expect_rgb(const std::array<int, 4>& px, int r, int g, int b, int tol = 3) {
  EXPECT_NEAR(px[0], r, tol);
  EXPECT_NEAR(px[1], g, tol);
  EXPECT_NEAR(px[2], b, tol);
}

TEST_F(ComposeRender, EmptyTimelineIsOpaqueBlackWithZeroStats) {
  const Rendered r = render(10);
  EXPECT_EQ(r.stats.layers, 0u);
  EXPECT_EQ(r.stats.decoded, 0u);
  EXPECT_EQ(r.stats.level, 0u);
  EXPECT_EQ(r.at(5, 5), (std::array<int, 4>{0, 0, 0, 255}));
}

TEST_F(ComposeRender, MediaFrameShowsTheSourceAndIsCached) {
  const std::uint32_t id = add_media(make_container(dir, 16, 235));
  Clip c;
  c.media = id;
  c.start = 0;
  c.len = 3;
  place(0, c);
  Rendered r = render(1);
  EXPECT_EQ(r.stats.layers, 1u);
  EXPECT_EQ(r.stats.decoded, 1u);
  EXPECT_EQ(r.stats.level, 0u);
  expect_rgb(r.at(8, 16), 0, 0, 0);
  expect_rgb(r.at(56, 16), 255, 255, 255);
  // Same frame again: nothing new decoded.
  r = render(1);
  EXPECT_EQ(r.stats.decoded, 0u);
  expect_rgb(r.at(56, 16), 255, 255, 255);
  // Frame past the clip: black; evicting the media drops its frames.
  EXPECT_EQ(render(5).stats.layers, 0u);
  EXPECT_GT(compositor->frame_bytes(), 0u);
  compositor->evict_media_frames(id);
  EXPECT_EQ(compositor->frame_bytes(), 0u);
  EXPECT_TRUE(compositor->frame_cache().empty());
}

TEST_F(ComposeRender, AFrameAboveTheCacheBudgetKeepsEveryLayerItDraws) {
  // Two media layers whose pictures together exceed the budget (a budget
  // of one byte, as a long export's small cache is for 4K layers): making
  // room for the second picture must not drop the first, which this frame
  // still draws. Below: black | white; on top, at half size: grey.
  const std::uint32_t below = add_media(make_container(dir, 16, 235));
  std::filesystem::create_directories(dir / "top");
  const std::uint32_t above = add_media(make_container(dir / "top", 126, 126));
  Clip a;
  a.media = below;
  a.len = 3;
  place(0, a);
  while (project.tracks.size() < 3) project.add_track(TrackKind::Video);
  std::size_t v2 = 1;
  while (project.tracks[v2].kind != TrackKind::Video) ++v2;
  Clip b;
  b.media = above;
  b.len = 3;
  b.props.scale = 0.5f;
  place(v2, b);
  compositor->frame_budget = 1;
  for (std::int64_t frame : {0, 1}) {
    SCOPED_TRACE(frame);
    const Rendered r = render(frame);
    EXPECT_EQ(r.stats.layers, 2u);
    expect_rgb(r.at(4, 4), 0, 0, 0);
    expect_rgb(r.at(60, 4), 255, 255, 255);
    expect_rgb(r.at(32, 16), 128, 128, 128);
  }
}

TEST_F(ComposeRender, AClipAtItsOwnSizeShowsEveryColumnInPlaceFlippedOrNot) {
  // At its own size a clip's luma is fetched texel for texel: each canvas
  // column must show its own source column, and the mirrored one when the
  // clip is flipped (black | white becomes white | black).
  const std::uint32_t id = add_media(make_container(dir, 16, 235));
  Clip c;
  c.media = id;
  c.len = 3;
  place(0, c);
  for (const bool flip : {false, true}) {
    SCOPED_TRACE(flip);
    project.tracks.edit(0).clips.edit(0).effects =
        flip ? std::vector<Effect>{Effect{FxKind::Flip, true, {1, 0, 0, 0, 0, 0}, {}}}
             : std::vector<Effect>{};
    const Rendered r = render(0);
    for (std::uint32_t x : {0u, kW / 2 - 1, kW / 2, kW - 1}) {
      SCOPED_TRACE(x);
      const bool white = (x >= kW / 2) != flip;
      expect_rgb(r.at(x, kH / 2), white ? 255 : 0, white ? 255 : 0, white ? 255 : 0);
    }
  }
}

TEST_F(ComposeRender, ScaleChoosesTheDecodeLevel) {
  const std::uint32_t id = add_media(make_container(dir, 126, 126));
  Clip c;
  c.media = id;
  c.len = 3;
  c.props.scale = 0.51f;
  place(0, c);
  EXPECT_EQ(render(0).stats.level, 1u);
  project.tracks.edit(0).clips.edit(0).props.scale = 0.52f;
  EXPECT_EQ(render(0).stats.level, 0u);
}

TEST_F(ComposeRender, UndecodableFrameIsCountedNotDrawn) {
  const auto path = dir / "bad.znv";
  ContainerMeta meta;
  meta.video = ContainerVideo{kW, kH, 8, Chroma::C420, {}, 30, 1, 0, 0.0f};
  auto w = ContainerWriter::create(path, meta);
  ASSERT_TRUE(w);
  const std::vector<std::uint8_t> junk(100, 0x5A);
  ASSERT_TRUE(w->add_frame(junk));
  ASSERT_TRUE(w->finish());
  Clip c;
  c.media = add_media(path);
  c.len = 3;
  place(0, c);
  const Rendered r = render(0);
  EXPECT_EQ(r.stats.failed, 1u);
  EXPECT_EQ(r.stats.layers, 0u);
  EXPECT_EQ(r.at(30, 10), (std::array<int, 4>{0, 0, 0, 255}));
}

TEST_F(ComposeRender, DissolveAndDipBetweenColourClips) {
  colour(0, 0, 100, {1, 0, 0});
  Clip& blue = colour(0, 100, 100, {0, 0, 1});
  blue.dissolve = 20;
  // Frame 100: P = 10.5 / 20; the incoming blue covers with alpha P.
  const float P = 10.5f / 20.0f;
  Rendered r = render(100);
  expect_rgb(r.at(10, 10), static_cast<int>(std::lround(255 * (1 - P))), 0,
             static_cast<int>(std::lround(255 * P)));
  EXPECT_EQ(r.stats.layers, 0u);  // colour layers are not counted
  project.tracks.edit(0).clips.edit(1).trans = {TransitionKind::DipWhite};
  // Frame 99, P = 0.475: red at alpha 0.05, then the white dip (alpha 0.95)
  // drawn just below the incoming clip, which is still invisible.
  r = render(99);
  const float a = 1 - 2 * 0.475f, z = 0.95f;
  expect_rgb(r.at(3, 3), static_cast<int>(std::lround(255 * (a * (1 - z) + z))),
             static_cast<int>(std::lround(255 * z)), static_cast<int>(std::lround(255 * z)));
}

TEST_F(ComposeRender, EffectsFadesAndBlendAreApplied) {
  Clip& c = colour(0, 0, 100, {0.2f, 0.4f, 0.6f});
  c.effects = {Effect{FxKind::Invert, true, {1.0f}, {}}};
  expect_rgb(render(50).at(5, 5), 204, 153, 102);
  project.tracks.edit(0).clips.edit(0).effects.clear();
  project.tracks.edit(0).clips.edit(0).props.fade_in = 10;
  expect_rgb(render(0).at(5, 5), 3, 5, 8);  // alpha 0.05
  // An Add layer on top of the colour.
  project.tracks.edit(0).clips.edit(0).props.fade_in = 0;
  Clip& top = colour(1, 0, 100, {0.5f, 0.0f, 0.0f});
  top.effects = {Effect{FxKind::Blend, true, {1.0f}, {}}};
  expect_rgb(render(50).at(5, 5), 179, 102, 153);
}

TEST_F(ComposeRender, TitleLayerIsDrawnCentredAndCached) {
  colour(0, 0, 100, {0, 0, 0});
  Clip t;
  t.start = 0;
  t.len = 100;
  Title title;
  title.text = "I";
  title.size = 30.0f;
  title.shadow = 0.0f;
  t.gen = Generator{title};
  place(1, t);
  Rendered r = render(5);
  EXPECT_EQ(r.stats.layers, 1u);
  EXPECT_EQ(r.stats.level, 3u);             // titles only
  EXPECT_GT(r.at(kW / 2, kH / 2)[0], 200);  // the stem of the I at the centre
  expect_rgb(r.at(3, kH / 2), 0, 0, 0);
  EXPECT_EQ(compositor->title_cache().size(), 1u);
  render(6);
  EXPECT_EQ(compositor->title_cache().size(), 1u);  // unchanged style and scale: cached
  // A typewriter reveal at 0 shows nothing of the title.
  project.tracks.edit(1).clips.edit(0).anim_in = {AnimKind::Typewriter, 100};
  r = render(0);
  EXPECT_LT(r.at(kW / 2, kH / 2)[0], 10);
}

TEST_F(ComposeRender, SlideTransitionMovesTheIncomingLayer) {
  colour(0, 0, 100, {1, 0, 0});
  Clip& b = colour(0, 100, 100, {0, 1, 0});
  b.dissolve = 2;
  b.trans = {TransitionKind::SlideLeft};
  // Frame 99: P = 0.25, S = 0.15625: green enters from the right.
  const Rendered r = render(99);
  expect_rgb(r.at(2, 16), 255, 0, 0);
  expect_rgb(r.at(62, 16), 0, 255, 0);
  const int edge = static_cast<int>(kW * 0.15625f);
  expect_rgb(r.at(kW - edge - 3, 16), 255, 0, 0);
  expect_rgb(r.at(kW - edge + 2, 16), 0, 255, 0);
}

TEST_F(ComposeRender, SixtyFourthLayerIsNotDrawn) {
  while (project.tracks.size() < 66) project.add_track(TrackKind::Video);  // 64 video
  std::size_t placed = 0;
  for (std::size_t i = 0; i < project.tracks.size() && placed < 64; ++i) {
    if (project.tracks[i].kind != TrackKind::Video) continue;
    ++placed;
    // Layers 1..62 black, the 63rd red, the 64th white.
    colour(i, 0, 10, placed == 63 ? Rgb{1, 0, 0} : placed == 64 ? Rgb{1, 1, 1} : Rgb{0, 0, 0});
  }
  ASSERT_EQ(placed, 64u);
  expect_rgb(render(0).at(10, 10), 255, 0, 0);
}

TEST_F(ComposeRender, TitleCacheKeepsFortyEight) {
  for (int i = 0; i < 50; ++i) {
    project.add_track(TrackKind::Video);
    Clip t;
    t.len = 10;
    Title title;
    title.text = std::to_string(i);
    title.size = 8.0f;
    t.gen = Generator{title};
    place(project.tracks.size() - 1, t);
  }
  const Rendered r = render(0);
  EXPECT_EQ(compositor->title_cache().size(), kTitleCacheCapacity);
  EXPECT_EQ(r.stats.layers, 50u);  // recorded; the evicted ones are skipped when drawing
}

}  // namespace
}  // namespace zinvo
