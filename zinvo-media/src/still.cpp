// Still-image import: decoders by extension (OpenImageIO, through the
// still-image module, and a farbfeld reader of our own), conversion to
// full-range BT.709 Y'CbCr 4:4:4 and the one-frame lossless container in the
// media cache.
#include "zinvo/media/still.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <optional>
#include <string_view>

#include "icu_api.hpp"
#include "still_module.hpp"
#include "zinvo/codec/container.hpp"
#include "zinvo/codec/frame.hpp"
#include "zinvo/codec/quant.hpp"
#include "zinvo/media/ffpipe.hpp"
#include "zinvo/media/ingest.hpp"

namespace zinvo {

namespace fs = std::filesystem;

namespace {

// The extension as the still-image rules read it: after the last '.' of the
// final component; nothing for "..", for a name whose only '.' is its first
// character, and for a name without '.'.
std::optional<std::string> extension_of(const fs::path& path) {
  const std::string name = path.filename().native();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

std::string ascii_lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

bool valid_utf8(std::string_view s) { return ffpipe::lossy_utf8(s) == s; }

// The formats the decoders know: name in error texts, OpenImageIO's format
// name (empty: ours, or none in the set).
struct Format {
  std::string_view name;
  std::string_view oiio;
};

std::optional<Format> format_of(const std::string& ext_lower) {
  static const std::array<std::pair<std::string_view, Format>, 17> table{{
      {"png", {"Png", "png"}},
      {"jpg", {"Jpeg", "jpeg"}},
      {"jpeg", {"Jpeg", "jpeg"}},
      {"gif", {"Gif", "gif"}},
      {"bmp", {"Bmp", "bmp"}},
      {"webp", {"WebP", "webp"}},
      {"tiff", {"Tiff", "tiff"}},
      {"tif", {"Tiff", "tiff"}},
      {"ico", {"Ico", "ico"}},
      {"tga", {"Tga", "targa"}},
      {"qoi", {"Qoi", ""}},
      {"pnm", {"Pnm", "pnm"}},
      {"ppm", {"Pnm", "pnm"}},
      {"pgm", {"Pnm", "pnm"}},
      {"pbm", {"Pnm", "pnm"}},
      {"dds", {"Dds", "dds"}},
      {"ff", {"Farbfeld", ""}},
  }};
  for (const auto& [ext, f] : table)
    if (ext == ext_lower) return f;
  return std::nullopt;
}

MediaError msg(std::string text) { return MediaError::msg(std::move(text)); }

MediaError format_error(std::string_view format, std::string detail) {
  std::string text = "Format error decoding " + std::string(format);
  // OpenImageIO's texts may span lines; one line keeps the job message whole.
  std::replace(detail.begin(), detail.end(), '\n', ' ');
  while (!detail.empty() && detail.back() == ' ') detail.pop_back();
  if (!detail.empty()) text += ": " + detail;
  return msg(std::move(text));
}

std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         p[3];
}

// farbfeld: "farbfeld", width and height as 32-bit big-endian, then rows of
// RGBA with 16-bit big-endian samples. Sizes are checked against the file's
// length and the memory limit before the picture is allocated.
MediaResult<RgbImage> decode_farbfeld(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(MediaError::from_errno(errno));
  const auto file_len = static_cast<std::uint64_t>(st.st_size);
  std::uint8_t head[16];
  if (file_len < 16 || ::pread(fd, head, 16, 0) != 16)
    return std::unexpected(format_error("Farbfeld", "file shorter than its header"));
  if (std::memcmp(head, "farbfeld", 8) != 0)
    return std::unexpected(format_error("Farbfeld", "bad magic"));
  const std::uint32_t w = be32(head + 8), h = be32(head + 12);
  if (w == 0 || h == 0)
    return std::unexpected(msg("The Image's dimensions are either too small or too large"));
  const std::uint64_t pixels = std::uint64_t{w} * h;
  if (pixels > kStillMemoryLimit / 8) return std::unexpected(msg("Memory limit exceeded"));
  if (file_len - 16 < pixels * 8)
    return std::unexpected(format_error("Farbfeld", "pixel data truncated"));

  RgbImage img;
  img.width = w;
  img.height = h;
  img.rgb.resize(pixels * 3);
  std::vector<std::uint8_t> row(std::size_t{w} * 8);
  for (std::uint32_t y = 0; y < h; ++y) {
    const off_t at = static_cast<off_t>(16 + std::uint64_t{y} * w * 8);
    if (::pread(fd, row.data(), row.size(), at) != static_cast<ssize_t>(row.size()))
      return std::unexpected(format_error("Farbfeld", "pixel data truncated"));
    std::uint8_t* out = img.rgb.data() + std::size_t{y} * w * 3;
    for (std::uint32_t x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) {
        const unsigned v = (unsigned{row[x * 8 + c * 2]} << 8) | row[x * 8 + c * 2 + 1];
        out[x * 3 + c] = static_cast<std::uint8_t>((v + 128) / 257);  // 16 to 8 bits, rounded
      }
  }
  return img;
}

MediaResult<RgbImage> decode_oiio(const fs::path& path, const Format& f) {
  auto module = still_module::load();
  if (!module) return std::unexpected(msg(module.error()));
  // The reader of the named format only: its open never hands the file to
  // another format's reader.
  still_module::Call call;
  zinvo_still_spec spec{};
  void* handle = nullptr;
  call.status = (*module)->open(std::string(f.oiio).c_str(), path.c_str(), &spec, &handle,
                                still_module::call_error, &call);
  still_module::rethrow(call);
  if (call.status == ZINVO_STILL_UNSUPPORTED)
    return std::unexpected(msg("The image format " + std::string(f.name) + " is not supported"));
  if (call.status != ZINVO_STILL_OK) return std::unexpected(format_error(f.name, call.error));
  struct Close {
    const zinvo_still_module* module;
    void* handle;
    ~Close() { module->close(handle); }
  } close_reader{*module, handle};
  if (spec.width <= 0 || spec.height <= 0 || spec.nchannels <= 0 || spec.depth != 1)
    return std::unexpected(msg("The Image's dimensions are either too small or too large"));
  const auto w = static_cast<std::uint64_t>(spec.width),
             h = static_cast<std::uint64_t>(spec.height);
  const auto nch = static_cast<std::uint64_t>(spec.nchannels);
  // The decoder's own output before any conversion, and the 8-bit copy.
  const std::uint64_t native = w * h * nch * std::max<std::uint64_t>(spec.sample_size, 1);
  if (w > (1u << 30) || h > (1u << 30) || native > kStillMemoryLimit ||
      w * h * nch > kStillMemoryLimit)
    return std::unexpected(msg("Memory limit exceeded"));

  std::vector<std::uint8_t> samples(w * h * nch);
  call.status = (*module)->read(handle, static_cast<int>(nch), samples.data(),
                                still_module::call_error, &call);
  still_module::rethrow(call);
  if (call.status != ZINVO_STILL_OK) return std::unexpected(format_error(f.name, call.error));

  RgbImage img;
  img.width = static_cast<std::uint32_t>(w);
  img.height = static_cast<std::uint32_t>(h);
  img.rgb.resize(w * h * 3);
  // Grey (with or without alpha) goes to all three; alpha is ignored.
  const bool grey = nch < 3;
  for (std::uint64_t i = 0; i < w * h; ++i) {
    const std::uint8_t* s = samples.data() + i * nch;
    std::uint8_t* d = img.rgb.data() + i * 3;
    d[0] = s[0];
    d[1] = grey ? s[0] : s[1];
    d[2] = grey ? s[0] : s[2];
  }
  // The picture as it is meant to be seen: turned by its EXIF orientation.
  const Orientation turn = orientation_from_exif(static_cast<long>(spec.orientation));
  if (turn == Orientation::Upright) return img;
  samples = {};
  return orient_image(img, turn);
}

std::uint8_t to_byte(float v) {
  return static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0f, 255.0f));
}

}  // namespace

bool is_still_image_path(const fs::path& path) {
  const auto ext = extension_of(path);
  if (!ext || !valid_utf8(*ext)) return false;
  return format_of(ascii_lower(*ext)).has_value();
}

MediaResult<RgbImage> decode_still(const fs::path& path) {
  const auto ext = extension_of(path);
  if (!ext || !valid_utf8(*ext))
    return std::unexpected(msg("The image format could not be determined"));
  const auto format = format_of(ascii_lower(*ext));
  if (!format)
    return std::unexpected(
        msg("The file extension " + *ext + " was not recognized as an image format"));

  // Opened here first so that a missing or unreadable file gives the
  // system's own text, whatever the decoder would have said; only a regular
  // file, never waiting on a FIFO.
  auto opened = open_for_reading(path);
  if (!opened) {
    const CodecError& e = opened.error();
    if (e.kind == CodecError::Kind::Io) return std::unexpected(MediaError::io(e.io));
    return std::unexpected(msg(file_error_text(e)));
  }
  const int fd = opened->get();
  if (format->name == "Farbfeld") return decode_farbfeld(fd);
  // A PNG holds at least its 8-byte signature and a 25-byte header chunk.
  // Shorter files are refused here: the PNG reader's error path for them
  // loses its error text when the library jumps out.
  if (format->name == "Png") {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::unexpected(MediaError::from_errno(errno));
    if (st.st_size < 33)
      return std::unexpected(format_error("Png", "file shorter than its header"));
  }
  if (format->oiio.empty())
    return std::unexpected(
        msg("The image format " + std::string(format->name) + " is not supported"));
  return decode_oiio(path, *format);
}

RgbImage orient_image(const RgbImage& image, Orientation o) {
  const std::uint32_t w = image.width, h = image.height;
  RgbImage out;
  out.width = swaps_sides(o) ? h : w;
  out.height = swaps_sides(o) ? w : h;
  out.rgb.resize(image.rgb.size());
  if (w == 0 || h == 0) return out;
  for (std::uint32_t y = 0; y < out.height; ++y) {
    for (std::uint32_t x = 0; x < out.width; ++x) {
      // The stored pixel that lands at (x, y).
      std::uint32_t sx = x, sy = y;
      switch (o) {
        case Orientation::Upright:
          break;
        case Orientation::MirrorH:
          sx = w - 1 - x;
          break;
        case Orientation::Rotate180:
          sx = w - 1 - x, sy = h - 1 - y;
          break;
        case Orientation::MirrorV:
          sy = h - 1 - y;
          break;
        case Orientation::Transpose:
          sx = y, sy = x;
          break;
        case Orientation::Rotate90:
          sx = y, sy = h - 1 - x;
          break;
        case Orientation::Transverse:
          sx = w - 1 - y, sy = h - 1 - x;
          break;
        case Orientation::Rotate270:
          sx = w - 1 - y, sy = x;
          break;
      }
      const std::uint8_t* s = image.rgb.data() + (std::size_t{sy} * w + sx) * 3;
      std::uint8_t* d = out.rgb.data() + (std::size_t{y} * out.width + x) * 3;
      d[0] = s[0], d[1] = s[1], d[2] = s[2];
    }
  }
  return out;
}

Ycbcr8 rgb_to_ycbcr709_full(std::uint8_t r8, std::uint8_t g8, std::uint8_t b8) {
  const float r = static_cast<float>(r8) / 255.0f, g = static_cast<float>(g8) / 255.0f,
              b = static_cast<float>(b8) / 255.0f;
  const float y = b * 0.0722f + (g * 0.7152f + r * 0.2126f);
  return {to_byte(y * 255.0f), to_byte(((b - y) / 1.8556f + 0.5019608f) * 255.0f),
          to_byte(((r - y) / 1.5748f + 0.5019608f) * 255.0f)};
}

StillPlanes still_to_ycbcr(const RgbImage& image) {
  StillPlanes p;
  p.width = std::max<std::uint32_t>(image.width & ~1u, 2);
  p.height = std::max<std::uint32_t>(image.height & ~1u, 2);
  const std::size_t n = std::size_t{p.width} * p.height;
  p.y.assign(n, 0);
  p.cb.assign(n, 0);
  p.cr.assign(n, 0);
  if (image.width == 0 || image.height == 0) return p;
  for (std::uint32_t y = 0; y < p.height; ++y) {
    // A picture one pixel high or wide repeats its last row or column.
    const std::uint32_t sy = std::min(y, image.height - 1);
    for (std::uint32_t x = 0; x < p.width; ++x) {
      const std::uint32_t sx = std::min(x, image.width - 1);
      const std::uint8_t* s = image.rgb.data() + (std::size_t{sy} * image.width + sx) * 3;
      const Ycbcr8 c = rgb_to_ycbcr709_full(s[0], s[1], s[2]);
      const std::size_t at = std::size_t{y} * p.width + x;
      p.y[at] = c.y;
      p.cb[at] = c.cb;
      p.cr[at] = c.cr;
    }
  }
  return p;
}

namespace {

// Decodes, converts and encodes the image and writes it as the container `out`.
MediaResult<void> write_still(const fs::path& source, const fs::path& out) {
  auto image = decode_still(source);
  if (!image) return std::unexpected(image.error());
  const StillPlanes planes = still_to_ycbcr(*image);
  image->rgb = {};  // the RGB copy is not needed beyond this point

  auto params =
      CodecParams::create({planes.width, planes.height, 8, Chroma::C444}, Quality::lossless());
  if (!params) return std::unexpected(MediaError::codec(params.error()));
  std::vector<std::uint8_t> coded;
  const std::size_t w = planes.width;
  if (auto ok = frame::encode_frame(
          *params, SourcePlanes::Planar8{{planes.y, planes.cb, planes.cr}, {w, w, w}}, coded);
      !ok)
    return std::unexpected(MediaError::codec(ok.error()));

  const FileStamp stamp = file_stamp(source);
  ContainerMeta meta;
  meta.source = ffpipe::lossy_utf8(source.native());
  meta.source_size = stamp.size;
  meta.source_mtime = stamp.mtime;
  ContainerVideo v;
  v.width = planes.width;
  v.height = planes.height;
  v.depth = 8;
  v.chroma = Chroma::C444;
  v.color = ColorInfo{1, 1, 1, true};
  v.fps_num = 30;
  v.fps_den = 1;
  v.quality = 0.0f;
  meta.video = v;
  auto writer = ContainerWriter::create(out, meta);
  if (!writer) return std::unexpected(MediaError::codec(writer.error()));
  if (auto ok = writer->add_frame(coded); !ok)
    return std::unexpected(MediaError::codec(ok.error()));
  if (auto ok = writer->finish(); !ok) return std::unexpected(MediaError::codec(ok.error()));
  return {};
}

void import_body(const ImageIngestStart& start, bool& terminal_sent) {
  const auto began = std::chrono::steady_clock::now();
  const auto failed = [&](std::string text) {
    terminal_sent = true;
    start.tx.send(
        JobEvent::IngestFailed{std::move(text), start.media_id, start.generation, start.source});
  };
  // The cache name's characters beyond ASCII are told apart with ICU.
  if (auto loaded = icu::load(); !loaded) return failed(loaded.error());
  const fs::path cache = cache_path(start.source);
  if (auto old = ContainerReader::open(cache); old) {
    const ContainerMeta& m = (*old)->meta();
    if (m.video && m.video->frames > 0) {
      Media media = still_media_from_cache(start.media_id, start.source, cache, **old);
      terminal_sent = true;
      start.tx.send(JobEvent::IngestDone{std::move(media), std::move(*old), 0.0, start.media_id,
                                         true, start.generation});
      return;
    }
  }

  // Staged beside the cache name and renamed over it once written.
  if (auto ok = write_still(start.source, cache); !ok) return failed(ok.error().message());
  auto reader = ContainerReader::open(cache);
  if (!reader) return failed(reader.error().message());
  Media media = still_media_from_cache(start.media_id, start.source, cache, **reader);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  terminal_sent = true;
  start.tx.send(JobEvent::IngestDone{std::move(media), std::move(*reader), seconds, start.media_id,
                                     false, start.generation});
}

}  // namespace

void import_still(ImageIngestStart start) {
  bool terminal_sent = false;
  try {
    import_body(start, terminal_sent);
  } catch (const std::exception& e) {
    if (!terminal_sent)
      start.tx.send(
          JobEvent::IngestFailed{std::string("image import ended abnormally: ") + e.what(),
                                 start.media_id, start.generation, start.source});
  } catch (...) {
    if (!terminal_sent)
      start.tx.send(JobEvent::IngestFailed{"image import ended abnormally", start.media_id,
                                           start.generation, start.source});
  }
}

void spawn_image_ingest_job(JobRunner& runner, std::uint32_t media_id, fs::path image,
                            std::uint64_t generation) {
  ImageIngestStart start{runner.begin_ingest(), std::move(image), media_id, generation};
  spawn_job_thread("zinvo-ingest-image", "spawn image ingest thread",
                   [s = std::move(start)]() mutable { import_still(std::move(s)); });
}

}  // namespace zinvo
