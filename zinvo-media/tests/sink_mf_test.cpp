// The MP4 export sink: the AAC rate choice, PCM conversion and time stamps;
// exports to each codec checked with ffprobe; and the failure paths, which
// must leave an existing output file untouched.
#include <gtest/gtest.h>

#include <tuple>

#include <algorithm>

#include "sink_test_util.hpp"
#include "zinvo/media/mf_sink.hpp"

namespace zinvo {
namespace {

using namespace sink_test;

TEST(MfSinkRules, NearestAacRate) {
  const std::pair<std::uint32_t, std::uint32_t> cases[] = {
      {192000, 24000}, {128000, 16000}, {160000, 20000}, {112000, 12000}, {96000, 12000},
      {144000, 16000}, {300000, 24000}, {1, 12000},      {0, 12000},      {4294967295u, 24000},
  };
  for (auto [bits, bytes] : cases) EXPECT_EQ(nearest_aac_rate(bits), bytes) << bits;
}

TEST(MfSinkRules, Pcm16FromFloat) {
  const std::pair<float, int> cases[] = {
      {1.5f, 32767}, {-1.5f, -32767}, {0.5f, 16384}, {-0.5f, -16384}, {1.0f, 32767},
      {-1.0f, -32767}, {0.0f, 0}, {1e-5f, 0}, {2e-5f, 1}, {std::nanf(""), 0},
  };
  for (auto [in, out] : cases) EXPECT_EQ(pcm16_from_float(in), out) << in;
}

TEST(MfSinkRules, VideoSampleTimes) {
  // 30000/1001: times 0, 333666, 667333, 1001000; durations 333666, 333667, 333667, 333666.
  const std::int64_t ntsc[] = {0, 333666, 667333, 1001000, 1334666};
  for (std::uint64_t n = 0; n < 5; ++n) EXPECT_EQ(video_sample_time(n, 30000, 1001), ntsc[n]);
  for (std::uint64_t n = 0; n < 10; ++n) EXPECT_EQ(video_sample_time(n, 25, 1), std::int64_t(n) * 400000);
  // The product needs more than 64 bits.
  EXPECT_EQ(video_sample_time(std::uint64_t{1} << 33, 30000, 1001), 2866174842197333);
}

ExportSettings tiny(std::uint8_t codec, std::uint32_t audio = 192000) {
  ExportSettings s;
  s.width = 64, s.height = 64, s.fps_num = 25, s.fps_den = 1;
  s.bitrate = 300000, s.audio_bitrate = audio, s.codec = codec;
  return s;
}

// Writes `frames` pictures, each followed by its 1920 sample frames of audio.
void feed(ExportSink& sink, const ExportSettings& s, unsigned frames, std::size_t stride) {
  for (unsigned i = 0; i < frames; ++i) {
    const Nv12Picture p = nv12_picture(s.width, s.height, i, stride);
    auto ok = sink.write_video(p.y, p.uv, p.stride);
    ASSERT_TRUE(ok) << ok.error();
    const std::vector<float> a = tone(std::size_t{i} * 1920, 1920);
    ASSERT_TRUE(sink.write_audio(a));
  }
}

// The "nclx" colour box of an MP4 file: primaries, transfer, matrix and the
// full-range flag; all zero when the file has none.
struct ColrBox {
  int primaries = 0, transfer = 0, matrix = 0;
  bool full_range = false;
  friend bool operator==(const ColrBox&, const ColrBox&) = default;
};

ColrBox colr_box(const fs::path& file) {
  const std::string bytes = zinvo::testing::read_file(file);
  const std::size_t at = bytes.find("colrnclx");
  if (at == std::string::npos || at + 15 > bytes.size()) return {};
  const auto u16 = [&](std::size_t i) {
    return (static_cast<unsigned char>(bytes[i]) << 8) | static_cast<unsigned char>(bytes[i + 1]);
  };
  return {u16(at + 8), u16(at + 10), u16(at + 12),
          (static_cast<unsigned char>(bytes[at + 14]) & 0x80) != 0};
}

struct CodecCase {
  std::uint8_t codec;
  const char* codec_name;
  const char* profile;
  unsigned frames;  // SVT-AV1's rate control needs a longer clip to settle near its target
};

class MfSinkCodec : public ::testing::TestWithParam<CodecCase> {};

TEST_P(MfSinkCodec, ExportReadsBackWithFfprobe) {
  const CodecCase c = GetParam();
  const fs::path dir = zinvo::testing::make_temp_dir("mfsink");
  const fs::path out = dir / "out.mp4";
  zinvo::testing::write_file(out, "old export");  // replaced only on success
  const ExportSettings s = tiny(c.codec);
  const unsigned kFrames = c.frames;
  {
    auto sink = MfSink::create(out, s);
    ASSERT_TRUE(sink) << sink.error();
    EXPECT_FALSE((*sink)->description().empty());
    feed(**sink, s, kFrames, 80);
    EXPECT_EQ(zinvo::testing::read_file(out), "old export");  // still the old file while writing
    auto done = (*sink)->finish();
    ASSERT_TRUE(done) << done.error();
    EXPECT_FALSE((*sink)->write_video({}, {}, 64));  // spent
  }
  EXPECT_EQ(listing(dir), std::vector<std::string>{"out.mp4"});

  auto v = probe_stream(out, "v:0",
                        "codec_name,profile,width,height,r_frame_rate,avg_frame_rate,nb_read_frames,bit_rate,"
                        "sample_aspect_ratio,field_order,time_base");
  EXPECT_EQ(v["codec_name"], c.codec_name);
  EXPECT_EQ(v["profile"], c.profile);
  EXPECT_EQ(v["width"], "64");
  EXPECT_EQ(v["height"], "64");
  EXPECT_EQ(v["avg_frame_rate"], "25/1");
  EXPECT_EQ(v["nb_read_frames"], std::to_string(kFrames));
  if (v["sample_aspect_ratio"] != "N/A") {
    EXPECT_EQ(v["sample_aspect_ratio"], "1:1");
  }
  if (v["field_order"] != "unknown") {
    EXPECT_EQ(v["field_order"], "progressive");
  }
  // Average bit rate near the requested one (short clips miss by a little).
  const double rate = std::stod(v["bit_rate"]);
  EXPECT_NEAR(rate, s.bitrate, s.bitrate * 0.3) << v["bit_rate"];

  // Frame n is presented at n / 25 s, in 100-ns units of the stream.
  EXPECT_EQ(v["time_base"], "1/10000000");
  const std::vector<std::int64_t> times = frame_times(out);
  ASSERT_EQ(times.size(), kFrames);
  for (unsigned n = 0; n < kFrames; ++n) EXPECT_EQ(times[n], std::int64_t{n} * 400000) << n;

  // BT.709 at limited range, said in the coded stream (what ffprobe reads
  // from the decoder) and in the container's own colour box.
  auto colour = probe_stream(out, "v:0", "color_primaries,color_transfer,color_space,color_range");
  EXPECT_EQ(colour["color_primaries"], "bt709");
  EXPECT_EQ(colour["color_transfer"], "bt709");
  EXPECT_EQ(colour["color_space"], "bt709");
  EXPECT_EQ(colour["color_range"], "tv");
  EXPECT_EQ(colr_box(out), (ColrBox{1, 1, 1, false}));

  auto a = probe_stream(out, "a:0", "codec_name,sample_rate,channels,bit_rate");
  EXPECT_EQ(a["codec_name"], "aac");
  EXPECT_EQ(a["sample_rate"], "48000");
  EXPECT_EQ(a["channels"], "2");
  EXPECT_NEAR(std::stod(a["bit_rate"]), 192000, 192000 * 0.25) << a["bit_rate"];
}

// The file says what the frames are: the colour description handed to the
// sink, in the coded stream and in the colour box, with the range apart. A
// code point H.273 leaves reserved is written as unspecified.
TEST_P(MfSinkCodec, TagsTheColourDescriptionItIsGiven) {
  const CodecCase c = GetParam();
  const fs::path dir = zinvo::testing::make_temp_dir("mfsink-colour");
  struct Case {
    ColorInfo color;
    const char *primaries, *transfer, *matrix, *range;
    ColrBox box;
  };
  const Case cases[] = {
      {{6, 6, 1, false}, "smpte170m", "bt709", "smpte170m", "tv", {6, 1, 6, false}},
      {{5, 5, 1, false}, "bt470bg", "bt709", "bt470bg", "tv", {5, 1, 5, false}},
      {{1, 1, 1, true}, "bt709", "bt709", "bt709", "pc", {1, 1, 1, true}},
      {{6, 6, 13, true}, "smpte170m", "iec61966-2-1", "smpte170m", "pc", {6, 13, 6, true}},
      {{9, 9, 16, false}, "bt2020", "smpte2084", "bt2020nc", "tv", {9, 16, 9, false}},
      {{3, 13, 0, true}, "unknown", "unknown", "unknown", "pc", {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << int(k.color.matrix) << "/" << int(k.color.primaries) << "/"
                                      << int(k.color.transfer) << (k.color.full_range ? " full" : " limited"));
    const fs::path out = dir / "out.mp4";
    ExportSettings s = tiny(c.codec, 0);
    s.color = k.color;
    auto sink = MfSink::create(out, s);
    ASSERT_TRUE(sink) << sink.error();
    feed(**sink, s, 4, 64);
    ASSERT_TRUE((*sink)->finish());
    auto colour = probe_stream(out, "v:0", "color_primaries,color_transfer,color_space,color_range");
    EXPECT_EQ(colour["color_primaries"], k.primaries);
    EXPECT_EQ(colour["color_transfer"], k.transfer);
    EXPECT_EQ(colour["color_space"], k.matrix);
    EXPECT_EQ(colour["color_range"], k.range);
    EXPECT_EQ(colr_box(out), k.box);
  }
}

INSTANTIATE_TEST_SUITE_P(Codecs, MfSinkCodec,
                         ::testing::Values(CodecCase{kExportH264, "h264", "High", 50},
                                           CodecCase{kExportHevc, "hevc", "Main", 50},
                                           CodecCase{kExportAv1, "av1", "Main", 200}),
                         [](const auto& info) { return std::string(info.param.codec_name); });

TEST(MfSink, NtscTimesAndNoAudioTrack) {
  const fs::path dir = zinvo::testing::make_temp_dir("mfsink");
  const fs::path out = dir / "ntsc.mp4";
  ExportSettings s = tiny(kExportH264, 0);
  s.fps_num = 30000, s.fps_den = 1001;
  auto sink = MfSink::create(out, s);
  ASSERT_TRUE(sink) << sink.error();
  feed(**sink, s, 12, 64);  // the audio is dropped: no audio track
  ASSERT_TRUE((*sink)->finish());
  auto v = probe_stream(out, "v:0", "r_frame_rate,nb_read_frames");
  EXPECT_EQ(v["r_frame_rate"], "30000/1001");
  EXPECT_EQ(v["nb_read_frames"], "12");
  const std::vector<std::int64_t> times = frame_times(out);
  ASSERT_EQ(times.size(), 12u);
  for (unsigned n = 0; n < 12; ++n) EXPECT_EQ(times[n], video_sample_time(n, 30000, 1001)) << n;
  EXPECT_TRUE(probe_stream(out, "a:0", "codec_name").empty());
}

// Every way an export can fail leaves the earlier file as it was and no
// temporary file behind.
TEST(MfSink, FailuresLeaveTheOldFile) {
  const fs::path dir = zinvo::testing::make_temp_dir("mfsink");
  const fs::path out = dir / "keep.mp4";
  zinvo::testing::write_file(out, "precious");
  auto untouched = [&] {
    EXPECT_EQ(zinvo::testing::read_file(out), "precious");
    EXPECT_EQ(listing(dir), std::vector<std::string>{"keep.mp4"});
  };

  const std::pair<ExportSettings, std::string> refused[] = {
      {tiny(kExportLossless), "unsupported: ZNV1 is not a libav codec"},
      {[] { auto s = tiny(kExportHevc); s.ten_bit = true; return s; }(),
       "unsupported: 10-bit export (frames are 8-bit NV12)"},
      {[] { auto s = tiny(kExportH264); s.fps_num = 0; return s; }(), "unsupported: frame rate"},
  };
  for (const auto& [settings, text] : refused) {
    auto sink = MfSink::create(out, settings);
    ASSERT_FALSE(sink);
    EXPECT_EQ(sink.error().message(), text);
    untouched();
  }

  // An odd 4:2:0 size is refused with what is wrong, before the encoder
  // would fail with a generic library error.
  for (const auto& [codec, width, height, name] :
       {std::tuple{kExportH264, 63u, 64u, "H.264"}, std::tuple{kExportHevc, 64u, 35u, "HEVC"}}) {
    ExportSettings s = tiny(codec);
    s.width = width, s.height = height;
    auto sink = MfSink::create(out, s);
    ASSERT_FALSE(sink);
    EXPECT_EQ(sink.error().message(), std::string("width and height must be even for ") + name + " 4:2:0");
    untouched();
  }

  // Cancelled: none, one or a few frames written, then the sink is dropped
  // without finish (an AV1 sink given no frame held the dropping thread for
  // good).
  for (const std::uint8_t codec : {kExportH264, kExportHevc, kExportAv1}) {
    for (const std::uint32_t frames : {0u, 1u, 5u}) {
      SCOPED_TRACE(std::to_string(codec) + ": " + std::to_string(frames) + " frames");
      {
        const ExportSettings s = tiny(codec);
        auto sink = MfSink::create(out, s);
        ASSERT_TRUE(sink) << sink.error();
        feed(**sink, s, frames, 64);
        EXPECT_EQ(listing(dir).size(), 2u);  // the staged file beside the target
      }
      untouched();
    }
  }

  // Planes shorter than the picture are refused, not read past their end.
  {
    const ExportSettings s = tiny(kExportH264);
    auto sink = MfSink::create(out, s);
    ASSERT_TRUE(sink) << sink.error();
    const Nv12Picture p = nv12_picture(64, 64, 0, 64);
    EXPECT_FALSE((*sink)->write_video(std::span(p.y).first(64 * 63), p.uv, 64));
    EXPECT_FALSE((*sink)->write_video(p.y, std::span(p.uv).first(64 * 31), 64));
    EXPECT_FALSE((*sink)->write_video(p.y, p.uv, 32));
  }
  untouched();

  // A folder at the target is refused before anything is written.
  {
    const fs::path folder = dir / "folder.mp4";
    fs::create_directory(folder);
    zinvo::testing::write_file(folder / "inside", "x");
    auto sink = MfSink::create(folder, tiny(kExportH264));
    ASSERT_FALSE(sink);
    EXPECT_EQ(sink.error().message(), "MFCreateSinkWriterFromURL: Is a directory");
    EXPECT_EQ(listing(folder), std::vector<std::string>{"inside"});
    fs::remove_all(folder);
  }
  untouched();

  // A folder that does not exist: nothing can be staged there.
  auto sink = MfSink::create(dir / "missing" / "x.mp4", tiny(kExportH264));
  ASSERT_FALSE(sink);
  untouched();
}

}  // namespace
}  // namespace zinvo
