// zinvo_cli export: containers made here re-encoded to MP4 with each codec
// and read back with ffprobe; the bit-rate rule and its printed form; audio
// in step with the pictures; surround sound on its sides; and the failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <regex>

#include "cli_util.hpp"
#include "colour_sources.hpp"
#include "export_rate.hpp"
#include "zinvo/codec/container.hpp"
#include "zinvo/codec/frame.hpp"

namespace zinvo::cli {
namespace {

namespace fs = std::filesystem;
using cli_test::lines;
using cli_test::run_cli;

// A lossless container of `frames` 4:2:0 pictures (0 makes a description
// without frames), with `audio_frames` sample frames of 48 kHz stereo when
// not 0, and no video at all when `video` is false.
fs::path make_container(const fs::path& path, std::uint32_t w, std::uint32_t h, std::uint32_t num,
                        std::uint32_t den, unsigned frames, std::uint64_t audio_frames,
                        bool video = true) {
  ContainerMeta meta;
  if (video) {
    ContainerVideo v;
    v.width = w, v.height = h, v.fps_num = num, v.fps_den = den;
    v.depth = 8, v.chroma = Chroma::C420, v.color = ColorInfo{1, 1, 1, false};
    meta.video = v;
  }
  if (audio_frames) meta.audio = ContainerAudio{0, 48000, 2};
  auto writer = ContainerWriter::create(path, meta);
  EXPECT_TRUE(writer);
  auto params = CodecParams::create(FrameFormat{w, h, 8, Chroma::C420}, Quality::lossless());
  EXPECT_TRUE(params || frames == 0);
  const std::size_t cw = (w + 1) / 2, ch = (h + 1) / 2;
  std::vector<std::uint8_t> y(std::size_t{w} * h), cb(cw * ch), cr(cw * ch), coded;
  for (unsigned f = 0; f < frames; ++f) {
    for (std::size_t i = 0; i < y.size(); ++i)
      y[i] = static_cast<std::uint8_t>(16 + (i * 7 + f * 13) % 200);
    for (std::size_t i = 0; i < cb.size(); ++i) {
      cb[i] = static_cast<std::uint8_t>(100 + (i + f) % 50);
      cr[i] = static_cast<std::uint8_t>(120 + (i * 3 + f) % 40);
    }
    const SourcePlanes src(SourcePlanes::Planar8{{y, cb, cr}, {w, cw, cw}});
    EXPECT_TRUE(frame::encode_frame(*params, src, coded));
    EXPECT_TRUE(writer->add_frame(coded));
  }
  std::vector<float> audio(audio_frames * 2);
  for (std::size_t i = 0; i < audio.size(); ++i)
    audio[i] = static_cast<float>(0.3 * std::sin(0.01 * i));
  if (audio_frames) {
    EXPECT_TRUE(writer->add_audio(audio));
  }
  EXPECT_TRUE(writer->finish());
  return path;
}

std::map<std::string, std::string> probe(const fs::path& file, const std::string& stream,
                                         const std::string& entries) {
  auto r = zinvo::testing::run_process(
      {"/usr/bin/ffprobe", "-v", "error", "-select_streams", stream, "-count_frames",
       "-show_entries", "stream=" + entries, "-of", "default=noprint_wrappers=1", file.string()});
  EXPECT_EQ(r.status, 0) << r.err;
  std::map<std::string, std::string> out;
  for (const std::string& line : lines(r.out))
    if (auto eq = line.find('='); eq != std::string::npos)
      out[line.substr(0, eq)] = line.substr(eq + 1);
  return out;
}

const std::regex kDone(
    R"(done in \d+\.\d\ds \(\d+ fps\): ZNV1 decode \d+\.\d\d ms/frame, encoder \d+\.\d\d ms/frame)");

struct CodecCase {
  const char* option;  // --codec value, empty for the default
  const char* codec_name;
  const char* profile;
  const char* encoder;  // start of the description
};

class ExportCodec : public ::testing::TestWithParam<CodecCase> {};

TEST_P(ExportCodec, WritesAnMp4WithAudio) {
  const CodecCase c = GetParam();
  const fs::path dir = zinvo::testing::make_temp_dir("export");
  const fs::path in = make_container(dir / "in.znv", 64, 64, 30000, 1001, 24, 48000);
  const fs::path out = dir / "out.mp4";
  std::vector<std::string> args{"export", in.string(), out.string(), "--mbps", "0.5", "extra"};
  if (*c.option) args.insert(args.end(), {"--codec", c.option});
  auto r = run_cli(args);
  ASSERT_EQ(r.status, 0) << r.err;
  const auto out_lines = lines(r.out);
  ASSERT_EQ(out_lines.size(), 2u) << r.out;
  EXPECT_EQ(out_lines[0].rfind(std::string("exporting 24 frames with ") + c.encoder, 0), 0u)
      << out_lines[0];
  EXPECT_TRUE(out_lines[0].ends_with(" at 0.5 Mbit/s")) << out_lines[0];
  EXPECT_TRUE(std::regex_match(out_lines[1], kDone)) << out_lines[1];

  auto v = probe(out, "v:0", "codec_name,profile,width,height,r_frame_rate,nb_read_frames");
  EXPECT_EQ(v["codec_name"], c.codec_name);
  EXPECT_EQ(v["profile"], c.profile);
  EXPECT_EQ(v["width"], "64");
  EXPECT_EQ(v["r_frame_rate"], "30000/1001");
  EXPECT_EQ(v["nb_read_frames"], "24");
  auto a = probe(out, "a:0", "codec_name,sample_rate,channels,duration");
  EXPECT_EQ(a["codec_name"], "aac");
  EXPECT_EQ(a["sample_rate"], "48000");
  EXPECT_EQ(a["channels"], "2");
  // The audio follows the pictures: round(24 x 1601.6) = 38438 sample frames,
  // although the container holds 48000.
  EXPECT_NEAR(std::stod(a["duration"]), 38438 / 48000.0, 0.03) << a["duration"];
}

INSTANTIATE_TEST_SUITE_P(Codecs, ExportCodec,
                         ::testing::Values(CodecCase{"", "h264", "High", "libx264"},
                                           CodecCase{"hevc", "hevc", "Main", "libx265"},
                                           CodecCase{"av1", "av1", "Main", "SVT-AV1"}),
                         [](const auto& info) { return std::string(info.param.codec_name); });

// export hands the container's samples over unconverted, so the MP4 file
// says the container's colours: a BT.601 clip keeps its matrix and
// primaries, a full-range clip and a still picture their range, and ffmpeg
// decodes the export to the source's own colours (an untagged SD clip's as
// ffmpeg shows it, BT.601). The reader keeps smpte170m's transfer as
// BT.709's, the same curve.
TEST_P(ExportCodec, TagsTheContainersColoursAndKeepsThem) {
  const CodecCase c = GetParam();
  const fs::path dir = zinvo::testing::make_temp_dir("export-colour");
  struct Want {
    const char *primaries, *transfer, *matrix, *range;
  };
  const Want wants[] = {{"smpte170m", "bt709", "smpte170m", "tv"},
                        {"bt709", "bt709", "bt709", "pc"},
                        {"bt709", "bt709", "bt709", "pc"},
                        // Untagged SD: BT.601's matrix; 240 lines name no primaries.
                        {"bt709", "bt709", "smpte170m", "tv"}};
  for (std::size_t i = 0; i < cli_test::colour_sources().size(); ++i) {
    const cli_test::ColourSource& source = cli_test::colour_sources()[i];
    SCOPED_TRACE(source.name);
    const auto [src, znv] = cli_test::make_colour_source(source, dir);
    const fs::path out = dir / (std::string(source.name) + ".mp4");
    std::vector<std::string> args{"export", znv.string(), out.string(), "--mbps", "4"};
    if (*c.option) args.insert(args.end(), {"--codec", c.option});
    auto r = run_cli(args);
    ASSERT_EQ(r.status, 0) << r.err;
    auto v = probe(out, "v:0", "color_primaries,color_transfer,color_space,color_range");
    EXPECT_EQ(v["color_primaries"], wants[i].primaries);
    EXPECT_EQ(v["color_transfer"], wants[i].transfer);
    EXPECT_EQ(v["color_space"], wants[i].matrix);
    EXPECT_EQ(v["color_range"], wants[i].range);
    cli_test::expect_same_bars(cli_test::bar_colours(out), cli_test::bar_colours(src), 4);
  }
}

// The same frames in every chroma layout the codec stores: the MP4 read back
// as 4:2:0 matches ffmpeg's own 4:2:0 conversion of the source in each plane
// (PSNR at least 40 dB), so no layout's chroma comes out scrambled.
TEST(Export, EveryChromaLayoutKeepsItsColours) {
  const fs::path dir = zinvo::testing::make_temp_dir("export-chroma");
  const auto ffmpeg = [](std::vector<std::string> args) {
    args.insert(args.begin(), {"/usr/bin/ffmpeg", "-v", "error", "-y"});
    auto r = zinvo::testing::run_process(args);
    EXPECT_EQ(r.status, 0) << r.err;
  };
  // Each plane's PSNR over 8-bit samples; 99 for identical planes.
  const auto psnr = [](const std::string& a, const std::string& b, std::size_t from, std::size_t n) {
    double sum = 0;
    for (std::size_t i = from; i < from + n; ++i) {
      const double d = static_cast<unsigned char>(a[i]) - static_cast<unsigned char>(b[i]);
      sum += d * d;
    }
    return sum == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * static_cast<double>(n) / sum);
  };
  constexpr std::size_t kW = 320, kH = 240, kFrames = 5;
  for (const char* layout : {"yuv420p", "yuv422p", "yuv444p"}) {
    SCOPED_TRACE(layout);
    const fs::path y4m = dir / (std::string(layout) + ".y4m"), znv = dir / (std::string(layout) + ".znv");
    const fs::path mp4 = dir / (std::string(layout) + ".mp4");
    ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-frames:v", "5", "-pix_fmt", layout,
            "-strict", "-1", y4m.string()});
    auto enc = run_cli({"encode", y4m.string(), znv.string(), "-q", "lossless"});
    ASSERT_EQ(enc.status, 0) << enc.err;
    auto exp = run_cli({"export", znv.string(), mp4.string(), "--mbps", "40"});
    ASSERT_EQ(exp.status, 0) << exp.err;
    const fs::path got = dir / "got.yuv", want = dir / "want.yuv";
    ffmpeg({"-i", mp4.string(), "-pix_fmt", "yuv420p", "-f", "rawvideo", got.string()});
    ffmpeg({"-i", y4m.string(), "-pix_fmt", "yuv420p", "-f", "rawvideo", want.string()});
    const std::string a = zinvo::testing::read_file(got), b = zinvo::testing::read_file(want);
    const std::size_t luma = kW * kH, chroma = luma / 4, frame = luma + 2 * chroma;
    ASSERT_EQ(a.size(), frame * kFrames);
    ASSERT_EQ(b.size(), a.size());
    for (std::size_t f = 0; f < kFrames; ++f) {
      const std::size_t at = f * frame;
      EXPECT_GE(psnr(a, b, at, luma), 40.0) << "Y of frame " << f;
      EXPECT_GE(psnr(a, b, at + luma, chroma), 40.0) << "Cb of frame " << f;
      EXPECT_GE(psnr(a, b, at + luma + chroma, chroma), 40.0) << "Cr of frame " << f;
    }
  }
}

// Surround sound as cameras record it, imported with `ingest` and exported:
// each side of the export sounds as in ffmpeg's normalised fold-down of the
// source (within 1 dB RMS), and a side that ffmpeg leaves silent is silent.
TEST(Export, SurroundLayoutsKeepTheirSides) {
  const fs::path dir = zinvo::testing::make_temp_dir("surround");
  const auto ffmpeg = [](std::vector<std::string> args) {
    args.insert(args.begin(), {"/usr/bin/ffmpeg", "-v", "error", "-nostdin", "-y"});
    const auto r = zinvo::testing::run_process(args);
    EXPECT_EQ(r.status, 0) << r.err;
  };
  // RMS of each side of a file's audio decoded to stereo, skipping 0.1 s at
  // both ends.
  const auto side_rms = [&](const fs::path& file, const std::string& filter) {
    const fs::path raw = dir / "a.f32";
    ffmpeg({"-i", file.string(), "-map", "0:a:0", "-af", filter, "-ac", "2", "-ar", "48000", "-f",
            "f32le", raw.string()});
    const std::string bytes = zinvo::testing::read_file(raw);
    std::vector<float> v(bytes.size() / 4);
    std::memcpy(v.data(), bytes.data(), v.size() * 4);
    std::array<double, 2> rms{};
    std::size_t n = 0;
    for (std::size_t i = 4800; i + 4800 < v.size() / 2; ++i, ++n)
      for (int c = 0; c < 2; ++c) rms[c] += double{v[2 * i + c]} * v[2 * i + c];
    for (double& r : rms) r = std::sqrt(r / std::max<std::size_t>(n, 1));
    return rms;
  };
  const std::string t = "0.5*sin(2*PI*1000*t)";
  const std::pair<const char*, std::string> cases[] = {
      {"3.0", "0|0|" + t},                   // the centre alone
      {"6.1", "0|0|0|0|0|0|" + t},           // the right surround alone
      {"2.1", t + "|0|0.5*sin(2*PI*60*t)"},  // front left and LFE
  };
  for (const auto& [layout, channels] : cases) {
    SCOPED_TRACE(layout);
    const fs::path src = dir / "src.mov", cache = dir / "c.znv", out = dir / "out.mp4";
    ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x64:rate=25", "-f", "lavfi", "-i",
            "aevalsrc='" + channels + "':s=48000:c=" + layout, "-t", "2", "-c:v", "libx264",
            "-preset", "ultrafast", "-c:a", "pcm_s16le", src.string()});
    fs::remove(cache), fs::remove(out);
    auto r = run_cli({"ingest", src.string(), cache.string(), "-q", "proxy"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = run_cli({"export", cache.string(), out.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto want = side_rms(src, "aresample=rematrix_maxval=1");
    const auto got = side_rms(out, "anull");
    const double loud = std::max(want[0], want[1]);
    for (int c = 0; c < 2; ++c) {
      if (want[c] < 1e-4 * loud) {
        EXPECT_LT(got[c], 1e-3 * loud) << "side " << c << " should be silent";
      } else {
        EXPECT_NEAR(20 * std::log10(got[c] / want[c]), 0.0, 1.0) << "side " << c;
      }
    }
  }
}

TEST(ExportBitrate, Rule) {
  struct Case {
    std::uint32_t w, h, num, den;
    double mbps, bits;
    std::uint32_t stored;
  };
  const Case cases[] = {
      {1920, 1080, 25, 1, 0, 6220800, 6220800}, {320, 240, 25, 1, 0, 2000000, 2000000},
      {64, 48, 25, 0, 0, 2000000, 2000000},  // denominator 0 counts as 1
      {64, 48, 25, 1, 8, 8000000, 8000000},     {64, 48, 25, 1, 5000, 5e9, 4294967295u},
      {64, 48, 25, 1, 0.0000015, 1.5, 1},       {64, 48, 25, 1, -3, 2000000, 2000000},
  };
  for (const Case& c : cases) {
    const ExportRate r = export_bitrate(c.w, c.h, c.num, c.den, c.mbps);
    EXPECT_DOUBLE_EQ(r.bits, c.bits) << c.w << "x" << c.h << " " << c.mbps;
    EXPECT_EQ(r.stored, c.stored) << c.w << "x" << c.h << " " << c.mbps;
  }
}

// Without frames: the rate line of a 1080p container, and a finished file.
TEST(Export, ZeroFramesDefaultRateAndNoAudio) {
  const fs::path dir = zinvo::testing::make_temp_dir("export");
  const fs::path in = make_container(dir / "empty.znv", 1920, 1080, 25, 1, 0, 0);
  const fs::path out = dir / "empty.mp4";
  auto r = run_cli({"export", in.string(), out.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto out_lines = lines(r.out);
  ASSERT_EQ(out_lines.size(), 2u) << r.out;
  EXPECT_TRUE(out_lines[0].starts_with("exporting 0 frames with libx264")) << out_lines[0];
  EXPECT_TRUE(out_lines[0].ends_with(" at 6.2 Mbit/s")) << out_lines[0];
  EXPECT_TRUE(std::regex_match(out_lines[1], kDone)) << out_lines[1];
  EXPECT_TRUE(fs::exists(out));
  EXPECT_TRUE(probe(out, "a:0", "codec_name").empty());

  r = run_cli({"export", in.string(), out.string(), "--mbps", "5000"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(lines(r.out)[0].ends_with(" at 5000.0 Mbit/s")) << r.out;
}

TEST(Export, Failures) {
  const fs::path dir = zinvo::testing::make_temp_dir("export");
  const fs::path out = dir / "keep.mp4";
  zinvo::testing::write_file(out, "precious");
  const fs::path audio_only = make_container(dir / "audio.znv", 0, 0, 25, 1, 0, 4800, false);
  const fs::path odd = make_container(dir / "odd.znv", 63, 48, 25, 1, 2, 0);
  zinvo::testing::write_file(dir / "junk.znv", std::string(600, 'x'));
  // A frame of a million seconds would need its audio sized in billions of
  // samples.
  const fs::path slow = make_container(dir / "slow.znv", 64, 48, 1, 1000000, 1, 4800);

  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"export", audio_only.string(), out.string()}, "error: no video\n"},
      {{"export", (dir / "junk.znv").string(), out.string()}, "error: not a ZNV1 stream\n"},
      {{"export", odd.string(), out.string()}, "error: width and height must be even for H.264 4:2:0\n"},
      {{"export", slow.string(), out.string()}, "error: unsupported: frame rate\n"},
  };
  for (const Case& c : cases) {
    auto r = run_cli(c.args);
    EXPECT_EQ(r.status, 1) << c.args[1];
    EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(zinvo::testing::read_file(out), "precious");
  }
  // Nothing staged is left behind.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names,
            (std::vector<std::string>{"audio.znv", "junk.znv", "keep.mp4", "odd.znv", "slow.znv"}));

  auto r = run_cli({"export", odd.string()});
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(r.err.starts_with("zinvo-cli <command>\n")) << r.err;
}

// SIGTERM, SIGINT or SIGHUP while a command writes its output: the staged file is
// removed, an earlier output kept, and the process ends by the signal.
TEST(Export, StopSignalRemovesTheStagedFile) {
  const fs::path src = zinvo::testing::make_temp_dir("signal-src");
  const fs::path znv = make_container(src / "long.znv", 320, 180, 25, 1, 3000, 0);
  // A minute of coded video for the ingest, which reads through ffmpeg.
  const fs::path mkv = src / "long.mkv";
  auto made = zinvo::testing::run_process({"/usr/bin/ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                                           "testsrc2=size=640x360:rate=30", "-t", "60", "-c:v",
                                           "libx264", "-preset", "ultrafast", mkv.string()});
  ASSERT_EQ(made.status, 0) << made.err;
  struct Case {
    const char* command;
    fs::path input;
    const char* output;
  };
  for (const Case& c : {Case{"export", znv, "out.mp4"}, Case{"timeline-export", znv, "out.mp4"},
                        Case{"ingest", mkv, "out.znv"}}) {
    for (const char* sig : {"TERM", "INT", "HUP"}) {
      SCOPED_TRACE(std::string(c.command) + " " + sig);
      const fs::path dir = zinvo::testing::make_temp_dir("signal");
      const fs::path out = dir / c.output;
      zinvo::testing::write_file(out, "precious");
      const std::string script = std::string(
                                     "\"$0\" \"$1\" \"$2\" \"$3\" >/dev/null 2>&1 & pid=$!\n"
                                     "n=0; until ls \"$4\" | grep -q '\\.part$' || [ $n -gt 600 ]; "
                                     "do n=$((n+1)); sleep 0.05; done\n"
                                     "kill -") +
                                 sig + " $pid; wait $pid; echo $?";
      auto r = zinvo::testing::run_process({"/bin/sh", "-c", script, ZINVO_CLI_PATH, c.command,
                                            c.input.string(), out.string(), dir.string()});
      const std::string name = sig;
      EXPECT_EQ(r.out, name == "TERM" ? "143\n" : name == "INT" ? "130\n" : "129\n");
      EXPECT_EQ(zinvo::testing::read_file(out), "precious");
      for (const auto& e : fs::directory_iterator(dir))
        EXPECT_NE(e.path().extension(), ".part") << e.path();
    }
  }
}

}  // namespace
}  // namespace zinvo::cli
