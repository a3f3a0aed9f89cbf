// Still images: the extension test that tells them from videos, the decoders
// (OpenImageIO, chosen by extension alone, plus our own farbfeld reader),
// the full-range BT.709 4:4:4 conversion and the image-ingest job that
// stores a picture as a one-frame lossless cache container.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "zinvo/engine/jobs.hpp"
#include "zinvo/media/geometry.hpp"
#include "zinvo/media/source.hpp"

namespace zinvo {

// True when the final component's extension (text after its last '.', not
// for ".." or a name whose only '.' is its first character) is one of png
// jpg jpeg gif bmp webp tiff tif ico tga qoi pnm ppm pgm pbm dds ff, ASCII
// case-insensitively. Opens nothing.
bool is_still_image_path(const std::filesystem::path& path);

// Decoded pictures may take at most this much memory (checked against the
// size the decoder announces, before any sample is decoded).
inline constexpr std::uint64_t kStillMemoryLimit = std::uint64_t{1} << 29;

// A decoded picture as 8-bit RGB, rows packed (3 x width bytes each).
struct RgbImage {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgb;
};

// The picture turned by an orientation (width and height exchanged for the
// four that swap sides).
RgbImage orient_image(const RgbImage& image, Orientation o);

// Decodes the file with the decoder its extension names, turned as its EXIF
// orientation says (OpenImageIO's formats; farbfeld has none). Errors are Msg
// errors with the decoders' texts ("The image format could not be
// determined", "Memory limit exceeded", "Format error decoding {}: {}", ...)
// or the Io error of a file that cannot be opened.
MediaResult<RgbImage> decode_still(const std::filesystem::path& path);

// The three planes of the picture's Y'CbCr (full range, BT.709), each
// W' x H' bytes with W' = max(width & ~1, 2) and H' = max(height & ~1, 2);
// a one-pixel-wide or -high picture repeats its last column or row.
struct StillPlanes {
  std::uint32_t width = 0, height = 0;  // W', H'
  std::vector<std::uint8_t> y, cb, cr;
};
StillPlanes still_to_ycbcr(const RgbImage& image);

// One pixel's Y', Cb, Cr bytes.
struct Ycbcr8 {
  std::uint8_t y, cb, cr;
};
Ycbcr8 rgb_to_ycbcr709_full(std::uint8_t r, std::uint8_t g, std::uint8_t b);

// The PNG encoding of tightly packed RGBA8 rows (colour type RGBA, 8 bits,
// not interlaced), holding only the header, image data and end chunks;
// fails with the encoder's text.
std::expected<std::string, std::string> encode_png(std::span<const std::uint8_t> rgba,
                                                   std::uint32_t width, std::uint32_t height);

// What an image-ingest job owns for its run.
struct ImageIngestStart {
  JobSender tx;
  std::filesystem::path source;
  std::uint32_t media_id = 0;
  std::uint64_t generation = 0;  // echoed in every message
};

// The body of one "zinvo-ingest-image" thread: reuses the image's cache
// container or writes a new one, then sends one IngestDone or IngestFailed.
void import_still(ImageIngestStart start);

// Starts a "zinvo-ingest-image" thread (one more ingest in the runner's count)
// whose messages carry `generation`.
void spawn_image_ingest_job(JobRunner& runner, std::uint32_t media_id, std::filesystem::path image,
                            std::uint64_t generation);

}  // namespace zinvo
