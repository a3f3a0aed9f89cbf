// y4m reading and the decode command's header line.
#include "zinvo/cli/y4m.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <string_view>
#include <utility>

#include "decimal.hpp"
#include "stop.hpp"
#include "zinvo/media/ffpipe.hpp"

namespace zinvo::cli {
namespace {

// The stdio buffer serves the header and frame lines; glibc reads a request of
// at least the buffer's size straight into the caller's memory, so frames of
// 256 KiB and more skip the copy through it.
constexpr std::size_t kReaderBuffer = 256 * 1024;
// A frame is read in pieces that start at this size and double: the header's
// frame size is not trusted, so a tiny file that claims a huge frame ends the
// stream without a huge allocation.
constexpr std::uint64_t kFirstChunk = 4 * 1024 * 1024;
constexpr std::size_t kHugePage = std::size_t{2} << 20;

// Plane dimensions of a format: Y full size, chroma by the subsampling.
std::array<std::pair<std::uint64_t, std::uint64_t>, 3> plane_dims(const FrameFormat& f) {
  std::uint64_t w = f.width, h = f.height;
  std::uint64_t cw = f.chroma == Chroma::C444 ? w : (w + 1) / 2;
  std::uint64_t ch = f.chroma == Chroma::C420 ? (h + 1) / 2 : h;
  return {{{w, h}, {cw, ch}, {cw, ch}}};
}

// Length of a Unicode white-space character encoded at the start (or, with
// `at_end`, the end) of `s`; 0 when there is none.
std::size_t white_space_len(std::string_view s, bool at_end) {
  if (s.empty()) return 0;
  unsigned char c = static_cast<unsigned char>(at_end ? s.back() : s.front());
  if (c == ' ' || (c >= 0x09 && c <= 0x0d)) return 1;
  static constexpr std::string_view kMultiByte[] = {"\xc2\x85",     "\xc2\xa0",     "\xe1\x9a\x80",
                                                    "\xe2\x80\xa8", "\xe2\x80\xa9", "\xe2\x80\xaf",
                                                    "\xe2\x81\x9f", "\xe3\x80\x80"};
  for (auto ws : kMultiByte)
    if (at_end ? s.ends_with(ws) : s.starts_with(ws)) return ws.size();
  // U+2000 to U+200A: E2 80 80..8A.
  if (s.size() >= 3) {
    std::string_view t = at_end ? s.substr(s.size() - 3) : s.substr(0, 3);
    if (t[0] == '\xe2' && t[1] == '\x80' && static_cast<unsigned char>(t[2]) >= 0x80 &&
        static_cast<unsigned char>(t[2]) <= 0x8a)
      return 3;
  }
  return 0;
}

std::string_view trim(std::string_view s) {
  while (std::size_t n = white_space_len(s, false)) s.remove_prefix(n);
  while (std::size_t n = white_space_len(s, true)) s.remove_suffix(n);
  return s;
}

}  // namespace

Y4mReader::Y4mReader(std::FILE* file) : file_(file), buffer_(new char[kReaderBuffer]) {
  if (file_) std::setvbuf(file_, buffer_.get(), _IOFBF, kReaderBuffer);
}
Y4mReader::~Y4mReader() {
  if (file_) std::fclose(file_);
}
Y4mReader::Y4mReader(Y4mReader&& o) noexcept
    : file_(std::exchange(o.file_, nullptr)),
      buffer_(std::move(o.buffer_)),
      pending_(std::exchange(o.pending_, std::nullopt)) {}
Y4mReader& Y4mReader::operator=(Y4mReader&& o) noexcept {
  if (this != &o) {
    if (file_) std::fclose(file_);
    file_ = std::exchange(o.file_, nullptr);
    buffer_ = std::move(o.buffer_);
    pending_ = std::exchange(o.pending_, std::nullopt);
  }
  return *this;
}

void Y4mReader::unread_line(std::string line) { pending_ = std::move(line); }

bool Y4mReader::read_line(std::string& line, std::size_t max) {
  line.clear();
  if (pending_) {
    line = std::move(*pending_);
    pending_.reset();
    return true;
  }
  if (!file_) return false;
  while (line.size() < max) {
    int c = std::getc(file_);
    if (c == EOF) {
      if (std::ferror(file_) && retry_after(errno)) {
        std::clearerr(file_);
        continue;
      }
      return !std::ferror(file_);
    }
    line.push_back(static_cast<char>(c));
    if (c == '\n') return true;
  }
  return true;
}

bool Y4mReader::read_exact(std::uint8_t* dst, std::size_t size) {
  if (!file_) return false;
  while (size > 0) {
    std::size_t got = std::fread(dst, 1, size, file_);
    dst += got;
    size -= got;
    if (size == 0) break;
    if (std::ferror(file_) && retry_after(errno)) {
      std::clearerr(file_);
      continue;
    }
    return false;
  }
  return true;
}

bool Y4mReader::error() const { return file_ && std::ferror(file_); }

std::array<std::uint64_t, 3> y4m_plane_samples(const FrameFormat& format) {
  // Each side is below 2^32, so each product fits 64 bits.
  auto dims = plane_dims(format);
  return {dims[0].first * dims[0].second, dims[1].first * dims[1].second,
          dims[2].first * dims[2].second};
}

std::uint64_t y4m_frame_bytes(const FrameFormat& format) {
  const auto s = y4m_plane_samples(format);
  std::uint64_t total = 0;
  const bool wrapped =
      __builtin_add_overflow(s[0], s[1], &total) || __builtin_add_overflow(total, s[2], &total) ||
      __builtin_mul_overflow(total, std::uint64_t{format.depth > 8 ? 2u : 1u}, &total);
  return wrapped ? std::numeric_limits<std::uint64_t>::max() : total;
}

bool y4m_samples_fit_depth(const Y4mFrame& frame, const FrameFormat& format) {
  if (format.depth <= 8 || format.depth >= 16) return true;
  const auto above = static_cast<std::uint16_t>(0xffffu << format.depth);
  std::uint16_t seen = 0;
  for (const std::uint16_t w : frame.words()) seen |= w;
  return (seen & above) == 0;
}

std::expected<Y4mInput, std::string> open_y4m(const std::string& path) {
  // Opening a FIFO waits for its writer, until a stop signal ends the wait.
  std::FILE* f = nullptr;
  do {
    if (stop_requested()) return cancelled();
  } while ((f = std::fopen(path.c_str(), "rb")) == nullptr && retry_after(errno));
  if (!f) return std::unexpected(std::string(std::strerror(errno)));
  return read_y4m_header(f);
}

std::expected<Y4mInput, std::string> read_y4m_header(std::FILE* file) {
  Y4mInput in{25, 1, 0, Y4mReader(file), FrameFormat{0, 0, 8, Chroma::C420}, 0, {}};
  std::string line;
  if (!in.reader.read_line(line, kMaxY4mLine))
    return std::unexpected(std::string(std::strerror(errno)));
  const bool ended = line.ends_with('\n');
  // Invalid UTF-8 becomes U+FFFD, so error texts that quote a value are text.
  line = ffpipe::lossy_utf8(line);
  std::string_view text = trim(line);
  if (text != "YUV4MPEG2" && !text.starts_with("YUV4MPEG2 "))
    return std::unexpected(std::string("not a y4m stream"));
  if (!ended && line.size() >= kMaxY4mLine)
    return std::unexpected("y4m header line longer than " + std::to_string(kMaxY4mLine) + " bytes");
  if (!ended) return std::unexpected(std::string("y4m header line without a line feed"));

  bool first = true;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t space = text.find(' ', pos);
    std::string_view token =
        text.substr(pos, space == std::string_view::npos ? std::string_view::npos : space - pos);
    pos = space == std::string_view::npos ? text.size() + 1 : space + 1;
    if (first) {
      if (token != "YUV4MPEG2") return std::unexpected(std::string("not a y4m stream"));
      first = false;
      continue;
    }
    if (token.empty()) continue;  // two spaces in a row: skipped
    std::string_view value = token.substr(1);
    switch (token.front()) {
      case 'W': {
        auto w = parse_unsigned<std::uint32_t>(value);
        if (!w) return std::unexpected(std::string("bad W"));
        in.format.width = *w;
        break;
      }
      case 'H': {
        auto h = parse_unsigned<std::uint32_t>(value);
        if (!h) return std::unexpected(std::string("bad H"));
        in.format.height = *h;
        break;
      }
      case 'F': {
        std::size_t colon = value.find(':');
        const std::string_view num_text = value.substr(0, colon);
        std::string_view den_text;
        const auto num = parse_unsigned<std::uint32_t>(num_text);
        std::optional<std::uint32_t> den = 1;
        if (colon != std::string_view::npos) {
          std::string_view rest = value.substr(colon + 1);
          den_text = rest.substr(0, rest.find(':'));
          den = parse_unsigned<std::uint32_t>(den_text);
        }
        // A rate of 0 frames or one below 0 is no frame rate; taken as 25
        // or left at 0 it would make a container of the wrong speed.
        if (num_text.starts_with('-') || den_text.starts_with('-') || num == 0u)
          return std::unexpected("bad F: frame rate " + std::string(value) +
                                 " is not above 0");
        // So would a part that is no number, replaced by 25 or 1.
        if (!num || !den) return std::unexpected(std::string("bad F"));
        // And a denominator of 0: an endless rate, or 1 once taken as 1.
        if (*den == 0)
          return std::unexpected("bad F: frame rate " + std::string(value) +
                                 " has a denominator of 0");
        in.fps_num = *num;
        in.fps_den = *den;
        break;
      }
      case 'C': {
        struct Form {
          std::string_view prefix;
          Chroma chroma;
        };
        static constexpr Form kForms[] = {
            {"420", Chroma::C420}, {"422", Chroma::C422}, {"444", Chroma::C444}};
        bool found = false;
        std::string_view rest;  // what follows the subsampling and depth
        for (const auto& f : kForms) {
          std::string deep = std::string(f.prefix) + "p10";
          if (value.size() > 5 && value.starts_with(deep)) {
            in.format.chroma = f.chroma;
            in.format.depth = 10;
            rest = value.substr(deep.size());
            found = true;
            break;
          }
        }
        // Other sample widths after the subsampling ("420p12", "444p16") are
        // refused rather than misread as 8-bit samples.
        bool other_depth =
            !found && value.size() > 4 && value[3] == 'p' && value[4] >= '0' && value[4] <= '9';
        for (const auto& f : kForms) {
          if (found || other_depth) break;
          if (value.starts_with(f.prefix)) {
            in.format.chroma = f.chroma;
            in.format.depth = 8;
            rest = value.substr(f.prefix.size());
            found = true;
          }
        }
        // An alpha plane ("444alpha") is a fourth plane in every frame:
        // read as three, each frame would end inside the next one.
        if (rest.starts_with("alpha")) found = false;
        if (!found)
          return std::unexpected("unsupported y4m colourspace " + std::string(value));
        break;
      }
      default:
        break;  // interlacing, aspect, extensions and anything else
    }
  }
  if (in.format.width == 0 || in.format.height == 0)
    return std::unexpected(std::string("y4m without size"));
  in.frame_size = y4m_frame_bytes(in.format);
  // What follows the header is nothing (a stream of no frames) or frames,
  // each behind its FRAME line: other data is no frame to be skipped.
  std::string frame_line;
  if (!in.reader.read_line(frame_line, kMaxY4mLine))
    return std::unexpected(std::string(std::strerror(errno)));
  if (!frame_line.empty()) {
    if (!frame_line.starts_with("FRAME"))
      return std::unexpected(std::string("y4m data without a FRAME line after the header"));
    in.reader.unread_line(std::move(frame_line));
  }
  return in;
}

namespace {

std::string frames_kept(std::uint64_t n) {
  return std::to_string(n) + (n == 1 ? " frame kept" : " frames kept");
}

// A line of the stream as the user is shown it: without its line feed, at
// most 40 bytes (then "..."), control characters as \xNN, invalid UTF-8 as
// U+FFFD.
std::string shown_line(std::string_view line) {
  if (line.ends_with('\n')) line.remove_suffix(1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  constexpr std::size_t kShown = 40;
  const bool cut = line.size() > kShown;
  if (cut) {
    std::size_t n = kShown;
    // Not inside a UTF-8 sequence: back to the byte that starts one.
    while (n > 0 && (static_cast<unsigned char>(line[n]) & 0xc0) == 0x80) --n;
    line = line.substr(0, n);
  }
  std::string out;
  for (char c : ffpipe::lossy_utf8(line)) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\x";
      out += kHex[u >> 4];
      out += kHex[u & 15];
    } else {
      out += c;
    }
  }
  return cut ? out + "..." : out;
}

// The stream ended inside frame frames_read + 1: in its samples, or in its
// line at the end of the file, or where a read failed.
void cut_inside_frame(Y4mInput& input, int error) {
  const std::uint64_t n = input.frames_read;
  input.cut_short =
      error != 0 ? "reading frame " + std::to_string(n + 1) + " failed: " + std::strerror(error) +
                       ": " + frames_kept(n)
                 : "stream ends inside frame " + std::to_string(n + 1) + ": " + frames_kept(n);
}

// Reads the line before a frame's samples: "FRAME" and its parameters. The
// end of the file here ends the stream after a whole frame; anything else
// that is no frame line ends it too, and says so in input.cut_short.
bool frame_line(Y4mInput& input) {
  static thread_local std::string line;
  if (!input.reader.read_line(line, kMaxY4mLine)) {
    cut_inside_frame(input, errno);
    return false;
  }
  if (line.starts_with("FRAME")) {
    if (line.ends_with('\n') || line.size() < kMaxY4mLine) return true;
    // Its parameters run past the limit: what follows is more of the line,
    // not the frame's samples.
    input.cut_short = "frame line after frame " + std::to_string(input.frames_read) +
                      " longer than " + std::to_string(kMaxY4mLine) + " bytes ends the stream";
    return false;
  }
  if (line.empty()) return false;
  // A line without its line feed that is shorter than the limit ends the
  // file: the start of "FRAME" there is the next frame cut short.
  if (!line.ends_with('\n') && std::string_view("FRAME").starts_with(line)) {
    cut_inside_frame(input, 0);
    return false;
  }
  input.cut_short = "line '" + shown_line(line) + "' after frame " +
                    std::to_string(input.frames_read) + " ends the stream";
  return false;
}

// Fills a frame's samples after its line; a short read sets input.cut_short.
bool read_samples(Y4mInput& input, std::uint8_t* dst, std::size_t size) {
  if (input.reader.read_exact(dst, size)) return true;
  cut_inside_frame(input, input.reader.error() ? errno : 0);
  return false;
}

// Reads input.frame_size bytes in growing pieces; `room(n)` makes room for
// the first n bytes of the frame, keeping those read, and says where they are.
template <class Room>
bool read_growing(Y4mInput& input, Room room) {
  std::uint64_t filled = 0;
  while (filled < input.frame_size) {
    const std::uint64_t target = std::min(input.frame_size, std::max(filled * 2, kFirstChunk));
    std::uint8_t* dst = room(static_cast<std::size_t>(target), static_cast<std::size_t>(filled));
    if (!read_samples(input, dst + filled, static_cast<std::size_t>(target - filled))) return false;
    filled = target;
  }
  return true;
}

}  // namespace

bool next_y4m_frame(Y4mInput& input, std::vector<std::uint8_t>& frame) {
  if (!frame_line(input)) return false;
  const bool read = read_growing(input, [&](std::size_t n, std::size_t) {
    frame.resize(n);
    return frame.data();
  });
  if (!read) return false;
  frame.resize(static_cast<std::size_t>(input.frame_size));
  ++input.frames_read;
  return true;
}

bool next_y4m_frame(Y4mInput& input, Y4mFrame& frame) {
  if (!frame_line(input)) return false;
  const bool read =
      read_growing(input, [&](std::size_t n, std::size_t keep) { return frame.grow(n, keep); });
  if (!read) return false;
  frame.size_ = static_cast<std::size_t>(input.frame_size);
  ++input.frames_read;
  if constexpr (std::endian::native == std::endian::big) {
    if (input.format.depth > 8) {
      auto* w = reinterpret_cast<std::uint16_t*>(frame.data_);
      for (std::size_t i = 0; i < frame.size_ / 2; ++i)
        w[i] = static_cast<std::uint16_t>(w[i] << 8 | w[i] >> 8);
    }
  }
  return true;
}

void report_cut_short(const Y4mInput& input) {
  if (!input.cut_short.empty()) std::fprintf(stderr, "%s\n", input.cut_short.c_str());
}

Y4mFrame::Y4mFrame(Y4mFrame&& o) noexcept
    : data_(std::exchange(o.data_, nullptr)),
      size_(std::exchange(o.size_, 0)),
      capacity_(std::exchange(o.capacity_, 0)),
      mapped_(std::exchange(o.mapped_, false)) {}

Y4mFrame& Y4mFrame::operator=(Y4mFrame&& o) noexcept {
  if (this != &o) {
    free_memory();
    data_ = std::exchange(o.data_, nullptr);
    size_ = std::exchange(o.size_, 0);
    capacity_ = std::exchange(o.capacity_, 0);
    mapped_ = std::exchange(o.mapped_, false);
  }
  return *this;
}

Y4mFrame::~Y4mFrame() { free_memory(); }

void Y4mFrame::free_memory() {
  if (mapped_)
    ::munmap(data_, capacity_);
  else
    delete[] data_;
  data_ = nullptr;
  size_ = capacity_ = 0;
  mapped_ = false;
}

std::uint8_t* Y4mFrame::grow(std::size_t n, std::size_t keep) {
  if (n <= capacity_) return data_;
  std::uint8_t* data = nullptr;
  std::size_t capacity = n;
  bool mapped = false;
  if (n < kHugePage) {
    data = new std::uint8_t[n];
  } else {
    // Whole huge pages on a huge-page boundary: map one more than needed
    // and give back the ends around the aligned run.
    capacity = (n + kHugePage - 1) / kHugePage * kHugePage;
    void* p = ::mmap(nullptr, capacity + kHugePage, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    const auto start = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t aligned = (start + kHugePage - 1) / kHugePage * kHugePage;
    if (aligned > start) ::munmap(p, aligned - start);
    if (const std::size_t tail = start + kHugePage - aligned; tail > 0)
      ::munmap(reinterpret_cast<void*>(aligned + capacity), tail);
    data = reinterpret_cast<std::uint8_t*>(aligned);
    mapped = true;
    // Refused (no transparent huge pages), the memory is 4 KiB pages.
    (void)::madvise(data, capacity, MADV_HUGEPAGE);
  }
  if (keep > 0) std::memcpy(data, data_, keep);
  free_memory();
  data_ = data;
  capacity_ = capacity;
  mapped_ = mapped;
  return data_;
}

OwnedPlanes y4m_frame_planes(const std::vector<std::uint8_t>& frame, const FrameFormat& format) {
  auto samples = y4m_plane_samples(format);
  OwnedPlanes out;
  std::size_t offset = 0;
  if (format.depth == 8) {
    OwnedPlanes::Planes8 planes;
    for (int p = 0; p < 3; ++p) {
      auto n = static_cast<std::size_t>(samples[p]);
      planes[p].assign(frame.begin() + offset, frame.begin() + offset + n);
      offset += n;
    }
    out.planes = std::move(planes);
  } else {
    OwnedPlanes::Planes16 planes;
    for (int p = 0; p < 3; ++p) {
      auto n = static_cast<std::size_t>(samples[p]);
      planes[p].resize(n);
      for (std::size_t i = 0; i < n; ++i, offset += 2)
        planes[p][i] = static_cast<std::uint16_t>(frame[offset] | (frame[offset + 1] << 8));
    }
    out.planes = std::move(planes);
  }
  return out;
}

std::string y4m_header_line(std::uint32_t width, std::uint32_t height, std::uint32_t fps_num,
                            std::uint32_t fps_den, Chroma chroma, std::uint8_t depth) {
  const char* cs;
  if (depth == 8)
    cs = chroma == Chroma::C420 ? "420jpeg" : chroma == Chroma::C422 ? "422" : "444";
  else
    cs = chroma == Chroma::C420 ? "420p10" : chroma == Chroma::C422 ? "422p10" : "444p10";
  return "YUV4MPEG2 W" + std::to_string(width) + " H" + std::to_string(height) + " F" +
         std::to_string(fps_num) + ":" + std::to_string(fps_den) + " Ip A1:1 C" + cs + "\n";
}

}  // namespace zinvo::cli
