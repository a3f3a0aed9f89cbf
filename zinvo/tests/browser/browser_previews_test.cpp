/*
 * Checks how the browser picks a frame to preview, builds a small project around it, and renders
 * and caches the result as a tile. The base fixture sets up an editor with containers in a
 * temporary directory; the derived one adds a compositor and a UI renderer on the shared GPU. A
 * tile request looks up its key and, on a miss, runs a callback that returns the project and frame
 * to draw. Images of dropped tiles stay registered until release_retired_tiles, which belongs
 * between frames.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "app_fixture.hpp"
#include "gpu_context_fixture.hpp"
#include "zinvo/app/app.hpp"
#include "zinvo/app/browser.hpp"
#include "zinvo/engine/fx.hpp"
#include "zinvo/testing/support.hpp"

namespace zinvo {
namespace {

namespace fs = std::filesystem;

// Starts at 30 fps, the rate behind the frame numbers below unless a test replaces the settings.
class BrowserPreviews : public ::testing::Test {
 protected:
  void SetUp() override {
    e.project = Project::new_project("Test", Settings{1920, 1080, 30, 1});
    dir = zinvo::testing::make_temp_dir("previews");
  }

  // A media item whose container (16 × 16 pictures, or sound only) is open
  // in the media map.
  void add_media(std::uint32_t id, std::uint64_t frames, double duration) {
    const fs::path cache = dir / ("m" + std::to_string(id) + ".znv");
    // Zero frames means sound only: 4800 is passed for the sound instead, and the media entry
    // below swaps its video for audio to match.
    test::write_container(cache, frames, frames == 0 ? 4800 : 0);
    Media m = test::media_of(id, dir / "src.mp4", cache);
    m.duration = duration;
    if (frames == 0) m.video.reset(), m.audio = AudioMeta{4800};
    e.project.media.push_back(m);
    auto reader = ContainerReader::open(cache);
    ASSERT_TRUE(reader);
    e.media_map[id] = *reader;
  }

  // Returns the id of the placed clip, for use in a selection. Media 0 means no media, so such a
  // clip gets a title as its generator.
  std::uint32_t clip(std::size_t track, std::int64_t start, std::int64_t len, std::uint32_t media,
                     double src_in = 0, double speed = 1) {
    Clip c;
    c.media = media;
    c.start = start;
    c.len = len;
    c.src_in = src_in;
    c.speed = speed;
    if (media == 0) c.gen = Generator{Title{}};
    return e.project.place_clip(track, c);
  }

  Editor e;
  fs::path dir;
};

TEST_F(BrowserPreviews, SourceFollowsTheSelectionThenTheMediaList) {
  EXPECT_EQ(browser::preview_source(e), std::nullopt);  // no media: the default gradient

  add_media(7, 0, 4.0);                                          // sound only
  add_media(8, 30, 10.0);                                        // pictures
  // The container holds just 30 frames, so an answer of 60 shows that the position comes from the
  // declared duration. Item 7 is listed first but has no picture.
  EXPECT_EQ(browser::preview_source(e), (PreviewFrame{8, 60}));  // a fifth of 10 s at 30 fps

  const auto title = clip(1, 0, 100, 0);
  const auto sound = clip(2, 0, 100, 7);
  const auto offline = clip(0, 0, 50, 9);  // media not in the map
  const auto a = clip(0, 100, 100, 8, 45.0);
  const auto fast = clip(0, 300, 100, 8, 0, 2.0);
  struct Case {
    std::vector<std::uint32_t> selection;
    std::int64_t playhead;
    PreviewSource source;
  };
  // The source frame is src_in + offset × speed, with the offset held inside the clip, then cut
  // down to a whole second. At playhead 500 clip a gives 45 + 99 = 144, and 4 × 30 = 120. The fast
  // clip gives 40 × 2 = 80, cut to 60. The first case passes over three clips that offer no usable
  // picture.
  const Case cases[] = {
      {{title, sound, offline, a}, 150, PreviewFrame{8, 90}},  // 45 + 50 = 95 → 90
      {{a}, 0, PreviewFrame{8, 30}},                           // before: the first frame, 45
      {{a}, 500, PreviewFrame{8, 120}},                        // after: the last frame, 144
      {{fast}, 340, PreviewFrame{8, 60}},                      // 40 frames at twice the speed
      {{title}, 150, PreviewFrame{8, 60}},                     // nothing qualifies
  };
  for (const auto& c : cases) {
    e.selection = c.selection;
    e.playhead = c.playhead;
    EXPECT_EQ(browser::preview_source(e), c.source) << c.playhead;
  }
  // A 25 fps project moves back to whole seconds of 25 frames.
  e.project.settings = Settings{1920, 1080, 25, 1};
  e.selection = {a};
  e.playhead = 160;
  EXPECT_EQ(browser::preview_source(e), (PreviewFrame{8, 100}));  // 45 + 60 = 105
}

TEST_F(BrowserPreviews, PreviewProjects) {
  e.project.settings = Settings{1080, 1920, 24, 1};
  const std::vector<Effect> fx = {default_effect(FxKind::Glow)};
  Project one = browser::item_preview_project(e, PreviewFrame{3, 48}, fx);
  EXPECT_EQ(one.name, "preview");
  EXPECT_EQ(one.settings, e.project.settings);
  ASSERT_EQ(one.tracks.size(), 4u);
  ASSERT_EQ(one.tracks[0].clips.size(), 1u);
  // Starting from a default Clip also pins the fields left unset here, such as start and speed.
  Clip expected;
  expected.id = 1;
  expected.media = 3;
  expected.len = 60;
  expected.src_in = 48;
  expected.effects = fx;
  EXPECT_EQ(one.tracks[0].clips[0], expected);
  EXPECT_EQ(expected.trans, std::vector<TransitionKind>{TransitionKind::Dissolve});
  EXPECT_EQ(expected.dissolve, 0);

  // Start, length and id get different numbers, so swapped arguments would show.
  const Clip plain = new_clip_from_source(std::nullopt, 5, 7, 9);
  EXPECT_EQ(plain.media, 0u);
  EXPECT_EQ(plain.gen, (Generator{Gradient{{0.95f, 0.45f, 0.30f}, {0.25f, 0.40f, 0.95f}, 30.0f}}));
  EXPECT_EQ(plain.start, 5);
  EXPECT_EQ(plain.len, 7);
  EXPECT_EQ(plain.id, 9u);

  // Without footage the gradient meets a near-black clip.
  auto [two, frame] =
      browser::transition_preview_project(std::nullopt, std::nullopt, TransitionKind::Iris, e, 17);
  EXPECT_EQ(frame, 17u);
  ASSERT_EQ(two.tracks[0].clips.size(), 2u);
  const Clip& a = two.tracks[0].clips[0];
  const Clip& b = two.tracks[0].clips[1];
  EXPECT_EQ(a.gen, plain.gen);
  // The clips meet at frame 30 without a gap: A covers 0–29 and B 30–59.
  EXPECT_EQ((std::pair{a.start, a.len}), (std::pair<std::int64_t, std::int64_t>{0, 30}));
  EXPECT_EQ((std::pair{b.start, b.len}), (std::pair<std::int64_t, std::int64_t>{30, 30}));
  EXPECT_EQ(b.gen, (Generator{Rgb{0.12f, 0.12f, 0.14f}}));
  EXPECT_EQ(b.trans, std::vector<TransitionKind>{TransitionKind::Iris});
  EXPECT_EQ(b.dissolve, 30);
  // With footage A, B shows its own source.
  auto [with, _] = browser::transition_preview_project(PreviewFrame{3, 0}, std::nullopt,
                                                       TransitionKind::Spin, e, 0);
  EXPECT_EQ(with.tracks[0].clips[0].media, 3u);
  EXPECT_EQ(with.tracks[0].clips[1].gen, plain.gen);
}

class BrowserPreviewTiles : public BrowserPreviews {
 protected:
  void SetUp() override {
    // An override replaces the base SetUp, so without this call the editor would have no project
    // set up and no temporary directory.
    BrowserPreviews::SetUp();
    auto compositor = Compositor::create(gpu().device, gpu().queue);
    // GoogleTest skips the test body after a fatal failure in SetUp, so the tests can dereference
    // renderer unchecked.
    ASSERT_TRUE(compositor);
    e.compositor.emplace(std::move(*compositor));
    auto r = UiRenderer::create(gpu().device, gpu().queue, gpu::TextureFormat::Rgba8Unorm);
    ASSERT_TRUE(r);
    renderer.emplace(std::move(*r));
  }
  static const GpuContext& gpu() { return test::shared_gpu(); }

  // A miss runs the callback and raises builds, which is how the tests tell hits from misses. The
  // callback captures fx by reference, so it has to run before this function returns.
  std::optional<std::uint32_t> preview(const std::string& key, std::vector<Effect> fx) {
    return e.preview_tile(
        key,
        [&] {
          ++builds;
          return std::pair{browser::item_preview_project(e, std::nullopt, fx), std::int64_t{0}};
        },
        gpu().device, gpu().queue, *renderer);
  }

  std::vector<std::uint8_t> pixels(const std::string& key) {
    auto got = read_texture_rgba(gpu().device, gpu().queue,
                                 e.browser.preview_tiles.at(key).canvas.texture);
    // ASSERT macros need a void function; on failure the empty vector is caught by the size checks
    // in the caller.
    EXPECT_TRUE(got);
    return got ? *got : std::vector<std::uint8_t>{};
  }

  std::optional<UiRenderer> renderer;
  int builds = 0;
};

TEST_F(BrowserPreviewTiles, RendersEachPreviewOnceAtItsOwnSize) {
  // Two renders in one frame: each is submitted before the next records, so
  // the first keeps its own picture.
  const auto plain = preview("plain", {});
  const auto inverted = preview("inverted", {default_effect(FxKind::Invert)});
  ASSERT_TRUE(plain && inverted);
  EXPECT_NE(*plain, *inverted);
  EXPECT_TRUE(renderer->has_image(*plain));
  const Canvas& canvas = e.browser.preview_tiles.at("plain").canvas;
  EXPECT_EQ(canvas.width, 240u);
  EXPECT_EQ(canvas.height, 135u);
  const auto a = pixels("plain"), b = pixels("inverted");
  ASSERT_EQ(a.size(), 240u * 135 * 4);
  ASSERT_EQ(b.size(), a.size());
  // Byte offset of the centre pixel: row 67, column 120, four bytes each, (16080 + 120) × 4 =
  // 64800.
  const std::size_t mid = (67 * 240 + 120) * 4;
  EXPECT_GT(a[mid] + a[mid + 1] + a[mid + 2], 150);  // the gradient, not black
  // Inverting turns a channel into 255 minus itself, so each pair adds up to 255, give or take
  // rounding.
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(a[mid + c] + b[mid + c], 255, 3) << c;
  // A hit neither builds nor renders again.
  EXPECT_EQ(builds, 2);
  EXPECT_EQ(preview("plain", {}), plain);
  EXPECT_EQ(builds, 2);

  struct Size {
    std::uint32_t w, h, canvas_h;
  };
  // Height is 240 × h / w held within 40 and 480: 426.7 gives 427, 2400 is cut to 480 and 6 is
  // raised to 40. A zero width ends at the upper bound.
  const Size sizes[] = {{1080, 1920, 427}, {100, 1000, 480}, {4000, 100, 40}, {0, 90, 480}};
  for (const auto& s : sizes) {
    e.project.settings.width = s.w;
    e.project.settings.height = s.h;
    // Each size needs a new key, since a cached tile would come back at its old height.
    const std::string key = "size" + std::to_string(s.w);
    ASSERT_TRUE(preview(key, {}));
    EXPECT_EQ(e.browser.preview_tiles.at(key).canvas.height, s.canvas_h) << s.w;
    EXPECT_EQ(e.browser.preview_tiles.at(key).canvas.width, 240u);
  }
}

TEST_F(BrowserPreviewTiles, FullCachesEmptyWholeAndReleaseAfterTheFrame) {
  // 141 previews cached: the next new key empties the cache and inserts only
  // itself.
  std::vector<std::uint32_t> old;
  for (int i = 0; i < 141; ++i) {
    auto canvas = Canvas::create(gpu().device, 1, 1);
    ASSERT_TRUE(canvas);
    const std::uint32_t image = renderer->next_image_id++;
    // Register the view before the canvas is moved into the map below.
    ASSERT_TRUE(renderer->set_image(gpu().device, image, canvas->view));
    e.browser.preview_tiles.emplace("old" + std::to_string(i),
                                    PreviewTile{image, std::move(*canvas)});
    old.push_back(image);
  }
  // The key alone decides a hit: this 1 × 1 canvas is accepted although no build made it.
  ASSERT_TRUE(preview("old140", {}));  // a hit
  EXPECT_EQ(builds, 0);
  const auto fresh = preview("new", {});
  ASSERT_TRUE(fresh);
  EXPECT_EQ(e.browser.preview_tiles.size(), 1u);
  EXPECT_TRUE(e.browser.preview_tiles.contains("new"));
  // Tiles drawn earlier this frame still show their pictures until the next
  // frame begins.
  for (const auto id : old) ASSERT_TRUE(renderer->has_image(id));
  // Stands for the start of the next frame: dropped tiles lose their images, while the cached one
  // keeps its own.
  e.release_retired_tiles(*renderer);
  for (const auto id : old) EXPECT_FALSE(renderer->has_image(id));
  EXPECT_TRUE(renderer->has_image(*fresh));

  // Title samples: twice the picture size, cached, emptied above 160.
  const Title title = title_presets()[1].title;
  const auto sample =
      e.title_tile("Headline", title, 100.5f, 52.3f, gpu().device, gpu().queue, *renderer);
  ASSERT_TRUE(sample);
  const TitleTile& tile = e.browser.title_tiles.at("Headline");
  // 100.5 × 2 = 201, and 52.3 × 2 = 104.6 is cut to 104.
  EXPECT_EQ(tile.width, 201u);
  EXPECT_EQ(tile.height, 104u);
  EXPECT_TRUE(renderer->has_image(*sample));
  EXPECT_EQ(e.title_tile("Headline", title, 1, 1, gpu().device, gpu().queue, *renderer), sample);
  // With Headline this makes 161 entries: the final insertion finds 160, not yet above the limit.
  // The next new key finds 161 and empties the cache first.
  for (int i = 0; i < 160; ++i) {
    ASSERT_TRUE(
        e.title_tile("t" + std::to_string(i), title, 8, 4, gpu().device, gpu().queue, *renderer));
  }
  EXPECT_EQ(e.browser.title_tiles.size(), 161u);
  ASSERT_TRUE(e.title_tile("last", title, 8, 4, gpu().device, gpu().queue, *renderer));
  EXPECT_EQ(e.browser.title_tiles.size(), 1u);
  EXPECT_TRUE(renderer->has_image(*sample));
  e.release_retired_tiles(*renderer);
  EXPECT_FALSE(renderer->has_image(*sample));
  EXPECT_TRUE(e.browser.retired_titles.empty());
}

}  // namespace
}  // namespace zinvo
