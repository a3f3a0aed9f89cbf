// Decoding speed of the in-process reader on sources whose pictures it
// corrects, each beside the ffmpeg program doing the same work to its null
// output: 4 s of 1080i MPEG-2 (deinterlaced with bwdif) and 4 s of 1080p
// H.264 with a phone's display matrix (turned to portrait), and 4 s of
// 1080p HEVC 10-bit HLG and PQ as phones record them (converted to BT.709),
// the latter beside ffmpeg's plain decoding too. Counters: fps = pictures
// decoded per second; compare each pair of one run.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "run_process.hpp"
#include "samples.hpp"
#include "zinvo/media/color_conversion.hpp"
#include "zinvo/media/mf.hpp"

namespace {

using zinvo::bench::run;

namespace fs = std::filesystem;

constexpr double kFrames = 100.0;  // 4 s at 25 frames a second

const fs::path& root() {
  static const fs::path dir = zinvo::bench::temp_root();
  return dir;
}

fs::path make(const std::string& name, std::vector<std::string> args) {
  const fs::path p = root() / name;
  std::vector<std::string> argv = {"/usr/bin/ffmpeg", "-hide_banner", "-loglevel", "error", "-y"};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back(p.string());
  if (run(argv) != 0) std::abort();
  return p;
}

const fs::path& interlaced() {
  static const fs::path p =
      make("1080i.ts", {"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=50", "-t", "4", "-vf",
                        "tinterlace=interleave_top,fieldorder=tff", "-pix_fmt", "yuv420p", "-flags",
                        "+ilme+ildct", "-top", "1", "-c:v", "mpeg2video", "-b:v", "20M"});
  return p;
}

const fs::path& portrait() {
  static const fs::path p = [] {
    const fs::path land =
        make("land.mp4", {"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25", "-t", "4", "-c:v",
                          "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p"});
    return make("phone.mp4", {"-i", land.string(), "-c", "copy", "-metadata:s:v:0", "rotate=90"});
  }();
  return p;
}

// The transfer `trc` ("arib-std-b67" or "smpte2084") with BT.2020 primaries
// and matrix, made from the SDR pattern with zscale as the tests make it.
const fs::path& hdr(const std::string& trc) {
  static std::map<std::string, fs::path> files;
  if (auto it = files.find(trc); it != files.end()) return it->second;
  return files[trc] = make(
             trc + ".mp4",
             {"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25", "-t", "4", "-vf",
              "setparams=color_primaries=bt709:color_trc=bt709:colorspace=bt709:range=tv,zscale=t=" +
                  trc + ":p=bt2020:m=bt2020nc:npl=100,format=yuv420p10le",
              "-c:v", "libx265", "-preset", "ultrafast", "-x265-params",
              "log-level=error:colorprim=bt2020:transfer=" + trc + ":colormatrix=bt2020nc",
              "-color_primaries", "bt2020", "-color_trc", trc, "-colorspace", "bt2020nc"});
}

void decode(benchmark::State& state, const fs::path& file) {
  std::int64_t frames = 0;
  for (auto _ : state) {
    auto s = zinvo::MfSource::open(file);
    if (!s) {
      state.SkipWithError(s.error().message().c_str());
      return;
    }
    zinvo::VideoFrame f;
    while ((*s)->next_frame(f).value_or(false)) ++frames;
  }
  state.counters["fps"] =
      benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}

void ffmpeg_null(benchmark::State& state, const fs::path& file, const std::string& filters,
                 const std::string& pix_fmt = "nv12") {
  for (auto _ : state) {
    std::vector<std::string> argv = {"/usr/bin/ffmpeg", "-hide_banner", "-loglevel",  "error",
                                     "-nostdin",        "-i",           file.string()};
    if (!filters.empty()) argv.insert(argv.end(), {"-vf", filters});
    argv.insert(argv.end(), {"-pix_fmt", pix_fmt, "-f", "null", "-"});
    if (run(argv) != 0) {
      state.SkipWithError("ffmpeg failed");
      return;
    }
  }
  state.counters["fps"] = benchmark::Counter(kFrames * static_cast<double>(state.iterations()),
                                             benchmark::Counter::kIsRate);
}

void BM_MfSourceDeinterlaced(benchmark::State& state) { decode(state, interlaced()); }
void BM_FfmpegBwdif(benchmark::State& state) {
  ffmpeg_null(state, interlaced(), "bwdif=mode=send_frame:parity=tff:deint=all");
}
void BM_MfSourceTurned(benchmark::State& state) { decode(state, portrait()); }
void BM_FfmpegAutorotate(benchmark::State& state) { ffmpeg_null(state, portrait(), ""); }

// The in-process reader's conversion (delivered as P010) beside the ffmpeg
// program running the same filter chain, and ffmpeg decoding without it.
const std::string& hdr_chain(std::uint8_t transfer) {
  static const std::string hlg = zinvo::color_filter({9, 9, 18, false}, true);
  static const std::string pq = zinvo::color_filter({9, 9, 16, false}, true);
  return transfer == 18 ? hlg : pq;
}
void BM_MfSourceHlg(benchmark::State& state) { decode(state, hdr("arib-std-b67")); }
void BM_FfmpegZscaleHlg(benchmark::State& state) {
  ffmpeg_null(state, hdr("arib-std-b67"), hdr_chain(18), "p010le");
}
void BM_FfmpegDecodeHlg(benchmark::State& state) {
  ffmpeg_null(state, hdr("arib-std-b67"), "", "p010le");
}
void BM_MfSourcePq(benchmark::State& state) { decode(state, hdr("smpte2084")); }
void BM_FfmpegTonemapPq(benchmark::State& state) {
  ffmpeg_null(state, hdr("smpte2084"), hdr_chain(16), "p010le");
}

BENCHMARK(BM_MfSourceDeinterlaced)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_FfmpegBwdif)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_MfSourceTurned)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_FfmpegAutorotate)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

BENCHMARK(BM_MfSourceHlg)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_FfmpegZscaleHlg)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_FfmpegDecodeHlg)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_MfSourcePq)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_FfmpegTonemapPq)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace
