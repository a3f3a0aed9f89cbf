// The compositor's set-up and the layer shader on the software renderer: one
// layer block at a time is drawn into a canvas, read back and compared with the
// CPU model of every formula (gpu_layer_reference.hpp): Y'CbCr conversion with
// its matrices and ranges, each grading step, the looks, the sampling effects,
// key, crop, flip, masks, opacity, transforms and the four blend modes.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <set>
#include <string>

#include "gpu_fixture.hpp"
#include "gpu_layer_reference.hpp"
#include "zinvo/engine/fx.hpp"
#include "zinvo/engine/gpu_compositor.hpp"

namespace zinvo {
namespace {

using testing::F4;
using testing::RefSource;
using testing::RefTexture;
using testing::test_gpu;

// Most tests draw a square canvas of this side. expect_matches also turns indexes into coordinates
// with it, so its messages fit only images this wide.
constexpr std::uint32_t kSize = 16;

const Compositor& compositor() { return testing::test_compositor(); }

// The same picture twice: bound for the GPU and as bytes for the model. Both must come from the
// same texels, or every comparison loses its meaning.
struct Source {
  gpu::BindGroup group;
  RefSource ref;
};

// The format follows the channel count, and anything other than 1 or 2 is uploaded as four bytes
// per pixel, so three-channel texels would not fit.
gpu::Texture upload_texture(const RefTexture& t) {
  const auto format = t.channels == 1   ? gpu::TextureFormat::R8Unorm
                      : t.channels == 2 ? gpu::TextureFormat::Rg8Unorm
                                        : gpu::TextureFormat::Rgba8Unorm;
  auto texture = testing::make_texture(test_gpu().device, t.width, t.height, format);
  testing::upload(test_gpu().queue, texture, t.texels);
  return texture;
}

// A premultiplied RGBA pattern: red across, green down, blue in stripes, a
// pure green block (key colour) top left and a half-transparent column.
RefTexture rgba_pattern(std::uint32_t w, std::uint32_t h) {
  // The ramps divide by w - 1 and h - 1, so both sides must be at least 2, and the translucent
  // column needs w of at least 3.
  RefTexture t{w, h, 4, {}};
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t r = static_cast<std::uint8_t>(x * 255 / (w - 1));
      std::uint8_t g = static_cast<std::uint8_t>(y * 255 / (h - 1));
      std::uint8_t b = static_cast<std::uint8_t>((x + 2 * y) % 5 * 63);
      std::uint8_t a = 255;
      if (x < w / 4 && y < h / 4) r = 0, g = 255, b = 0;
      // Colours are halved along with alpha to stay premultiplied: 255 becomes 127, below the
      // alpha of 128. In a 16-wide picture this is column 13, clear of the green block in columns
      // 0 to 3.
      if (x == w - 3) a = 128, r = r / 2, g = g / 2, b = b / 2;
      t.texels.insert(t.texels.end(), {r, g, b, a});
    }
  }
  return t;
}

Source rgba_source(std::uint32_t w = kSize, std::uint32_t h = kSize) {
  Source s;
  s.ref.ty = rgba_pattern(w, h);
  auto tex = upload_texture(s.ref.ty);
  auto view = tex.create_view();
  // One view fills all three plane slots, since the RGBA kind reads only the first. The model's tu
  // and tv stay empty for the same reason, so this source must not be used with the planar kind.
  s.group = *compositor().make_planes_group(view, view, view);
  return s;
}

// Calls f once per texel, row by row, which is the order in which the texels are stored.
RefTexture plane(std::uint32_t w, std::uint32_t h, const std::function<std::uint8_t(int, int)>& f) {
  RefTexture t{w, h, 1, {}};
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) t.texels.push_back(f(int(x), int(y)));
  }
  return t;
}

Source planes_source(RefTexture y, RefTexture cb, RefTexture cr) {
  Source s;
  // The planes are moved into the reference first and uploaded from there, so the GPU and the
  // model get the same bytes. Each plane keeps its own size, which allows half-size chroma.
  s.ref = {std::move(y), std::move(cb), std::move(cr)};
  auto ty = upload_texture(s.ref.ty), tu = upload_texture(s.ref.tu), tv = upload_texture(s.ref.tv);
  s.group = *compositor().make_planes_group(ty.create_view(), tu.create_view(), tv.create_view());
  return s;
}

// Draws the layers (slot i for layer i) over a canvas cleared to `clear` and
// returns the canvas bytes.
std::vector<std::uint8_t> render(const std::vector<std::pair<Layer, const Source*>>& layers,
                                 std::uint32_t w, std::uint32_t h, gpu::Color clear = {},
                                 BlendMode mode = BlendMode::Normal) {
  const auto& g = test_gpu();
  auto canvas = Canvas::create(g.device, w, h);
  EXPECT_TRUE(canvas);
  // All blocks are written before the pass is recorded, one slot per layer. The draws then refer
  // to the slots by the same index, so the two loops must number the layers alike.
  for (std::uint32_t i = 0; i < layers.size(); ++i) {
    EXPECT_TRUE(compositor().write_layer(i, layers[i].first));
  }
  auto enc = g.device.create_command_encoder("composite");
  auto pass = enc.begin_render_pass(
      {"composite", {{canvas->view, gpu::LoadOp::Clear, gpu::StoreOp::Store, clear}}});
  for (std::uint32_t i = 0; i < layers.size(); ++i) {
    // A null source selects the compositor's placeholder group. It suits solid and gradient
    // layers, which need a group bound but take no colour from it.
    const gpu::BindGroup& group =
        layers[i].second ? layers[i].second->group : compositor().rgba_group();
    compositor().draw_layer(pass, i, group, mode);
  }
  // The pass has to end before the encoder is finished, and the commands have to be submitted
  // before the canvas is read back.
  pass.end();
  auto submitted = g.queue.submit(enc.finish());
  EXPECT_TRUE(submitted) << submitted.error().message;
  return testing::read_texture(g.device, g.queue, canvas->texture);
}

// Every channel of every pixel within `tol` (in 1/255 steps) of the model.
void expect_matches(const std::vector<std::uint8_t>& got, const std::vector<F4>& want, double tol,
                    const std::string& what) {
  // Four bytes per pixel are expected. The assertion leaves only this helper, so the calling test
  // goes on to its next case.
  ASSERT_EQ(got.size(), want.size() * 4);
  int reported = 0;
  for (std::size_t i = 0; i < want.size(); ++i) {
    const float w[4] = {want[i].r, want[i].g, want[i].b, want[i].a};
    for (int c = 0; c < 4; ++c) {
      // The model's sums can pass 1, as with the Add blend, while a stored byte cannot, so the
      // model is clamped before the comparison.
      const double expect = std::clamp(w[c], 0.0f, 1.0f) * 255.0;
      // The counter moves only on a mismatch, so at most six failures are printed per call and a
      // fully wrong picture does not flood the log.
      if (std::abs(got[i * 4 + c] - expect) > tol && reported++ < 6) {
        ADD_FAILURE() << what << ": pixel (" << i % kSize << ", " << i / kSize << ") channel " << c
                      << " is " << int(got[i * 4 + c]) << ", model " << expect;
      }
    }
  }
}

// The neutral block draws planar Y'CbCr, as the tests that leave t[3] alone show, so RGBA tests
// have to set the kind themselves.
Layer rgba_layer() {
  Layer l = Layer::neutral(kSize, kSize);
  l.t[3] = static_cast<float>(SourceKind::Rgba);
  return l;
}

// ---------------------------------------------------------------------------
// Set-up
// ---------------------------------------------------------------------------

TEST(Compositor, FreshCompositorHasEmptyCachesAndDefaults) {
  // These are start values, so the test holds only while nothing has advanced the tick or filled
  // the caches of this compositor.
  const Compositor& c = compositor();
  EXPECT_TRUE(c.frame_cache().empty());
  EXPECT_TRUE(c.title_cache().empty());
  EXPECT_EQ(c.frame_bytes(), 0u);
  // 768 * 1024 * 1024 bytes, that is 768 MiB.
  EXPECT_EQ(c.frame_budget, 805'306'368u);
  EXPECT_EQ(c.tick(), 0u);
  EXPECT_FALSE(c.preview_fixed);
  EXPECT_EQ(c.preview_level, 0u);
  EXPECT_FALSE(c.cover);
  EXPECT_EQ(c.layers_buffer().size(), 32'768u);
  EXPECT_EQ(c.layers_buffer().label(), "layers");
  EXPECT_EQ(c.rgba_group().label(), "rgba");
  EXPECT_EQ(c.nv12_y().label(), "fs_y");
  EXPECT_EQ(c.nv12_uv().label(), "fs_uv");
  EXPECT_EQ(c.scratch().width, 2u);
  EXPECT_EQ(c.scratch().height, 2u);
}

TEST(Compositor, PipelinesDifferOnlyInTheirBlendStates) {
  using F = gpu::BlendFactor;
  // Rows follow the order of the BlendMode values, and columns are colour source, colour
  // destination, alpha source and alpha destination. The alpha pair is the same in each row, so
  // every mode builds up coverage in the same way.
  const F table[4][4] = {{F::One, F::OneMinusSrcAlpha, F::One, F::OneMinusSrcAlpha},
                         {F::One, F::One, F::One, F::OneMinusSrcAlpha},
                         {F::One, F::OneMinusSrc, F::One, F::OneMinusSrcAlpha},
                         {F::Dst, F::OneMinusSrcAlpha, F::One, F::OneMinusSrcAlpha}};
  for (std::size_t mode = 0; mode < kBlendModeCount; ++mode) {
    const auto& p = compositor().pipeline(static_cast<BlendMode>(mode));
    EXPECT_EQ(p.label(), "layer");
    auto blend = p.blend();
    ASSERT_TRUE(blend);
    EXPECT_EQ(blend->color.src_factor, table[mode][0]) << kBlendModes[mode];
    EXPECT_EQ(blend->color.dst_factor, table[mode][1]) << kBlendModes[mode];
    EXPECT_EQ(blend->alpha.src_factor, table[mode][2]) << kBlendModes[mode];
    EXPECT_EQ(blend->alpha.dst_factor, table[mode][3]) << kBlendModes[mode];
  }
}

TEST(LayerBlock, PacksTwentyFourVectorsLittleEndianWithZeroTail) {
  Layer l;
  // The order here is the expected byte layout, independent of how the struct declares its fields.
  // A field moved in the shader's block has to move here too.
  Vec4* fields[] = {&l.m,  &l.t,  &l.yuv, &l.c0,   &l.c1,   &l.c2,   &l.c3,   &l.c4,
                    &l.l0, &l.l1, &l.l2,  &l.l3,   &l.ls,   &l.lh,   &l.f0,   &l.f1,
                    &l.f2, &l.k0, &l.k1,  &l.crop, &l.misc, &l.mask, &l.col0, &l.col1};
  for (int i = 0; i < 24; ++i) {
    // Each component gets its own value, from 0.5 to 95.5, so a swapped pair shows up. All of them
    // are exact in a float, and none is 0, which sets them apart from the tail.
    for (int c = 0; c < 4; ++c) (*fields[i])[c] = float(i * 4 + c) + 0.5f;
  }
  std::array<std::byte, kLayerSlotBytes> slot;
  // A non-zero filler proves that write_layer_slot clears the tail itself, and that the zeros
  // weren't there beforehand.
  slot.fill(std::byte{0xAB});
  write_layer_slot(slot, l);
  for (int i = 0; i < 96; ++i) {
    const auto bits = std::bit_cast<std::uint32_t>(float(i) + 0.5f);
    // Compares from the lowest byte up, which fixes little-endian order whatever the host's own
    // order is.
    for (int b = 0; b < 4; ++b) {
      ASSERT_EQ(std::to_integer<std::uint32_t>(slot[i * 4 + b]), (bits >> (8 * b)) & 0xFF) << i;
    }
  }
  // misc (index 20) starts at byte 320, mask at 336.
  EXPECT_EQ(std::bit_cast<float>(std::array{slot[320], slot[321], slot[322], slot[323]}), 80.5f);
  for (std::size_t i = kLayerBlockBytes; i < kLayerSlotBytes; ++i) ASSERT_EQ(slot[i], std::byte{0});
  // Slots count from 0, and index 64 has to be reported as a failure, not written.
  EXPECT_FALSE(compositor().write_layer(64, l));
}

TEST(Canvas, ZeroSidesBecomeOneAndOversizeIsRefused) {
  const auto& g = test_gpu();
  auto thin = Canvas::create(g.device, 0, 5);
  ASSERT_TRUE(thin);
  EXPECT_EQ(thin->width, 1u);
  EXPECT_EQ(thin->height, 5u);
  EXPECT_EQ(thin->texture.width(), 1u);
  EXPECT_EQ(thin->texture.label(), "canvas");
  auto flat = Canvas::create(g.device, 7, 0);
  ASSERT_TRUE(flat);
  EXPECT_EQ(flat->height, 1u);
  // One pixel past the limit on a single side is enough to be refused. The message is compared in
  // full, so a change of its wording has to be made here as well.
  auto big = Canvas::create(g.device, 8193, 100);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().message,
            "canvas size 8193x100 is larger than the GPU's limit of 8192 pixels per side");
  // Exactly 8192 is still allowed, which pins the limit as inclusive.
  EXPECT_TRUE(Canvas::create(g.device, 8192, 16));
}

TEST(Compositor, PlaceholderGroupSamplesTransparentBlack) {
  // RGBA kind over a cleared canvas with Add: anything but (0, 0, 0, 0) from
  // the dummy would show.
  Layer rgba = rgba_layer();
  // Add keeps the canvas and puts the source on top, so over a canvas of zeros the result is the
  // placeholder's own colour.
  auto px = render({{rgba, nullptr}}, kSize, kSize, {}, BlendMode::Add);
  for (std::uint8_t v : px) ASSERT_EQ(v, 0);
  // Y'CbCr kind: (0, 0, 0) planes give the model's colour of Y 0, Cb 0, Cr 0.
  Layer planes = Layer::neutral(kSize, kSize);
  RefSource zeros{{1, 1, 4, {0, 0, 0, 0}}, {1, 1, 4, {0, 0, 0, 0}}, {1, 1, 4, {0, 0, 0, 0}}};
  expect_matches(render({{planes, nullptr}}, kSize, kSize),
                 testing::reference_layer(planes, zeros, kSize, kSize), 1.5, "dummy planes");
}

// ---------------------------------------------------------------------------
// Y'CbCr sources
// ---------------------------------------------------------------------------

TEST(LayerShader, YCbCrRangesMapBlackAndWhite) {
  struct Case {
    const char* what;
    std::uint8_t y, cb, cr;
    float full;
    std::uint8_t want;
  };
  // Chroma 128 is the neutral value, so the matrix has no say and R, G and B all equal the scaled
  // luma. Limited 16 and 235 must therefore land on 0 and 255, as full 0 and 255 do.
  for (const Case& c :
       {Case{"limited 16", 16, 128, 128, 0.0f, 0}, Case{"limited 235", 235, 128, 128, 0.0f, 255},
        Case{"full 0", 0, 128, 128, 1.0f, 0}, Case{"full 255", 255, 128, 128, 1.0f, 255}}) {
    // Flat planes give the same value wherever they are sampled, which keeps filtering out of this
    // test.
    auto src = planes_source(plane(4, 4, [&](int, int) { return c.y; }),
                             plane(2, 2, [&](int, int) { return c.cb; }),
                             plane(2, 2, [&](int, int) { return c.cr; }));
    Layer l = Layer::neutral(kSize, kSize);
    l.yuv[2] = c.full;
    auto px = render({{l, &src}}, kSize, kSize);
    for (std::size_t i = 0; i < px.size(); i += 4) {
      ASSERT_NEAR(px[i], c.want, 1) << c.what;
      ASSERT_NEAR(px[i + 1], c.want, 1) << c.what;
      ASSERT_NEAR(px[i + 2], c.want, 1) << c.what;
      ASSERT_EQ(px[i + 3], 255) << c.what;
    }
  }
}

// Chroma that varies over the picture with each matrix and range; the 4:2:0
// chroma planes are sampled between their texels.
TEST(LayerShader, YCbCrMatricesMatchTheModel) {
  // The slopes are chosen to stay within a byte: luma ends at 30 + 165 + 15 = 210, Cb at 60 + 119
  // + 21 = 200, and Cr runs from 67 to 207. A wrap would put a hard edge in the plane.
  auto src =
      planes_source(plane(16, 16, [](int x, int y) { return std::uint8_t(30 + x * 11 + y); }),
                    plane(8, 8, [](int x, int y) { return std::uint8_t(60 + x * 17 + y * 3); }),
                    plane(8, 8, [](int x, int y) { return std::uint8_t(200 - y * 19 + x); }));
  struct Case {
    const char* what;
    float kr, kb, full;
  };
  for (const Case& c :
       {Case{"BT.709 limited", 0.2126f, 0.0722f, 0.0f},
        Case{"BT.601 limited", 0.299f, 0.114f, 0.0f}, Case{"BT.601 full", 0.299f, 0.114f, 1.0f},
        Case{"BT.2020 full", 0.2627f, 0.0593f, 1.0f}}) {
    Layer l = Layer::neutral(kSize, kSize);
    l.yuv = {c.kr, c.kb, c.full, 0.0f};
    // Chroma sampled between texels carries the filter's 8-bit precision,
    // which the matrix multiplies by up to 2.1.
    expect_matches(render({{l, &src}}, kSize, kSize),
                   testing::reference_layer(l, src.ref, kSize, kSize), 2.5, c.what);
  }
}

// ---------------------------------------------------------------------------
// Effects and looks, one block each, against the model
// ---------------------------------------------------------------------------

struct EffectCase {
  std::string name;
  // Edits a fresh RGBA layer. It may also change the source kind, as the solid and gradient cases
  // do.
  std::function<void(Layer&)> set;
  double tol = 1.5;  // in 1/255 steps
};

std::vector<EffectCase> effect_cases() {
  std::vector<EffectCase> cases = {
      {"identity", [](Layer&) {}},
      {"opacity", [](Layer& l) { l.t[2] = 0.4f; }},
      {"brightness and contrast", [](Layer& l) { l.c0[0] = 0.2f, l.c0[1] = 1.3f; }},
      {"exposure and gamma", [](Layer& l) { l.c0[2] = 1.5f, l.c0[3] = 2.2f; }},
      {"gamma below one", [](Layer& l) { l.c0[3] = 0.6f; }},
      {"white balance", [](Layer& l) { l.c1[0] = 0.5f, l.c1[1] = -0.3f; }},
      {"highlights and shadows", [](Layer& l) { l.c2[1] = 0.8f, l.c2[2] = -0.6f; }},
      {"hue", [](Layer& l) { l.c1[2] = 1.0f; }},
      {"saturation", [](Layer& l) { l.c1[3] = 0.3f; }},
      {"vibrance", [](Layer& l) { l.c2[0] = 0.7f; }},
      {"fade", [](Layer& l) { l.c2[3] = 0.5f; }},
      {"invert", [](Layer& l) { l.c4[2] = 1.0f; }},
      {"half invert", [](Layer& l) { l.c4[2] = 0.5f; }},
      {"posterize 0", [](Layer& l) { l.c4[3] = 0.0f; }},
      {"posterize 1", [](Layer& l) { l.c4[3] = 1.0f; }},
      {"posterize 2", [](Layer& l) { l.c4[3] = 2.0f; }},
      {"posterize 5", [](Layer& l) { l.c4[3] = 5.0f; }},
      {"vignette", [](Layer& l) { l.c3[0] = 0.8f, l.c3[1] = 0.3f, l.c3[2] = 0.4f; }},
      {"negative vignette", [](Layer& l) { l.c3[0] = -0.7f, l.c3[1] = 0.2f, l.c3[2] = 0.5f; }},
      {"flash", [](Layer& l) { l.l3[3] = 0.3f; }},
      {"flip horizontal", [](Layer& l) { l.misc[0] = 1.0f; }},
      {"flip vertical with vignette",
       [](Layer& l) {
         // Assigning the whole vector also sets c3[3] to 0, so sharpening stays off. The vignette
         // starts at distance 0.2 and is complete at 0.5.
         l.misc[1] = 1.0f, l.c3 = {0.9f, 0.2f, 0.3f, 0.0f};
       }},
      {"crop",
       [](Layer& l) {
         // Left, top, right, bottom. What stays is 0.25 to 0.8 across and 0.1 to 0.7 down, which
         // on 16 pixels is columns 4 to 12 and rows 2 to 10.
         l.crop = {0.25f, 0.1f, 0.2f, 0.3f};
       }},
      {"flipped crop",
       [](Layer& l) {
         // The crop takes the source's left half, and the flip puts that half on the right of the
         // canvas, so the right side must be empty. Cropping before flipping would empty the left.
         l.crop = {0.5f, 0.0f, 0.0f, 0.0f}, l.misc[0] = 1.0f;
       }},
      {"crop hides all",
       [](Layer& l) {
         // The edges meet at 0.6, and no pixel centre of a 16-wide canvas falls there: column 9 is
         // at 0.594 and column 10 at 0.656.
         l.crop = {0.6f, 0.0f, 0.4f, 0.0f};
       }},
      {"pixelate", [](Layer& l) { l.f0[2] = 0.25f, l.f0[3] = 0.125f; }},
      {"chroma key",
       [](Layer& l) {
         // The key is the pattern's pure green, so the top-left block has chroma distance 0 and
         // vanishes. k1[2] switches the key on, and k1[1] is the strength of the spill's greying.
         l.k0 = {0.0f, 1.0f, 0.0f, 0.4f}, l.k1 = {0.2f, 0.5f, 1.0f, 0.0f};
       }},
      {"disc blur", [](Layer& l) { l.f0[0] = 0.08f, l.f0[1] = 0.05f; }, 2.5},
      {"zoom blur", [](Layer& l) { l.f2[2] = 0.5f; }, 2.5},
      {"rgb split", [](Layer& l) { l.f2[0] = 0.07f, l.f2[1] = -0.03f; }, 2.5},
      {"sharpen", [](Layer& l) { l.c3[3] = 0.8f; }, 2.5},
      {"glow",
       [](Layer& l) {
         // Strength, x radius, y radius and threshold, in that order.
         l.f1 = {0.6f, 0.1f, 0.08f, 0.3f};
       },
       2.5},
      {"pixelate then blur",
       [](Layer& l) {
         // Fixes the order of the two effects: the coordinate snaps first, so the blur spiral is
         // centred on the cell and all pixels of a cell share one colour. Blurring first would
         // give another picture.
         l.f0 = {0.05f, 0.05f, 0.25f, 0.25f};
       },
       2.5},
      {"solid",
       [](Layer& l) {
         // The halved saturation shows that a solid colour passes through the grade like any other
         // source.
         l.t[3] = 2.0f, l.col0 = {0.9f, 0.3f, 0.1f, 0.0f}, l.c1[3] = 0.5f;
       }},
      {"gradient",
       [](Layer& l) {
         // The 0.7 in col0[3] is the gradient's angle in radians, about 40 degrees.
         l.t[3] = 3.0f, l.col0 = {0.1f, 0.2f, 0.9f, 0.7f}, l.col1 = {1.0f, 0.8f, 0.0f, 0.0f};
       }},
      {"everything cheap at once",
       [](Layer& l) {
         // Single effects can't reveal a wrong order of steps. Here exposure, gamma, white
         // balance, contrast, hue, saturation and a look all act together, so swapping steps that
         // don't commute changes the result.
         l.c0 = {0.05f, 1.1f, 1.2f, 1.3f}, l.c1 = {0.2f, 0.1f, 0.4f, 1.2f};
         l.c2 = {0.3f, 0.2f, 0.1f, 0.2f}, l.c4[2] = 0.1f, l.t[2] = 0.8f;
         set_look(l, 6, 0.7f);
       }},
  };
  for (std::size_t i = 0; i < kLooks.size(); ++i) {
    // The index is captured by value because the setter runs later, when the loop variable is
    // gone.
    cases.push_back({std::string("look ") + std::string(kLooks[i].name),
                     [i](Layer& l) { set_look(l, i, 0.8f); }});
  }
  // At amount 1 the mix leaves nothing of the ungraded colour, so errors in the look itself are
  // not diluted.
  cases.push_back({"look at full amount", [](Layer& l) { set_look(l, 13, 1.0f); }});
  return cases;
}

TEST(LayerShader, EveryEffectAndLookMatchesTheModel) {
  const Source src = rgba_source();
  for (const EffectCase& c : effect_cases()) {
    // Each case starts from a new block, so no setting carries over from the case before.
    Layer l = rgba_layer();
    c.set(l);
    expect_matches(render({{l, &src}}, kSize, kSize),
                   testing::reference_layer(l, src.ref, kSize, kSize), c.tol, c.name);
  }
}

TEST(LayerShader, NeutralBlockDrawsTheSourceUnchanged) {
  const Source src = rgba_source();
  auto px = render({{rgba_layer(), &src}}, kSize, kSize);
  // Compares exact bytes, with no tolerance. Source and canvas have the same size, so every sample
  // hits a texel centre, and the translucent column must survive being divided by its alpha and
  // multiplied back.
  EXPECT_EQ(px, src.ref.ty.texels);
}

TEST(LayerShader, CropWithLeftAndRightMeetingHidesTheLayer) {
  const Source src = rgba_source();
  Layer l = rgba_layer();
  // The crop test is strict, so uv.x = 0.5 itself would stay visible. With 16 columns the nearest
  // centres are 0.469 and 0.531, and nothing remains.
  l.crop = {0.5f, 0.0f, 0.5f, 0.0f};
  for (std::uint8_t v : render({{l, &src}}, kSize, kSize)) ASSERT_EQ(v, 0);
}

TEST(LayerShader, SetLookPastTheTableTurnsTheLookOff) {
  Layer l = rgba_layer();
  set_look(l, 3, 0.5f);
  EXPECT_EQ(l.l3[2], 0.5f);
  EXPECT_EQ(l.l0[3], 0.05f);  // Vintage offset in every row
  EXPECT_EQ(l.l2[3], 0.05f);
  // Index 16 lies past the table, so the amount of 0.9 is dropped and l3[2] becomes 0, the value
  // at which the look step is skipped.
  set_look(l, 16, 0.9f);
  EXPECT_EQ(l.l3[2], 0.0f);
}

// A 32x32 source drawn into 8x8 pixels is minified by 4: four taps per pixel.
TEST(LayerShader, MinifiedSourcesAreSmoothed) {
  const Source src = rgba_source(32, 32);
  Layer l = rgba_layer();
  // The canvas size in the block must follow the smaller target, because rgba_layer() filled in
  // kSize.
  l.misc[2] = l.misc[3] = 8.0f;
  auto px = render({{l, &src}}, 8, 8);
  auto want = testing::reference_layer(l, src.ref, 8, 8);
  ASSERT_EQ(px.size(), want.size() * 4);
  // Each pixel covers 4x4 texels. The first is centred at texel coordinate 2, with taps at 1 and 3
  // on each axis; each tap falls between texels and blends 2x2, so together they average the whole
  // block.
  for (std::size_t i = 0; i < want.size(); ++i) {
    ASSERT_NEAR(px[i * 4 + 0], want[i].r * 255, 2.5) << i;
    ASSERT_NEAR(px[i * 4 + 3], want[i].a * 255, 2.5) << i;
  }
  // Solid sources are never smoothed: a 1x1 placeholder would be "minified".
  Layer solid = l;
  solid.t[3] = 2.0f;
  solid.col0 = {0.5f, 0.25f, 1.0f, 0.0f};
  auto s = render({{solid, nullptr}}, 8, 8);
  EXPECT_NEAR(s[0], 128, 1);
  EXPECT_NEAR(s[1], 64, 1);
}

// A half-size quad moved right and up, then a rotated one.
TEST(LayerShader, TransformPlacesTheQuad) {
  const Source src = rgba_source();
  Layer l = rgba_layer();
  // The quad spans -0.25 to 0.75 in clip space on both axes, which is columns 6 to 13 and rows 2
  // to 9. Sixteen texels over eight pixels also bring in the four-tap smoothing.
  l.m = {0.5f, 0.0f, 0.0f, 0.5f};
  l.t[0] = 0.25f, l.t[1] = 0.25f;
  expect_matches(render({{l, &src}}, kSize, kSize),
                 testing::reference_layer(l, src.ref, kSize, kSize), 1.5, "scaled");
  const float a = 0.3f;
  // A rotation by 0.3 radians scaled by 0.7, stored row by row. It turns counter-clockwise, since
  // clip y points up.
  l.m = {0.7f * std::cos(a), -0.7f * std::sin(a), 0.7f * std::sin(a), 0.7f * std::cos(a)};
  l.t[0] = l.t[1] = 0.0f;
  auto px = render({{l, &src}}, kSize, kSize);
  auto want = testing::reference_layer(l, src.ref, kSize, kSize);
  // Pixels whose centres lie close to the rotated edge may go either way.
  int mismatched = 0;
  // Only alpha is compared here, so this part checks where the quad lies and not the colours
  // inside it.
  for (std::size_t i = 0; i < want.size(); ++i) {
    if (std::abs(px[i * 4 + 3] - want[i].a * 255) > 1.5) ++mismatched;
  }
  EXPECT_LE(mismatched, 8);
}

// Two layers in one pass from different uniform slots.
TEST(LayerShader, SlotsAreIndependent) {
  const Source src = rgba_source();
  Layer left = rgba_layer(), right = rgba_layer();
  // Each quad is half as wide and moved by half, so the two fill columns 0 to 7 and 8 to 15
  // without overlap. Only the right one is inverted, so a draw reading the wrong slot shows at
  // once.
  left.m = {0.5f, 0.0f, 0.0f, 1.0f}, left.t[0] = -0.5f;
  right.m = {0.5f, 0.0f, 0.0f, 1.0f}, right.t[0] = 0.5f, right.c4[2] = 1.0f;
  auto px = render({{left, &src}, {right, &src}}, kSize, kSize);
  auto want_left = testing::reference_layer(left, src.ref, kSize, kSize);
  auto want_right = testing::reference_layer(right, src.ref, kSize, kSize);
  std::vector<F4> want(want_left.size());
  for (std::size_t i = 0; i < want.size(); ++i)
    want[i] = (i % kSize) < kSize / 2 ? want_left[i] : want_right[i];
  expect_matches(px, want, 1.5, "two slots");
}

// ---------------------------------------------------------------------------
// Masks
// ---------------------------------------------------------------------------

TEST(LayerShader, TransitionMasksMatchTheModel) {
  const float pi = std::numbers::pi_v<float>;
  struct Case {
    const char* what;
    MaskKind kind;
    float progress, angle, softness;
  };
  const Source src = rgba_source();
  // Angle 0 makes the distance grow to the right, so the left side appears first; pi / 2 points
  // down, so the top does. For the first case the ramp ends at 0.4 * 1.1 = 0.44 and starts at
  // 0.34. The last two check that progress 0 hides everything and progress 1 shows everything.
  for (const Case& c : {Case{"wipe from left", MaskKind::LinearWipe, 0.4f, 0.0f, 0.1f},
                        Case{"wipe from right", MaskKind::LinearWipe, 0.4f, pi, 0.1f},
                        Case{"wipe from top", MaskKind::LinearWipe, 0.3f, pi / 2, 0.2f},
                        Case{"wipe diagonal", MaskKind::LinearWipe, 0.6f, -pi / 4, 0.05f},
                        Case{"iris", MaskKind::Iris, 0.5f, 0.0f, 0.1f},
                        Case{"clock", MaskKind::Clock, 0.3f, 0.0f, 0.05f},
                        Case{"barn door", MaskKind::BarnDoor, 0.5f, 0.0f, 0.1f},
                        Case{"progress 0", MaskKind::Iris, 0.0f, 0.0f, 0.1f},
                        Case{"progress 1", MaskKind::BarnDoor, 1.0f, 0.0f, 0.1f}}) {
    Layer l = rgba_layer();
    l.mask = {static_cast<float>(c.kind), c.progress, c.angle, c.softness};
    expect_matches(render({{l, &src}}, kSize, kSize),
                   testing::reference_layer(l, src.ref, kSize, kSize), 1.5, c.what);
  }
}

// At progress 0.5 the clock has swept from 12 to 6 o'clock: the right half.
TEST(LayerShader, ClockAtHalfShowsTheRightHalf) {
  Layer l = rgba_layer();
  // Solid opaque white makes the canvas alpha equal to the mask, so the test can read it directly.
  l.t[3] = 2.0f;
  l.col0 = {1.0f, 1.0f, 1.0f, 0.0f};
  l.mask = {static_cast<float>(MaskKind::Clock), 0.5f, 0.0f, 0.001f};
  auto px = render({{l, nullptr}}, kSize, kSize);
  for (std::uint32_t y = 0; y < kSize; ++y) {
    for (std::uint32_t x = 0; x < kSize; ++x) {
      // Columns next to the centre line sit inside the soft edge.
      if (x == kSize / 2 || x == kSize / 2 - 1) continue;
      EXPECT_EQ(px[(y * kSize + x) * 4 + 3], x >= kSize / 2 ? 255 : 0) << x << "," << y;
    }
  }
}

// ---------------------------------------------------------------------------
// Noise: VHS and grain
// ---------------------------------------------------------------------------

// The sine hash is not bit-exact across math libraries, so the noise is
// checked by its shape: bounded amplitude, constant within a grain cell,
// varying between cells and with time, and scan lines dimming odd rows.
TEST(LayerShader, GrainIsBoundedCellwiseNoise) {
  Layer l = rgba_layer();
  l.t[3] = 2.0f;
  l.col0 = {0.5f, 0.5f, 0.5f, 0.0f};
  l.c4[0] = 0.5f;  // amplitude 0.5 * 0.3 * 0.5 = 0.075 around 0.5
  l.c4[1] = 4.0f;  // cells of 4x4 pixels
  // The noise depends on this value as its time; the second render below changes nothing else.
  l.yuv[3] = 1.25f;
  auto px = render({{l, nullptr}}, kSize, kSize);
  std::set<int> values;
  for (std::uint32_t y = 0; y < kSize; ++y) {
    for (std::uint32_t x = 0; x < kSize; ++x) {
      const int v = px[(y * kSize + x) * 4];
      EXPECT_NEAR(v, 127.5, 0.075 * 255 + 1.5);
      // Integer division finds the cell's first pixel: row 6 gives 6 / 4 * 4 = 4. Every pixel must
      // equal that corner.
      EXPECT_EQ(v, px[((y / 4 * 4) * kSize + x / 4 * 4) * 4]) << "within a cell";
      EXPECT_EQ(v, px[(y * kSize + x) * 4 + 1]) << "same noise in every channel";
      values.insert(v);
    }
  }
  // The canvas holds 16 cells. Asking for four distinct values leaves room for chance repeats
  // after rounding, yet rules out constant noise.
  EXPECT_GE(values.size(), 4u);
  l.yuv[3] = 1.5f;
  EXPECT_NE(render({{l, nullptr}}, kSize, kSize), px) << "grain changes with time";
}

TEST(LayerShader, VhsDimsScanLinesAndAddsLineNoise) {
  Layer l = rgba_layer();
  l.t[3] = 2.0f;
  l.col0 = {0.6f, 0.6f, 0.6f, 0.0f};
  l.f2[3] = 1.0f;
  auto px = render({{l, nullptr}}, kSize, kSize);
  for (std::uint32_t y = 0; y < kSize; ++y) {
    // Scan line factor 1 - 0.14 * (0.5 + 0.5 sin(pi (y + 0.5))), the cast
    // mix(c, luma * (1.02, 0.96, 1.06), 0.25), noise within +-0.04.
    const float scan = 1 - 0.14f * (0.5f + 0.5f * std::sin((y + 0.5f) * 3.14159f));
    // The factor is 0.86 on row 0 and 1 on row 1, so c alternates between 0.516 and 0.6. The
    // source is grey, so its luma is c itself and the cast reduces to a multiplication per
    // channel.
    const float c = 0.6f * scan;
    const float r = c + (c * 1.02f - c) * 0.25f, b = c + (c * 1.06f - c) * 0.25f;
    const std::uint8_t* row = &px[y * kSize * 4];
    EXPECT_NEAR(row[0], r * 255, 0.04 * 255 + 1.5) << y;
    EXPECT_NEAR(row[2], b * 255, 0.04 * 255 + 1.5) << y;
    // Blue keeps its lead over red by the cast, whatever the noise.
    EXPECT_NEAR(row[2] - row[0], (b - r) * 255, 1.5) << y;
    // The noise is drawn once per line, so every column must repeat the first one exactly.
    for (std::uint32_t x = 1; x < kSize; ++x) ASSERT_EQ(row[x * 4], row[0]) << "noise per line";
  }
  // Rows 2k and 2k + 1 share their noise value; the scan term differs.
  EXPECT_NE(px[0], px[kSize * 4]);
}

// ---------------------------------------------------------------------------
// Blend modes
// ---------------------------------------------------------------------------

TEST(LayerShader, BlendModesCombineWithTheCanvas) {
  const Source src = rgba_source();
  // The canvas is opaque, so whatever the layer's alpha, the resulting alpha must stay 1.
  const gpu::Color under{0.2, 0.5, 0.8, 1.0};
  struct Case {
    BlendMode mode;
    // Here s is the premultiplied source colour, sa its alpha and d the canvas colour, matching
    // the source factor of One in the Normal, Add and Screen pipelines.
    std::function<float(float s, float sa, float d)> colour;
  };
  const Case cases[] = {
      {BlendMode::Normal, [](float s, float sa, float d) { return s + d * (1 - sa); }},
      {BlendMode::Add, [](float s, float, float d) { return s + d; }},
      {BlendMode::Screen, [](float s, float, float d) { return s + d * (1 - s); }},
      {BlendMode::Multiply, [](float s, float sa, float d) { return s * d + d * (1 - sa); }},
  };
  for (const Case& c : cases) {
    Layer l = rgba_layer();
    // With opacity below 1, even opaque texels let the canvas through. Multiply then has to keep
    // it under white: s = sa = 0.7 over 0.5 gives 0.35 + 0.15 = 0.5.
    l.t[2] = 0.7f;
    auto px = render({{l, &src}}, kSize, kSize, under, c.mode);
    auto layer = testing::reference_layer(l, src.ref, kSize, kSize);
    std::vector<F4> want(layer.size());
    const float d[3] = {0.2f, 0.5f, 0.8f};
    // The model is run without a canvas, and the blend formula is applied to its premultiplied
    // output, so the layer and the blend are modelled apart.
    for (std::size_t i = 0; i < layer.size(); ++i) {
      const F4 s = layer[i];
      want[i] = {c.colour(s.r, s.a, d[0]), c.colour(s.g, s.a, d[1]), c.colour(s.b, s.a, d[2]),
                 s.a + 1.0f * (1 - s.a)};
    }
    expect_matches(px, want, 2.0, std::string(kBlendModes[static_cast<int>(c.mode)]));
  }
}

}  // namespace
}  // namespace zinvo
