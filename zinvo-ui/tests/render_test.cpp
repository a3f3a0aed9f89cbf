// The UI renderer on the headless device: clearing, atlas uploads by row
// range, buffer growth, scissors, images and the dummy image, outline width
// at scale 2, dual-source text, and a widget gallery compared with its golden
// PNG.
#include "zinvo/ui/render.hpp"

#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "zinvo/testing/support.hpp"
#include "zinvo/ui/lib.hpp"

namespace zinvo {
namespace {

using Px = std::array<std::uint8_t, 4>;

const HeadlessGpu& plain_gpu() {
  static const HeadlessGpu g = [] {
    auto made = init_headless_gpu();
    if (!made) {
      ADD_FAILURE() << "no GPU: " << made.error();
      return HeadlessGpu{};
    }
    return std::move(*made);
  }();
  return g;
}

// A device of `adapter` with dual-source blending on or off.
gpu::Result<gpu::Device> device_with_dual_source(const gpu::Adapter& adapter, bool dual) {
  gpu::DeviceDescriptor desc;
  desc.required_features.dual_source_blending = dual;
  return adapter.request_device(desc);
}

gpu::Texture make_target(const gpu::Device& device, std::uint32_t w, std::uint32_t h) {
  auto t = device.create_texture({"target",
                                  {w, h, 1},
                                  1,
                                  1,
                                  gpu::TextureFormat::Rgba8Unorm,
                                  gpu::TextureUsage::CopySrc | gpu::TextureUsage::CopyDst |
                                      gpu::TextureUsage::TextureBinding |
                                      gpu::TextureUsage::RenderAttachment});
  EXPECT_TRUE(t) << t.error().message;
  return t ? *t : gpu::Texture{};
}

// The texture's texels with tightly packed rows.
std::vector<std::uint8_t> read_back(const gpu::Device& device, const gpu::Queue& queue,
                                    const gpu::Texture& texture) {
  const std::uint32_t row = texture.width() * 4, pitch = gpu::align_copy_pitch(row);
  auto buffer = device.create_buffer({"readback", std::uint64_t{pitch} * texture.height(),
                                      gpu::BufferUsage::MapRead | gpu::BufferUsage::CopyDst});
  EXPECT_TRUE(buffer);
  auto enc = device.create_command_encoder("readback");
  enc.copy_texture_to_buffer({texture, 0, {}}, {*buffer, {0, pitch, texture.height()}},
                             {texture.width(), texture.height(), 1});
  EXPECT_TRUE(queue.submit(enc.finish()));
  buffer->map_async(gpu::MapMode::Read, 0, 0, [](gpu::MapStatus) {});
  while (!device.poll(true)) {
  }
  std::vector<std::uint8_t> out(std::size_t{row} * texture.height());
  const auto bytes = buffer->get_mapped_range();
  for (std::uint32_t y = 0; y < texture.height() && !bytes.empty(); ++y) {
    std::memcpy(out.data() + std::size_t{row} * y, bytes.data() + std::size_t{pitch} * y, row);
  }
  buffer->unmap();
  return out;
}

Px pixel(const std::vector<std::uint8_t>& rgba, std::uint32_t w, std::uint32_t x, std::uint32_t y) {
  const std::size_t i = (std::size_t{y} * w + x) * 4;
  return {rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]};
}

// A renderer and a target on one device, and one frame of three lists.
struct Scene {
  const HeadlessGpu& g;
  UiRenderer renderer;
  gpu::Texture target;
  std::uint32_t w, h;

  static Scene make(const HeadlessGpu& g, std::uint32_t w, std::uint32_t h) {
    auto r = UiRenderer::create(g.device, g.queue, gpu::TextureFormat::Rgba8Unorm);
    EXPECT_TRUE(r) << r.error().message;
    return Scene{g, std::move(*r), make_target(g.device, w, h), w, h};
  }

  std::vector<std::uint8_t> render(TextSystem& ts, const std::array<DrawList, 3>& layers,
                                   gpu::Color clear = {0, 0, 0, 1}) {
    auto enc = g.device.create_command_encoder("ui");
    auto done = renderer.render(g.device, g.queue, enc, target.create_view(), w, h, ts, layers[0],
                                layers[1], layers[2], clear);
    EXPECT_TRUE(done) << done.error().message;
    auto sub = g.queue.submit(enc.finish());
    EXPECT_TRUE(sub) << sub.error().message;
    return read_back(g.device, g.queue, target);
  }
};

std::array<DrawList, 3> empty_layers(float w, float h, float scale = 1) {
  std::array<DrawList, 3> layers;
  for (DrawList& l : layers) l.reset(Rect{0, 0, w, h}, scale);
  return layers;
}

TEST(UiRenderer, ScissorRounding) {
  struct Case {
    Rect clip;
    float scale;
    std::optional<ScissorRect> want;
  };
  for (const Case& c :
       {Case{{10.2f, 0, 5, 5}, 1, ScissorRect{10, 0, 6, 5}},
        Case{{10.2f, 0.5f, 5, 5}, 2, ScissorRect{20, 1, 11, 10}},
        Case{{-20, -20, 30, 30}, 1, ScissorRect{0, 0, 10, 10}},
        Case{{90, 90, 50, 50}, 1, ScissorRect{90, 90, 10, 10}},
        Case{{120, 0, 10, 10}, 1, std::nullopt}, Case{{10, 10, 0, 10}, 1, std::nullopt},
        Case{{10, 10, 10, -1}, 1, std::nullopt}}) {
    EXPECT_EQ(UiRenderer::scissor(c.clip, c.scale, 100, 100), c.want)
        << c.clip.x << "," << c.clip.y << " " << c.clip.w << "x" << c.clip.h;
  }
}

TEST(UiRenderer, EmptyFrameClearsAndUploadsTheWholeAtlasOnce) {
  const auto& g = plain_gpu();
  ASSERT_TRUE(g.device);
  Scene s = Scene::make(g, 16, 16);
  EXPECT_FALSE(s.renderer.dual_source());
  EXPECT_EQ(s.renderer.vertex_buffer_size(), 0u);
  TextSystem ts;
  auto layers = empty_layers(16, 16);
  auto px = s.render(ts, layers, {0, 0, 1, 1});
  EXPECT_EQ(pixel(px, 16, 5, 5), (Px{0, 0, 255, 255}));
  EXPECT_EQ(s.renderer.last_frame().draw_calls, 0u);
  EXPECT_TRUE(s.renderer.last_frame().atlas_uploaded);
  EXPECT_EQ(s.renderer.last_frame().upload_y0, 0u);
  EXPECT_EQ(s.renderer.last_frame().upload_y1, 2048u);
  EXPECT_EQ(s.renderer.vertex_buffer_size(), 64u);  // one vertex's 48 bytes, rounded up
  EXPECT_EQ(s.renderer.index_buffer_size(), 4u);

  s.render(ts, layers);
  EXPECT_FALSE(s.renderer.last_frame().atlas_uploaded);
}

TEST(UiRenderer, OnlyTheRowsOfANewGlyphAreUploaded) {
  const auto& g = plain_gpu();
  Scene s = Scene::make(g, 16, 16);
  Ui ui;  // a text system with the UI faces installed
  auto layers = empty_layers(16, 16);
  s.render(ui.text_system, layers);
  const GlyphEntry e = ui.text_system.rasterize_glyph(
      face::regular, ui.text_system.glyph_index(face::regular, 'M'), 12);
  ASSERT_GT(e.height, 0);
  const DirtyRows dirty = ui.text_system.dirty_rows();
  ASSERT_TRUE(dirty.dirty);
  s.render(ui.text_system, layers);
  const UiRenderStats& st = s.renderer.last_frame();
  EXPECT_TRUE(st.atlas_uploaded);
  EXPECT_EQ(st.upload_y0, dirty.y0);
  EXPECT_EQ(st.upload_y1, dirty.y1);
  EXPECT_LT(st.upload_y1 - st.upload_y0, 2048u);
  EXPECT_FALSE(ui.text_system.dirty_rows().dirty);
  // A flush uploads everything again.
  ui.text_system.flush_atlas();
  s.render(ui.text_system, layers);
  EXPECT_EQ(s.renderer.last_frame().upload_y1 - s.renderer.last_frame().upload_y0, 2048u);
}

TEST(UiRenderer, BuffersGrowByPowersOfTwoAndNeverShrink) {
  EXPECT_EQ(UiRenderer::grown_size(48000), 65536u);
  EXPECT_EQ(UiRenderer::grown_size(0), 1u);
  const auto& g = plain_gpu();
  Scene s = Scene::make(g, 64, 64);
  TextSystem ts;
  const auto with_quads = [&](std::size_t quads) {
    auto layers = empty_layers(64, 64);
    for (std::size_t i = 0; i < quads; ++i) {
      layers[i % 3].fill_rect(Rect{float(i % 60), float(i / 60 % 60), 2, 2}, rgb(0x808080));
    }
    s.render(ts, layers);
  };
  struct Step {
    std::size_t vertices;
    std::uint64_t want;
  };
  for (const Step st :
       {Step{1000, 65536}, Step{1300, 65536}, Step{1400, 131072}, Step{100, 131072}}) {
    with_quads(st.vertices / 4);
    EXPECT_EQ(s.renderer.vertex_buffer_size(), st.want) << st.vertices;
  }
  EXPECT_EQ(s.renderer.index_buffer_size(), UiRenderer::grown_size(1400 / 4 * 6 * 4));
}

TEST(UiRenderer, ShapesClipsAndLayersInOrder) {
  const auto& g = plain_gpu();
  Scene s = Scene::make(g, 64, 64);
  TextSystem ts;
  auto layers = empty_layers(64, 64);
  layers[0].fill_rect(Rect{8, 8, 16, 16}, rgb(0xff0000));
  layers[2].fill_rect(Rect{16, 16, 16, 16}, rgb(0x00ff00));  // top covers base
  layers[1].fill_rect(Rect{40, 40, 8, 8}, with_alpha(rgb(0xffffff), 0.5f));
  layers[0].push_clip(Rect{0, 50, 64, 14});
  layers[0].fill_rect(Rect{0, 40, 10, 20}, rgb(0x0000ff));  // only its lower part shows
  layers[0].pop_clip();
  layers[0].push_clip(Rect{100, 100, 10, 10});
  layers[0].fill_convex(std::array<Vec2, 3>{Vec2{0, 0}, Vec2{60, 0}, Vec2{0, 60}},
                        rgb(0xffffff));  // clipped away: skipped
  layers[0].pop_clip();
  auto px = s.render(ts, layers);
  EXPECT_EQ(pixel(px, 64, 10, 10), (Px{255, 0, 0, 255}));
  EXPECT_EQ(pixel(px, 64, 20, 20), (Px{0, 255, 0, 255}));
  EXPECT_EQ(pixel(px, 64, 30, 30), (Px{0, 255, 0, 255}));
  EXPECT_EQ(pixel(px, 64, 2, 2), (Px{0, 0, 0, 255}));
  const Px half = pixel(px, 64, 44, 44);
  EXPECT_NEAR(half[0], 128, 1);
  EXPECT_EQ(pixel(px, 64, 5, 45), (Px{0, 0, 0, 255}));
  EXPECT_EQ(pixel(px, 64, 5, 55), (Px{0, 0, 255, 255}));
  // The polygon's clip (outside the target) leaves an empty scissor: skipped.
  EXPECT_EQ(s.renderer.last_frame().skipped_commands, 1u);
}

TEST(UiRenderer, StrokeOfOneIsTwoPhysicalPixelsAtScaleTwo) {
  const auto& g = plain_gpu();
  Scene s = Scene::make(g, 64, 64);
  TextSystem ts;
  ts.set_scale(2);
  auto layers = empty_layers(32, 32, 2);
  layers[0].stroke_rect(Rect{4, 4, 24, 24}, 4, 1, rgb(0xffffff));
  auto px = s.render(ts, layers);
  // Along the middle row: the left edge from physical x = 8, two pixels wide.
  std::vector<int> lit;
  for (std::uint32_t x = 0; x < 32; ++x) {
    const int v = pixel(px, 64, x, 32)[0];
    if (v > 127) lit.push_back(int(x));
  }
  EXPECT_EQ(lit, (std::vector<int>{8, 9}));
  EXPECT_EQ(pixel(px, 64, 32, 32)[0], 0);  // hollow
}

TEST(UiRenderer, ImagesDrawTheirTextureAndRemovedOnesTheTint) {
  const auto& g = plain_gpu();
  Scene s = Scene::make(g, 32, 32);
  TextSystem ts;
  auto tex = make_target(g.device, 2, 2);
  const std::vector<std::uint8_t> blue(16, 0);
  std::vector<std::uint8_t> texels = blue;
  for (int i = 0; i < 4; ++i) texels[i * 4 + 2] = texels[i * 4 + 3] = 255;
  ASSERT_TRUE(
      g.queue.write_texture({tex, 0, {}}, std::as_bytes(std::span(texels)), {0, 8, 2}, {2, 2, 1}));
  const std::uint32_t id = s.renderer.next_image_id++;
  ASSERT_TRUE(s.renderer.set_image(g.device, id, tex.create_view()));
  EXPECT_TRUE(s.renderer.has_image(id));
  const auto draw = [&] {
    auto layers = empty_layers(32, 32);
    const Color tint = rgb(0xffff00);
    layers[0].add_rect(Rect{0, 0, 16, 16}, Rect{0, 0, 1, 1}, {tint, tint, tint, tint}, 0, 0,
                       DrawMode::Image, id);
    return s.render(ts, layers);
  };
  EXPECT_EQ(pixel(draw(), 32, 8, 8), (Px{0, 0, 0, 255}));  // blue × yellow tint
  s.renderer.remove_image(id);
  s.renderer.remove_image(999);  // unknown: ignored
  EXPECT_EQ(pixel(draw(), 32, 8, 8), (Px{255, 255, 0, 255}));
}

// Every kind of quad (opaque and translucent flat fills, rounded fills and
// outlines, a polygon, text, an image) gives the same bytes whether its small
// neighbours share one draw (with the shader of every mode, of shapes and
// text, or of shapes and images) or each quad is its own command, drawn with
// its own kind's shader; on both devices.
TEST(UiRenderer, EveryKindOfQuadDrawsTheSameAloneAsTogether) {
  auto adapter = gpu::Instance::create().request_adapter();
  ASSERT_TRUE(adapter);
  for (const bool dual : {false, true}) {
    if (dual && !adapter->features().dual_source_blending) continue;
    auto device = device_with_dual_source(*adapter, dual);
    ASSERT_TRUE(device) << device.error().message;
    const HeadlessGpu g{*device, device->queue(), ""};
    Scene s = Scene::make(g, 64, 48);
    Ui ui;
    auto frame = [&](bool alone, bool text, bool image) {
      auto layers = empty_layers(64, 48);
      DrawList& l = layers[0];
      // Two clips that scissor the same pixels but end a command each.
      int turn = 0;
      auto next = [&] {
        if (!alone) return;
        l.pop_clip();
        l.push_clip(++turn % 2 ? Rect{0.25f, 0, 63.75f, 48} : Rect{0, 0, 64, 48});
      };
      l.push_clip(Rect{0, 0, 64, 48});
      l.fill_rect(Rect{2, 2, 20, 10}, rgb(0xc03020));
      next();
      l.fill_rect(Rect{10, 6, 20, 10}, 0x8040c060u);
      next();
      l.fill_rounded(Rect{30, 2, 20, 14}, 5, 0xc0e08030u);
      next();
      l.stroke_rect(Rect{4, 20, 24, 16}, 4, 1.5f, rgb(0xf0f0f0));
      next();
      const Vec2 tri[3] = {{34, 20}, {60, 24}, {40, 44}};
      l.fill_convex(tri, 0xa02080f0u);
      next();
      if (text) l.text(ui.text_system, Rect{30, 26, 34, 20}, 0, 14, rgb(0xffffff), "Ag", 0);
      next();
      if (image) {
        l.add_rect(Rect{6, 38, 12, 8}, Rect{0, 0, 1, 1},
                   {0xff00ffffu, 0xff00ffffu, 0x80ff0000u, 0x80ff0000u}, 0, 0, DrawMode::Image,
                   std::nullopt);
      }
      return s.render(ui.text_system, layers, {0.1, 0.2, 0.3, 1});
    };
    (void)frame(false, true, true);  // settles the text system on the device's kind of masks
    for (const auto& [text, image] : {std::pair{true, true}, {true, false}, {false, true}}) {
      const auto together = frame(false, text, image);
      EXPECT_EQ(s.renderer.last_frame().draw_calls, 1u);
      const auto alone = frame(true, text, image);
      EXPECT_GE(s.renderer.last_frame().draw_calls, text && image ? 7u : 5u);
      EXPECT_TRUE(together == alone) << (dual ? "dual source" : "single source") << ", text "
                                     << text << ", image " << image;
    }
  }
}

// Large rounded fills and outlines (opaque, translucent, a gradient card over
// its shadow, sharp-cornered outlines, at a whole and a fractional scale),
// shapes under later opaque quads, and quads with far-off or NaN corners
// give the same bytes drawn whole (the
// renderer draws large interiors flat, only the edges with the distance
// function, and leaves out what a later opaque quad covers) as drawn in small
// clipped tiles, which the renderer draws as they are: a scissor keeps the
// triangles, so each tile holds the bytes of the shapes drawn plainly.
TEST(UiRenderer, LargeShapesDrawTheSameAsInSmallTiles) {
  auto adapter = gpu::Instance::create().request_adapter();
  ASSERT_TRUE(adapter);
  constexpr std::uint32_t kW = 160, kH = 120, kTile = 32;
  for (const bool dual : {false, true}) {
    if (dual && !adapter->features().dual_source_blending) continue;
    auto device = device_with_dual_source(*adapter, dual);
    ASSERT_TRUE(device) << device.error().message;
    const HeadlessGpu g{*device, device->queue(), ""};
    for (const float scale : {1.0f, 1.5f}) {
      Scene s = Scene::make(g, kW, kH);
      TextSystem ts;
      ts.set_scale(scale);
      const float w = kW / scale, h = kH / scale;
      // `clip` limits every shape to one tile (none: the whole target).
      const auto frame = [&](std::optional<Rect> clip) {
        auto layers = empty_layers(w, h, scale);
        DrawList& l = layers[0];
        if (clip) l.push_clip(*clip);
        l.add_rect(Rect{0, 0, w, h}, Rect{}, {rgb(0x204060), rgb(0x602040), rgb(0x40a020),
                                              rgb(0x2020a0)},
                   0, 0, DrawMode::Shape, std::nullopt);  // a gradient under everything
        l.fill_rounded(Rect{4, 4, w * 0.6f, h * 0.7f}, 9, rgb(0xd0c0b0));
        l.fill_rounded(Rect{w * 0.3f, h * 0.2f, w * 0.65f, h * 0.75f}, 13.5f, 0x70f08040u);
        l.stroke_rect(Rect{8.5f, h * 0.35f, w * 0.8f, h * 0.55f}, 6, 1.5f, 0xe0ffffffu);
        l.stroke_rect(Rect{2, 2, w - 4, h - 4}, 0, 2, 0x90000000u);
        // A card over a shadow, partly over the shapes before it, a polygon
        // half under an opaque bar, and the bar.
        const Rect card{w * 0.45f, h * 0.1f, w * 0.5f, h * 0.6f};
        for (int e = 3; e >= 1; --e) {
          const float sp = 3.0f * float(e);
          l.fill_rounded({card.x - sp, card.y - 0.6f * sp, card.w + 2 * sp, card.h + 2 * sp},
                         sp + 8, Color(20 * e) << 24);
        }
        l.add_rect(card, Rect{}, {rgb(0x303840), rgb(0x303840), rgb(0x282c30), rgb(0x282c30)}, 8,
                   0, DrawMode::Shape, std::nullopt);
        const Vec2 tri[3] = {{10, h * 0.55f}, {w * 0.5f, h * 0.7f}, {20, h - 2}};
        l.fill_convex(tri, 0xa02080f0u);
        l.fill_rect(Rect{0, h * 0.62f, w * 0.9f, h * 0.33f}, rgb(0x806040));
        // Corners far off or NaN neither cover nor split anything.
        l.fill_rect(Rect{-3e7f, h * 0.4f, 6e7f, h * 0.1f}, rgb(0x4060ff));
        const Vec2 bad[3] = {{w * 0.5f, 2}, {NAN, 10}, {w * 0.6f, 30}};
        l.fill_convex(bad, rgb(0xffffff));
        l.fill_rounded(Rect{w * 0.2f, h * 0.3f, w * 0.3f, h * 0.2f}, 4, 0x80ffff00u);
        if (clip) l.pop_clip();
        return s.render(ts, layers, {0.1, 0.2, 0.3, 1});
      };
      const auto whole = frame(std::nullopt);
      const std::uint32_t whole_draws = s.renderer.last_frame().draw_calls;
      std::vector<std::uint8_t> tiled(whole.size());
      for (std::uint32_t ty = 0; ty < kH; ty += kTile) {
        for (std::uint32_t tx = 0; tx < kW; tx += kTile) {
          const auto px = frame(Rect{tx / scale, ty / scale, kTile / scale, kTile / scale});
          // The tile's whole pixels, inside the scissor of its clip.
          for (std::uint32_t y = ty; y < std::min(ty + kTile, kH); ++y) {
            const std::size_t at = (std::size_t{y} * kW + tx) * 4;
            std::copy_n(px.begin() + std::ptrdiff_t(at), std::min(kTile, kW - tx) * 4,
                        tiled.begin() + std::ptrdiff_t(at));
          }
        }
      }
      EXPECT_GT(whole_draws, 4u) << "the large shapes were drawn in parts";
      EXPECT_TRUE(whole == tiled) << (dual ? "dual source" : "single source") << ", scale "
                                  << scale;
    }
  }
}

TEST(UiRenderer, DualSourceDevicesDrawSubpixelText) {
  auto adapter = gpu::Instance::create().request_adapter();
  ASSERT_TRUE(adapter);
  if (!adapter->features().dual_source_blending) GTEST_SKIP() << "no dual-source blending";
  auto device = device_with_dual_source(*adapter, true);
  ASSERT_TRUE(device) << device.error().message;
  const HeadlessGpu g{*device, device->queue(), ""};
  Scene s = Scene::make(g, 96, 32);
  EXPECT_TRUE(s.renderer.dual_source());
  const auto& blend = s.renderer.pipeline().blend();
  ASSERT_TRUE(blend);
  EXPECT_EQ(blend->color.dst_factor, gpu::BlendFactor::OneMinusSrc1);

  Ui ui;
  ui.begin_frame(96, 32, 1);
  const std::uint64_t before = ui.text_system.generation();
  ui.label(Rect{4, 4, 90, 24}, "Wave", rgb(0xffffff));
  // The first render switches the text system to subpixel masks (a flush),
  // so the lists are recorded again with the new atlas.
  auto px = s.render(ui.text_system, ui.layers);
  EXPECT_TRUE(ui.text_system.subpixel());
  EXPECT_GT(ui.text_system.generation(), before);
  ui.begin_frame(96, 32, 1);
  ui.label(Rect{4, 4, 90, 24}, "Wave", rgb(0xffffff));
  px = s.render(ui.text_system, ui.layers);
  int lit = 0, fringed = 0;
  for (std::uint32_t y = 0; y < 32; ++y) {
    for (std::uint32_t x = 0; x < 96; ++x) {
      const Px p = pixel(px, 96, x, y);
      lit += p[1] > 200;
      fringed += std::abs(int(p[0]) - int(p[2])) > 16;  // channels covered on their own
    }
  }
  EXPECT_GT(lit, 20);
  EXPECT_GT(fringed, 0);
}

// ---------------------------------------------------------------------------
// The widget gallery
// ---------------------------------------------------------------------------

constexpr std::uint32_t kGalleryW = 480, kGalleryH = 320;

void gallery(Ui& ui) {
  static const std::vector<std::string> segments = {"Edit", "Color", "Audio"};
  static const std::vector<std::string> choices = {"1920 × 1080", "1280 × 720", "3840 × 2160"};
  static std::vector<MenuItem> menu = [] {
    std::vector<MenuItem> m(5);
    m[0] = {"Cut", "Ctrl+X", {}, 0, false, true};
    m[1] = {"Copy", "Ctrl+C", {}, 0, true, true};
    m[2] = {"-", "", {}, 0, false, true};
    m[3] = {"Paste", "Ctrl+V", {}, 0, false, false};
    m[4] = {"Label", "",    std::vector<Color>{0, rgb(0xff5046), rgb(0x5bbf7a), rgb(0x3d5f8c)},
            1,       false, true};
    return m;
  }();
  ui.draw().fill_rounded(Rect{8, 8, 464, 304}, 8, ui.theme.color(1));
  ui.label(Rect{20, 14, 200, 20}, "Widgets", ui.theme.color(Theme::text_dim));
  ui.button(1, Rect{20, 40, 90, 26}, "Cancel");
  ui.primary_button(2, Rect{118, 40, 90, 26}, "Export");
  ui.button_disabled(Rect{216, 40, 90, 26}, "Disabled");
  ui.icon_button(3, Rect{20, 76, 28, 28}, icon::check, true, "");
  ui.icon_button(4, Rect{52, 76, 28, 28}, icon::chevron_down, false, "");
  bool on = true, off = false;
  ui.checkbox(5, Rect{92, 80, 100, 20}, on, "Snapping");
  ui.checkbox(6, Rect{196, 80, 100, 20}, off, "Ripple");
  std::size_t seg = 1;
  ui.segmented(7, Rect{20, 114, 240, 28}, seg, segments);
  float value = 42.5f;
  ui.slider(8, Rect{20, 152, 110, 24}, value, 1, 0, 100, 1, " %");
  std::string name = "Untitled project";
  ui.text_field(9, Rect{140, 152, 150, 26}, name);
  std::string notes = "First line\nSecond line";
  ui.text_area(10, Rect{20, 188, 170, 60}, notes);
  std::size_t choice = 0;
  ui.dropdown(11, Rect{200, 188, 120, 26}, choice, choices);
  Rgb color{0.91f, 0.64f, 0.24f};
  ui.color_picker(12, Rect{200, 222, 40, 26}, color);
  ui.draw().fill_rounded(Rect{440, 40, 10, 200}, 5, ui.theme.color(Theme::border));
  float scroll = 120;
  ui.scrollbar(13, Rect{440, 40, 10, 200}, scroll, 600);
  ui.popup_open = true;
  ui.popup_id = 14;
  ui.popup_menu(14, 300, 60, menu);
}

TEST(UiRenderer, WidgetGalleryMatchesItsGolden) {
  const auto& g = plain_gpu();
  ASSERT_TRUE(g.device);
  Scene s = Scene::make(g, kGalleryW, kGalleryH);
  Ui ui;
  input::pointer_moved(ui, 310, 80);          // hovers the menu's first row
  for (int frame = 0; frame < 30; ++frame) {  // let the hover fades settle
    ui.time += 0.05;
    ui.begin_frame(float(kGalleryW), float(kGalleryH), 1);
    gallery(ui);
    ui.end_frame();
    input::end_of_frame(ui);
  }
  // The first render may flush the atlas (subpixel agreement): draw once
  // more so the lists name the atlas that is uploaded.
  const Color bg = ui.theme.color(Theme::background);
  const gpu::Color clear{(bg & 0xff) / 255.0, (bg >> 8 & 0xff) / 255.0, (bg >> 16 & 0xff) / 255.0,
                         1};
  s.render(ui.text_system, ui.layers, clear);
  ui.time += 0.05;
  ui.begin_frame(float(kGalleryW), float(kGalleryH), 1);
  gallery(ui);
  ui.end_frame();
  const auto px = s.render(ui.text_system, ui.layers, clear);

  const std::filesystem::path out = testing::make_temp_dir("gallery") / "widget_gallery.png";
  const OIIO::ImageSpec spec(int(kGalleryW), int(kGalleryH), 4, OIIO::TypeDesc::UINT8);
  const auto write = [&](const std::filesystem::path& path) {
    auto file = OIIO::ImageOutput::create(path.string());
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->open(path.string(), spec));
    ASSERT_TRUE(file->write_image(OIIO::TypeDesc::UINT8, px.data()));
    file->close();
  };
  write(out);
  if (const char* to = std::getenv("ZINVO_UI_GALLERY_OUT")) write(to);

  const std::filesystem::path golden =
      std::filesystem::path(ZINVO_TEST_DATA_DIR) / "widget_gallery.png";
  auto in = OIIO::ImageInput::open(golden.string());
  ASSERT_TRUE(in) << "no golden image " << golden
                  << " (render one with ZINVO_UI_GALLERY_OUT=<path>)";
  ASSERT_EQ(in->spec().width, int(kGalleryW));
  ASSERT_EQ(in->spec().height, int(kGalleryH));
  std::vector<std::uint8_t> want(px.size());
  ASSERT_TRUE(in->read_image(0, 0, 0, 4, OIIO::TypeDesc::UINT8, want.data()));
  in->close();
  // Rasterisers may differ in the last bit of an edge; a real fault moves
  // whole shapes or glyphs.
  std::size_t off = 0;
  for (std::size_t i = 0; i < px.size(); ++i) off += std::abs(int(px[i]) - int(want[i])) > 24;
  EXPECT_LT(off, px.size() / 500) << "gallery differs; see " << out;
}

}  // namespace
}  // namespace zinvo
