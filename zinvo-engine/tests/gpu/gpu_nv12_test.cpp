// NV12 conversion on the software renderer: the target's pitches and buffer
// layout, BT.709 limited-range values of pure colours, 2x2 box-averaged
// chroma, padded rows at width 1920 read back and unpadded, odd sizes with
// clamped edge samples, and a Y'CbCr layer converted back to NV12.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "gpu_fixture.hpp"
#include "gpu_layer_reference.hpp"
#include "zinvo/engine/gpu_compositor.hpp"

namespace zinvo {
namespace {

using testing::RefTexture;
using testing::test_gpu;

const Compositor& compositor() { return testing::test_compositor(); }

// The planes of one converted frame with the padding removed.
struct Nv12Frame {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> y;   // width x height
  std::vector<std::uint8_t> uv;  // ceil(width/2) pairs x ceil(height/2) rows
  std::uint8_t Y(std::uint32_t x, std::uint32_t row) const { return y[row * width + x]; }
  std::uint8_t Cb(std::uint32_t x, std::uint32_t row) const {
    return uv[(row * ((width + 1) / 2) + x) * 2];
  }
  std::uint8_t Cr(std::uint32_t x, std::uint32_t row) const {
    return uv[(row * ((width + 1) / 2) + x) * 2 + 1];
  }
};

// Fills the canvas with one layer, converts it and reads the slot back,
// taking the first `width` bytes of every row at its pitch.
Nv12Frame convert(const Canvas& canvas, const Layer& layer, const gpu::BindGroup& source) {
  const auto& g = test_gpu();
  auto target = Nv12Target::create(compositor(), canvas);
  EXPECT_TRUE(target) << target.error().message;
  EXPECT_TRUE(compositor().write_layer(0, layer));
  auto enc = g.device.create_command_encoder("export");
  auto pass = enc.begin_render_pass({"composite", {testing::attach(canvas.texture)}});
  compositor().draw_layer(pass, 0, source, BlendMode::Normal);
  pass.end();
  target->record(enc, compositor());
  auto submitted = g.queue.submit(enc.finish());
  EXPECT_TRUE(submitted) << submitted.error().message;
  std::uint8_t state = 0;  // 0 pending, 1 mapped, 2 failed
  target->readback.map_async(gpu::MapMode::Read, 0, 0, [&](gpu::MapStatus s) {
    state = s == gpu::MapStatus::Success ? 1 : 2;
  });
  while (state == 0) g.device.poll(true);
  EXPECT_EQ(state, 1);
  auto bytes = target->readback.get_mapped_range();
  EXPECT_EQ(bytes.size(), target->buffer_size());
  Nv12Frame f{target->width, target->height, {}, {}};
  for (std::uint32_t r = 0; r < target->height; ++r) {
    auto row = bytes.subspan(std::size_t{r} * target->y_pitch, target->width);
    for (std::byte b : row) f.y.push_back(std::to_integer<std::uint8_t>(b));
  }
  for (std::uint32_t r = 0; r < target->chroma_height(); ++r) {
    auto row = bytes.subspan(target->uv_offset() + std::size_t{r} * target->uv_pitch,
                             2 * target->chroma_width());
    for (std::byte b : row) f.uv.push_back(std::to_integer<std::uint8_t>(b));
  }
  target->readback.unmap();
  return f;
}

Nv12Frame convert_solid(std::uint32_t w, std::uint32_t h, float r, float g, float b) {
  auto canvas = *Canvas::create(test_gpu().device, w, h);
  Layer l = Layer::neutral(w, h);
  l.t[3] = static_cast<float>(SourceKind::Solid);
  l.col0 = {r, g, b, 0.0f};
  return convert(canvas, l, compositor().rgba_group());
}

// An RGBA texture drawn 1:1 into the canvas (the neutral block copies it).
Nv12Frame convert_texels(const RefTexture& texels) {
  const auto& g = test_gpu();
  auto canvas = *Canvas::create(g.device, texels.width, texels.height);
  auto texture = testing::make_texture(g.device, texels.width, texels.height);
  testing::upload(g.queue, texture, texels.texels);
  auto view = texture.create_view();
  auto group = *compositor().make_planes_group(view, view, view, "rgba");
  Layer l = Layer::neutral(texels.width, texels.height);
  l.t[3] = static_cast<float>(SourceKind::Rgba);
  return convert(canvas, l, group);
}

// BT.709 limited range of a stored colour.
std::array<double, 3> ycbcr709(double r, double g, double b) {
  const double kr = 0.2126, kb = 0.0722;
  const double l = kr * r + (1 - kr - kb) * g + kb * b;
  return {255 * (16.0 / 255 + 219.0 / 255 * l),
          255 * (128.0 / 255 + 224.0 / 255 * (b - l) / (2 * (1 - kb))),
          255 * (128.0 / 255 + 224.0 / 255 * (r - l) / (2 * (1 - kr)))};
}

TEST(Nv12Target, PitchesAndBufferLayout) {
  struct Case {
    std::uint32_t w, h, y_pitch, uv_pitch;
    std::uint64_t size;
  };
  for (const Case& c :
       {Case{1920, 1080, 2048, 2048, 3'317'760}, Case{1280, 720, 1280, 1280, 1'382'400},
        Case{33, 17, 256, 256, 256 * 17 + 256 * 9}, Case{512, 2, 512, 512, 512 * 2 + 512},
        Case{1, 1, 256, 256, 512}}) {
    EXPECT_EQ(nv12_y_pitch(c.w), c.y_pitch) << c.w;
    EXPECT_EQ(nv12_uv_pitch(c.w), c.uv_pitch) << c.w;
    auto canvas = *Canvas::create(test_gpu().device, c.w, c.h);
    auto t = Nv12Target::create(compositor(), canvas);
    ASSERT_TRUE(t) << t.error().message;
    EXPECT_EQ(t->buffer_size(), c.size) << c.w << "x" << c.h;
    EXPECT_EQ(t->readback.size(), c.size);
    EXPECT_EQ(t->readback.label(), "nv12-read");
    EXPECT_EQ(t->y_texture.label(), "nv12-y");
    EXPECT_EQ(t->uv_texture.label(), "nv12-uv");
    EXPECT_EQ(t->uv_texture.width(), (c.w + 1) / 2);
    EXPECT_EQ(t->uv_texture.height(), (c.h + 1) / 2);
    EXPECT_EQ(t->uv_offset(), std::uint64_t{c.y_pitch} * c.h);
  }
}

TEST(Nv12Conversion, PureColoursGiveLimitedRangeValues) {
  struct Case {
    const char* what;
    float r, g, b;
    std::uint8_t y, cb, cr;
  };
  for (const Case& c : {Case{"white", 1, 1, 1, 235, 128, 128}, Case{"black", 0, 0, 0, 16, 128, 128},
                        Case{"red", 1, 0, 0, 63, 102, 240}, Case{"green", 0, 1, 0, 173, 42, 26},
                        Case{"blue", 0, 0, 1, 32, 240, 118}}) {
    auto f = convert_solid(64, 32, c.r, c.g, c.b);
    for (std::uint8_t v : f.y) ASSERT_EQ(v, c.y) << c.what;
    for (std::size_t i = 0; i < f.uv.size(); i += 2) {
      ASSERT_EQ(f.uv[i], c.cb) << c.what;
      ASSERT_EQ(f.uv[i + 1], c.cr) << c.what;
    }
  }
}

// Each chroma sample is the colour of its 2x2 block averaged.
TEST(Nv12Conversion, ChromaIsTheBoxAverageOfEachBlock) {
  RefTexture t{8, 4, 4, {}};
  // Block (0, 0): two white, two black. Block (1, 0): red and blue columns.
  // Others: a colour per pixel.
  auto px = [&](std::uint32_t x, std::uint32_t y) -> std::array<std::uint8_t, 4> {
    if (x < 2 && y < 2)
      return (x + y) % 2 ? std::array<std::uint8_t, 4>{255, 255, 255, 255}
                         : std::array<std::uint8_t, 4>{0, 0, 0, 255};
    if (x < 4 && y < 2)
      return x == 2 ? std::array<std::uint8_t, 4>{255, 0, 0, 255}
                    : std::array<std::uint8_t, 4>{0, 0, 255, 255};
    return {std::uint8_t(x * 30), std::uint8_t(y * 60), std::uint8_t(200 - x * 20), 255};
  };
  for (std::uint32_t y = 0; y < t.height; ++y) {
    for (std::uint32_t x = 0; x < t.width; ++x) {
      auto p = px(x, y);
      t.texels.insert(t.texels.end(), p.begin(), p.end());
    }
  }
  auto f = convert_texels(t);
  for (std::uint32_t cy = 0; cy < 2; ++cy) {
    for (std::uint32_t cx = 0; cx < 4; ++cx) {
      double avg[3] = {0, 0, 0};
      for (std::uint32_t dy = 0; dy < 2; ++dy) {
        for (std::uint32_t dx = 0; dx < 2; ++dx) {
          auto p = px(cx * 2 + dx, cy * 2 + dy);
          for (int c = 0; c < 3; ++c) avg[c] += p[c] / 255.0 / 4;
        }
      }
      auto want = ycbcr709(avg[0], avg[1], avg[2]);
      EXPECT_NEAR(f.Cb(cx, cy), want[1], 1.0) << cx << "," << cy;
      EXPECT_NEAR(f.Cr(cx, cy), want[2], 1.0) << cx << "," << cy;
    }
  }
  EXPECT_EQ(f.Cb(0, 0), 128);  // grey average of white and black
  EXPECT_EQ(f.Y(0, 0), 16);
  EXPECT_EQ(f.Y(1, 0), 235);
}

// Width 1920 pads every row by 128 bytes; 1280 needs none. Every luma value
// matches the formula on the canvas colour and every chroma value the formula
// on its block's average, so a wrong pitch anywhere shows.
TEST(Nv12Conversion, PaddedRowsReadBackAtTheirPitch) {
  for (std::uint32_t w : {1920u, 1280u}) {
    const std::uint32_t h = 6;
    RefTexture t{w, h, 4, {}};
    for (std::uint32_t y = 0; y < h; ++y) {
      for (std::uint32_t x = 0; x < w; ++x) {
        t.texels.insert(t.texels.end(),
                        {std::uint8_t(x % 251), std::uint8_t((x / 7 + y * 40) % 256),
                         std::uint8_t((x * 3 + y) % 253), 255});
      }
    }
    auto f = convert_texels(t);
    ASSERT_EQ(f.y.size(), std::size_t{w} * h);
    for (std::uint32_t y = 0; y < h; ++y) {
      for (std::uint32_t x = 0; x < w; ++x) {
        const std::uint8_t* p = &t.texels[(std::size_t{y} * w + x) * 4];
        ASSERT_NEAR(f.Y(x, y), ycbcr709(p[0] / 255.0, p[1] / 255.0, p[2] / 255.0)[0], 1.0)
            << w << ": " << x << "," << y;
      }
    }
    for (std::uint32_t cy = 0; cy < h / 2; ++cy) {
      for (std::uint32_t cx = 0; cx < w / 2; ++cx) {
        double avg[3] = {0, 0, 0};
        for (std::uint32_t d = 0; d < 4; ++d) {
          const std::uint8_t* p = &t.texels[(std::size_t{cy * 2 + d / 2} * w + cx * 2 + d % 2) * 4];
          for (int c = 0; c < 3; ++c) avg[c] += p[c] / 255.0 / 4;
        }
        auto want = ycbcr709(avg[0], avg[1], avg[2]);
        ASSERT_NEAR(f.Cb(cx, cy), want[1], 1.5) << w << ": " << cx << "," << cy;
        ASSERT_NEAR(f.Cr(cx, cy), want[2], 1.5) << w << ": " << cx << "," << cy;
      }
    }
  }
}

// An odd size: the last chroma column and row sample past the edge, which the
// sampler clamps to the last canvas column and row.
TEST(Nv12Conversion, OddSizesClampAtTheEdges) {
  RefTexture t{5, 3, 4, {}};
  for (std::uint32_t y = 0; y < 3; ++y) {
    for (std::uint32_t x = 0; x < 5; ++x) {
      t.texels.insert(t.texels.end(), {std::uint8_t(x * 60), std::uint8_t(y * 120), 90, 255});
    }
  }
  auto f = convert_texels(t);
  ASSERT_EQ(f.uv.size(), 3u * 2u * 2u);
  for (std::uint32_t cy = 0; cy < 2; ++cy) {
    for (std::uint32_t cx = 0; cx < 3; ++cx) {
      auto c = t.sample({(cx + 0.5f) / 3, (cy + 0.5f) / 2});
      auto want = ycbcr709(c.r, c.g, c.b);
      EXPECT_NEAR(f.Cb(cx, cy), want[1], 1.5) << cx << "," << cy;
      EXPECT_NEAR(f.Cr(cx, cy), want[2], 1.5) << cx << "," << cy;
    }
  }
}

// BT.709 limited-range planes drawn as a layer and converted back give the
// planes again, within rounding.
TEST(Nv12Conversion, YCbCrLayerRoundTrips) {
  const auto& g = test_gpu();
  const std::uint32_t w = 32, h = 16;
  RefTexture ty{w, h, 1, {}}, tu{w / 2, h / 2, 1, {}}, tv{w / 2, h / 2, 1, {}};
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) ty.texels.push_back(std::uint8_t(60 + x * 3 + y * 2));
  }
  for (std::uint32_t i = 0; i < w * h / 4; ++i) {
    tu.texels.push_back(128);
    tv.texels.push_back(128);
  }
  auto upload = [&](const RefTexture& t) {
    auto tex = testing::make_texture(g.device, t.width, t.height, gpu::TextureFormat::R8Unorm);
    testing::upload(g.queue, tex, t.texels);
    return tex;
  };
  auto y = upload(ty), u = upload(tu), v = upload(tv);
  auto group = *compositor().make_planes_group(y.create_view(), u.create_view(), v.create_view());
  auto canvas = *Canvas::create(g.device, w, h);
  auto f = convert(canvas, Layer::neutral(w, h), group);
  for (std::size_t i = 0; i < f.y.size(); ++i) ASSERT_NEAR(f.y[i], ty.texels[i], 1) << i;
  for (std::size_t i = 0; i < f.uv.size(); ++i) ASSERT_NEAR(f.uv[i], 128, 1) << i;
}

// The export job's pattern: a thread of its own with the shared device builds
// its own compositor, canvas and slot, and converts a frame; the device stays
// usable on the main thread while and after that thread ends.
TEST(Nv12Conversion, ExportThreadUsesItsOwnCompositor) {
  const auto& g = test_gpu();
  std::vector<std::uint8_t> y_values;
  std::string failure;
  std::thread job([&] {
    if (auto attached = g.device.attach_thread(); !attached) {
      failure = attached.error().message;
      return;
    }
    auto own = Compositor::create(g.device, g.queue);
    if (!own) {
      failure = own.error().message;
      return;
    }
    own->frame_budget = kExportFrameBudget;
    auto canvas = *Canvas::create(g.device, 64, 8);
    auto target = *Nv12Target::create(*own, canvas);
    Layer l = Layer::neutral(64, 8);
    l.t[3] = static_cast<float>(SourceKind::Solid);
    l.col0 = {1.0f, 0.0f, 0.0f, 0.0f};
    (void)own->write_layer(3, l);
    auto enc = g.device.create_command_encoder("export");
    auto pass = enc.begin_render_pass({"composite", {testing::attach(canvas.texture)}});
    own->draw_layer(pass, 3, own->rgba_group(), BlendMode::Normal);
    pass.end();
    target.record(enc, *own);
    if (auto submitted = g.queue.submit(enc.finish()); !submitted) {
      failure = submitted.error().message;
      return;
    }
    bool mapped = false;
    target.readback.map_async(gpu::MapMode::Read, 0, 0,
                              [&](gpu::MapStatus s) { mapped = s == gpu::MapStatus::Success; });
    while (!g.device.poll(true)) {
    }
    auto bytes = target.readback.get_mapped_range();
    for (std::uint32_t x = 0; x < 64 && mapped; ++x) {
      y_values.push_back(std::to_integer<std::uint8_t>(bytes[x]));
    }
    target.readback.unmap();
  });
  job.join();
  ASSERT_TRUE(failure.empty()) << failure;
  ASSERT_EQ(y_values.size(), 64u);
  for (std::uint8_t v : y_values) EXPECT_EQ(v, 63);
  // The main thread's compositor still works after the job's context is gone.
  auto f = convert_solid(16, 4, 1, 1, 1);
  EXPECT_EQ(f.Y(3, 2), 235);
}

}  // namespace
}  // namespace zinvo
