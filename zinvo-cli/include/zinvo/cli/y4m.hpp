// The tool's y4m (YUV4MPEG2) reader: header line, frames, and the split of one
// frame into owned planes; plus the header line the decode command writes.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <expected>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "zinvo/codec/types.hpp"

namespace zinvo::cli {

// A buffered reader over an opened file (4 MiB buffer), positioned after the
// header line once read_y4m_header succeeds.
class Y4mReader {
 public:
  explicit Y4mReader(std::FILE* file);  // takes ownership of `file`
  ~Y4mReader();
  Y4mReader(Y4mReader&&) noexcept;
  Y4mReader& operator=(Y4mReader&&) noexcept;
  Y4mReader(const Y4mReader&) = delete;
  Y4mReader& operator=(const Y4mReader&) = delete;

  // Reads up to and including the next line feed (or to the end of the file)
  // into `line`. False on a read error.
  bool read_line(std::string& line);
  // Fills `dst` completely; false when the file ends first or a read fails.
  bool read_exact(std::uint8_t* dst, std::size_t size);
  bool error() const;

 private:
  std::FILE* file_ = nullptr;
  std::unique_ptr<char[]> buffer_;
};

struct Y4mInput {
  std::uint32_t fps_num = 25;
  std::uint32_t fps_den = 1;
  std::uint64_t frame_size = 0;  // bytes of one frame's samples
  Y4mReader reader;
  FrameFormat format;
};

// One frame split into owned planes Y, Cb, Cr, rows packed.
struct OwnedPlanes {
  using Planes8 = std::array<std::vector<std::uint8_t>, 3>;
  using Planes16 = std::array<std::vector<std::uint16_t>, 3>;
  std::variant<Planes8, Planes16> planes;  // index 0: 8-bit, 1: 16-bit
};

// Sample counts of the three planes of `format`, and their total size in bytes
// (one byte a sample at depth 8, two above).
std::array<std::uint64_t, 3> y4m_plane_samples(const FrameFormat& format);
std::uint64_t y4m_frame_bytes(const FrameFormat& format);

// Opens `path` and reads its header. Failures: the platform's text, "not a y4m
// stream", "bad W", "bad H", "unsupported y4m colourspace {}", "y4m without size".
std::expected<Y4mInput, std::string> open_y4m(const std::string& path);
std::expected<Y4mInput, std::string> read_y4m_header(std::FILE* file);

// Reads the next frame into `frame` (resized to frame_size). False at the end
// of the stream, on a line that is not a frame line, or on a failed read.
bool next_y4m_frame(Y4mInput& input, std::vector<std::uint8_t>& frame);

OwnedPlanes y4m_frame_planes(const std::vector<std::uint8_t>& frame, const FrameFormat& format);

// "YUV4MPEG2 W{} H{} F{}:{} Ip A1:1 C{}\n" for the decode command's output.
std::string y4m_header_line(std::uint32_t width, std::uint32_t height, std::uint32_t fps_num,
                            std::uint32_t fps_den, Chroma chroma, std::uint8_t depth);

}  // namespace zinvo::cli
