// The export job through the media outputs: a one-clip project made from a
// test container exported to the lossless container decodes back to the
// source picture with its audio length, an MP4 export reads back with
// ffprobe, and the output choice by codec.
#include "zinvo/media/export_output.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>

#include "sink_test_util.hpp"
#include "zinvo/codec/container.hpp"
#include "zinvo/codec/frame.hpp"
#include "zinvo/engine/audio.hpp"
#include "zinvo/engine/gpu.hpp"
#include "zinvo/engine/compositor.hpp"
#include "zinvo/engine/gpu_compositor.hpp"
#include "zinvo/media/lossless_sink.hpp"

namespace zinvo {
namespace {

namespace fs = std::filesystem;
// Both sizes are even, as 4:2:0 chroma halves them to 32x16. The sampled columns and rows below
// and the "64" and "32" expected from ffprobe depend on these values.
constexpr std::uint32_t kW = 64, kH = 32;

// Luma of source frame f at (x, y): two halves whose levels move with f.
std::uint8_t source_luma(std::uint32_t x, std::uint32_t f) {
  // Frame 0 gives 40 and 200, frame 4 gives 80 and 160. The halves would meet at 120 in frame 8,
  // so a much longer clip would lose its contrast and later leave the 8-bit range.
  return static_cast<std::uint8_t>(x < kW / 2 ? 40 + 10 * f : 200 - 10 * f);
}

// Writes the clip without an audio track. It returns a value, so gtest's ASSERT macros, which need
// a void function, can't be used here: a failed check is recorded and the code runs on.
fs::path make_clip(const fs::path& dir, int frames) {
  const auto path = dir / "clip.znv";
  auto params = CodecParams::create(FrameFormat{kW, kH, 8, Chroma::C420}, Quality::lossless());
  EXPECT_TRUE(params);
  ContainerMeta meta;
  meta.video = ContainerVideo{kW, kH, 8, Chroma::C420, {}, 30, 1, 0, 0.0f};
  auto w = ContainerWriter::create(path, meta);
  EXPECT_TRUE(w);
  // Chroma stays at the neutral 128, so the picture is pure grey and the tests can judge it by
  // luma alone.
  std::vector<std::uint8_t> y(kW * kH), c(kW * kH / 4, 128), coded;
  for (int f = 0; f < frames; ++f) {
    for (std::uint32_t r = 0; r < kH; ++r)
      for (std::uint32_t x = 0; x < kW; ++x) y[r * kW + x] = source_luma(x, f);
    // One buffer serves as both Cb and Cr. The strides equal the plane widths, which matches the
    // unpadded r * kW + x layout filled above.
    SourcePlanes src(SourcePlanes::Planar8{{y, c, c}, {kW, kW / 2, kW / 2}});
    EXPECT_TRUE(frame::encode_frame(*params, src, coded));
    EXPECT_TRUE(w->add_frame(coded));
  }
  EXPECT_TRUE(w->finish());
  return path;
}

class ExportOutputJob : public ::testing::Test {
 protected:
  // A failed ASSERT here makes gtest skip the test body, so the tests can use the GPU and the
  // project without checking them again.
  void SetUp() override {
    auto made = init_headless_gpu();
    ASSERT_TRUE(made) << made.error();
    gpu.emplace(std::move(*made));
    auto reader = ContainerReader::open(make_clip(dir, kFrames));
    ASSERT_TRUE(reader);
    project = Project::new_project("t", Settings{kW, kH, 30, 1});
    Clip c;
    // This number must equal the key the reader is stored under in `media`; it is how the clip
    // finds its pictures.
    c.media = 5;
    c.start = 0;
    c.len = kFrames;
    project.place_clip(0, c);
    media[5] = *reader;
  }

  // Runs one export of the whole fixture project. Codec 3 selects the lossless output and 0 the
  // H.264 one; a null `cancel` means the job can't be cancelled.
  std::expected<ExportSummary, std::string> run(const fs::path& out, std::uint8_t codec,
                                                CancelFlag cancel = nullptr,
                                                std::uint32_t audio_bitrate = 192000) {
    ExportJob job;
    job.cancel = std::move(cancel);
    job.project = project;
    job.output_path = out;
    job.media = media;
    job.device = gpu->device;
    job.queue = gpu->queue;
    job.end = kFrames;
    job.settings = ExportJobSettings{kW, kH, 30, 1, 2'000'000, audio_bitrate, codec, false};
    // The job opens its file through this hook, the same function the output choice test calls
    // directly.
    job.open_output = open_export_output;
    return export_timeline(job);
  }

  // The end is exclusive: frames 0 to 4 are exported.
  static constexpr int kFrames = 5;
  std::optional<HeadlessGpu> gpu;
  Project project;
  MediaMap media;
  // gtest builds a new fixture for each test, so this initialiser runs before every SetUp, which
  // writes the clip into the directory.
  fs::path dir = zinvo::testing::make_temp_dir();
};

TEST_F(ExportOutputJob, LosslessExportDecodesBackToTheSourcePictures) {
  const auto out = dir / "out.znv";
  auto done = run(out, 3);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(done->frames, static_cast<std::uint64_t>(kFrames));
  EXPECT_EQ(done->description, "Zinvo ZNV1 (lossless)");
  auto reader = ContainerReader::open(out);
  ASSERT_TRUE(reader);
  const ContainerMeta& meta = (*reader)->meta();
  ASSERT_TRUE(meta.video);
  EXPECT_EQ(meta.video->width, kW);
  EXPECT_EQ(meta.video->height, kH);
  ASSERT_EQ((*reader)->frame_index().size(), static_cast<std::size_t>(kFrames));
  ASSERT_TRUE(meta.audio);
  // The clip has no sound, so this length comes from the project's time line: at 48 kHz, 5 frames
  // at 30 per second make 8000 samples.
  EXPECT_EQ(meta.audio->frames,
            static_cast<std::uint64_t>(frame_to_sample(project.settings, kFrames)));
  PlanarFrame pic = PlanarFrame::create(FrameFormat{kW, kH, 8, Chroma::C420}, 0);
  for (std::uint32_t f = 0; f < kFrames; ++f) {
    auto bytes = (*reader)->frame(f);
    ASSERT_TRUE(bytes);
    ASSERT_TRUE(pic.decode(*bytes, 0));
    // The Y'CbCr -> RGB -> Y'CbCr round trip through the 8-bit canvas.
    for (std::uint32_t x : {4u, 20u, 44u, 60u}) {
      // Columns 4 and 20 lie in the left half, 44 and 60 in the right, all clear of the edge at
      // 32. Levels move by 10 a frame, so a tolerance of 2 still catches a picture one frame off:
      // frame 2 must read near 60 and 180.
      EXPECT_NEAR(pic.planes[0][8 * kW + x], source_luma(x, f), 2) << "frame " << f << " x " << x;
    }
    EXPECT_NEAR(pic.planes[1][4 * (kW / 2) + 4], 128, 2);
    EXPECT_NEAR(pic.planes[2][4 * (kW / 2) + 4], 128, 2);
  }
  // An exact listing also proves that the export left no temporary file beside its output.
  EXPECT_EQ(sink_test::listing(dir), (std::vector<std::string>{"clip.znv", "out.znv"}));
}

// The job's overlapped pipeline (decoding ahead, the encoder thread) writes
// the same container, byte for byte, as rendering, reading back and writing
// each frame in turn.
TEST_F(ExportOutputJob, LosslessExportIsTheSerialLoopsFileByteForByte) {
  const auto out = dir / "job.znv";
  // Audio bitrate 0, as in the serial sink's settings below: that loop writes pictures only, so a
  // sound track here would make the files differ.
  auto done = run(out, 3, nullptr, 0);
  ASSERT_TRUE(done) << done.error();

  const auto serial = dir / "serial.znv";
  auto sink = LosslessSink::create(
      serial, ExportSettings{kW, kH, 30, 1, 2'000'000, 0, kExportLossless, false});
  ASSERT_TRUE(sink);
  auto compositor = Compositor::create(gpu->device, gpu->queue);
  ASSERT_TRUE(compositor);
  compositor->frame_budget = kExportFrameBudget;
  auto canvas = Canvas::create(gpu->device, kW, kH);
  ASSERT_TRUE(canvas);
  // A single target serves all frames, so each pass must map, write and unmap it before the next
  // one records into it.
  auto slot = Nv12Target::create(*compositor, *canvas);
  ASSERT_TRUE(slot);
  for (int f = 0; f < kFrames; ++f) {
    auto enc = gpu->device.create_command_encoder("export");
    // Render comes before record in the same encoder, since the NV12 conversion reads the canvas
    // that this call draws.
    compositor->render(project, media, f, *canvas, enc);
    slot->record(enc, *compositor);
    ASSERT_TRUE(gpu->queue.submit(enc.finish()));
    bool mapped = false;
    // The callback writes to the local `mapped` by reference, so the poll loop below must finish
    // before this pass's scope ends.
    slot->readback.map_async(gpu::MapMode::Read, 0, 0,
                             [&](gpu::MapStatus st) { mapped = st == gpu::MapStatus::Success; });
    while (!gpu->device.poll(true)) {
    }
    ASSERT_TRUE(mapped);
    const auto bytes = slot->readback.get_mapped_range();
    const auto* d = reinterpret_cast<const std::uint8_t*>(bytes.data());
    // write_video takes one pitch for both planes, so the two must agree.
    ASSERT_EQ(slot->y_pitch, slot->uv_pitch);
    const std::span<const std::uint8_t> y(d, slot->uv_offset());
    const std::span<const std::uint8_t> uv(d + slot->uv_offset(),
                                           std::size_t{slot->uv_pitch} * slot->chroma_height());
    ASSERT_TRUE((*sink)->write_video(y, uv, slot->y_pitch));
    // Unmap only after the write, because `y` and `uv` point into the mapped memory, and before
    // the next submit, because a mapped buffer can't be a copy target.
    slot->readback.unmap();
  }
  // The container must be finished before its bytes are compared.
  ASSERT_TRUE((*sink)->finish());
  EXPECT_EQ(zinvo::testing::read_file(out), zinvo::testing::read_file(serial));
}

TEST_F(ExportOutputJob, Mp4ExportReadsBackWithFfprobe) {
  const auto out = dir / "out.mp4";
  auto done = run(out, 0);
  ASSERT_TRUE(done) << done.error();
  auto v = sink_test::probe_stream(out, "v:0", "codec_name,width,height,nb_read_frames");
  EXPECT_EQ(v["codec_name"], "h264");
  EXPECT_EQ(v["width"], "64");
  EXPECT_EQ(v["height"], "32");
  EXPECT_EQ(v["nb_read_frames"], std::to_string(kFrames));
  // The export window's path renders on the GPU: BT.709 at limited range.
  auto colour = sink_test::probe_stream(out, "v:0", "color_primaries,color_transfer,color_space,color_range");
  EXPECT_EQ(colour["color_primaries"], "bt709");
  EXPECT_EQ(colour["color_transfer"], "bt709");
  EXPECT_EQ(colour["color_space"], "bt709");
  EXPECT_EQ(colour["color_range"], "tv");
  // The source clip is silent, yet an audio stream is expected because run() defaults to a
  // non-zero audio bitrate.
  auto a = sink_test::probe_stream(out, "a:0", "codec_name,sample_rate,channels");
  EXPECT_EQ(a["codec_name"], "aac");
  EXPECT_EQ(a["sample_rate"], "48000");
}

TEST_F(ExportOutputJob, CancelLeavesNoPartialFileAndKeepsAnEarlierOne) {
  const auto out = dir / "out.znv";
  { std::ofstream(out) << "earlier"; }
  for (std::uint8_t codec : {std::uint8_t{3}, std::uint8_t{0}}) {
    // The flag is already set when the job starts, so the cancel doesn't depend on timing. Both
    // codecs aim at the same existing file, which must survive each attempt.
    auto done = run(out, codec, std::make_shared<std::atomic<bool>>(true));
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), "export cancelled");
    EXPECT_EQ(sink_test::listing(dir), (std::vector<std::string>{"clip.znv", "out.znv"}));
    std::ifstream in(out);
    std::string kept;
    std::getline(in, kept);
    EXPECT_EQ(kept, "earlier");
  }
}

TEST(ExportOutputChoice, CodecPicksTheSinkAndSettingsPassThrough) {
  const fs::path dir = zinvo::testing::make_temp_dir();
  // 30000/1001 shows that the frame rate passes through as a fraction and isn't rounded to 30.
  const ExportJobSettings s{64, 32, 30000, 1001, 3'000'000, 0, 3, false};
  const ExportSettings sink = to_sink_settings(s);
  EXPECT_EQ(sink, (ExportSettings{64, 32, 30000, 1001, 3'000'000, 0, kExportLossless, false}));
  auto lossless = open_export_output(dir / "a.znv", s);
  ASSERT_TRUE(lossless) << lossless.error();
  EXPECT_EQ((*lossless)->description(), "Zinvo ZNV1 (lossless)");
  ExportJobSettings h264 = s;
  h264.codec = 0;
  auto mp4 = open_export_output(dir / "b.mp4", h264);
  ASSERT_TRUE(mp4) << mp4.error();
  EXPECT_NE((*mp4)->description(), "Zinvo ZNV1 (lossless)");
  // Abandoned outputs leave nothing behind.
  lossless->reset();
  // Destroying the outputs without finishing them is the step under test, so both resets must come
  // before the directory is listed.
  mp4->reset();
  EXPECT_TRUE(sink_test::listing(dir).empty());
}

}  // namespace
}  // namespace zinvo
