// Layer shader variants: the key a block gets, and a table of layers drawn
// through their variant and through the general shader that must read back
// byte for byte the same (every step alone and several together, every source
// kind, every blend mode, transition masks, minified and transformed quads).
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "gpu_fixture.hpp"
#include "zinvo/engine/fx.hpp"
#include "zinvo/engine/gpu_compositor.hpp"

namespace zinvo {
namespace {

using testing::test_gpu;
namespace V = layer_variant;

// The canvas is deliberately not square, so mixing up width and height shows. A row is 48 * 4 =
// 192 bytes, which read_texture copies at a wider pitch and packs tight again.
constexpr std::uint32_t kW = 48, kH = 40;

// Hands out a mutable compositor, because draw writes layers into it, whereas the fixture's
// test_compositor is const. The device static finishes construction inside this initialiser, so it
// is destroyed after the compositor that uses it.
Compositor& compositor() {
  static Compositor c = [] {
    auto made = Compositor::create(test_gpu().device, test_gpu().queue);
    if (!made) {
      ADD_FAILURE() << made.error().message;
      // There is no empty compositor to return, so a failed creation ends the whole process rather
      // than one test.
      std::abort();
    }
    return std::move(*made);
  }();
  return c;
}

// Calls f row by row with the channel innermost, which is the tightly packed order that upload
// expects.
gpu::Texture texture(std::uint32_t w, std::uint32_t h, gpu::TextureFormat format,
                     const std::function<std::uint8_t(std::uint32_t, std::uint32_t, int)>& f) {
  // Anything but R8Unorm counts as four one-byte channels; a format with another texel size would
  // give upload the wrong number of bytes.
  const int channels = format == gpu::TextureFormat::R8Unorm ? 1 : 4;
  std::vector<std::uint8_t> texels;
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      for (int c = 0; c < channels; ++c) texels.push_back(f(x, y, c));
    }
  }
  auto t = testing::make_texture(test_gpu().device, w, h, format);
  testing::upload(test_gpu().queue, t, texels);
  return t;
}

// Premultiplied RGBA with detail at every scale, a green block for the key and
// a half-transparent band.
gpu::BindGroup rgba_group(std::uint32_t size) {
  // For size 32 the green block is the 8 by 8 corner. The alpha of 128 falls on diagonals where (x
  // + y) % 7 is 3, so it crosses the green block too. The size must be above 1, since the ramps
  // divide by size - 1.
  auto t = texture(size, size, gpu::TextureFormat::Rgba8Unorm, [size](auto x, auto y, int c) {
    const bool green = x < size / 4 && y < size / 4;
    const std::uint8_t a = (x + y) % 7 == 3 ? 128 : 255;
    std::uint32_t v = c == 0 ? x * 255 / (size - 1) : c == 1 ? y * 255 / (size - 1) : (x * y) % 251;
    if (green) v = c == 1 ? 255 : 0;
    if (c == 3) return a;
    // Multiplies before dividing to keep the integer precision: 200 at alpha 128 gives 25600 / 255
    // = 100.
    return static_cast<std::uint8_t>(v * a / 255);
  });
  const auto view = t.create_view();
  // The group takes three plane views, so the one RGBA view fills all of them.
  return *compositor().make_planes_group(view, view, view);
}

// Builds a 4:2:0 picture, with chroma at half the luma size. The luma stays within 16 to 235 and
// wraps at 220, which adds hard edges; Cb spans 60 to 210 and Cr 80 to 200, so no cast overflows.
gpu::BindGroup planes_group() {
  auto y = texture(32, 32, gpu::TextureFormat::R8Unorm, [](auto x, auto r, int) {
    return static_cast<std::uint8_t>(16 + (x * 7 + r * 3) % 220);
  });
  auto cb = texture(16, 16, gpu::TextureFormat::R8Unorm,
                    [](auto x, auto r, int) { return static_cast<std::uint8_t>(60 + x * 9 + r); });
  auto cr = texture(16, 16, gpu::TextureFormat::R8Unorm, [](auto x, auto r, int) {
    return static_cast<std::uint8_t>(200 - x * 5 - r * 3);
  });
  return *compositor().make_planes_group(y.create_view(), cb.create_view(), cr.create_view());
}

// A layer drawn over a non-black background, so blend modes and masks show.
std::vector<std::uint8_t> draw(const Layer& layer, const gpu::BindGroup& group,
                               const gpu::RenderPipeline& pipeline) {
  const auto& g = test_gpu();
  auto canvas = Canvas::create(g.device, kW, kH);
  EXPECT_TRUE(canvas);
  // Every draw reuses slot 0. That works because read_texture waits for its copy to be mapped
  // before it returns, so a draw is finished before the next one writes the slot.
  EXPECT_TRUE(compositor().write_layer(0, layer));
  auto enc = g.device.create_command_encoder("variant");
  auto pass = enc.begin_render_pass(
      {"composite",
       {{canvas->view, gpu::LoadOp::Clear, gpu::StoreOp::Store, {0.25, 0.5, 0.75, 1.0}}}});
  const std::uint32_t offset = 0;
  pass.set_pipeline(pipeline);
  // The dynamic offset of 0 selects the slot written above.
  pass.set_bind_group(0, compositor().layers_group(), std::span(&offset, 1));
  pass.set_bind_group(1, group);
  // No vertex buffer is bound, so the vertex shader has to derive the quad from the six vertex
  // indices.
  pass.draw(6);
  pass.end();
  auto submitted = g.queue.submit(enc.finish());
  EXPECT_TRUE(submitted) << submitted.error().message;
  return testing::read_texture(g.device, g.queue, canvas->texture);
}

TEST(LayerVariant, KeyHoldsTheStepsWhoseTestsMayPass) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* what;
    std::function<void(Layer&)> edit;
    std::uint32_t steps;
  };
  // The key must err towards keeping a step: a spare step only costs time, while a missing one
  // changes the picture. So values at a threshold, subnormal ones and NaN keep theirs. Gamma
  // 1.0005 lies inside the dead band around 1 and is dropped, while 1.001 at its edge is kept.
  const Case cases[] = {
      {"neutral", [](Layer&) {}, 0},
      {"blur", [](Layer& l) { l.f0[0] = 0.01f; }, V::kDiscBlur},
      {"negative blur", [](Layer& l) { l.f0[0] = -1.0f; }, 0},
      {"blur not a number", [nan](Layer& l) { l.f0[0] = nan; }, V::kDiscBlur},
      {"tiny blur", [](Layer& l) { l.f0[0] = 1e-40f; }, V::kDiscBlur},
      {"pixelate", [](Layer& l) { l.f0[2] = 0.1f; }, V::kPixelate},
      {"zoom blur", [](Layer& l) { l.f2[2] = 0.3f; }, V::kZoomBlur},
      {"split y only", [](Layer& l) { l.f2[1] = -0.01f; }, V::kRgbSplit},
      {"sharpen", [](Layer& l) { l.c3[3] = 0.5f; }, V::kSharpen},
      {"glow", [](Layer& l) { l.f1[0] = 0.2f; }, V::kGlow},
      {"key", [](Layer& l) { l.k1[2] = 1.0f; }, V::kKey},
      {"key at its threshold", [](Layer& l) { l.k1[2] = 0.5f; }, V::kKey},
      {"gamma", [](Layer& l) { l.c0[3] = 1.2f; }, V::kGamma},
      {"gamma inside the dead band", [](Layer& l) { l.c0[3] = 1.0005f; }, 0},
      {"gamma at the band's edge", [](Layer& l) { l.c0[3] = 1.001f; }, V::kGamma},
      {"hue", [](Layer& l) { l.c1[2] = -0.5f; }, V::kHue},
      {"vibrance", [](Layer& l) { l.c2[0] = 0.3f; }, V::kVibrance},
      {"look", [](Layer& l) { set_look(l, 2, 0.5f); }, V::kLook},
      {"posterize", [](Layer& l) { l.c4[3] = 2.0f; }, V::kPosterize},
      {"posterize one level", [](Layer& l) { l.c4[3] = 1.0f; }, 0},
      {"vignette lightening", [](Layer& l) { l.c3[0] = -0.4f; }, V::kVignette},
      {"vhs", [](Layer& l) { l.f2[3] = 0.5f; }, V::kVhs},
      {"grain", [](Layer& l) { l.c4[0] = 0.2f; }, V::kGrain},
      {"mask", [](Layer& l) { l.mask[0] = 1.0f; }, V::kMask},
      {"mask kind not a number", [nan](Layer& l) { l.mask[0] = nan; }, V::kMask},
      {"blur and glow", [](Layer& l) { l.f0[0] = 0.01f, l.f1[0] = 1.0f; }, V::kDiscBlur | V::kGlow},
  };
  for (const Case& c : cases) {
    Layer l = Layer::neutral(kW, kH);
    c.edit(l);
    // Without a second argument the key assumes that the texture may be minified and includes
    // kSmooth; passing false removes that bit and must leave the steps alone.
    EXPECT_EQ(layer_variant_key(l), c.steps | V::kSmooth) << c.what;
    EXPECT_EQ(layer_variant_key(l, false), c.steps) << c.what;
  }
  for (std::uint32_t kind = 0; kind < 4; ++kind) {
    Layer l = Layer::neutral(kW, kH);
    l.t[3] = static_cast<float>(kind);
    const std::uint32_t key = layer_variant_key(l);
    EXPECT_EQ(V::source_of(key), kind);
    EXPECT_EQ((key & V::kSmooth) != 0, kind <= 1) << kind;  // colours never smooth
  }
  // Only exact kinds 0 to 3 get a source of their own. 3.5 must not be truncated to 3, so such
  // values map to kAnySource.
  for (float odd : {0.5f, 3.5f, -1.0f, nan}) {
    Layer l = Layer::neutral(kW, kH);
    l.t[3] = odd;
    EXPECT_EQ(V::source_of(layer_variant_key(l)), V::kAnySource) << odd;
  }
}

TEST(LayerVariant, SmoothingIsKeptWhereTheTextureMayBeMinified) {
  struct Case {
    const char* what;
    Vec4 m;
    float tw, th;  // texture size
    float cw, ch;  // canvas size
    bool may;
  };
  const float c = std::cos(0.7f), s = std::sin(0.7f);
  const float w = kW, h = kH;
  // The expectations lean towards true: 1.15 texels per pixel already keeps smoothing, 1.05 does
  // not, and a collapsed quad or a NaN size, which give no usable ratio, keep it. The same
  // rotation passes on a square canvas but not on 48 by 40, so the canvas shape counts as well as
  // the matrix.
  const Case cases[] = {
      {"one texel per pixel", {1, 0, 0, 1}, w, h, w, h, false},
      {"magnified", {1, 0, 0, 1}, w / 2, h / 3, w, h, false},
      {"twice as many texels", {1, 0, 0, 1}, 2 * w, h, w, h, true},
      {"drawn at half size", {0.5f, 0, 0, 0.5f}, w, h, w, h, true},
      {"just under the limit", {1, 0, 0, 1}, 1.15f * w, h, w, h, true},
      {"clearly under the limit", {1, 0, 0, 1}, 1.05f * w, 1.05f * h, w, h, false},
      {"rotated on a square canvas", {c, -s, s, c}, w, w, w, w, false},
      {"rotated on a wide canvas", {c, -s, s, c}, w, h, w, h, true},
      {"degenerate quad", {0, 0, 0, 0}, w, h, w, h, true},
      {"texture size not a number", {1, 0, 0, 1}, std::nanf(""), h, w, h, true},
  };
  for (const Case& k : cases) {
    Layer l = Layer::neutral(static_cast<std::uint32_t>(k.cw), static_cast<std::uint32_t>(k.ch));
    // Replaces the neutral placement, so this has to follow the call to neutral.
    l.m = k.m;
    EXPECT_EQ(layer_may_smooth(l, k.tw, k.th), k.may) << k.what;
  }
}

TEST(LayerVariant, EveryVariantDrawsTheGeneralShadersBytes) {
  const gpu::BindGroup rgba = rgba_group(32);
  // At scale 0.3 the quad is about 14 pixels wide, so 128 texels give nearly 9 per pixel. The
  // 32-texel sources at scale 0.8 cover about 38 pixels and stay below 1.
  const gpu::BindGroup rgba_large = rgba_group(128);  // minified: four taps per tap
  const gpu::BindGroup planes = planes_group();

  using Edit = std::function<void(Layer&)>;
  const std::pair<const char*, Edit> steps[] = {
      {"plain", [](Layer&) {}},
      {"pixelate", [](Layer& l) { l.f0[2] = 0.125f, l.f0[3] = 0.1f; }},
      {"disc blur", [](Layer& l) { l.f0[0] = 0.06f, l.f0[1] = 0.04f; }},
      {"zoom blur", [](Layer& l) { l.f2[2] = 0.7f; }},
      {"rgb split", [](Layer& l) { l.f2[0] = 0.05f, l.f2[1] = -0.03f; }},
      {"sharpen", [](Layer& l) { l.c3[3] = 1.5f; }},
      {"glow",
       [](Layer& l) {
         l.f1 = {0.8f, 0.1f, 0.08f, 0.3f};
       }},
      {"key",
       [](Layer& l) {
         // The first three numbers of k0 equal the green block in rgba_group, so the key has
         // matching pixels to act on.
         l.k0 = {0, 1, 0, 0.3f}, l.k1 = {0.2f, 0.5f, 1, 0};
       }},
      {"gamma", [](Layer& l) { l.c0[3] = 1.8f; }},
      {"hue", [](Layer& l) { l.c1[2] = 1.3f; }},
      {"vibrance", [](Layer& l) { l.c2[0] = -0.6f; }},
      {"look", [](Layer& l) { set_look(l, 9, 0.8f); }},
      {"posterize", [](Layer& l) { l.c4[3] = 4.0f; }},
      {"vignette",
       [](Layer& l) {
         // Assigning the whole vector also sets c3[3], the sharpen amount, to 0, which keeps this
         // row to the vignette alone.
         l.c3 = {0.7f, 0.3f, 0.4f, 0};
       }},
      {"lightening vignette",
       [](Layer& l) {
         l.c3 = {-0.5f, 0.2f, 0.3f, 0};
       }},
      {"vhs", [](Layer& l) { l.f2[3] = 0.6f, l.yuv[3] = 1.25f; }},
      {"grain", [](Layer& l) { l.c4[0] = 0.5f, l.c4[1] = 2.0f, l.yuv[3] = 0.4f; }},
      {"wipe",
       [](Layer& l) {
         l.mask = {1, 0.4f, 0.3f, 0.06f};
       }},
      {"iris",
       [](Layer& l) {
         l.mask = {2, 0.5f, 0, 0.1f};
       }},
      {"clock",
       [](Layer& l) {
         l.mask = {3, 0.6f, 0, 0.05f};
       }},
      {"barn door",
       [](Layer& l) {
         l.mask = {4, 0.3f, 0, 0.2f};
       }},
      {"blur, glow and key",
       [](Layer& l) {
         l.f0[0] = 0.03f, l.f0[1] = 0.03f, l.f1 = {0.5f, 0.05f, 0.05f, 0.2f};
         l.k0 = {0, 1, 0, 0.4f}, l.k1 = {0.1f, 0.2f, 1, 0};
       }},
      {"grade with look, vignette and grain",
       [](Layer& l) {
         // This row enables more than its name says: c0[3] is gamma, c1[2] hue, c2[0] vibrance
         // and, below, c3[3] sharpen, while c4[3] at 0 leaves posterize off.
         l.c0 = {0.1f, 1.2f, 1.5f, 0.8f}, l.c1 = {0.3f, -0.2f, 0.4f, 1.3f},
         l.c2 = {0.2f, 0.1f, -0.1f, 0.2f};
         set_look(l, 3, 0.6f), l.l3[3] = 0.05f, l.c3 = {0.4f, 0.3f, 0.3f, 0.4f},
                               l.c4 = {0.2f, 1, 0.1f, 0};
       }},
      {"zoom, split, sharpen and pixelate under a clock wipe",
       [](Layer& l) {
         // The last number of f2 is the VHS amount, so that step runs here as well.
         l.f2 = {0.02f, 0.01f, 0.4f, 0.2f}, l.c3[3] = 0.6f, l.f0[2] = 0.05f, l.f0[3] = 0.05f;
         l.mask = {3, 0.7f, 0, 0.1f};
       }},
  };
  // Sources and placements: a transformed quad (rotated, shrunk, offset,
  // flipped, cropped, faded) so that edges and outside pixels are covered too.
  struct Source {
    const char* what;
    SourceKind kind;
    // Null for colour sources, which sample no picture of their own; the loop then binds the
    // compositor's own RGBA group.
    const gpu::BindGroup* group;
    float size;  // texture width and height
    // Picks the smaller quad scale and states whether the key must carry kSmooth.
    bool minified;
  };
  const Source sources[] = {
      {"planes", SourceKind::Planes, &planes, 32, false},
      {"rgba", SourceKind::Rgba, &rgba, 32, false},
      {"minified rgba", SourceKind::Rgba, &rgba_large, 128, true},
      {"solid", SourceKind::Solid, nullptr, 1, false},
      {"gradient", SourceKind::Gradient, nullptr, 1, false},
  };
  for (const Source& source : sources) {
    for (std::size_t s = 0; s < std::size(steps); ++s) {
      // Every blend mode across the table, each step with each source.
      const auto mode = static_cast<BlendMode>((s + static_cast<std::size_t>(source.kind)) % 4);
      Layer l = Layer::neutral(kW, kH);
      l.t[3] = static_cast<float>(source.kind);
      l.col0 = {0.8f, 0.3f, 0.1f, 0.7f};
      l.col1 = {0.1f, 0.4f, 0.9f, 0};
      const float th = 0.35f, sc = source.minified ? 0.3f : 0.8f;
      l.m = {sc * std::cos(th), -sc * std::sin(th), sc * std::sin(th), sc * std::cos(th)};
      l.t[0] = 0.1f, l.t[1] = -0.05f, l.t[2] = 0.9f;
      l.misc[0] = s % 2 == 1 ? 1.0f : 0.0f;
      l.crop = {0.05f, 0, 0.1f, 0.02f};
      // The edit comes after the shared setup so that its values win, and before the key, which
      // has to describe the finished layer.
      steps[s].second(l);
      const std::uint32_t key = layer_variant_key(l, layer_may_smooth(l, source.size, source.size));
      // A general key would compare the general shader with itself and prove nothing; the pipeline
      // comparison below guards against a fallback in the same way.
      ASSERT_NE(key, V::kGeneral);
      ASSERT_EQ((key & V::kSmooth) != 0, source.minified) << source.what;
      const gpu::BindGroup& group = source.group ? *source.group : compositor().rgba_group();
      const gpu::RenderPipeline& general = compositor().layer_pipeline(V::kGeneral, mode);
      const gpu::RenderPipeline& variant = compositor().layer_pipeline(key, mode);
      const std::string what = std::string(source.what) + ", " + steps[s].first + ", " +
                               std::string(kBlendModes[static_cast<std::size_t>(mode)]);
      ASSERT_FALSE(variant == general) << what << ": the variant was not built";
      ASSERT_TRUE(general == compositor().pipeline(mode));
      const auto want = draw(l, group, general);
      const auto got = draw(l, group, variant);
      ASSERT_EQ(got.size(), want.size());
      // The buffer size stands for "no difference", and the loop stops at the first mismatch.
      std::size_t first_diff = want.size();
      for (std::size_t i = 0; i < want.size() && first_diff == want.size(); ++i) {
        if (got[i] != want[i]) first_diff = i;
      }
      // The message is evaluated only on failure, when first_diff is a valid index. Byte 1000 is
      // pixel 250, so column 10, row 5, channel 0. EXPECT lets the rest of the table run on.
      EXPECT_EQ(first_diff, want.size())
          << what << ": pixel " << first_diff / 4 % kW << ", " << first_diff / 4 / kW << " channel "
          << first_diff % 4 << " is " << int(got[first_diff]) << ", general "
          << int(want[first_diff]);
    }
  }
}

}  // namespace
}  // namespace zinvo
