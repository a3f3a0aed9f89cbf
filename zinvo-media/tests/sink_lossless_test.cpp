// The lossless export sink: the container it writes decodes bit-exact with
// its audio, and its failures leave an existing output file untouched.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include "sink_test_util.hpp"
#include "zinvo/codec/container.hpp"
#include "zinvo/codec/frame.hpp"
#include "zinvo/media/lossless_sink.hpp"

namespace zinvo {
namespace {

using namespace sink_test;

// The tests feed generated NV12 pictures and tone samples to a LosslessSink, then judge it from
// outside: they reopen the container with ContainerReader and compare every sample, or list the
// folder to see which files remain. The calls run create, then write_video and write_audio, then
// finish, and the target changes only at finish. Several sinks live in an inner scope because
// dropping one is part of what is tested, so the folder is checked after the scope closes. This
// helper supplies the settings, with an audio bitrate of 0 meaning no audio track.
ExportSettings lossless(std::uint32_t w, std::uint32_t h, std::uint32_t audio) {
  ExportSettings s;
  s.width = w, s.height = h, s.fps_num = 30000, s.fps_den = 1001;
  // A bitrate of 1 could not hold these noisy pictures, so the exact comparison also shows that
  // the value does not limit this codec.
  s.bitrate = 1, s.audio_bitrate = audio, s.codec = kExportLossless;
  s.ten_bit = true;  // plays no part here: frames are 8-bit NV12
  return s;
}

TEST(LosslessSink, DecodesBitExact) {
  const fs::path dir = zinvo::testing::make_temp_dir("lossless");
  const fs::path out = dir / "out.znv";
  zinvo::testing::write_file(out, "old export");
  constexpr unsigned kW = 64, kH = 48, kFrames = 10;
  std::vector<Nv12Picture> pictures;
  std::vector<float> audio;
  {
    auto sink = LosslessSink::create(out, lossless(kW, kH, 192000));
    ASSERT_TRUE(sink) << sink.error();
    EXPECT_EQ((*sink)->description(), "Zinvo ZNV1 (lossless)");
    for (unsigned i = 0; i < kFrames; ++i) {
      // Each row has 64 picture bytes and 8 padding bytes of 0xEE. A sink that ignored the stride
      // of 72 would mix padding into the picture and fail the comparison below.
      pictures.push_back(nv12_picture(kW, kH, i, 72));  // padded rows
      ASSERT_TRUE((*sink)->write_video(pictures.back().y, pictures.back().uv, 72));
      // At 30000/1001 frames per second, one picture lasts 1601.6 samples at 48 kHz. Alternating
      // 1601 and 1602 gives chunks of unequal length, 16015 sample frames after ten pictures. The
      // samples are interleaved stereo, so half the size so far is where the tone continues.
      const std::vector<float> a = tone(audio.size() / 2, 1601 + i % 2);
      audio.insert(audio.end(), a.begin(), a.end());
      ASSERT_TRUE((*sink)->write_audio(a));
    }
    // All the pictures and audio have been handed over by now, yet the target must still hold its
    // old bytes.
    EXPECT_EQ(zinvo::testing::read_file(out), "old export");
    auto done = (*sink)->finish();
    ASSERT_TRUE(done) << done.error();
    // A sink can be finished once; a second call reports an error.
    EXPECT_FALSE((*sink)->finish());
  }
  EXPECT_EQ(listing(dir), std::vector<std::string>{"out.znv"});

  auto reader = ContainerReader::open(out);
  ASSERT_TRUE(reader) << reader.error().message();
  const ContainerMeta& meta = (*reader)->meta();
  ASSERT_TRUE(meta.video);
  EXPECT_EQ(meta.video->width, kW);
  EXPECT_EQ(meta.video->height, kH);
  EXPECT_EQ(meta.video->fps_num, 30000u);
  EXPECT_EQ(meta.video->fps_den, 1001u);
  // The settings asked for ten bits, but the stored depth follows the frames.
  EXPECT_EQ(meta.video->depth, 8);
  EXPECT_EQ(meta.video->chroma, Chroma::C420);
  EXPECT_EQ(meta.video->quality, 0.0f);
  EXPECT_EQ(meta.video->frames, kFrames);
  ASSERT_TRUE(meta.audio);
  EXPECT_EQ(meta.audio->rate, 48000u);
  EXPECT_EQ(meta.audio->channels, 2);
  EXPECT_EQ(meta.audio->frames, audio.size() / 2);

  // One frame buffer serves all the decodes, so each picture must be compared before the next
  // overwrites it.
  PlanarFrame pic = PlanarFrame::create(FrameFormat{kW, kH, 8, Chroma::C420}, 0);
  for (unsigned i = 0; i < kFrames; ++i) {
    auto bytes = (*reader)->frame(i);
    ASSERT_TRUE(bytes);
    ASSERT_TRUE(pic.decode(*bytes, 0));
    const Nv12Picture& p = pictures[i];
    // Decoded planes are packed while the source rows are 72 bytes apart: pixel x = 3 in row 2 is
    // at 2 * 64 + 3 = 131 here and at 2 * 72 + 3 = 147 there.
    for (unsigned r = 0; r < kH; ++r)
      for (unsigned x = 0; x < kW; ++x) ASSERT_EQ(pic.planes[0][r * kW + x], p.y[r * 72 + x]) << i;
    for (unsigned r = 0; r < kH / 2; ++r)
      for (unsigned x = 0; x < kW / 2; ++x) {
        // NV12 interleaves the two chroma samples, and the decoder returns them as separate
        // planes. For row 1 and x = 3, index 35 of each plane is compared with source bytes 78 and
        // 79.
        ASSERT_EQ(pic.planes[1][r * kW / 2 + x], p.uv[r * 72 + 2 * x]) << i;
        ASSERT_EQ(pic.planes[2][r * kW / 2 + x], p.uv[r * 72 + 2 * x + 1]) << i;
      }
  }
  std::vector<float> back(audio.size());
  (*reader)->read_audio(0, back);
  // The floats are compared with no tolerance, so any rounding or conversion to integers on the
  // way would fail.
  EXPECT_EQ(back, audio);
}

TEST(LosslessSink, NoAudioTrackWithoutAudioBitrate) {
  const fs::path out = zinvo::testing::make_temp_dir("lossless") / "silent.znv";
  auto sink = LosslessSink::create(out, lossless(16, 16, 0));
  ASSERT_TRUE(sink) << sink.error();
  const Nv12Picture p = nv12_picture(16, 16, 0, 16);
  ASSERT_TRUE((*sink)->write_video(p.y, p.uv, 16));
  // The refused audio does not spoil the sink: the finish below still succeeds with the picture
  // already written.
  EXPECT_EQ((*sink)->write_audio(tone(0, 4)).error().message(), "unsupported: file has no audio stream");
  ASSERT_TRUE((*sink)->finish());
  auto reader = ContainerReader::open(out);
  ASSERT_TRUE(reader);
  EXPECT_FALSE((*reader)->meta().audio);
  EXPECT_EQ((*reader)->frame_index().size(), 1u);
}

// Staged files of the same target left by exports that were killed go
// before the export writes; those of running processes, other targets and
// other names stay.
TEST(LosslessSink, RemovesTheStagedFilesOfKilledExports) {
  const fs::path dir = zinvo::testing::make_temp_dir("staged-stale");
  // The parent process is alive for as long as this test runs, so a staged file that carries its
  // id belongs to a running export.
  const std::string parent = std::to_string(::getppid());
  // Each further name misses the staged pattern of this target in one way: another target, no
  // process id, missing fields, a different ending, or no hexadecimal part.
  const std::vector<std::string> kept = {"out.znv." + parent + "-3-00ab00ab.part", "other.znv.999999999-1-00ab00ab.part",
                                         "out.znv.part", "out.znv.999999999-.part", "out.znv.999999999-1.partial",
                                         "out.znv.999999999-7.part"};
  for (const std::string& name : kept) zinvo::testing::write_file(dir / name, "x");
  // Linux process ids stay below 4194305, so no running process can own this file or the next.
  zinvo::testing::write_file(dir / "out.znv.999999999-7-0badf00d.part", "stale");
  zinvo::testing::write_file(dir / "out.znv.999999998-0-00ab00ab.part", "stale");
  {
    auto sink = LosslessSink::create(dir / "out.znv", lossless(32, 32, 0));
    ASSERT_TRUE(sink) << sink.error();
    const Nv12Picture p = nv12_picture(32, 32, 0, 32);
    ASSERT_TRUE((*sink)->write_video(p.y, p.uv, 32));
    ASSERT_TRUE((*sink)->finish());
  }
  std::vector<std::string> want = kept;
  want.push_back("out.znv");
  std::sort(want.begin(), want.end());
  EXPECT_EQ(listing(dir), want);
}

TEST(LosslessSink, FailuresLeaveTheOldFile) {
  const fs::path dir = zinvo::testing::make_temp_dir("lossless");
  const fs::path out = dir / "keep.znv";
  zinvo::testing::write_file(out, "precious");
  // The listing matters as much as the content, since it catches a staged file left beside the
  // target. Call this once the sink is gone.
  auto untouched = [&] {
    EXPECT_EQ(zinvo::testing::read_file(out), "precious");
    EXPECT_EQ(listing(dir), std::vector<std::string>{"keep.znv"});
  };

  // 40000 x 2 is beyond the codec's sizes: refused at creation.
  {
    auto sink = LosslessSink::create(out, lossless(40000, 2, 192000));
    ASSERT_FALSE(sink);
    EXPECT_EQ(sink.error().kind(), MediaError::Kind::Codec);
    EXPECT_EQ(sink.error().message(), "unsupported: dimensions");
  }
  untouched();

  // Dropped without finish after frames and audio.
  {
    // Nothing calls finish here, so the sink's destructor has to remove what it staged.
    auto sink = LosslessSink::create(out, lossless(32, 32, 192000));
    ASSERT_TRUE(sink) << sink.error();
    const Nv12Picture p = nv12_picture(32, 32, 0, 32);
    ASSERT_TRUE((*sink)->write_video(p.y, p.uv, 32));
    ASSERT_TRUE((*sink)->write_audio(tone(0, 1600)));
    // Planes too short for the picture are the codec's error, not a read past the end.
    EXPECT_FALSE((*sink)->write_video(std::span(p.y).first(100), p.uv, 32));
  }
  untouched();

  // A folder at the target is refused before anything is written.
  {
    const fs::path folder = dir / "folder.znv";
    fs::create_directory(folder);
    zinvo::testing::write_file(folder / "inside", "x");
    auto sink = LosslessSink::create(folder, lossless(32, 32, 0));
    ASSERT_FALSE(sink);
    EXPECT_EQ(sink.error().message(), "io: Is a directory");
    EXPECT_EQ(listing(folder), std::vector<std::string>{"inside"});
    // The folder has to go first, because untouched() accepts keep.znv as the sole entry.
    fs::remove_all(folder);
  }
  untouched();
}

}  // namespace
}  // namespace zinvo
