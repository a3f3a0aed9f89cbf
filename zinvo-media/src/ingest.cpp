// The media cache folder and names, the Media record of a container, the
// transcoder into the cache and the editor's ingest job.
#include "zinvo/media/ingest.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <limits>
#include <mutex>
#include <optional>
#include <random>

#include "icu_api.hpp"
#include "zinvo/codec/frame.hpp"
#include "zinvo/codec/quant.hpp"
#include "zinvo/media/audio.hpp"
#include "zinvo/media/ffpipe.hpp"
#include "zinvo/media/mf.hpp"

namespace zinvo {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Round half away from zero, as the grid and offsets are defined.
double round_away(double x) { return std::round(x); }

std::uint64_t saturate_u64(double x) {
  if (!(x > 0)) return 0;  // negative and not-a-number
  if (x >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(x);
}

std::int64_t saturate_i64(double x) {
  if (std::isnan(x)) return 0;
  if (x >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (x <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(x);
}

// Decodes one UTF-8 sequence of valid text (lossy_utf8 output) at s[i].
char32_t next_code_point(std::string_view s, std::size_t& i) {
  const auto b = static_cast<unsigned char>(s[i]);
  const int len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  for (int k = 1; k < len && i + k < s.size(); ++k)
    c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += static_cast<std::size_t>(len);
  return c;
}

// Alphanumeric in the Unicode sense, from ICU's properties: Alphabetic, or a
// number of any kind (decimal digits, letter numbers such as Roman numerals,
// and other numbers such as superscripts, fractions and circled digits).
// Without ICU (the jobs report its failure to load) no character beyond
// ASCII counts.
bool unicode_alnum(char32_t c) {
  if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (!icu::load()) return false;
  const auto cp = static_cast<UChar32>(c);
  return u_isUAlphabetic(cp) || (U_GET_GC_MASK(cp) & U_GC_N_MASK) != 0;
}

// mkdir for every missing component, new ones private to the user.
void make_private_dirs(const fs::path& dir) {
  fs::path at;
  for (const fs::path& part : dir) {
    at /= part;
    if (at == at.root_path()) continue;
    if (::mkdir(at.c_str(), 0700) != 0 && errno != EEXIST) return;
  }
}

fs::path data_home() {
  // Relative values of XDG_DATA_HOME are ignored, as the XDG rules say.
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && x[0] == '/') return x;
  if (const char* h = std::getenv("HOME"); h && h[0] == '/')
    return fs::path(h) / ".local" / "share";
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/')
    return fs::path(pw->pw_dir) / ".local" / "share";
  return fs::path("/nonexistent-home") / ".local" /
         "share";  // writes then fail with their own error
}

}  // namespace

// ---------------------------------------------------------------- cache folder and names

fs::path media_cache_dir() {
  const fs::path dir = data_home() / "Zinvo" / "media";
  make_private_dirs(dir);
  return dir;
}

std::uint64_t cache_hash(std::string_view path_text, std::uint64_t size, std::uint64_t mtime) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  const auto feed = [&](unsigned char b) {
    h ^= b;
    h *= 0x100000001b3ull;
  };
  for (char c : path_text) feed(static_cast<unsigned char>(c));
  for (std::uint64_t v : {size, mtime, std::uint64_t{2}})
    for (int k = 0; k < 8; ++k) feed(static_cast<unsigned char>(v >> (8 * k)));
  return h;
}

std::string cache_stem(const fs::path& source) {
  const fs::path name = source.filename();
  if (name.empty() || name == "." || name == "..") return {};
  const std::string stem = ffpipe::lossy_utf8(name.stem().native());
  std::string out;
  int kept = 0;
  for (std::size_t i = 0; i < stem.size() && kept < 40;) {
    const std::size_t at = i;
    const char32_t c = next_code_point(stem, i);
    if (c == '-' || c == '_' || unicode_alnum(c)) {
      out.append(stem, at, i - at);
      ++kept;
    }
  }
  return out;
}

std::string cache_file_name(const fs::path& source, std::uint64_t size, std::uint64_t mtime) {
  const std::uint64_t h = cache_hash(ffpipe::lossy_utf8(source.native()), size, mtime);
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
  return cache_stem(source) + "-" + hex + ".znv";
}

FileStamp file_stamp(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  FileStamp s;
  s.size = static_cast<std::uint64_t>(st.st_size);
  s.mtime = st.st_mtim.tv_sec > 0 ? static_cast<std::uint64_t>(st.st_mtim.tv_sec) : 0;
  return s;
}

fs::path cache_path(const fs::path& source) {
  const FileStamp s = file_stamp(source);
  return media_cache_dir() / cache_file_name(source, s.size, s.mtime);
}

namespace {

std::string display_name(const fs::path& source) {
  const fs::path name = source.filename();
  if (name.empty() || name == "." || name == "..") return {};
  return ffpipe::lossy_utf8(name.native());
}

Media base_record(std::uint32_t id, const fs::path& source, const fs::path& cache,
                  const ContainerMeta& m) {
  Media media;
  media.id = id;
  media.name = display_name(source);
  media.source = source;
  media.cache = cache;
  if (m.video) {
    VideoMeta v;
    v.width = m.video->width;
    v.height = m.video->height;
    v.fps_num = m.video->fps_num;
    v.fps_den = m.video->fps_den;
    v.frames = m.video->frames;
    v.depth = m.video->depth;
    media.video = v;
  }
  return media;
}

}  // namespace

Media media_from_cache(std::uint32_t id, const fs::path& source, const fs::path& cache,
                       const ContainerReader& reader) {
  const ContainerMeta& m = reader.meta();
  Media media = base_record(id, source, cache, m);
  double video_seconds = 0.0, audio_seconds = 0.0;
  if (m.video) {
    const double rate =
        static_cast<double>(m.video->fps_num) / std::max<std::uint32_t>(m.video->fps_den, 1);
    video_seconds = static_cast<double>(m.video->frames) / rate;
    if (!(video_seconds > 0) || std::isinf(video_seconds))
      video_seconds = 0.0;  // 0 fps counts as no length
  }
  if (m.audio) {
    media.audio = AudioMeta{m.audio->frames};
    audio_seconds =
        static_cast<double>(m.audio->frames) / std::max<std::uint32_t>(m.audio->rate, 1);
  }
  media.duration = video_seconds > 0 ? video_seconds : audio_seconds;
  return media;
}

Media still_media_from_cache(std::uint32_t id, const fs::path& source, const fs::path& cache,
                             const ContainerReader& reader) {
  Media media = base_record(id, source, cache, reader.meta());
  media.duration = 86400.0;
  media.is_image = true;
  return media;
}

std::string_view stage_name(TranscodeStage s) {
  switch (s) {
    case TranscodeStage::Video:
      return "Video";
    case TranscodeStage::Audio:
      return "Audio";
    case TranscodeStage::Done:
      return "Done";
  }
  return "Video";
}

// ---------------------------------------------------------------- transcoder

namespace {

// Entries the video index may reach (16 bytes each in memory: 512 MiB).
constexpr std::uint64_t kMaxVideoEntries = std::uint64_t{1} << 25;

// A queue of pictures between the decoder thread and the encoder. `capacity`
// bounds it (0: unbounded); closing it from either side wakes both sides.
class FrameQueue {
 public:
  explicit FrameQueue(std::size_t capacity) : capacity_(capacity) {}

  // Waits for room; false (frame dropped) once closed.
  bool send(VideoFrame&& f) {
    std::unique_lock g(lock_);
    room_.wait(g, [&] { return closed_ || capacity_ == 0 || items_.size() < capacity_; });
    if (closed_) return false;
    items_.push_back(std::move(f));
    ready_.notify_one();
    return true;
  }
  // Waits for a frame; nothing once closed and empty.
  std::optional<VideoFrame> recv() {
    std::unique_lock g(lock_);
    ready_.wait(g, [&] { return closed_ || !items_.empty(); });
    if (items_.empty()) return std::nullopt;
    VideoFrame f = std::move(items_.front());
    items_.pop_front();
    room_.notify_one();
    return f;
  }
  void close() {
    std::lock_guard g(lock_);
    closed_ = true;
    ready_.notify_all();
    room_.notify_all();
  }

 private:
  std::mutex lock_;
  std::condition_variable ready_, room_;
  std::deque<VideoFrame> items_;
  std::size_t capacity_;
  bool closed_ = false;
};

// The decoder thread's result, waited for by the encoder.
struct DecoderEnd {
  std::mutex lock;
  std::condition_variable ended;
  bool done = false;
  bool panicked = false;
  std::optional<MediaError> error;

  void wait() {
    std::unique_lock g(lock);
    ended.wait(g, [&] { return done; });
  }
};

// Pulls pictures from the source into the empty buffers that come back on
// `empty` and hands them over on `full` until the source ends, fails or
// either queue is closed. Closes both queues on the way out.
MediaResult<void> decoder_loop(FrameQueue& empty, FrameQueue& full, MediaSource& source) {
  MediaResult<void> result;
  while (true) {
    std::optional<VideoFrame> buf = empty.recv();
    if (!buf) break;
    MediaResult<bool> got = source.next_frame(*buf);
    if (!got) {
      result = std::unexpected(got.error());
      break;
    }
    if (!*got) break;
    if (!full.send(std::move(*buf))) break;
  }
  empty.close();
  full.close();
  return result;
}

SourcePlanes planes_of(const VideoFrame& f) {
  switch (f.layout) {
    case PixelLayout::Nv12:
      return SourcePlanes::Nv12{f.y, f.u, f.stride_y, f.stride_u};
    case PixelLayout::P010:
      return SourcePlanes::P010{f.y_wide, f.u_wide, f.stride_y, f.stride_u};
    case PixelLayout::Planar8:
      return SourcePlanes::Planar8{{std::span<const std::uint8_t>(f.y), f.u, f.v},
                                   {f.stride_y, f.stride_u, f.stride_v}};
    case PixelLayout::Planar16:
      return SourcePlanes::Planar16{{std::span<const std::uint16_t>(f.y_wide), f.u_wide, f.v_wide},
                                    {f.stride_y, f.stride_u, f.stride_v},
                                    false};
  }
  return SourcePlanes::Nv12{};
}

std::string size_text(std::uint32_t w, std::uint32_t h, unsigned depth) {
  return std::to_string(w) + "x" + std::to_string(h) + " " + std::to_string(depth) + "-bit";
}

}  // namespace

MediaResult<TranscodeResult> transcode_to_cache(MediaSource& source, const fs::path& source_path,
                                                const fs::path& out, Quality quality,
                                                const ProgressFn& progress, OutputOptions options) {
  const auto start = Clock::now();
  const Probe probe = source.probe();
  const FileStamp stamp = file_stamp(source_path);

  ContainerMeta meta;
  meta.source = ffpipe::lossy_utf8(source_path.native());
  meta.source_size = stamp.size;
  meta.source_mtime = stamp.mtime;
  if (probe.audio) meta.audio = ContainerAudio{0, kMixRate, 2};
  if (probe.video) {
    ContainerVideo v;
    v.width = probe.video->width;
    v.height = probe.video->height;
    v.depth = probe.video->depth;
    v.chroma = Chroma::C420;
    v.color = probe.video->color;
    v.fps_num = probe.video->fps_num;
    v.fps_den = probe.video->fps_den;
    v.quality = quality.base();
    meta.video = v;
  }

  auto created = ContainerWriter::create(out, meta, options);
  if (!created) return std::unexpected(MediaError::codec(created.error()));
  std::optional<ContainerWriter> writer(std::move(*created));
  bool sound_lost = false;
  // Every failure from here on: the unfinished writer removes its temporary.
  const auto fail = [&](MediaError e) -> MediaResult<TranscodeResult> {
    writer.reset();
    return std::unexpected(std::move(e));
  };

  TranscodeProgress prog;
  std::uint64_t bytes = 512;  // the header, then every payload byte
  double encode_seconds = 0.0;
  double t0 = 0.0;

  if (probe.video) {
    const VideoProbe& vp = *probe.video;
    const double rate = static_cast<double>(vp.fps_num) / std::max<std::uint32_t>(vp.fps_den, 1);
    prog.total = saturate_u64(round_away(rate * probe.duration));
    auto params = CodecParams::create({vp.width, vp.height, vp.depth, Chroma::C420}, quality);
    if (!params) return fail(MediaError::codec(params.error()));

    FrameQueue full(3), empty(0);
    for (int k = 0; k < 4; ++k) empty.send(VideoFrame{});
    auto end = std::make_shared<DecoderEnd>();
    spawn_job_thread("zinvo-decode", "spawn decoder thread", [&empty, &full, &source, end] {
      std::optional<MediaError> error;
      bool panicked = false;
      try {
        auto r = decoder_loop(empty, full, source);
        if (!r) error = r.error();
      } catch (...) {
        panicked = true;
        empty.close();
        full.close();
      }
      std::lock_guard g(end->lock);
      end->error = std::move(error);
      end->panicked = panicked;
      end->done = true;
      end->ended.notify_all();
    });

    // However the loop below is left (also by an exception), both queues
    // close and the decoder has ended before the source goes out of reach.
    struct Join {
      FrameQueue &full, &empty;
      DecoderEnd& end;
      ~Join() {
        full.close();
        empty.close();
        end.wait();
      }
    };
    std::optional<Join> join;
    join.emplace(full, empty, *end);

    std::vector<std::uint8_t> coded;
    std::uint64_t next = 0;
    bool first = true, stop = false;
    std::optional<MediaError> own_error;
    while (auto frame = full.recv()) {
      if (first) {
        first = false;
        const unsigned depth = layout_depth(frame->layout);
        if (frame->width != vp.width || frame->height != vp.height || depth != vp.depth) {
          own_error =
              MediaError::msg("decoder produced " + size_text(frame->width, frame->height, depth) +
                              ", expected " + size_text(vp.width, vp.height, vp.depth));
          break;
        }
        t0 = frame->time;
      }
      const std::uint64_t i = saturate_u64(round_away((frame->time - t0) * rate));
      if (i >= next) {
        if (i - next > kMaxFrameGap || i >= kMaxVideoEntries) {
          own_error = MediaError::msg("time stamp gap too large: frame at " +
                                      std::to_string(frame->time) + " s");
          break;
        }
        while (next < i && !writer->frame_index().empty()) {
          if (auto ok = writer->repeat_last_frame(); !ok) {
            own_error = MediaError::codec(ok.error());
            break;
          }
          ++next;
        }
        if (own_error) break;
        const auto enc_start = Clock::now();
        auto ok = frame::encode_frame(*params, planes_of(*frame), coded);
        encode_seconds += seconds_since(enc_start);
        if (!ok) {
          own_error = MediaError::codec(ok.error());
          break;
        }
        if (auto added = writer->add_frame(coded); !added) {
          own_error = MediaError::codec(added.error());
          break;
        }
        bytes += coded.size();
        next = i + 1;
      }
      empty.send(std::move(*frame));  // back to the decoder; a closed queue drops it
      prog.done = writer->frame_index().size();
      prog.fps = static_cast<double>(prog.done) / std::max(seconds_since(start), 1e-9);
      prog.ms_per_frame =
          1000.0 * encode_seconds / static_cast<double>(std::max<std::uint64_t>(prog.done, 1));
      if (!progress(prog)) {
        stop = true;
        break;
      }
    }
    join.reset();  // the decoder never outlives the call (it holds the source)
    if (own_error) return fail(std::move(*own_error));
    if (end->panicked) return fail(MediaError::msg("decoder thread panicked"));
    if (end->error) return fail(std::move(*end->error));
    if (stop) return fail(MediaError::msg("cancelled"));
    if (writer->frame_index().empty()) return fail(MediaError::msg("no video frames decoded"));
  }

  if (probe.audio) {
    prog.stage = TranscodeStage::Audio;
    progress(prog);
    const double a0 = probe.video ? t0 : 0.0;
    const unsigned channels = std::max<unsigned>(probe.audio->channels, 1);
    Resampler rs = Resampler::make(probe.audio->rate, channels);
    const StereoFold fold = StereoFold::make(channels, probe.audio->positions);
    std::vector<float> in, stereo, converted;
    std::uint64_t skip = 0;
    bool first = true;
    const auto write = [&](std::vector<float>& samples) -> MediaResult<void> {
      const std::uint64_t frames = samples.size() / 2;
      const std::uint64_t dropped = std::min(skip, frames);
      skip -= dropped;
      if (dropped == frames) return {};
      std::span<const float> rest(samples.data() + dropped * 2, (frames - dropped) * 2);
      if (auto ok = writer->add_audio(rest); !ok)
        return std::unexpected(MediaError::codec(ok.error()));
      bytes += rest.size() * sizeof(float);
      return {};
    };
    // Converts stereo frames at the source rate and writes what comes out.
    const auto feed = [&](std::span<const float> frames) -> MediaResult<void> {
      converted.clear();
      if (rs.passthrough) {
        converted.assign(frames.begin(), frames.end());
      } else {
        rs.history.insert(rs.history.end(), frames.begin(), frames.end());
        resample_audio(rs, converted);
      }
      return write(converted);
    };
    // Every block after the first goes to its own time, measured from the
    // first block's in frames of the source rate (`fed` frames have gone in
    // since): a gap in the time stamps becomes silence and an overlap is
    // dropped, so the sound stays with the pictures after the gap.
    const double rate = std::max<std::uint32_t>(probe.audio->rate, 1);
    const auto tolerance = static_cast<std::int64_t>(std::llround(kAudioSyncTolerance * rate));
    double first_time = 0.0;
    std::int64_t fed = 0;
    // A stop is looked at for every block (and every second of silence), so
    // a long sound or a wide gap never holds it.
    const auto stopped = [&] { return !progress(prog); };
    while (true) {
      if (stopped()) return fail(MediaError::msg("cancelled"));
      in.clear();
      auto got = source.read_audio(in);
      if (!got) return fail(got.error());
      if (!*got) {
        converted.clear();
        if (!rs.passthrough) flush_resampler(rs, converted);
        if (auto ok = write(converted); !ok) return fail(ok.error());
        break;
      }
      if (first) {
        first = false;
        first_time = **got;
        const std::int64_t offset = saturate_i64(round_away((**got - a0) * 48000.0));
        if (offset > 0) {
          if (static_cast<double>(offset) > kMaxAudioLeadSeconds * 48000.0)
            return fail(
                MediaError::msg("audio offset too large: " + std::to_string(**got - a0) + " s"));
          // Silence goes out in blocks of one second, so the offset costs no
          // memory beyond one block.
          const std::vector<float> silence(std::size_t{2} * 48000, 0.0f);
          for (std::uint64_t left = static_cast<std::uint64_t>(offset); left > 0;) {
            const std::uint64_t n = std::min<std::uint64_t>(left, 48000);
            if (auto ok = writer->add_audio(std::span<const float>(silence.data(), n * 2)); !ok)
              return fail(MediaError::codec(ok.error()));
            bytes += n * 2 * sizeof(float);
            left -= n;
          }
        } else {
          skip = offset == std::numeric_limits<std::int64_t>::min()
                     ? std::uint64_t{1} << 63
                     : static_cast<std::uint64_t>(-offset);
        }
      }
      stereo.clear();
      const StereoFold* own = source.audio_fold();  // a block in another layout than the stream's
      downmix_to_stereo(in, own ? *own : fold, stereo);
      const std::int64_t at = saturate_i64(round_away((**got - first_time) * rate));
      const BlockPlacement place = place_audio_block(fed, at, tolerance);
      if (place.silence > 0) {
        if (static_cast<double>(place.silence) > kMaxAudioLeadSeconds * rate)
          return fail(MediaError::msg("audio time stamp gap too large: block at " +
                                      std::to_string(**got) + " s"));
        const std::vector<float> silence(std::size_t{2} * static_cast<std::size_t>(rate), 0.0f);
        for (std::uint64_t left = place.silence; left > 0;) {
          if (stopped()) return fail(MediaError::msg("cancelled"));
          const std::uint64_t n = std::min<std::uint64_t>(left, silence.size() / 2);
          if (auto ok = feed(std::span<const float>(silence.data(), n * 2)); !ok)
            return fail(ok.error());
          left -= n;
        }
        fed += static_cast<std::int64_t>(place.silence);
      }
      const std::size_t frames = stereo.size() / 2;
      const std::size_t dropped =
          static_cast<std::size_t>(std::min<std::uint64_t>(place.drop, frames));
      if (auto ok = feed(std::span<const float>(stereo).subspan(dropped * 2)); !ok)
        return fail(ok.error());
      fed += static_cast<std::int64_t>(frames - dropped);
    }
    // An audio stream that gave nothing: the sound of a file is never
    // dropped unsaid, and a file of sound alone that gave none fails as one
    // of pictures does.
    if (first) {
      if (!probe.video) return fail(MediaError::msg("no audio samples decoded"));
      sound_lost = true;
    }
  }

  prog.stage = TranscodeStage::Done;
  if (!progress(prog)) return fail(MediaError::msg("cancelled"));
  auto finished = writer->finish();
  writer.reset();
  if (!finished) return std::unexpected(MediaError::codec(finished.error()));
  return TranscodeResult{std::move(*finished), seconds_since(start), bytes, source.ended_early(),
                         sound_lost};
}

std::string ended_early_note(const ContainerMeta& meta, double probed_duration) {
  // What was kept of the file is as long as the shorter of its pictures
  // and its sound: the stream that ended early is the shorter one.
  std::optional<double> kept;
  if (meta.video && meta.video->fps_num > 0)
    kept = static_cast<double>(meta.video->frames) *
           std::max<std::uint32_t>(meta.video->fps_den, 1) / meta.video->fps_num;
  if (meta.audio && meta.audio->frames > 0) {
    const double sound =
        static_cast<double>(meta.audio->frames) / std::max<std::uint32_t>(meta.audio->rate, 1);
    kept = std::min(kept.value_or(sound), sound);
  }
  char text[128];
  if (probed_duration > 0)
    std::snprintf(text, sizeof text, "the file ends early: kept %.2f s of %.2f s",
                  kept.value_or(0.0), probed_duration);
  else
    std::snprintf(text, sizeof text, "the file ends early: kept %.2f s", kept.value_or(0.0));
  return text;
}

std::string transcode_note(const TranscodeResult& result, double probed_duration) {
  std::string note = result.ended_early ? ended_early_note(result.meta, probed_duration) : "";
  if (result.sound_lost) note += std::string(note.empty() ? "" : "; ") + "the sound cannot be read";
  return note;
}

namespace {

// What is wrong with the header of a y4m file that neither back end opened:
// FFmpeg reports a width or height of 0 or below only as a system error
// ("Device or resource busy"). None for a file that is no y4m stream or
// whose header reads.
std::optional<std::string> y4m_header_problem(const fs::path& path) {
  const auto file = open_for_reading(path);
  if (!file) return std::nullopt;
  char head[4096];
  const ssize_t got = ::pread(file->get(), head, sizeof head, 0);
  if (got <= 0) return std::nullopt;
  std::string_view line(head, static_cast<std::size_t>(got));
  if (!line.starts_with("YUV4MPEG2")) return std::nullopt;
  line = line.substr(0, line.find('\n'));
  auto header = ffpipe::parse_y4m_header(line);
  if (header) return std::nullopt;
  return "bad y4m header: " + header.error().message();
}

}  // namespace

MediaResult<std::unique_ptr<MediaSource>> probe_media(const fs::path& path) {
  auto mf = MfSource::open(path);
  if (mf) return std::unique_ptr<MediaSource>(std::move(*mf));
  auto ff = FfmpegSource::open(path);
  if (ff) return std::unique_ptr<MediaSource>(std::move(*ff));
  if (auto problem = y4m_header_problem(path)) return std::unexpected(MediaError::msg(*problem));
  // On Linux the in-process reader is built on FFmpeg's libraries, and the
  // message names what the user can install or update.
  return std::unexpected(MediaError::msg("FFmpeg libraries: " + mf.error().message() +
                                         "; ffmpeg: " + ff.error().message()));
}

namespace {

// A source passed through unchanged that remembers whether one of its reads
// failed: the failure of a reader that had opened, not of the transcoder.
class WatchedSource final : public MediaSource {
 public:
  explicit WatchedSource(MediaSource& inner) : inner_(inner) {}
  const Probe& probe() const override { return inner_.probe(); }
  MediaResult<bool> next_frame(VideoFrame& frame) override {
    return watch(inner_.next_frame(frame));
  }
  MediaResult<std::optional<double>> read_audio(std::vector<float>& out) override {
    return watch(inner_.read_audio(out));
  }
  const StereoFold* audio_fold() const override { return inner_.audio_fold(); }
  bool ended_early() const override { return inner_.ended_early(); }
  bool failed() const { return failed_.load(); }

 private:
  template <class T>
  T watch(T r) {
    if (!r) failed_.store(true);
    return r;
  }
  MediaSource& inner_;
  std::atomic<bool> failed_{false};  // set on the decoder thread, read after it ended
};

}  // namespace

MediaResult<TranscodeResult> transcode_media(std::unique_ptr<MediaSource>& source,
                                             const fs::path& source_path, const fs::path& out,
                                             Quality quality, const ProgressFn& progress,
                                             OutputOptions options, std::string* retried) {
  if (source->probe().backend != kBackendMf)
    return transcode_to_cache(*source, source_path, out, quality, progress, options);
  WatchedSource watched(*source);
  auto result = transcode_to_cache(watched, source_path, out, quality, progress, options);
  if (result || !watched.failed()) return result;
  auto ff = FfmpegSource::open(source_path);
  if (!ff) return result;
  const std::string failure = result.error().message();
  if (retried) *retried = failure;
  source.reset();  // the reader's decoders go before the children start
  source = std::move(*ff);
  auto again = transcode_to_cache(*source, source_path, out, quality, progress, options);
  // The pipe refusing the file as the reader did (a colour neither can
  // convert, met part way): the one failure, said once.
  if (!again && retried && again.error().message() == failure) retried->clear();
  return again;
}

// ---------------------------------------------------------------- ingest job

namespace {

// Sends one message of the job; a message to a vanished receiver is dropped.
struct JobMail {
  const IngestStart& start;
  bool terminal_sent = false;

  void done(Media media, SharedReader reader, double seconds, bool reused, std::string note = {}) {
    terminal_sent = true;
    start.tx.send(JobEvent::IngestDone{std::move(media), std::move(reader), seconds, start.media_id,
                                       reused, start.generation, std::move(note)});
  }
  void failed(std::string text) {
    terminal_sent = true;
    start.tx.send(
        JobEvent::IngestFailed{std::move(text), start.media_id, start.generation, start.source});
  }
};

void ingest_body(const IngestStart& start, JobMail& mail) {
  const auto began = Clock::now();
  // The cache name's characters beyond ASCII are told apart with ICU.
  if (auto loaded = icu::load(); !loaded) return mail.failed(loaded.error());
  const fs::path cache = cache_path(start.source);

  if (auto old = ContainerReader::open(cache); old) {
    const ContainerMeta& m = (*old)->meta();
    if ((m.video && m.video->frames > 0) || m.audio) {
      Media media = media_from_cache(start.media_id, start.source, cache, **old);
      mail.done(std::move(media), std::move(*old), 0.0, true);
      return;
    }
  }

  auto source = probe_media(start.source);
  if (!source) return mail.failed(source.error().message());

  auto last_report = Clock::now();
  const ProgressFn report = [&](const TranscodeProgress& p) {
    const auto now = Clock::now();
    const auto ms =
        now > last_report
            ? std::chrono::duration_cast<std::chrono::milliseconds>(now - last_report).count()
            : 0;
    if (ms < 100) return true;
    last_report = now;
    float fraction =
        p.total ? static_cast<float>(static_cast<double>(p.done) / static_cast<double>(p.total))
                : 0.0f;
    fraction = std::min(fraction, 1.0f);
    start.tx.send(
        JobEvent::IngestProgress{start.media_id, fraction, p.fps, start.generation, start.source});
    return true;
  };
  // The container is staged beside the cache name and renamed over it: a
  // reader sees the old file or the complete new one, never a part.
  const double probed = (*source)->probe().duration;
  auto result = transcode_media(*source, start.source, cache, start.quality, report);
  source->reset();  // ends ffmpeg children and decoders
  if (!result) return mail.failed(result.error().message());
  auto reader = ContainerReader::open(cache);
  if (!reader) return mail.failed(reader.error().message());
  Media media = media_from_cache(start.media_id, start.source, cache, **reader);
  mail.done(std::move(media), std::move(*reader), seconds_since(began), false,
            transcode_note(*result, probed));
}

}  // namespace

void run_ingest_job(IngestStart start) {
  JobMail mail{start};
  try {
    ingest_body(start, mail);
  } catch (const std::exception& e) {
    if (!mail.terminal_sent) mail.failed(std::string("ingest job ended abnormally: ") + e.what());
  } catch (...) {
    if (!mail.terminal_sent) mail.failed("ingest job ended abnormally");
  }
}

void spawn_ingest_job(JobRunner& runner, std::uint32_t media_id, fs::path source,
                      std::uint32_t quality_tag, std::uint64_t generation) {
  IngestStart start{runner.begin_ingest(), std::move(source),
                    Quality{static_cast<Quality::Tag>(quality_tag), 0.0f}, media_id, generation};
  spawn_job_thread("zinvo-ingest", "spawn ingest thread",
                   [s = std::move(start)]() mutable { run_ingest_job(std::move(s)); });
}

}  // namespace zinvo
