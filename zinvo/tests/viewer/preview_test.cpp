// The viewer's preview: the fit, the canvas upkeep under one UI image id and
// the render decision, with a recording compositor in place of the real one.
#include <gtest/gtest.h>

#include "gpu_context_fixture.hpp"
#include "zinvo/app/app.hpp"
#include "zinvo/app/main.hpp"

namespace zinvo {
namespace {

class Preview : public ::testing::Test {
 protected:
  void SetUp() override {
    renderer.emplace(std::move(*UiRenderer::create(
        test::shared_gpu().device, test::shared_gpu().queue, gpu::TextureFormat::Rgba8Unorm)));
    e.project = Project::new_project("P", Settings{1920, 1080, 30, 1});
    e.hooks.compose_preview = [this](Editor&, std::int64_t frame, const Canvas& canvas,
                                     gpu::CommandEncoder&) {
      renders.push_back({frame, canvas.width, canvas.height});
      RenderStats stats;
      stats.decoded = 2;
      stats.decode_ms = 9;
      stats.level = 1;
      return stats;
    };
  }
  std::optional<Rect> render(Rect box, float k) {
    auto encoder = test::shared_gpu().device.create_command_encoder();
    return e.render_preview(test::shared_gpu().device, *renderer, encoder, box, k);
  }

  struct Render {
    std::int64_t frame;
    std::uint32_t w, h;
    friend bool operator==(const Render&, const Render&) = default;
  };
  Editor e;
  std::optional<UiRenderer> renderer;
  std::vector<Render> renders;
};

TEST(PreviewFit, PictureAndCanvasSizes) {
  struct Case {
    Settings settings;
    Rect box;
    float k;
    Rect picture;
    std::uint32_t pixel_w, canvas_w, canvas_h;
  };
  const Case cases[] = {
      {{1920, 1080, 30, 1}, {10, 20, 960, 540}, 2, {10, 20, 960, 540}, 1920, 1920, 1080},
      {{1920, 1080, 30, 1}, {10, 20, 960, 540}, 3, {10, 20, 960, 540}, 2880, 1920, 1080},
      {{1920, 1080, 30, 1}, {0, 0, 960, 1000}, 1, {0, 230, 960, 540}, 960, 960, 540},  // letterbox
      {{1920, 1080, 30, 1}, {0, 0, 400, 100}, 1.5f, {111.333f, 0, 178, 100}, 267, 267, 150},
      {{0, 0, 30, 1}, {5, 5, 300, 200}, 1, {5, 5, 300, 200}, 300, 2, 2},  // no size: the box
  };
  for (const Case& c : cases) {
    const auto fit = viewer::fit_preview(c.settings, c.box, c.k);
    ASSERT_TRUE(fit) << c.box.w << " at " << c.k;
    EXPECT_NEAR(fit->picture.x, c.picture.x, 0.01) << c.box.w << " at " << c.k;
    EXPECT_NEAR(fit->picture.y, c.picture.y, 0.01) << c.box.w << " at " << c.k;
    EXPECT_NEAR(fit->picture.w, c.picture.w, 0.01) << c.box.w << " at " << c.k;
    EXPECT_NEAR(fit->picture.h, c.picture.h, 0.01) << c.box.w << " at " << c.k;
    EXPECT_EQ(fit->pixel_w, c.pixel_w);
    EXPECT_EQ(fit->canvas_w, c.canvas_w);
    EXPECT_EQ(fit->canvas_h, c.canvas_h);
  }
  // A box of 1.5 px either way, or NaN, gives no picture.
  EXPECT_FALSE(viewer::fit_preview({1920, 1080, 30, 1}, {0, 0, 1.5f, 500}, 1));
  EXPECT_FALSE(viewer::fit_preview({1920, 1080, 30, 1}, {0, 0, 500, 1.5f}, 1));
  EXPECT_FALSE(viewer::fit_preview({0, 0, 30, 1}, {0, 0, 1.5f, 500}, 1));
  EXPECT_FALSE(viewer::fit_preview({1920, 1080, 30, 1}, {0, 0, NAN, 500}, 1));
}

TEST_F(Preview, OneRenderPerKeyAndOneImageIdAcrossCanvases) {
  // A box too small touches nothing.
  EXPECT_FALSE(render({0, 0, 1.5f, 300}, 1));
  EXPECT_FALSE(e.viewer.canvas);
  EXPECT_FALSE(e.viewer.image);

  const auto pic = render({0, 0, 960, 540}, 2);
  ASSERT_TRUE(pic);
  EXPECT_EQ(*pic, (Rect{0, 0, 960, 540}));
  ASSERT_TRUE(e.viewer.canvas && e.viewer.image);
  const std::uint32_t id = *e.viewer.image;
  EXPECT_EQ(e.viewer.canvas->width, 1920u);
  EXPECT_EQ(e.decode_ms, 4.5);
  EXPECT_EQ(e.decode_level, 1u);
  // The same key renders nothing; an edit and a playhead move one each.
  render({0, 0, 960, 540}, 2);
  ++e.edit_counter;
  render({0, 0, 960, 540}, 2);
  render({0, 0, 960, 540}, 2);
  e.playhead = 7;
  render({0, 0, 960, 540}, 2);
  render({0, 0, 960, 540}, 2);
  EXPECT_EQ(renders, (std::vector<Render>{{0, 1920, 1080}, {0, 1920, 1080}, {7, 1920, 1080}}));

  // Two box sizes in turn: a new canvas and a render each time, one image id.
  renders.clear();
  render({0, 0, 480, 270}, 1);
  render({0, 0, 640, 360}, 1);
  render({0, 0, 480, 270}, 1);
  EXPECT_EQ(renders, (std::vector<Render>{{7, 480, 270}, {7, 640, 360}, {7, 480, 270}}));
  EXPECT_EQ(e.viewer.image, id);
  EXPECT_EQ(renderer->next_image_id, id + 1);

  // An empty project frame fills the box on a 2 × 2 canvas.
  e.project.settings.width = e.project.settings.height = 0;
  EXPECT_EQ(render({3, 4, 200, 100}, 1), (Rect{3, 4, 200, 100}));
  EXPECT_EQ(e.viewer.canvas->width, 2u);
  EXPECT_EQ(e.viewer.canvas->height, 2u);
}

TEST_F(Preview, ARefusedCanvasGivesNoPictureAndKeepsTheOld) {
  ASSERT_TRUE(render({0, 0, 480, 270}, 1));
  const std::optional<PreviewKey> key = e.viewer.key;
  // Larger than any device's texture limit.
  e.project.settings = {100000, 100000, 30, 1};
  EXPECT_FALSE(render({0, 0, 100000, 100000}, 1));
  ASSERT_TRUE(e.viewer.canvas);
  EXPECT_EQ(e.viewer.canvas->width, 480u);
  EXPECT_EQ(e.viewer.key, key);
  EXPECT_EQ(renders.size(), 1u);
}

}  // namespace
}  // namespace zinvo
