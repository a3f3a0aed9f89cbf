// Still-image import: the extension test, the colour conversion and sizes,
// every decoder format on pictures made here, the decoders' refusals, and
// the one-frame lossless cache container with its reuse.
#include "zinvo/media/still.hpp"

#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <cstring>

#include "samples.hpp"
#include "zinvo/codec/container.hpp"
#include "zinvo/codec/frame.hpp"
#include "zinvo/media/ingest.hpp"

namespace zinvo {
namespace {

namespace fs = std::filesystem;
using testing::make_temp_dir;

// The tests follow a still from its path to a one-frame container: the extension decides whether
// it is a still, its RGB pixels become YCbCr planes of even size, and import_still reports the
// outcome as a job event. Sample files are written through OpenImageIO or put together byte by
// byte where a header has to be exact or broken. import() runs the job on the calling thread and
// collects its events, and first_pixel() decodes the stored frame for comparison. The last test
// sends the same work through a JobRunner, where the events arrive from other threads and must be
// passed to note().
TEST(StillPath, ExtensionTest) {
  // Letter case does not matter, and the path need not exist.
  for (const char* yes :
       {"/p/photo.JPG", "a.Png", "x.FF", "/a/b.tif", "c.qoi", "d.pbm", "e.dds", "f.webp"})
    EXPECT_TRUE(is_still_image_path(yes)) << yes;
  // A leading dot makes a hidden name, not an extension, so .png is refused like a bare png. The
  // last name carries a byte that is not valid UTF-8.
  for (const char* no :
       {"/p/photo.jpg.bak", ".png", "png", "a.", "..", "/p/", "clip.mp4", "x.p\xffng"})
    EXPECT_FALSE(is_still_image_path(no)) << no;
}

TEST(StillColour, FullRangeBt709) {
  const struct {
    std::array<std::uint8_t, 3> rgb, ycc;
  } cases[] = {
      {{255, 255, 255}, {255, 128, 128}},
      {{0, 0, 0}, {0, 128, 128}},
      {{255, 0, 0}, {54, 99, 255}},
      {{0, 0, 255}, {18, 255, 116}},
  };
  // Red gives Y = 0.2126 * 255 = 54.2, Cb = 128 - 54.2 / 1.8556 = 98.8 and Cr = 128 + 200.8 /
  // 1.5748 = 255.5. That last value must stop at 255, since rounding it up to 256 would wrap to 0
  // in a byte. Blue reaches the same limit in Cb.
  for (const auto& c : cases) {
    const Ycbcr8 v = rgb_to_ycbcr709_full(c.rgb[0], c.rgb[1], c.rgb[2]);
    EXPECT_EQ((std::array<std::uint8_t, 3>{v.y, v.cb, v.cr}), c.ycc)
        << int(c.rgb[0]) << " " << int(c.rgb[2]);
  }
}

// Pixel i is the grey 10 * i, so a luma value tells which source pixel it came from. The byte
// wraps from i = 26 on (260 becomes 4), so larger pictures are good for size checks only.
RgbImage numbered(std::uint32_t w, std::uint32_t h) {
  RgbImage img{w, h, {}};
  for (std::uint32_t i = 0; i < w * h; ++i)
    img.rgb.insert(img.rgb.end(), 3, static_cast<std::uint8_t>(10 * i));
  return img;
}

TEST(StillColour, SizesDropTheOddEdgeAndRepeatASinglePixel) {
  // Indices 0, 1, 3 and 4 survive: the third column (2, 5, 8) and the third row (6, 7, 8) are cut.
  // Grey keeps its value as full-range luma, which is why the expected bytes are simply ten times
  // the index.
  const StillPlanes p = still_to_ycbcr(numbered(3, 3));  // grey 10 x index
  EXPECT_EQ(p.width, 2u);
  EXPECT_EQ(p.height, 2u);
  EXPECT_EQ(p.y, (std::vector<std::uint8_t>{0, 10, 30, 40}));
  // A width of 1 cannot be cut to an even size, so the column is doubled, while the height of 5
  // loses its last row, the pixel of value 40.
  const StillPlanes thin = still_to_ycbcr(numbered(1, 5));  // 2 x 4, each row repeated
  EXPECT_EQ(thin.width, 2u);
  EXPECT_EQ(thin.height, 4u);
  EXPECT_EQ(thin.y, (std::vector<std::uint8_t>{0, 0, 10, 10, 20, 20, 30, 30}));
  // Both directions are repeated here, giving 2 x 2 from one pixel.
  const StillPlanes dot = still_to_ycbcr(numbered(1, 1));
  EXPECT_EQ(dot.y, (std::vector<std::uint8_t>{0, 0, 0, 0}));
  EXPECT_EQ(still_to_ycbcr(numbered(640, 481)).height, 480u);
}

// ---------------------------------------------------------------- pictures made here

// A w x h picture of one colour with `nch` channels (1 grey, 3 RGB, 4 RGBA).
bool write_oiio(const fs::path& path, int w, int h, std::vector<std::uint8_t> pixel,
                const std::string& format_name = {}) {
  // With a format name given, the writer no longer depends on the file's extension. That allows a
  // PNG under a .jpg name, as the refusal test needs.
  auto out = OIIO::ImageOutput::create(format_name.empty() ? path.string() : format_name);
  if (!out) return false;
  const int nch = static_cast<int>(pixel.size());
  OIIO::ImageSpec spec(w, h, nch, OIIO::TypeDesc::UINT8);
  spec.attribute("compression", "lossless");  // WebP
  spec.attribute("Compression", "lossless");
  std::vector<std::uint8_t> data;
  for (int i = 0; i < w * h; ++i) data.insert(data.end(), pixel.begin(), pixel.end());
  if (!out->open(path.string(), spec)) return false;
  const bool ok = out->write_image(OIIO::TypeDesc::UINT8, data.data());
  // close() comes first in the expression so that it runs even after a failed write.
  return out->close() && ok;
}

// PNG and farbfeld store integers with the most significant byte first, and DDS stores them the
// other way round: 0x100F is written as 00 00 10 0F here and as 0F 10 00 00 by put_le32.
void put_be32(std::string& s, std::uint32_t v) {
  for (int k = 3; k >= 0; --k) s += static_cast<char>(v >> (8 * k));
}
void put_le32(std::string& s, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) s += static_cast<char>(v >> (8 * k));
}

// The pixel count is separate from w and h, so a header can promise more than follows: 4 x 4 with
// 15 pixels is a truncated file, and 65536 x 65536 with none tests the size check without a large
// file.
std::string farbfeld(std::uint32_t w, std::uint32_t h, std::array<std::uint16_t, 4> rgba,
                     std::size_t pixels) {
  std::string s = "farbfeld";
  put_be32(s, w);
  put_be32(s, h);
  for (std::size_t i = 0; i < pixels; ++i)
    for (std::uint16_t v : rgba) s += static_cast<char>(v >> 8), s += static_cast<char>(v & 0xff);
  return s;
}

// An uncompressed 32-bit BGRA DDS file.
std::string dds(std::uint32_t w, std::uint32_t h, std::array<std::uint8_t, 4> bgra) {
  std::string s = "DDS ";
  // The header counts its own size without the magic: 7 fields up to the reserved block, 11
  // reserved, 8 of pixel format and 5 of capabilities make 31 fields of 4 bytes, which is 124.
  // Adding or dropping a field shifts all that follows.
  put_le32(s, 124);
  put_le32(s, 0x100F);  // caps, height, width, pitch, pixel format
  put_le32(s, h);
  put_le32(s, w);
  put_le32(s, w * 4);
  put_le32(s, 0);
  put_le32(s, 0);
  for (int i = 0; i < 11; ++i) put_le32(s, 0);
  put_le32(s, 32);    // pixel format size
  put_le32(s, 0x41);  // RGB with alpha
  put_le32(s, 0);
  put_le32(s, 32);
  // The masks apply to the pixel read as a little-endian number, in the order red, green, blue,
  // alpha. The bytes 0, 0, 255, 255 read as 0xFFFF0000, which is opaque red.
  put_le32(s, 0x00ff0000);
  put_le32(s, 0x0000ff00);
  put_le32(s, 0x000000ff);
  put_le32(s, 0xff000000);
  put_le32(s, 0x1000);  // texture
  for (int i = 0; i < 4; ++i) put_le32(s, 0);
  for (std::uint32_t i = 0; i < w * h; ++i) s.append(reinterpret_cast<const char*>(bgra.data()), 4);
  return s;
}

std::uint32_t crc32(const std::string& bytes) {
  std::uint32_t c = 0xffffffffu;
  for (unsigned char b : bytes) {
    c ^= b;
    // Subtracting the low bit from zero gives all ones or all zeros, so the polynomial is mixed in
    // only when the bit shifted out was 1.
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1u)));
  }
  return ~c;
}

// A PNG whose header announces w x h RGBA and whose picture data is cut off.
std::string huge_png(std::uint32_t w, std::uint32_t h) {
  std::string s = "\x89PNG\r\n\x1a\n";
  std::string ihdr = "IHDR";
  put_be32(ihdr, w);
  put_be32(ihdr, h);
  // The explicit length keeps the zero bytes; built from the bare literal, the string would end at
  // the first of them.
  ihdr += std::string("\x08\x06\x00\x00\x00", 5);
  // The length counts the chunk's data alone, 4 + 4 + 5 = 13 bytes, while the checksum after it
  // also covers the four letters of the type. Both must be right, or a decoder could refuse the
  // file before it looks at the size.
  put_be32(s, 13);
  s += ihdr;
  put_be32(s, crc32(ihdr));
  const std::string idat = std::string("IDAT") + "\x78\x9c";  // a zlib header and nothing more
  put_be32(s, 2);
  s += idat;
  put_be32(s, crc32(idat));
  return s;
}

struct Imported {
  std::vector<JobEvent> events;
  // The last event decides the outcome. The pointer leads into the events vector, so it is valid
  // only while this Imported lives unchanged.
  const JobEvent::IngestDone* done() const {
    return events.empty() ? nullptr : events.back().get<JobEvent::IngestDone>();
  }
  // Empty when the import succeeded or sent no event at all, so a test must check done() as well.
  std::string error() const {
    const auto* f = events.empty() ? nullptr : events.back().get<JobEvent::IngestFailed>();
    return f ? f->error : "";
  }
};

// import_still has sent its event by the time it returns, so the channel is drained without
// waiting. An import reports exactly one event, success or failure.
Imported import(const fs::path& path) {
  auto [tx, rx] = job_channel();
  import_still(ImageIngestStart{std::move(tx), path, 9});
  Imported r;
  while (auto e = rx.try_recv()) r.events.push_back(std::move(*e));
  EXPECT_EQ(r.events.size(), 1u);
  return r;
}

std::array<int, 3> first_pixel(const ContainerReader& reader) {
  PlanarFrame pic;
  auto frame = reader.frame(0);
  EXPECT_TRUE(frame);
  // The ASSERT macros need a function that returns void, so the missing frame is caught by hand
  // before it is dereferenced.
  if (!frame) return {};
  EXPECT_TRUE(pic.decode(*frame, 0));
  return {pic.planes[0][0], pic.planes[1][0], pic.planes[2][0]};
}

TEST(StillImport, EveryFormatGivesItsColours) {
  const fs::path dir = make_temp_dir("stills");
  const std::vector<std::uint8_t> red{255, 0, 0};
  const std::array<int, 3> red_ycc{54, 99, 255}, grey_ycc{128, 128, 128}, white_ycc{255, 128, 128};
  const struct {
    std::string name;
    std::function<bool(const fs::path&)> make;
    std::array<int, 3> expect;
    int tolerance;  // lossy formats
  } cases[] = {
      {"red.png", [&](const fs::path& p) { return write_oiio(p, 6, 4, red); }, red_ycc, 0},
      {"half-transparent.png",
       [&](const fs::path& p) {
         // Half-transparent red must come out as full red: the alpha is dropped, not blended with
         // a background.
         return write_oiio(p, 6, 4, {255, 0, 0, 128});
       },
       red_ycc, 0},
      {"grey.png", [&](const fs::path& p) { return write_oiio(p, 6, 4, {128}); }, grey_ycc, 0},
      {"red.jpg", [&](const fs::path& p) { return write_oiio(p, 16, 16, red); }, red_ycc, 6},
      {"red.JPEG", [&](const fs::path& p) { return write_oiio(p, 16, 16, red, "jpeg"); }, red_ycc,
       6},
      {"red.gif", [&](const fs::path& p) { return write_oiio(p, 6, 4, red); }, red_ycc, 0},
      {"red.bmp", [&](const fs::path& p) { return write_oiio(p, 6, 4, red); }, red_ycc, 0},
      {"red.webp",
       [&](const fs::path& p) {
         return write_oiio(p, 6, 4, {255, 0, 0, 255});
       },
       red_ycc, 6},
      {"red.tif", [&](const fs::path& p) { return write_oiio(p, 6, 4, red); }, red_ycc, 0},
      {"red.tiff", [&](const fs::path& p) { return write_oiio(p, 6, 4, red, "tiff"); }, red_ycc, 0},
      {"red.ico",
       [&](const fs::path& p) {
         return write_oiio(p, 16, 16, {255, 0, 0, 255});
       },
       red_ycc, 0},
      {"red.tga", [&](const fs::path& p) { return write_oiio(p, 6, 4, red); }, red_ycc, 0},
      {"red.ppm", [&](const fs::path& p) { return write_oiio(p, 6, 4, red); }, red_ycc, 0},
      {"red.pnm", [&](const fs::path& p) { return write_oiio(p, 6, 4, red, "pnm"); }, red_ycc, 0},
      {"grey.pgm", [&](const fs::path& p) { return write_oiio(p, 6, 4, {128}); }, grey_ycc, 0},
      {"white.pbm",
       [&](const fs::path& p) {
         testing::write_file(p, "P1\n4 2\n0 0 0 0\n0 0 0 0\n");  // 0 is white in a bitmap
         return true;
       },
       white_ycc, 0},
      {"red.dds",
       [&](const fs::path& p) {
         // The array is in BGRA order, so this is red, not blue.
         testing::write_file(p, dds(4, 4, {0, 0, 255, 255}));
         return true;
       },
       red_ycc, 0},
      {"red.ff",
       [&](const fs::path& p) {
         // Sixteen-bit samples come down to eight, 65535 to 255, and the alpha of about one half
         // is ignored here too.
         testing::write_file(p, farbfeld(3, 3, {65535, 0, 0, 32768}, 9));
         return true;
       },
       red_ycc, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = dir / c.name;
    ASSERT_TRUE(c.make(path)) << OIIO::geterror();
    const Imported r = import(path);
    ASSERT_TRUE(r.done()) << r.error();
    const auto px = first_pixel(*r.done()->reader);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(px[k], c.expect[k], c.tolerance) << k;
    const ContainerMeta& m = r.done()->reader->meta();
    ASSERT_TRUE(m.video);
    EXPECT_EQ(m.video->frames, 1u);
    EXPECT_EQ(m.video->fps_num, 30u);
    EXPECT_EQ(m.video->fps_den, 1u);
    // Chroma is kept at full resolution, so the first sample of each plane belongs to the same
    // pixel.
    EXPECT_EQ(m.video->chroma, Chroma::C444);
    EXPECT_EQ(m.video->quality, 0.0f);
    // BT.709 at full range, matching the conversion tested above. A limited-range tag would make a
    // player stretch the values.
    EXPECT_EQ(m.video->color, (ColorInfo{1, 1, 1, true}));
    EXPECT_FALSE(m.audio);
    EXPECT_TRUE(r.done()->media.is_image);
    // The duration does not follow from the container, where one frame at 30 per second lasts a
    // thirtieth of a second: a still is reported as a whole day long.
    EXPECT_DOUBLE_EQ(r.done()->media.duration, 86400.0);
  }
}

TEST(StillImport, SizesAndReuse) {
  const fs::path dir = make_temp_dir("stills");
  const fs::path odd = dir / "odd.ff";
  // Solid blue, 3 x 3, so the cut to 2 x 2 is checked together with the colour.
  testing::write_file(odd, farbfeld(3, 3, {0, 0, 65535, 65535}, 9));
  const Imported first = import(odd);
  ASSERT_TRUE(first.done()) << first.error();
  EXPECT_FALSE(first.done()->reused);
  EXPECT_EQ(first.done()->media.video->width, 2u);
  EXPECT_EQ(first.done()->media.video->height, 2u);
  EXPECT_EQ(first_pixel(*first.done()->reader), (std::array<int, 3>{18, 255, 116}));
  // The unchanged time stamp shows that the second import opened the cache file without writing it
  // again.
  const auto before = fs::last_write_time(first.done()->media.cache);
  const Imported again = import(odd);
  ASSERT_TRUE(again.done());
  EXPECT_TRUE(again.done()->reused);
  EXPECT_EQ(again.done()->seconds, 0.0);
  EXPECT_EQ(fs::last_write_time(again.done()->media.cache), before);

  // Cutting to an even width comes before the codec's size check, so 32769 passes as 32768. The
  // single row is doubled to a height of 2.
  const fs::path wide = dir / "wide.png";  // 32769 wide: one column dropped
  ASSERT_TRUE(write_oiio(wide, 32769, 1, {255, 255, 255}));
  const Imported w = import(wide);
  ASSERT_TRUE(w.done()) << w.error();
  EXPECT_EQ(w.done()->media.video->width, 32768u);
  EXPECT_EQ(w.done()->media.video->height, 2u);
}

TEST(StillImport, RefusalsLeaveNothingBehind) {
  const fs::path dir = make_temp_dir("stills");
  const auto make = [&](const std::string& name, const std::string& bytes) {
    testing::write_file(dir / name, bytes);
    return dir / name;
  };
  // The decoder is chosen by the extension, so valid PNG data under a .jpg name is a JPEG format
  // error.
  ASSERT_TRUE(write_oiio(dir / "png-inside.jpg", 4, 4, {1, 2, 3}, "png"));
  // The width is even already, so nothing is cut and the codec refuses it; one column fewer is
  // accepted in the test above.
  ASSERT_TRUE(write_oiio(dir / "too-wide.png", 32770, 1, {1, 2, 3}));
  ASSERT_EQ(::mkfifo((dir / "fifo.png").c_str(), 0600), 0);  // nobody writes: never waited on
  // The two huge files hold no usable pixels yet must report the memory limit, not missing data,
  // so the size has to be judged from the header first. 65536 x 65536 is 2^32 pixels, a product
  // that becomes 0 in 32 bits, and 20000 x 20000 RGBA needs 1.6 GB.
  const struct {
    fs::path path;
    std::string error;  // prefix
  } cases[] = {
      {make("text.png", "just some text\n"), "Format error decoding Png"},
      {make("signature.png", "\x89PNG\r\n\x1a\n"),
       "Format error decoding Png: file shorter than its header"},
      {dir / "png-inside.jpg", "Format error decoding Jpeg"},
      {make("noext", "x"), "The image format could not be determined"},
      {make("pic.qoi", "qoif"), "The image format Qoi is not supported"},
      {dir / "missing.png", "No such file or directory"},
      {dir / "fifo.png", "not a regular file"},
      {make("bad.ff", "farbfeeld" + std::string(16, '\0')),
       "Format error decoding Farbfeld: bad magic"},
      {make("cut.ff", farbfeld(4, 4, {1, 2, 3, 4}, 15)),
       "Format error decoding Farbfeld: pixel data truncated"},
      {make("huge.ff", farbfeld(65536, 65536, {}, 0)), "Memory limit exceeded"},
      {make("empty.ff", farbfeld(0, 7, {}, 0)),
       "The Image's dimensions are either too small or too large"},
      {make("huge.png", huge_png(20000, 20000)), "Memory limit exceeded"},
      {dir / "too-wide.png", "unsupported: dimensions"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.filename().string());
    const Imported r = import(c.path);
    EXPECT_FALSE(r.done());
    // Only the start is compared, since a decoder library may add its own wording after it.
    EXPECT_EQ(r.error().substr(0, c.error.size()), c.error) << r.error();
    EXPECT_FALSE(fs::exists(cache_path(c.path)));
  }
  // Staged files have names of their own, so the check of the final cache path would miss them;
  // the whole cache folder is searched.
  for (const auto& entry : fs::directory_iterator(media_cache_dir()))
    EXPECT_NE(entry.path().extension(), ".part") << entry.path();
}

TEST(StillImport, ThreadThroughTheRunner) {
  const fs::path dir = make_temp_dir("stills");
  testing::write_file(dir / "a.ff", farbfeld(2, 2, {0, 0, 0, 65535}, 4));
  JobRunner runner;
  spawn_image_ingest_job(runner, 5, dir / "a.ff", 15);
  // Starting a job for a missing file is no error in itself; the failure arrives later as an
  // event.
  spawn_image_ingest_job(runner, 6, dir / "b.ff", 16);  // missing
  // Both jobs count as running until their events have been noted, however soon the threads end.
  EXPECT_EQ(runner.ingests_running, 2u);
  int done = 0, failed = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (done + failed < 2 && std::chrono::steady_clock::now() < deadline) {
    // The short wait lets the loop look at the deadline again, so a lost event fails the counts
    // below instead of hanging the test.
    auto e = runner.rx.recv_for(std::chrono::milliseconds(100));
    if (!e) continue;
    runner.note(*e);
    // The two jobs may end in either order, so each event is matched by its kind and then checked
    // for the id, generation and source of its own job.
    if (const auto* d = e->get<JobEvent::IngestDone>()) {
      EXPECT_EQ(d->media_id, 5u);
      EXPECT_EQ(d->generation, 15u);
      EXPECT_EQ(d->media.source, dir / "a.ff");
      ++done;
    }
    if (const auto* f = e->get<JobEvent::IngestFailed>()) {
      EXPECT_EQ(f->media_id, 6u);
      EXPECT_EQ(f->generation, 16u);
      EXPECT_EQ(f->source, dir / "b.ff");
      ++failed;
    }
  }
  EXPECT_EQ(done, 1);
  EXPECT_EQ(failed, 1);
  EXPECT_EQ(runner.ingests_running, 0u);
}

}  // namespace
}  // namespace zinvo
