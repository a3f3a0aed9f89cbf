// The media commands: probe (how both media back ends see a file) and
// ingest (a media file transcoded into a container, as the editor's import
// does, with progress on standard error).
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "commands.hpp"
#include "probe_text.hpp"
#include "stop.hpp"
#include "text.hpp"
#include "zinvo/media/ffpipe.hpp"
#include "zinvo/media/ingest.hpp"
#include "zinvo/media/mf.hpp"
#include "zinvo/media/mf_diag.hpp"

namespace zinvo::cli {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

Outcome probe(const CliSettings& s) {
  const fs::path path = s.positional[0];
  // A stop signal (which also ends an ffmpeg child) ends the command after
  // the back end it interrupted, with nothing more printed.
  {
    auto mf = MfSource::open(path);
    const std::string log = mf ? std::string() : open_mf_reader(path);
    if (stop_requested()) return cancelled();
    if (mf)
      std::printf("Media Foundation: %s\n", probe_text((*mf)->probe()).c_str());
    else
      std::printf("Media Foundation: FAILED: %s\n%s\n", mf.error().message().c_str(), log.c_str());
  }  // the reader is closed before ffmpeg starts
  {
    auto ff = FfmpegSource::open(path);
    if (stop_requested()) return cancelled();
    if (ff)
      std::printf("ffmpeg: %s\n", probe_text((*ff)->probe()).c_str());
    else
      std::printf("ffmpeg: FAILED: %s\n", ff.error().message().c_str());
  }
  std::fflush(stdout);
  return {};
}

Outcome ingest(const CliSettings& s) {
  const fs::path media = s.positional[0];
  const fs::path out = s.positional[1];
  auto source = probe_media(media);
  if (!source) return std::unexpected(source.error().message());
  const Probe& p = (*source)->probe();
  const std::string backend(p.backend);
  if (p.video) {
    const VideoProbe& v = *p.video;
    const double fps = static_cast<double>(v.fps_num) / (v.fps_den ? v.fps_den : 1);
    std::printf("[%s] video %ux%u %u-bit %s fps%s  duration %ss\n", backend.c_str(), v.width,
                v.height, static_cast<unsigned>(v.depth), fixed(fps, 3).c_str(),
                v.hardware ? " (hardware decode)" : "", fixed(p.duration, 2).c_str());
  }
  if (p.audio)
    std::printf("[%s] audio %u Hz %u ch -> 48000 Hz stereo\n", backend.c_str(), p.audio->rate,
                static_cast<unsigned>(p.audio->channels));
  std::fflush(stdout);

  auto last = Clock::now();
  const std::uint64_t limit = s.frames;
  const ProgressFn progress = [&](const TranscodeProgress& t) {
    if (stop_requested()) return false;  // SIGINT, SIGTERM or SIGHUP
    const auto now = Clock::now();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - last).count();
    if (ms <= 1000 && t.done < limit) return true;
    last = now;
    std::fprintf(stderr, "  %s %llu/%llu frames  %s fps  encode %s ms/frame\n",
                 std::string(stage_name(t.stage)).c_str(), static_cast<unsigned long long>(t.done),
                 static_cast<unsigned long long>(t.total), fixed(t.fps, 0).c_str(),
                 fixed(t.ms_per_frame, 2).c_str());
    return t.done < limit;
  };
  // The container is staged beside the output (through links) and renamed
  // over it once complete, so a failed or stopped run leaves an earlier
  // file as it was; a device is written in place, a pipe refused.
  const double probed = p.duration;
  std::string retried;
  auto result =
      transcode_media(*source, media, out, s.quality, progress, cli_output_options(), &retried);
  source->reset();
  if (!retried.empty())
    std::fprintf(stderr, "the in-process reader failed (%s): read with ffmpeg instead\n",
                 retried.c_str());
  if (!result) return std::unexpected(result.error().message());
  std::fputc('\n', stderr);
  if (const std::string note = transcode_note(*result, probed); !note.empty())
    std::fprintf(stderr, "warning: %s: %s\n", ffpipe::lossy_utf8(media.native()).c_str(),
                 note.c_str());
  const std::uint64_t frames = result->meta.video ? result->meta.video->frames : 0;
  const std::uint64_t samples = result->meta.audio ? result->meta.audio->frames : 0;
  std::printf("ingested %llu frames + %llu audio samples in %ss (%s fps) -> %s (%s MB)\n",
              static_cast<unsigned long long>(frames), static_cast<unsigned long long>(samples),
              fixed(result->seconds, 2).c_str(),
              fixed(static_cast<double>(frames) / std::max(result->seconds, 1e-9), 0).c_str(),
              ffpipe::lossy_utf8(out.native()).c_str(),
              fixed(static_cast<double>(result->bytes) / 1e6, 1).c_str());
  return {};
}

}  // namespace

CommandFn probe_command() { return probe; }
CommandFn ingest_command() { return ingest; }

}  // namespace zinvo::cli
