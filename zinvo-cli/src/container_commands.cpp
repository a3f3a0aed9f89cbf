// The container commands: encode (y4m to container), decode (container to
// y4m at a power-of-two reduction), info and decbench.
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <tbb/task_arena.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commands.hpp"
#include "pipeline.hpp"
#include "planes.hpp"
#include "stop.hpp"
#include "stoppable_input.hpp"
#include "text.hpp"
#include "zinvo/cli/params.hpp"
#include "zinvo/cli/y4m.hpp"
#include "zinvo/codec/container.hpp"
#include "zinvo/codec/frame.hpp"
#include "zinvo/codec/pool.hpp"
#include "zinvo/media/sink.hpp"

namespace zinvo::cli {
namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Frames waiting between two stages of encode or decode: enough to keep each
// stage busy while its neighbour works on one frame, few enough that only a
// handful of pictures are alive at once.
constexpr std::size_t kQueuedFrames = 2;
// Buffers going round between two stages: one in the hands of each thread
// of either stage and the queued ones, so no thread waits for a free buffer
// while another has one.
constexpr std::size_t circulating_frames(std::size_t threads) { return kQueuedFrames + threads; }

// Frames coded (or decoded) at once, each spread over the pool: two keep the
// pool busy through one frame's tail; a pool of one thread codes one frame
// at a time.
std::size_t frames_coded_at_once() { return std::min<std::size_t>(2, pool::threads()); }

// The pool's threads as one arena for the threads that code frames at once:
// a slot kept for each of them and the pool's workers in the others. So they
// are the pool's width in all, and every worker runs whichever frame's units
// are waiting; an arena of each coding thread's own would add a thread
// beyond the width and leave workers idle while they move between arenas.
class CodingArena {
 public:
  explicit CodingArena(std::size_t coders)
      : arena_(static_cast<int>(pool::threads()), static_cast<unsigned>(coders)) {}
  template <class Work>
  void run(Work&& work) {
    arena_.execute(std::forward<Work>(work));
  }

 private:
  tbb::task_arena arena_;
};

// The time during which at least one frame was being coded: with frames
// coded at once, the coding stage's own time per frame, as when they are
// coded one after another.
class BusyTime {
 public:
  // Counts the time from here until the returned guard ends.
  [[nodiscard]] auto enter() {
    std::lock_guard lock(mutex_);
    if (active_++ == 0) since_ = Clock::now();
    struct Leave {
      BusyTime* time;
      ~Leave() { time->leave(); }
    };
    return Leave{this};
  }
  double seconds() {
    std::lock_guard lock(mutex_);
    return seconds_;
  }

 private:
  void leave() {
    std::lock_guard lock(mutex_);
    if (--active_ == 0) seconds_ += seconds_since(since_);
  }
  std::mutex mutex_;
  std::size_t active_ = 0;
  Clock::time_point since_;
  double seconds_ = 0;
};

// A coded frame, from encode's coding or decode's reading: its first `size`
// bytes of `buffer`, or the failure that ends the command. The buffer is a
// Y4mFrame for its memory: kept from frame to frame and in huge pages, so
// that filling a fresh buffer does not take a page fault every 4 KiB.
struct CodedFrame {
  Y4mFrame buffer;
  std::size_t size = 0;
  std::optional<std::string> error;
  // The source frame holds samples beyond its depth, which a lossless coding
  // would not give back unchanged: not coded.
  bool beyond_depth = false;

  std::span<const std::uint8_t> bytes() const { return buffer.bytes().first(size); }
};

// Room for a coded frame of `n` bytes: at least a huge page, whatever the
// frame's size.
constexpr std::size_t kCodedRoom = std::size_t{2} << 20;

// Where a command's summary line goes: standard output, unless the output
// file is what standard output writes to (decode to /dev/stdout, or a link
// to it), whose data the line would end up in; then standard error.
std::FILE* summary_stream(const std::filesystem::path& output) {
  struct stat out {
  }, std_out{};
  if (::stat(output.c_str(), &out) == 0 && ::fstat(STDOUT_FILENO, &std_out) == 0 &&
      out.st_dev == std_out.st_dev && out.st_ino == std_out.st_ino)
    return stderr;
  return stdout;
}

Outcome encode(const CliSettings& s) {
  const std::string& in_path = s.positional[0];
  const std::string& out_path = s.positional[1];
  // The reading thread may wait on a producer that has paused: failing
  // output and stop signals end its read rather than wait for the producer.
  const auto input_cancel = InputCancel::create();
  auto in_file = open_stoppable(in_path, input_cancel);
  if (!in_file) return std::unexpected(in_file.error());
  auto input = read_y4m_header(*in_file);
  if (!input) return std::unexpected(input.error());
  const FrameFormat format = input->format;
  auto params = params_new(format, s.quality);
  if (!params) return std::unexpected(params.error().message());

  ContainerMeta meta;
  meta.source = in_path;
  std::error_code ec;
  auto size = std::filesystem::file_size(in_path, ec);
  meta.source_size = ec ? 0 : size;
  meta.source_mtime = 0;
  ContainerVideo video;
  video.width = format.width;
  video.height = format.height;
  video.depth = format.depth;
  video.chroma = format.chroma;
  video.color = ColorInfo{1, 1, 1, false};  // BT.709
  video.fps_num = input->fps_num;
  video.fps_den = input->fps_den;
  video.quality = s.quality.base();
  meta.video = video;
  // Staged beside the target (through links) and renamed over it by the
  // writer's finish: a failed or stopped encode keeps an earlier file. A
  // pipe is refused before anything is written.
  auto writer = ContainerWriter::create(out_path, meta, cli_output_options());
  if (!writer) return std::unexpected(writer.error().message());

  // The units of each frame are coded into memory freed once the frame is
  // put together and taken again by the next frame; kept by the allocator
  // rather than given back to the system after every frame, it is faulted
  // in once, not once a frame.
  mallopt(M_TRIM_THRESHOLD, 64 << 20);

  const auto wall = Clock::now();
  // Reading (y4m frames), coding and writing run at once: a few frames are
  // coded at a time, each spread over the pool, so the pool has another
  // frame's units to work on while one frame's last units end. The coded
  // frames reach the writer in their order, a frame's failure in its place,
  // so the file and the error are those of coding one frame after another.
  // Any stage that fails stops the others. The read frames (coded where they
  // lie) and the coded buffers go back to the stage that fills them, so their
  // memory is faulted in once, not once a frame.
  const bool lossless = s.quality.tag == Quality::Tag::Lossless;
  const std::size_t coders = frames_coded_at_once();
  CodingArena arena(coders);
  BoundedQueue<Y4mFrame> sources(kQueuedFrames);
  const std::size_t circulating = circulating_frames(1 + coders);
  BoundedQueue<Y4mFrame> free_sources(circulating);
  BoundedQueue<Y4mFrame> free_coded(circulating);
  OrderedResults<CodedFrame> coded_frames;
  for (std::size_t i = 0; i < circulating; ++i) {
    free_sources.push(Y4mFrame());
    free_coded.push(Y4mFrame());
  }
  const auto stop_all = [&] {
    input_cancel->cancel();
    sources.close();
    coded_frames.close();
    free_sources.close();
    free_coded.close();
  };
  StageThread reading(
      [&] {
        for (std::uint64_t n = 0; n < s.frames; ++n) {
          auto frame = free_sources.pop();
          if (!frame || !next_y4m_frame(*input, *frame) || !sources.push(std::move(*frame))) break;
        }
        sources.close();
      },
      stop_all);
  BusyTime coding_time;
  OrderedWorkers<CodedFrame> coding(
      coders, coded_frames,
      // A coder takes its output buffer before its frame: the earliest frame
      // being coded never waits for a buffer that later frames hold.
      [&]() -> std::optional<std::pair<Y4mFrame, Y4mFrame>> {
        auto coded = free_coded.pop();
        if (!coded) return std::nullopt;
        auto frame = sources.pop();
        if (!frame) return std::nullopt;
        return std::pair(std::move(*frame), std::move(*coded));
      },
      [&](std::pair<Y4mFrame, Y4mFrame> job) {
        CodedFrame out;
        out.buffer = std::move(job.second);
        if (lossless && !y4m_samples_fit_depth(job.first, format)) {
          out.beyond_depth = true;
        } else {
          const auto busy = coding_time.enter();
          arena.run([&] {
            auto size = frame::encode_frame_into(
                *params, source_of(job.first, format),
                [&](std::size_t n) { return out.buffer.resize(std::max(n, kCodedRoom)); });
            if (size)
              out.size = *size;
            else
              out.error = size.error().message();
          });
        }
        free_sources.push(std::move(job.first));
        return out;
      },
      stop_all);
  std::uint64_t written = 0, placed = 512;
  while (auto coded = coded_frames.pop()) {
    if (stop_requested()) return cancelled();
    if (coded->beyond_depth)
      return std::unexpected("frame " + std::to_string(written + 1) + " has samples above " +
                             std::to_string((1u << format.depth) - 1) + ", which " +
                             std::to_string(format.depth) + "-bit lossless coding cannot keep");
    if (coded->error) return std::unexpected(*coded->error);
    if (auto added = writer->add_frame(coded->bytes()); !added)
      return std::unexpected(added.error().message());
    placed += coded->size;
    ++written;
    free_coded.push(std::move(coded->buffer));
  }
  coding.join();
  reading.join();
  // A stop signal ends the reading early, like the end of the input.
  if (stop_requested()) return cancelled();
  report_cut_short(*input);
  // A stream whose frames were all cut short gave nothing to keep: it fails
  // as bench does, and the unfinished writer removes its staged file, so an
  // earlier file stays. A header with no frames after it (or -n 0) is a
  // valid, empty container.
  if (written == 0 && !input->cut_short.empty()) return std::unexpected(std::string("no frames"));
  if (auto done = writer->finish(); !done) return std::unexpected(done.error().message());
  std::fprintf(
      summary_stream(out_path), "%llu frames -> %s: %s MB, encode %s ms/frame, wall %ss\n",
      static_cast<unsigned long long>(written), out_path.c_str(),
      fixed(static_cast<double>(placed) / 1e6, 1).c_str(),
      fixed(coding_time.seconds() * 1000 / static_cast<double>(written ? written : 1), 2).c_str(),
      fixed(seconds_since(wall), 2).c_str());
  return {};
}

// An output file of decode, written through an OutputFile: staged beside
// its target and renamed over it by `finish`; destroyed unfinished, it
// removes the staged file, so a failed decode leaves no partial file and
// keeps an earlier one. Writes go straight to the file, a frame's line and
// samples in one call: a buffer in between would only copy the frame once
// more.
class StagedOut {
 public:
  static std::expected<StagedOut, std::string> create(const std::string& path) {
    auto file = OutputFile::create(path, cli_output_options());
    if (!file) return std::unexpected(file.error().message());
    return StagedOut(std::move(*file));
  }

  // Writes the pieces one after another; the system's text on a failure.
  std::expected<void, std::string> write(
      std::initializer_list<std::span<const std::uint8_t>> pieces) {
    if (auto r = file_.write(pieces); !r) return std::unexpected(r.error().io.message());
    return {};
  }
  std::expected<void, std::string> finish() {
    if (auto done = file_.commit(); !done) return std::unexpected(done.error().message());
    return {};
  }

 private:
  explicit StagedOut(OutputFile file) : file_(std::move(file)) {}
  OutputFile file_;
};

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A picture passed from decoding to writing, held as the y4m frame it is
// written as: planes one after another, bytes at depth 8, else 16-bit
// little-endian words. Allocated by its first decode, after the frame's
// memory needs were checked, and reused by the next ones.
struct DecodedPicture {
  Y4mFrame samples;

  std::expected<void, std::string> decode(std::span<const std::uint8_t> bytes, unsigned shift,
                                          std::uint8_t depth) {
    auto h = FrameHeader::parse(bytes);
    if (!h) return std::unexpected(h.error().message());
    const unsigned r = std::min<unsigned>(shift, h->levels);
    const auto reduced = [r](std::size_t v) { return (v + (std::size_t{1} << r) - 1) >> r; };
    const FrameFormat& f = h->format;
    const std::size_t b = depth == 8 ? 1 : 2;
    const std::size_t row[3] = {reduced(f.width) * b, reduced(f.chroma_width()) * b,
                                reduced(f.chroma_width()) * b};
    const std::size_t n[3] = {row[0] * reduced(f.height), row[1] * reduced(f.chroma_height()),
                              row[2] * reduced(f.chroma_height())};
    // Refuse short or oversized frames before the picture is allocated.
    if (bytes.size() < frame::table_end(*h))
      return std::unexpected(CodecError::truncated().message());
    const std::size_t picture = n[0] + n[1] + n[2];
    if (auto m = frame::decode_units_at_once(*h, picture, pool::threads()); !m)
      return std::unexpected(m.error().message());
    const std::span<std::uint8_t> all = samples.resize(picture);
    PlanesMut dst{all.subspan(0, n[0]),
                  all.subspan(n[0], n[1]),
                  all.subspan(n[0] + n[1], n[2]),
                  {row[0], row[1], row[2]},
                  depth == 8 ? kSamples8 : kSamples16Native};
    if (auto ok = frame::decode_frame(bytes, r, dst, picture); !ok)
      return std::unexpected(ok.error().message());
    if constexpr (std::endian::native == std::endian::big) {
      if (depth != 8)
        for (std::size_t i = 0; i + 1 < all.size(); i += 2) std::swap(all[i], all[i + 1]);
    }
    return {};
  }
};

// One frame from decoding: its picture, or the failure that ends the
// command; `framed` when the failure came after the frame's line is due.
struct DecodedFrame {
  std::unique_ptr<DecodedPicture> picture;
  std::optional<std::string> error;
  bool framed = false;
};

// A decoder's work: a frame's coded bytes and the picture to decode them
// into.
struct DecodeJob {
  CodedFrame coded;
  std::unique_ptr<DecodedPicture> picture;
};

Outcome run_decode(const CliSettings& s) {
  if (s.positional.size() < 2) print_usage_and_exit();
  auto reader = ContainerReader::open(s.positional[0], ContainerReader::FrameReads::kMapAndFile);
  if (!reader) return std::unexpected(reader.error().message());
  const auto& meta = (*reader)->meta();
  if (!meta.video) return std::unexpected(std::string("no video stream"));
  const ContainerVideo& v = *meta.video;
  const unsigned shift = std::min<std::uint32_t>(s.scale, 3);
  const std::uint32_t out_w =
      static_cast<std::uint32_t>((std::uint64_t{v.width} + (1u << shift) - 1) >> shift);
  const std::uint32_t out_h =
      static_cast<std::uint32_t>((std::uint64_t{v.height} + (1u << shift) - 1) >> shift);
  const auto index = (*reader)->frame_index();
  // The first frame's own header must agree with the container before any
  // picture is allocated or any file made.
  if (!index.empty()) {
    auto first = (*reader)->frame(0);
    if (!first) return std::unexpected(CodecError::truncated().message());
    if (auto h = check_frame_header(*first, v); !h) return std::unexpected(h.error().message());
  }

  auto out = StagedOut::create(s.positional[1]);
  if (!out) return std::unexpected(out.error());
  const std::string header = y4m_header_line(out_w, out_h, v.fps_num, v.fps_den, v.chroma, v.depth);
  if (auto w = out->write({bytes_of(header)}); !w) return std::unexpected(w.error());

  // Reading (frame after frame, on a thread of its own) runs ahead of
  // decoding (a few frames at once, each spread over the pool), which runs
  // ahead of writing by a few pictures. Coded frames and pictures each cycle
  // between two stages. The frames reach the writer in their order, a
  // frame's failure in its place, so the output and the error are those of
  // decoding and writing one frame after another.
  const std::size_t decoders = frames_coded_at_once();
  CodingArena arena(decoders);
  const std::size_t circulating = circulating_frames(1 + decoders);
  BoundedQueue<std::unique_ptr<DecodedPicture>> free_pictures(circulating);
  for (std::size_t i = 0; i < circulating; ++i)
    free_pictures.push(std::make_unique<DecodedPicture>());
  BoundedQueue<Y4mFrame> free_coded(circulating);
  for (std::size_t i = 0; i < circulating; ++i) free_coded.push(Y4mFrame());
  BoundedQueue<CodedFrame> coded(kQueuedFrames);
  OrderedResults<DecodedFrame> decoded;
  const auto start = Clock::now();
  // The coded bytes are copied out of the file rather than read through its
  // map: each mapped page would cost a page-table entry made before its
  // decode and taken down again at the end, which for a whole file costs
  // more than the copy, and the file's pages stay out of the process.
  StageThread reading(
      [&] {
        for (std::uint64_t i = 0; i < index.size(); ++i) {
          auto buffer = free_coded.pop();
          if (!buffer) return;
          CodedFrame c{std::move(*buffer), index[i].size, {}};
          if (auto bytes = (*reader)->read_frame(i, c.buffer.resize(std::max(kCodedRoom, c.size)));
              !bytes)
            c.error = bytes.error().message();
          if (!coded.push(std::move(c))) return;
        }
        coded.close();
      },
      [&] {
        coded.close();
        free_coded.close();
      });
  std::atomic<bool> failed = false;
  OrderedWorkers<DecodedFrame> decoding(
      decoders, decoded,
      // A decoder takes its picture before its frame: the earliest frame
      // being decoded never waits for a picture that later frames hold.
      [&]() -> std::optional<DecodeJob> {
        auto picture = free_pictures.pop();
        if (!picture || failed.load()) return std::nullopt;
        // The reader closes the queue after the last frame.
        auto frame = coded.pop();
        if (!frame) return std::nullopt;
        return DecodeJob{std::move(*frame), std::move(*picture)};
      },
      [&](DecodeJob job) {
        DecodedFrame d;
        if (job.coded.error) {
          d.error = *job.coded.error;
        } else if (auto h = check_frame_header(job.coded.bytes(), v); !h) {
          d.error = h.error().message();
        } else {
          d.picture = std::move(job.picture);
          d.framed = true;
          arena.run([&] {
            if (auto ok = d.picture->decode(job.coded.bytes(), shift, v.depth); !ok)
              d.error = ok.error();
          });
        }
        free_coded.push(std::move(job.coded.buffer));
        if (d.error) failed.store(true);
        return d;
      },
      [&] {
        free_pictures.close();
        decoded.close();
        coded.close();
        free_coded.close();
      });
  while (auto d = decoded.pop()) {
    // A stop signal ends the command within the frame being written.
    if (stop_requested()) return cancelled();
    if (d->error && !d->framed) return std::unexpected(*d->error);
    const auto line = bytes_of("FRAME\n");
    if (d->error) {
      if (auto w = out->write({line}); !w) return std::unexpected(w.error());
      return std::unexpected(*d->error);
    }
    if (auto w = out->write({line, d->picture->samples.bytes()}); !w)
      return std::unexpected(w.error());
    free_pictures.push(std::move(d->picture));
  }
  decoding.join();
  // A reading thread that failed (memory refused) ended the frames early.
  reading.join();
  if (stop_requested()) return cancelled();
  if (auto done = out->finish(); !done) return std::unexpected(done.error());
  std::fprintf(summary_stream(s.positional[1]), "%zu frames decoded in %ss\n", index.size(),
               fixed(seconds_since(start), 2).c_str());
  return {};
}

Outcome info(const CliSettings& s) {
  auto reader = ContainerReader::open(s.positional[0]);
  if (!reader) return std::unexpected(reader.error().message());
  const auto& meta = (*reader)->meta();
  std::printf("source: %s (%llu bytes)\n", meta.source.c_str(),
              static_cast<unsigned long long>(meta.source_size));
  if (meta.video) {
    const ContainerVideo& v = *meta.video;
    const double fps = static_cast<double>(v.fps_num) / (v.fps_den == 0 ? 1.0 : v.fps_den);
    const double duration = static_cast<double>(v.frames) / fps;
    double bits = 0;
    for (const auto& e : (*reader)->frame_index()) bits += 8.0 * e.size;
    const double rate = bits / std::max(duration, 1e-9) / 1e6;
    std::printf("video:  %ux%u %s %u-bit, %s fps, %llu frames (%ss), %s Mbit/s\n", v.width,
                v.height, chroma_text(v.chroma), unsigned{v.depth}, fixed(fps, 3).c_str(),
                static_cast<unsigned long long>(v.frames), fixed(duration, 2).c_str(),
                fixed(rate, 1).c_str());
  }
  if (meta.audio)
    std::printf("audio:  %u Hz, %u ch, %llu sample frames\n", meta.audio->rate,
                unsigned{meta.audio->channels},
                static_cast<unsigned long long>(meta.audio->frames));
  return {};
}

Outcome decbench(const CliSettings& s) {
  auto reader = ContainerReader::open(s.positional[0]);
  if (!reader) return std::unexpected(reader.error().message());
  const auto& meta = (*reader)->meta();
  if (!meta.video) return std::unexpected(std::string("no video"));
  const ContainerVideo& v = *meta.video;
  // Frames decode at min(scale, levels) and levels never exceed 5.
  const unsigned scale = std::min<std::uint32_t>(s.scale, 5);
  const auto index = (*reader)->frame_index();
  // Every frame must have the container's picture; the first is checked
  // before the picture, allocated by the first decode, exists.
  for (std::uint64_t i = 0; i < index.size(); ++i) {
    auto bytes = (*reader)->frame(i);
    if (!bytes) return std::unexpected(CodecError::truncated().message());
    if (auto h = check_frame_header(*bytes, v); !h) return std::unexpected(h.error().message());
  }
  PlanarFrame pic;
  const auto start = Clock::now();
  std::uint64_t decodes = 0;
  for (std::uint64_t it = 0; it < s.iterations; ++it) {
    for (std::uint64_t i = 0; i < index.size(); ++i) {
      if (stop_requested()) return cancelled();
      auto bytes = (*reader)->frame(i);
      if (!bytes) return std::unexpected(CodecError::truncated().message());
      auto ok = pic.decode(*bytes, scale);
      if (!ok) return std::unexpected(ok.error().message());
      ++decodes;
    }
  }
  // No decode at all (-i 0) reports not-a-number rather than a time.
  const double ms = decodes ? seconds_since(start) * 1000 / static_cast<double>(decodes)
                            : std::numeric_limits<double>::quiet_NaN();
  std::printf("%s ms/frame\n", fixed(ms, 3).c_str());
  return {};
}

}  // namespace

CommandFn encode_command() { return encode; }
CommandFn decode_command() { return run_decode; }
CommandFn info_command() { return info; }
CommandFn decbench_command() { return decbench; }

}  // namespace zinvo::cli
