// The export job's pictures byte for byte: a one-clip project and a
// three-layer project (a clip, a scaled and faded clip over it, a title on
// top) are exported into an output that digests every NV12 byte it is given,
// and the digests must stay those this renderer has always produced. Any
// change to the render, conversion or read-back path that alters one byte of
// one frame fails here; a change meant to alter the picture updates them.
#include <gtest/gtest.h>

#include <cstdio>

#include "gpu_fixture.hpp"
#include "zinvo/codec/container.hpp"
#include "zinvo/codec/frame.hpp"
#include "zinvo/codec/quant.hpp"
#include "zinvo/engine/compositor.hpp"
#include "zinvo/engine/export_job.hpp"
#include "zinvo/testing/support.hpp"

namespace zinvo {
namespace {

using testing::test_gpu;

// Not a multiple of the 256-byte copy pitch, so the rows are padded.
constexpr std::uint32_t kW = 328, kH = 184;
constexpr int kFrames = 12;

struct Fnv {
  std::uint64_t h = 0xcbf29ce484222325ull;
  void add(const std::uint8_t* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001b3ull;
  }
};

// Digests each picture's visible luma then chroma rows, in order.
class DigestOutput final : public ExportOutput {
 public:
  DigestOutput(Fnv& digest, int& pictures) : digest_(digest), pictures_(pictures) {}
  std::expected<void, std::string> write_video(std::span<const std::uint8_t> y,
                                               std::span<const std::uint8_t> uv,
                                               std::size_t pitch) override {
    EXPECT_GE(y.size(), pitch * kH);
    EXPECT_GE(uv.size(), pitch * (kH / 2));
    for (std::uint32_t r = 0; r < kH; ++r) digest_.add(&y[r * pitch], kW);
    for (std::uint32_t r = 0; r < kH / 2; ++r) digest_.add(&uv[r * pitch], kW);
    ++pictures_;
    return {};
  }
  std::expected<void, std::string> write_audio(std::span<const float>) override { return {}; }
  std::expected<void, std::string> finish() override { return {}; }
  std::string description() const override { return "digest"; }

 private:
  Fnv& digest_;
  int& pictures_;
};

// A lossless 4:2:0 container of moving, noisy content: a diagonal ramp that
// shifts every frame, a hashed grain on luma and chroma, so that every pixel
// and every frame differs.
SharedReader grainy_container(const std::filesystem::path& path, std::uint32_t seed) {
  const FrameFormat format{kW, kH, 8, Chroma::C420};
  auto params = CodecParams::create(format, Quality::lossless());
  EXPECT_TRUE(params);
  ContainerMeta meta;
  meta.video = ContainerVideo{kW, kH, 8, Chroma::C420, {}, 30000, 1001, 0, 0.0f};
  auto w = ContainerWriter::create(path, meta);
  EXPECT_TRUE(w);
  auto grain = [seed](std::uint32_t a, std::uint32_t b, std::uint32_t c) {
    std::uint32_t x = a * 0x9E3779B1u ^ b * 0x85EBCA77u ^ c * 0xC2B2AE3Du ^ seed;
    x ^= x >> 15;
    x *= 0x2C1B3C6Du;
    x ^= x >> 12;
    return x % 23;
  };
  for (std::uint32_t i = 0; i < kFrames; ++i) {
    std::vector<std::uint8_t> y(kW * kH), cb(kW * kH / 4), cr(kW * kH / 4);
    for (std::uint32_t r = 0; r < kH; ++r)
      for (std::uint32_t x = 0; x < kW; ++x)
        y[r * kW + x] = static_cast<std::uint8_t>(10 + (x + 2 * r + 7 * i) % 220 + grain(x, r, i));
    for (std::uint32_t r = 0; r < kH / 2; ++r)
      for (std::uint32_t x = 0; x < kW / 2; ++x) {
        cb[r * kW / 2 + x] = static_cast<std::uint8_t>(60 + (3 * x + i) % 120 + grain(x, r, i + 99));
        cr[r * kW / 2 + x] = static_cast<std::uint8_t>(200 - (x + 3 * r) % 130 - grain(r, x, i));
      }
    SourcePlanes src(SourcePlanes::Planar8{{y, cb, cr}, {kW, kW / 2, kW / 2}});
    std::vector<std::uint8_t> coded;
    EXPECT_TRUE(frame::encode_frame(*params, src, coded));
    EXPECT_TRUE(w->add_frame(coded));
  }
  EXPECT_TRUE(w->finish());
  auto reader = ContainerReader::open(path);
  EXPECT_TRUE(reader);
  return *reader;
}

// Exports the whole project and digests its pictures.
std::uint64_t export_digest(const Project& project, const MediaMap& media) {
  Fnv digest;
  int pictures = 0;
  auto [tx, rx] = job_channel();
  ExportJob j;
  j.tx = tx;
  j.project = project;
  j.output_path = "digest";
  j.media = media;
  j.device = test_gpu().device;
  j.queue = test_gpu().queue;
  j.start = 0;
  j.end = project.end_frame();
  j.settings = ExportJobSettings{kW, kH, 30000, 1001, 1'000'000, 192000, 0, false};
  j.open_output = [&](const std::filesystem::path&, const ExportJobSettings&)
      -> std::expected<std::unique_ptr<ExportOutput>, std::string> {
    return std::make_unique<DigestOutput>(digest, pictures);
  };
  auto done = export_timeline(j);
  EXPECT_TRUE(done) << (done ? "" : done.error());
  EXPECT_EQ(pictures, kFrames);
  return digest.h;
}

std::string hex(std::uint64_t v) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%016llx", static_cast<unsigned long long>(v));
  return text;
}

class ExportBytes : public ::testing::Test {
 protected:
  void SetUp() override {
    project = Project::new_project("bytes", Settings{kW, kH, 30000, 1001});
    media[1] = grainy_container(dir / "a.znv", 1);
    Clip a;
    a.media = 1;
    a.start = 0;
    a.len = kFrames;
    project.place_clip(0, a);
  }

  // A second clip, scaled, faded and turned, over the first, and a title on top.
  void add_upper_layers() {
    media[2] = grainy_container(dir / "b.znv", 2);
    project.add_track(TrackKind::Video);
    const std::size_t upper = project.tracks.size() - 1;
    project.add_track(TrackKind::Video);
    const std::size_t top = project.tracks.size() - 1;
    Clip b;
    b.media = 2;
    b.start = 1;
    b.len = kFrames - 2;
    b.props.scale = 0.6f;
    b.props.opacity = 0.7f;
    b.props.rotation = 12.0f;
    project.place_clip(upper, b);
    Clip title;
    title.start = 0;
    title.len = kFrames;
    Title t;
    t.text = "Zinvo 48";
    title.gen = Generator{t};
    project.place_clip(top, title);
  }

  Project project;
  MediaMap media;
  std::filesystem::path dir = zinvo::testing::make_temp_dir();
};

TEST_F(ExportBytes, OneClipAtIdentityKeepsEveryByte) {
  EXPECT_EQ(hex(export_digest(project, media)), "0x157d8719e0df72fd");
}

TEST_F(ExportBytes, ThreeLayersKeepEveryByte) {
  add_upper_layers();
  EXPECT_EQ(hex(export_digest(project, media)), "0x3d7d5c0626d88079");
}

}  // namespace
}  // namespace zinvo
