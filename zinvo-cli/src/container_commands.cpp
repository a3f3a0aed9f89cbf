// The container commands: encode (y4m to container), decode (container to
// y4m at a power-of-two reduction), info and decbench.
#include <algorithm>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>

#include "commands.hpp"
#include "pipeline.hpp"
#include "planes.hpp"
#include "text.hpp"
#include "zinvo/cli/params.hpp"
#include "zinvo/cli/y4m.hpp"
#include "zinvo/codec/container.hpp"
#include "zinvo/codec/frame.hpp"
#include "zinvo/media/sink.hpp"

namespace zinvo::cli {
namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string errno_text() { return std::strerror(errno); }

// Frames waiting between two stages of encode or decode: enough to keep each
// stage busy while its neighbour works on one frame, few enough that only a
// handful of pictures are alive at once.
constexpr std::size_t kQueuedFrames = 2;

Outcome encode(const CliSettings& s) {
  const std::string& in_path = s.positional[0];
  const std::string& out_path = s.positional[1];
  auto input = open_y4m(in_path);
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
  auto writer = ContainerWriter::create(out_path, meta);
  if (!writer) return std::unexpected(writer.error().message());

  const auto wall = Clock::now();
  // Reading (y4m frames split into planes), coding (here, each frame spread
  // over the pool) and writing run at once, frames passing in order through
  // short queues. A stage that fails closes the queues so the others stop;
  // a later stage only ever holds earlier frames, so the writer's failure is
  // reported before the coder's and the coder's before the reader's.
  BoundedQueue<OwnedPlanes> sources(kQueuedFrames);
  BoundedQueue<std::vector<std::uint8_t>> coded_frames(kQueuedFrames);
  const auto stop_all = [&] {
    sources.close();
    coded_frames.close();
  };
  StageThread reading(
      [&] {
        std::vector<std::uint8_t> bytes;
        for (std::uint64_t n = 0; n < s.frames && next_y4m_frame(*input, bytes); ++n)
          if (!sources.push(y4m_frame_planes(bytes, format))) break;
        sources.close();
      },
      stop_all);
  std::optional<std::string> write_error;
  std::uint64_t written = 0, placed = 512;
  StageThread writing(
      [&] {
        while (auto coded = coded_frames.pop()) {
          if (auto added = writer->add_frame(*coded); !added) {
            write_error = added.error().message();
            break;
          }
          placed += coded->size();
          ++written;
        }
        stop_all();
      },
      stop_all);

  double encode_seconds = 0;
  std::optional<std::string> code_error;
  std::exception_ptr code_exception;
  try {
    while (auto planes = sources.pop()) {
      const SourcePlanes src = source_of(*planes, format);
      std::vector<std::uint8_t> coded;
      const auto start = Clock::now();
      auto ok = frame::encode_frame(*params, src, coded);
      encode_seconds += seconds_since(start);
      if (!ok) {
        code_error = ok.error().message();
        break;
      }
      if (!coded_frames.push(std::move(coded))) break;
    }
  } catch (...) {
    code_exception = std::current_exception();
  }
  sources.close();       // stops the reader when coding ended early
  coded_frames.close();  // the writer writes what is queued, then ends
  writing.join();
  if (write_error) return std::unexpected(*write_error);
  if (code_exception) std::rethrow_exception(code_exception);
  if (code_error) return std::unexpected(*code_error);
  reading.join();
  if (auto done = writer->finish(); !done) return std::unexpected(done.error().message());
  std::printf("%llu frames -> %s: %s MB, encode %s ms/frame, wall %ss\n",
              static_cast<unsigned long long>(written), out_path.c_str(),
              fixed(static_cast<double>(placed) / 1e6, 1).c_str(),
              fixed(encode_seconds * 1000 / static_cast<double>(written ? written : 1), 2).c_str(),
              fixed(seconds_since(wall), 2).c_str());
  return {};
}

// A buffered output file written under a staged name beside its target and
// renamed over it by `finish`; destroyed unfinished, it removes the staged
// file, so a failed decode leaves no partial file and keeps an earlier one.
class BufferedOut {
 public:
  static std::expected<BufferedOut, std::string> create(const std::string& path) {
    auto staged = StagedFile::create(path);
    if (!staged) return std::unexpected(staged.error().message());
    std::FILE* f = std::fopen(staged->temp().c_str(), "wb");
    if (!f) return std::unexpected(errno_text());
    return BufferedOut(f, std::move(*staged));
  }
  BufferedOut(BufferedOut&& o) noexcept
      : file_(std::exchange(o.file_, nullptr)),
        buf_(std::move(o.buf_)),
        staged_(std::move(o.staged_)) {}
  ~BufferedOut() {
    if (file_) std::fclose(file_);
  }
  bool write(const void* data, std::size_t n) { return std::fwrite(data, 1, n, file_) == n; }
  std::expected<void, std::string> finish() {
    if (std::fflush(file_) != 0) return std::unexpected(errno_text());
    std::FILE* f = std::exchange(file_, nullptr);
    if (std::fclose(f) != 0) return std::unexpected(errno_text());
    if (auto done = staged_.commit(); !done) return std::unexpected(done.error().message());
    return {};
  }

 private:
  BufferedOut(std::FILE* f, StagedFile staged)
      : file_(f), buf_(new char[kBufferBytes]), staged_(std::move(staged)) {
    std::setvbuf(file_, buf_.get(), _IOFBF, kBufferBytes);
  }
  static constexpr std::size_t kBufferBytes = std::size_t{4} << 20;
  std::FILE* file_ = nullptr;
  std::unique_ptr<char[]> buf_;
  StagedFile staged_;
};

// A picture passed from decoding to writing. Only the one of the
// container's depth is used; it is allocated by its first decode, after the
// frame's memory needs were checked.
struct DecodedPicture {
  PlanarFrame pic8;
  PlanarFrame16 pic16;
  std::uint8_t depth = 8;
  std::vector<std::uint8_t> le;

  std::expected<void, std::string> decode(std::span<const std::uint8_t> bytes, unsigned shift,
                                          std::uint8_t frame_depth) {
    depth = frame_depth;
    if (depth == 8) {
      if (auto ok = pic8.decode(bytes, shift); !ok) return std::unexpected(ok.error().message());
    } else if (auto ok = pic16.decode(bytes, shift, kSamples16Native); !ok) {
      return std::unexpected(ok.error().message());
    }
    return {};
  }

  // The planes as y4m samples: bytes, or 16-bit little-endian words.
  bool write_to(BufferedOut& out) {
    if (depth == 8) {
      for (const auto& plane : pic8.planes)
        if (!out.write(plane.data(), plane.size())) return false;
      return true;
    }
    for (const auto& plane : pic16.planes) {
      if constexpr (std::endian::native == std::endian::little) {
        if (!out.write(plane.data(), plane.size() * 2)) return false;
        continue;
      }
      le.resize(plane.size() * 2);
      for (std::size_t k = 0; k < plane.size(); ++k) {
        le[2 * k] = static_cast<std::uint8_t>(plane[k] & 0xff);
        le[2 * k + 1] = static_cast<std::uint8_t>(plane[k] >> 8);
      }
      if (!out.write(le.data(), le.size())) return false;
    }
    return true;
  }
};

// One frame from decoding: its picture, or the failure that ends the
// command; `framed` when the failure came after the frame's line is due.
struct DecodedFrame {
  std::unique_ptr<DecodedPicture> picture;
  std::optional<std::string> error;
  bool framed = false;
};

Outcome run_decode(const CliSettings& s) {
  if (s.positional.size() < 2) print_usage_and_exit();
  auto reader = ContainerReader::open(s.positional[0]);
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

  auto out = BufferedOut::create(s.positional[1]);
  if (!out) return std::unexpected(out.error());
  const std::string header = y4m_header_line(out_w, out_h, v.fps_num, v.fps_den, v.chroma, v.depth);
  if (!out->write(header.data(), header.size())) return std::unexpected(errno_text());

  // Decoding (on its own thread, each frame spread over the pool) runs
  // ahead of writing by a few pictures, which cycle between the two. A
  // frame's failure reaches the writer in its place, so the output and the
  // error are those of decoding and writing one frame after another.
  BoundedQueue<std::unique_ptr<DecodedPicture>> free_pictures(kQueuedFrames + 1);
  for (std::size_t i = 0; i < kQueuedFrames + 1; ++i)
    free_pictures.push(std::make_unique<DecodedPicture>());
  BoundedQueue<DecodedFrame> decoded(kQueuedFrames);
  const auto start = Clock::now();
  StageThread decoding(
      [&] {
        for (std::uint64_t i = 0; i < index.size(); ++i) {
          DecodedFrame d;
          auto bytes = (*reader)->frame(i);
          if (!bytes) {
            d.error = CodecError::truncated().message();
          } else if (auto h = check_frame_header(*bytes, v); !h) {
            d.error = h.error().message();
          } else if (auto picture = free_pictures.pop()) {
            d.picture = std::move(*picture);
            d.framed = true;
            if (auto ok = d.picture->decode(*bytes, shift, v.depth); !ok) d.error = ok.error();
          } else {
            break;
          }
          const bool failed = d.error.has_value();
          if (!decoded.push(std::move(d)) || failed) break;
        }
        decoded.close();
      },
      [&] {
        free_pictures.close();
        decoded.close();
      });
  while (auto d = decoded.pop()) {
    if (d->error && !d->framed) return std::unexpected(*d->error);
    if (!out->write("FRAME\n", 6)) return std::unexpected(errno_text());
    if (d->error) return std::unexpected(*d->error);
    if (!d->picture->write_to(*out)) return std::unexpected(errno_text());
    free_pictures.push(std::move(d->picture));
  }
  decoding.join();
  if (auto done = out->finish(); !done) return std::unexpected(done.error());
  std::printf("%zu frames decoded in %ss\n", index.size(), fixed(seconds_since(start), 2).c_str());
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
    std::printf("video:  %ux%u %s %u-bit, %s fps, %llu frames (%ss), %s Mbit/s\n", v.width, v.height,
                chroma_text(v.chroma), unsigned{v.depth}, fixed(fps, 3).c_str(),
                static_cast<unsigned long long>(v.frames), fixed(duration, 2).c_str(),
                fixed(rate, 1).c_str());
  }
  if (meta.audio)
    std::printf("audio:  %u Hz, %u ch, %llu sample frames\n", meta.audio->rate,
                unsigned{meta.audio->channels}, static_cast<unsigned long long>(meta.audio->frames));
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
