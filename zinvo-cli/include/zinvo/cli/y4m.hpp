// The tool's y4m (YUV4MPEG2) reader: header line, frames, and the split of one
// frame into owned planes; plus the header line the decode command writes.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "zinvo/codec/types.hpp"

namespace zinvo::cli {

// A buffered reader over an opened file (256 KiB buffer), positioned after the
// header line once read_y4m_header succeeds.
class Y4mReader {
 public:
  explicit Y4mReader(std::FILE* file);  // takes ownership of `file`
  ~Y4mReader();
  Y4mReader(Y4mReader&&) noexcept;
  Y4mReader& operator=(Y4mReader&&) noexcept;
  Y4mReader(const Y4mReader&) = delete;
  Y4mReader& operator=(const Y4mReader&) = delete;

  // Reads up to and including the next line feed (or to the end of the file,
  // or `max` bytes, whichever comes first) into `line`. False on a read
  // error. A line given back with unread_line comes first.
  bool read_line(std::string& line, std::size_t max);
  // Makes `line` the next line read_line returns.
  void unread_line(std::string line);
  // Fills `dst` completely; false when the file ends first or a read fails.
  bool read_exact(std::uint8_t* dst, std::size_t size);
  bool error() const;

 private:
  std::FILE* file_ = nullptr;
  std::unique_ptr<char[]> buffer_;
  std::optional<std::string> pending_;
};

// The longest header line, and frame line, read: a stream without a line
// feed (a link to /dev/zero) is refused after this many bytes instead of
// being read into memory without end.
inline constexpr std::size_t kMaxY4mLine = 4096;

struct Y4mInput {
  std::uint32_t fps_num = 25;
  std::uint32_t fps_den = 1;
  std::uint64_t frame_size = 0;  // bytes of one frame's samples
  Y4mReader reader;
  FrameFormat format;
  // Frames next_y4m_frame has delivered.
  std::uint64_t frames_read = 0;
  // Once next_y4m_frame has returned false: what cut the stream short, in
  // words for the user ("stream ends inside frame 3: 2 frames kept"); empty
  // when the stream ended after a whole frame.
  std::string cut_short;
};

// One frame split into owned planes Y, Cb, Cr, rows packed.
struct OwnedPlanes {
  using Planes8 = std::array<std::vector<std::uint8_t>, 3>;
  using Planes16 = std::array<std::vector<std::uint16_t>, 3>;
  std::variant<Planes8, Planes16> planes;  // index 0: 8-bit, 1: 16-bit
};

// One frame's samples as a y4m file holds them: planes Y, Cb, Cr one after
// another, rows packed; a byte a sample at depth 8, above it a 16-bit word (in
// the machine's own byte order once read by next_y4m_frame). Meant to be
// filled frame after frame: its memory is kept, so a stream faults its pages
// in once, and a buffer of 2 MiB or more is 2 MiB aligned and asked of the
// kernel as huge pages, which it faults in far faster than 4 KiB pages.
class Y4mFrame {
 public:
  Y4mFrame() = default;
  Y4mFrame(Y4mFrame&& o) noexcept;
  Y4mFrame& operator=(Y4mFrame&& o) noexcept;
  Y4mFrame(const Y4mFrame&) = delete;
  Y4mFrame& operator=(const Y4mFrame&) = delete;
  ~Y4mFrame();

  // The last frame read: frame_size bytes.
  std::span<const std::uint8_t> bytes() const { return {data_, size_}; }
  // The same bytes as samples of a frame deeper than 8 bits.
  std::span<const std::uint16_t> words() const {
    return {reinterpret_cast<const std::uint16_t*>(data_), size_ / 2};
  }
  std::size_t capacity() const { return capacity_; }
  // Makes the frame `n` bytes, its contents unspecified, and returns them;
  // throws std::bad_alloc when the memory is refused.
  std::span<std::uint8_t> resize(std::size_t n) {
    grow(n, 0);
    size_ = n;
    return {data_, size_};
  }

 private:
  friend bool next_y4m_frame(Y4mInput& input, Y4mFrame& frame);
  // Room for at least `n` bytes, keeping the first `keep`; throws
  // std::bad_alloc when the memory is refused.
  std::uint8_t* grow(std::size_t n, std::size_t keep);
  void free_memory();

  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0, capacity_ = 0;
  bool mapped_ = false;  // from mmap (munmap'd), else from new[]
};

// Sample counts of the three planes of `format`, and their total size in bytes
// (one byte a sample at depth 8, two above). A header's sizes can make a
// total past 64 bits: it is then the largest 64-bit value, never a wrapped
// small one, and no codec accepts the format.
std::array<std::uint64_t, 3> y4m_plane_samples(const FrameFormat& format);
std::uint64_t y4m_frame_bytes(const FrameFormat& format);

// Whether every sample of a frame deeper than 8 bits lies within its depth
// (0 to 1023 at 10 bits); a y4m file can hold any 16-bit value there.
bool y4m_samples_fit_depth(const Y4mFrame& frame, const FrameFormat& format);

// Opens `path` and reads its header. Failures: the platform's text, "not a y4m
// stream", "bad W", "bad H", "bad F" (also "bad F: frame rate {} is not above
// 0" and "bad F: frame rate {} has a denominator of 0"), "unsupported y4m
// colourspace {}", "y4m without size".
std::expected<Y4mInput, std::string> open_y4m(const std::string& path);
std::expected<Y4mInput, std::string> read_y4m_header(std::FILE* file);

// Reads the next frame into `frame` (resized to frame_size). False at the end
// of the stream, on a line that is not a frame line (also a frame line
// longer than kMaxY4mLine, whose rest is no sample), or on a failed read;
// all but the first set input.cut_short.
bool next_y4m_frame(Y4mInput& input, std::vector<std::uint8_t>& frame);
// The same into `frame`, whose memory is reused when it is large enough; the
// frame's contents are unspecified when it returns false.
bool next_y4m_frame(Y4mInput& input, Y4mFrame& frame);

// Writes input.cut_short, when there is one, as a line on standard error:
// the commands keep the frames read, and say where the stream stopped.
void report_cut_short(const Y4mInput& input);

OwnedPlanes y4m_frame_planes(const std::vector<std::uint8_t>& frame, const FrameFormat& format);

// "YUV4MPEG2 W{} H{} F{}:{} Ip A1:1 C{}\n" for the decode command's output.
std::string y4m_header_line(std::uint32_t width, std::uint32_t height, std::uint32_t fps_num,
                            std::uint32_t fps_den, Chroma chroma, std::uint8_t depth);

}  // namespace zinvo::cli
