// The container file: round trips of frames, audio and peaks, read_audio's
// edge cases, and damaged files.
#include "zinvo/codec/container.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>

#include "codec_test_util.hpp"
#include "zinvo/codec/frame.hpp"

namespace zinvo {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Both streams are present and audio is stereo, so tests using this pass two floats per audio
// frame.
ContainerMeta video_audio_meta() {
  ContainerMeta m;
  ContainerVideo v;
  v.width = 1920;
  v.height = 1080;
  v.depth = 10;
  v.chroma = Chroma::C422;
  v.color = {9, 9, 16, true};
  v.fps_num = 30000;
  v.fps_den = 1001;
  v.frames = 77;  // ignored: recounted by finish
  v.quality = 3.2f;
  m.video = v;
  m.audio = ContainerAudio{0, 48000, 2};
  m.source = "/media/in.mov";
  m.source_size = 123456789;
  m.source_mtime = 1700000000;
  return m;
}

Bytes file_bytes(const fs::path& p) {
  const std::string s = zinvo::testing::read_file(p);
  return Bytes(s.begin(), s.end());
}
void write_bytes(const fs::path& p, const Bytes& b) { zinvo::testing::write_file(p, std::string(b.begin(), b.end())); }

// Reads a little-endian value. The byte is widened before the shift, since shifting an int by 32
// or more is undefined.
std::uint64_t get64(const Bytes& b, std::size_t at) {
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= std::uint64_t{b[at + i]} << (8 * i);
  return v;
}
void set64(Bytes& b, std::size_t at, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) b[at + i] = std::uint8_t(v >> (8 * i));
}

// Success becomes the text "ok", so a table of cases can state success and failure in one column.
std::string open_error(const fs::path& p) {
  const auto r = ContainerReader::open(p);
  return r ? "ok" : r.error().message();
}

TEST(Container, EmptyWriterGivesAHeaderOnlyFile) {
  const fs::path p = zinvo::testing::make_temp_dir() / "empty.znv";
  auto w = ContainerWriter::create(p, ContainerMeta{});
  ASSERT_TRUE(w);
  ASSERT_TRUE(w->finish());
  const Bytes b = file_bytes(p);
  ASSERT_EQ(b.size(), 512u);
  EXPECT_EQ(std::string(b.begin(), b.begin() + 8), "ZINVOMV1");
  // With nothing stored, the offsets at 64, 72 and 88 all point just behind the 512-byte header,
  // and the peak length at 96 is zero.
  EXPECT_EQ(get64(b, 64), 512u);
  EXPECT_EQ(get64(b, 72), 512u);
  EXPECT_EQ(get64(b, 88), 512u);
  EXPECT_EQ(get64(b, 96), 0u);
  const auto r = ContainerReader::open(p);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_FALSE((*r)->meta().video);
  EXPECT_FALSE((*r)->meta().audio);
  EXPECT_TRUE((*r)->peaks().empty());
}

TEST(Container, FramesAudioAndMetadataRoundTrip) {
  const fs::path p = zinvo::testing::make_temp_dir() / "a.znv";
  auto w = ContainerWriter::create(p, video_audio_meta());
  ASSERT_TRUE(w);
  const Bytes f0 = {1, 2, 3}, f1(5 << 20, 7);  // the second frame is larger than the buffer
  ASSERT_TRUE(w->add_frame(f0));
  std::vector<float> audio(2 * 300);
  // Odd samples, the right channel, are halved so that swapped channels would not compare equal.
  for (std::size_t i = 0; i < audio.size(); ++i) audio[i] = std::sin(i * 0.01f) * (i % 2 ? 0.5f : 1.0f);
  ASSERT_TRUE(w->add_audio(audio));
  ASSERT_TRUE(w->add_frame(f1));
  // Adds an index entry without a second copy of the data: entries 1 and 2 are compared as equal
  // below, so both name the same bytes.
  ASSERT_TRUE(w->repeat_last_frame());
  const auto done = w->finish();
  ASSERT_TRUE(done) << done.error().message();
  // The repeated frame counts, giving 3 rather than the 77 put into the metadata.
  EXPECT_EQ(done->video->frames, 3u);
  EXPECT_EQ(done->audio->frames, 300u);
  EXPECT_FALSE(w->add_frame(f0));  // spent

  const auto r = ContainerReader::open(p);
  ASSERT_TRUE(r) << r.error().message();
  const ContainerReader& c = **r;
  EXPECT_EQ(c.meta(), *done);
  ASSERT_EQ(c.frame_index().size(), 3u);
  EXPECT_EQ(c.frame_index()[0].offset, 512u);
  EXPECT_EQ(c.frame_index()[1], c.frame_index()[2]);
  const auto s0 = c.frame(0), s2 = c.frame(2);
  ASSERT_TRUE(s0 && s2);
  EXPECT_EQ(Bytes(s0->begin(), s0->end()), f0);
  EXPECT_EQ(Bytes(s2->begin(), s2->end()), f1);
  EXPECT_FALSE(c.frame(3));
  ASSERT_EQ(c.audio_index().size(), 1u);
  // Data lies in call order: the first frame fills bytes 512 to 514, so the audio block added next
  // starts at 515.
  EXPECT_EQ(c.audio_index()[0].offset, 515u);
  std::vector<float> back(600);
  c.read_audio(0, back);
  EXPECT_EQ(back, audio);
  // 300 frames fall into two peak groups with one byte per channel in each, hence four bytes.
  EXPECT_EQ(c.peaks().size(), 4u);
  EXPECT_EQ(c.bytes().size(), fs::file_size(p));
}

// Writes each inner vector with its own add_audio call and returns a copy of the peaks, since the
// reader they belong to ends with this function. The optional `blocks` receives the number of
// audio index entries.
Bytes peaks_of(const std::vector<std::vector<float>>& calls, std::uint16_t channels, std::size_t* blocks = nullptr) {
  const fs::path p = zinvo::testing::make_temp_dir() / "p.znv";
  ContainerMeta m;
  m.audio = ContainerAudio{0, 48000, channels};
  auto w = ContainerWriter::create(p, m);
  for (const auto& c : calls) EXPECT_TRUE(w->add_audio(c));
  EXPECT_TRUE(w->finish());
  const auto r = ContainerReader::open(p);
  EXPECT_TRUE(r);
  if (blocks) *blocks = (*r)->audio_index().size();
  return Bytes((*r)->peaks().begin(), (*r)->peaks().end());
}

TEST(Container, PeaksDoNotDependOnBlockBoundaries) {
  // 300 silent stereo frames; the sample of channel c in frame f is at 2 * f + c.
  std::vector<float> all(600, 0.0f);
  all[2 * 10] = 0.5f;         // group 0, left
  all[2 * 100 + 1] = -2.0f;   // group 0, right
  all[2 * 270] = 0.001f;      // group 1, left
  all[2 * 299 + 1] = 1.0f;    // group 1, right
  all[2 * 280] = NAN;         // never raises a peak
  std::size_t blocks = 0;
  const Bytes one = peaks_of({all}, 2, &blocks);
  EXPECT_EQ(blocks, 1u);
  // Bytes run group by group, left before right: 0.5 gives 128, the magnitude of -2.0 clips to
  // 255, 0.001 falls to 0 and 1.0 gives 255.
  EXPECT_EQ(one, (Bytes{128, 255, 0, 255}));
  // The cuts fall at frames 100 and 200. Group 0 then has its left peak (frame 10) in the first
  // block and its right peak (frame 100) in the second, so the writer must carry an open group
  // from call to call.
  const std::vector<float> a(all.begin(), all.begin() + 200), b(all.begin() + 200, all.begin() + 400),
      c(all.begin() + 400, all.end());
  EXPECT_EQ(peaks_of({a, b, c}, 2, &blocks), one);
  EXPECT_EQ(blocks, 3u);
}

TEST(Container, PartialAudioFramesAndMissingStreams) {
  const fs::path dir = zinvo::testing::make_temp_dir();
  ContainerMeta m;
  m.audio = ContainerAudio{0, 44100, 2};
  auto w = ContainerWriter::create(dir / "s.znv", m);
  ASSERT_TRUE(w);
  // Five floats hold two stereo frames and a half. The odd sample is dropped, not kept for the
  // next call: joined with the 0.9 below it would make a third frame, but the final count is 2.
  ASSERT_TRUE(w->add_audio(std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f, 0.5f}));
  ASSERT_TRUE(w->add_audio(std::vector<float>{0.9f}));  // less than one frame: nothing
  auto e = w->add_frame(Bytes{1});
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().message(), "unsupported: file has no video stream");
  // A refused add_frame does not spend the writer; finishing still works.
  const auto done = w->finish();
  ASSERT_TRUE(done);
  EXPECT_EQ(done->audio->frames, 2u);

  ContainerMeta v;
  v.video = ContainerVideo{};
  v.video->width = v.video->height = 16;
  auto wv = ContainerWriter::create(dir / "v.znv", v);
  ASSERT_TRUE(wv);
  e = wv->add_audio(std::vector<float>{1, 2});
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().message(), "unsupported: file has no audio stream");

  // The channel count is checked before the file is made, so a refusal leaves nothing at the path.
  for (std::uint16_t ch : {0, 9}) {
    ContainerMeta bad;
    bad.audio = ContainerAudio{0, 48000, ch};
    const auto r = ContainerWriter::create(dir / "bad.znv", bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "unsupported: audio channel count");
    EXPECT_FALSE(fs::exists(dir / "bad.znv"));
  }
  // A missing parent directory is reported as an Io error, unlike the unsupported formats above.
  const auto io = ContainerWriter::create(dir / "no" / "such" / "dir.znv", ContainerMeta{});
  ASSERT_FALSE(io);
  EXPECT_EQ(io.error().kind, CodecError::Kind::Io);
}

TEST(Container, SourcePathIsCutAt384Bytes) {
  const fs::path p = zinvo::testing::make_temp_dir() / "src.znv";
  ContainerMeta m;
  // The 383 letters fill bytes 0 to 382 of the field, C3 takes byte 383, and A9 with the letters
  // after it is cut off.
  m.source = std::string(383, 'a') + "\xC3\xA9" + std::string(15, 'b');  // é straddles byte 384
  auto w = ContainerWriter::create(p, m);
  ASSERT_TRUE(w->finish());
  const Bytes b = file_bytes(p);
  // The field starts at 128 and its 384 bytes end with the header at 512. The file keeps the lone
  // C3; the reader is what turns it into U+FFFD.
  EXPECT_EQ(b[128 + 383], 0xC3);
  const auto r = ContainerReader::open(p);
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)->meta().source, std::string(383, 'a') + "\xEF\xBF\xBD");
}

TEST(Container, ReadAudioEdgeCases) {
  const fs::path p = zinvo::testing::make_temp_dir() / "ra.znv";
  ContainerMeta m;
  m.audio = ContainerAudio{0, 48000, 2};
  auto w = ContainerWriter::create(p, m);
  std::vector<float> samples(2 * 100);
  // Sample i holds i + 1, so stereo frame f starts with the value 2 * f + 1 and an expected value
  // follows from its position.
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = float(i + 1);
  // Two calls make two blocks: 80 floats are frames 0 to 39, and the other 120 are frames 40 to
  // 99.
  ASSERT_TRUE(w->add_audio(std::span(samples).first(80)));
  ASSERT_TRUE(w->add_audio(std::span(samples).subspan(80)));
  ASSERT_TRUE(w->finish());
  const auto r = ContainerReader::open(p);
  ASSERT_TRUE(r);
  const ContainerReader& c = **r;
  // Filled with -1, a value that is neither a sample nor silence, so a float left unwritten shows
  // up.
  std::vector<float> out(40, -1.0f);
  c.read_audio(90, out);  // 10 frames left, room for 20
  // Frame 90 starts at sample 180, whose value is 181. Ten frames fill 20 floats and the rest must
  // be zeroed.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(out[i], float(180 + i + 1));
  for (int i = 20; i < 40; ++i) EXPECT_EQ(out[i], 0.0f);
  c.read_audio(35, out);  // across the block boundary at frame 40
  // Frame 35 starts at sample 70: five frames come from the first block and fifteen from the
  // second.
  for (int i = 0; i < 40; ++i) EXPECT_EQ(out[i], float(70 + i + 1));
  // 100 is the frame count, so this position is just past the end and the whole buffer becomes
  // silence.
  c.read_audio(100, out);
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return v == 0.0f; }));
  // Five floats have room for two stereo frames; the fifth is set to zero and not given half a
  // frame.
  std::vector<float> odd(5, -1.0f);
  c.read_audio(0, odd);
  EXPECT_EQ(odd, (std::vector<float>{1, 2, 3, 4, 0}));

  // A file without audio gives zeros.
  const fs::path q = p.parent_path() / "none.znv";
  auto wq = ContainerWriter::create(q, ContainerMeta{});
  ASSERT_TRUE(wq->finish());
  const auto rq = ContainerReader::open(q);
  ASSERT_TRUE(rq);
  // The previous read left zeros here, so without this fill a call that wrote nothing would pass.
  std::fill(out.begin(), out.end(), 5.0f);
  (*rq)->read_audio(0, out);
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return v == 0.0f; }));
}

// A writer dropped unfinished (a failed or cancelled write) removes its
// temporary and leaves the file at its path as it was.
TEST(Container, DroppedWriterLeavesTheOldFileAndNoTemporary) {
  const fs::path dir = zinvo::testing::make_temp_dir();
  const fs::path p = dir / "drop.znv";
  zinvo::testing::write_file(p, "old");
  {
    // The inner scope destroys the writer before the checks, without a call to finish.
    auto w = ContainerWriter::create(p, video_audio_meta());
    ASSERT_TRUE(w->add_frame(Bytes(100, 1)));
  }
  EXPECT_EQ(zinvo::testing::read_file(p), "old");
  // One directory entry, the old file, means that no temporary was left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

// A FIFO nobody writes to, or a device, at a container's path is refused at
// once (an ordinary open of the FIFO would wait for a writer for ever).
TEST(Container, AFifoOrDeviceIsRefusedWithoutWaiting) {
  const fs::path dir = zinvo::testing::make_temp_dir("container-fifo");
  ASSERT_EQ(::mkfifo((dir / "cache.znv").c_str(), 0600), 0);
  // The link shows that the type of its target decides, not that of the link itself.
  fs::create_symlink("/dev/zero", dir / "zero.znv");
  EXPECT_EQ(open_error(dir / "cache.znv"), "unsupported: not a regular file");
  EXPECT_EQ(open_error(dir / "zero.znv"), "unsupported: not a regular file");
}

TEST(Container, RewritingAMappedFileLeavesTheOldReaderIntact) {
  const fs::path p = zinvo::testing::make_temp_dir() / "re.znv";
  auto w = ContainerWriter::create(p, video_audio_meta());
  ASSERT_TRUE(w->add_frame(Bytes(4000, 42)));
  ASSERT_TRUE(w->finish());
  const auto old = ContainerReader::open(p);
  ASSERT_TRUE(old);
  // The second writer has to put a new file at the path and not shorten the old one, because the
  // first reader's map still refers to the old contents.
  auto w2 = ContainerWriter::create(p, ContainerMeta{});
  ASSERT_TRUE(w2);
  ASSERT_TRUE(w2->finish());
  // The frame starts at 512, so its byte 3999 is at file offset 4511, on the second 4096-byte
  // page. The new file has just 512 bytes; had the old one been cut to that, this page would lie
  // past its end.
  const auto f = (*old)->frame(0);  // a truncated mapping would fault here
  ASSERT_TRUE(f);
  EXPECT_EQ((*f)[3999], 42);
  const auto fresh = ContainerReader::open(p);
  ASSERT_TRUE(fresh);
  EXPECT_FALSE((*fresh)->meta().video);
}

// A container's header is written last at its start, which a pipe cannot
// take: a FIFO at the target (or a link to one) is refused before anything
// goes into it, and stays as it was.
TEST(Container, AFifoTargetIsRefusedBeforeAnythingIsWritten) {
  const fs::path dir = zinvo::testing::make_temp_dir();
  const fs::path fifo = dir / "out.znv", link = dir / "link.znv";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_symlink(fifo, link);
  // Opened without blocking, since an ordinary read-only open would wait for a writer. Holding a
  // reader also means that a writer opening the FIFO would succeed, so a refusal cannot come from
  // a missing reader.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  for (const fs::path& target : {fifo, link}) {
    auto w = ContainerWriter::create(target, video_audio_meta());
    ASSERT_FALSE(w) << target;
    EXPECT_EQ(w.error().message(), "unsupported: output cannot seek (a pipe or terminal)");
    EXPECT_EQ(fs::symlink_status(fifo).type(), fs::file_type::fifo) << target;
    // Both names keep their type, so the refused create replaced neither the FIFO nor the link by
    // a regular file.
    EXPECT_EQ(fs::symlink_status(link).type(), fs::file_type::symlink) << target;
    Bytes got(16);
    // A read of 0 means no data and no open writer; with a writer still connected and no data,
    // this non-blocking read would return -1.
    EXPECT_EQ(::read(reader, got.data(), got.size()), 0) << target;  // no writer ever opened it
  }
  ::close(reader);
}

TEST(Container, ReleasedFramesReadTheSameBytesAgain) {
  // Frames of several pages, none aligned to a page, each its own pattern:
  // releasing one gives back only whole pages inside it, and every frame
  // reads as written afterwards, the released one and its neighbours.
  const fs::path p = zinvo::testing::make_temp_dir() / "release.znv";
  auto w = ContainerWriter::create(p, video_audio_meta());
  ASSERT_TRUE(w);
  std::vector<Bytes> frames;
  for (int i = 0; i < 4; ++i) {
    // Sizes are 12411, 12534, 12657 and 12780, which puts the frames at 512, 12923, 25457 and
    // 38114. They share pages with their neighbours, so releasing a partly covered page would
    // touch another frame.
    Bytes f(3 * 4096 + 123 * (i + 1));
    // k * 7 alone repeats every 256 bytes and would look alike on each page; the k >> 9 term
    // shifts the pattern every 512 bytes, so a wrong page is noticed.
    for (std::size_t k = 0; k < f.size(); ++k) f[k] = std::uint8_t(k * 7 + i * 31 + (k >> 9));
    ASSERT_TRUE(w->add_frame(f));
    frames.push_back(std::move(f));
  }
  ASSERT_TRUE(w->finish());
  const auto r = ContainerReader::open(p);
  ASSERT_TRUE(r);
  // The second pass reads frames that the first one released.
  for (int pass = 0; pass < 2; ++pass) {
    for (std::uint64_t i = 0; i < frames.size(); ++i) {
      const auto f = (*r)->frame(i);
      ASSERT_TRUE(f);
      EXPECT_TRUE(std::equal(f->begin(), f->end(), frames[i].begin(), frames[i].end())) << i;
      (*r)->release_frame(i);
    }
  }
  (*r)->release_frame(99);  // no such frame: nothing happens
  // Frame 3 was released at the end of the second pass, so this is one more read after a release.
  const auto last = (*r)->frame(3);
  ASSERT_TRUE(last);
  EXPECT_TRUE(std::equal(last->begin(), last->end(), frames[3].begin(), frames[3].end()));
}

TEST(Container, FramesReadFromTheFileAreTheMappedBytes) {
  const fs::path p = zinvo::testing::make_temp_dir() / "read.znv";
  auto w = ContainerWriter::create(p, video_audio_meta());
  ASSERT_TRUE(w);
  std::vector<Bytes> frames;
  for (int i = 0; i < 3; ++i) {
    // Sizes 5000, 5777 and 6554 all fit the 8000-byte buffer used below.
    Bytes f(5000 + 777 * i);
    for (std::size_t k = 0; k < f.size(); ++k) f[k] = std::uint8_t(k * 13 + i * 71);
    ASSERT_TRUE(w->add_frame(f));
    frames.push_back(std::move(f));
  }
  ASSERT_TRUE(w->finish());
  // read_frame needs this mode; a reader opened with the default refuses it, as checked further
  // down.
  const auto r = ContainerReader::open(p, ContainerReader::FrameReads::kMapAndFile);
  ASSERT_TRUE(r);
  Bytes room(8000, 0xEE);
  for (std::uint64_t i = 0; i < frames.size(); ++i) {
    const auto got = (*r)->read_frame(i, room);
    ASSERT_TRUE(got) << i;
    EXPECT_TRUE(std::ranges::equal(*got, frames[i])) << i;
    // The returned span lies in the caller's buffer and not in the map, so it is valid only as
    // long as `room` is and until the next read into it.
    EXPECT_EQ(got->data(), room.data());
  }
  // No such frame, too little room, a reader without its file, and a file
  // cut short since it was opened: refused, never read past.
  EXPECT_EQ((*r)->read_frame(3, room).error().message(), "data truncated");
  // 6553 bytes, one short of the last frame.
  Bytes small(frames[2].size() - 1);
  EXPECT_EQ((*r)->read_frame(2, small).error().message(), "data truncated");
  const auto mapped_only = ContainerReader::open(p);
  ASSERT_TRUE(mapped_only);
  EXPECT_FALSE((*mapped_only)->read_frame(0, room));
  // Cuts the file ten bytes into frame 2. Frame 0 is still whole, and its index entry was loaded
  // at opening, so it can be read although the index part of the file is gone.
  fs::resize_file(p, (*r)->frame_index()[2].offset + 10);
  EXPECT_EQ((*r)->read_frame(2, room).error().message(), "data truncated");
  EXPECT_TRUE((*r)->read_frame(0, room));
}

// Kilobytes of the process's memory map that holds `address` that are
// resident in this process (its "Rss:" in /proc/self/smaps); -1 when no
// mapping holds it.
long resident_kb_of_map(const void* address) {
  std::ifstream in("/proc/self/smaps");
  std::string line;
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  bool inside = false;
  while (std::getline(in, line)) {
    unsigned long lo = 0, hi = 0;
    // A mapping's header line starts with two hex addresses and has its first space before its
    // first colon; a field such as "Rss:" has the colon first. Both tests together keep a field
    // from being taken for a header.
    if (std::sscanf(line.c_str(), "%lx-%lx ", &lo, &hi) == 2 && line.find(':') > line.find(' ')) {
      inside = lo <= at && at < hi;
    } else if (inside && line.rfind("Rss:", 0) == 0) {
      // stol skips the padding after the colon and stops before the unit.
      return std::stol(line.substr(4));
    }
  }
  return -1;
}

// Opening reads the header and both indexes from the file, not through the
// map: no page of the map is resident until a frame is read through it.
// The indexes span more than one block of reads (4,096 entries).
TEST(Container, OpeningTouchesNoPageOfTheMap) {
  const fs::path p = zinvo::testing::make_temp_dir() / "untouched.znv";
  auto w = ContainerWriter::create(p, video_audio_meta());
  ASSERT_TRUE(w);
  // 5000 frames and the 4100 audio blocks below both exceed 4096, so each index needs a second
  // read.
  constexpr std::size_t kFrames = 5000;
  // Sizes cycle from 40 to 46 bytes, so an index entry read from the wrong place is likely to
  // break the running offset checked below.
  for (std::size_t i = 0; i < kFrames; ++i) ASSERT_TRUE(w->add_frame(Bytes(40 + i % 7, std::uint8_t(i))));
  for (int i = 0; i < 4100; ++i) ASSERT_TRUE(w->add_audio(std::vector<float>(2 * 3, 0.5f)));
  ASSERT_TRUE(w->finish());
  const auto r = ContainerReader::open(p);
  ASSERT_TRUE(r);
  const ContainerReader& reader = **r;
  // Measured before an index is looked at, so it covers opening alone.
  EXPECT_EQ(resident_kb_of_map(reader.bytes().data()), 0);
  ASSERT_EQ(reader.frame_index().size(), kFrames);
  ASSERT_EQ(reader.audio_index().size(), 4100u);
  // Frames were added back to back with the audio after them, so each offset is the previous one
  // plus its size.
  std::uint64_t offset = reader.frame_index()[0].offset;
  for (std::size_t i = 0; i < kFrames; ++i) {
    ASSERT_EQ(reader.frame_index()[i].offset, offset) << i;
    ASSERT_EQ(reader.frame_index()[i].size, 40 + i % 7) << i;
    offset += reader.frame_index()[i].size;
  }
  // 4099 blocks of three stereo frames come before the last one, so it starts at frame 12297.
  EXPECT_EQ(reader.audio_index()[4099].first_frame, 3u * 4099);
  // Still zero after walking the frame index, which shows that the entries are held in memory
  // outside the map.
  EXPECT_EQ(resident_kb_of_map(reader.bytes().data()), 0);
  // A frame read through the map is resident: the measure sees pages.
  const auto last = reader.frame(kFrames - 1);
  ASSERT_TRUE(last);
  // The fill byte wraps: 4999 modulo 256 is 135.
  EXPECT_TRUE(std::ranges::all_of(*last, [](std::uint8_t b) { return b == std::uint8_t(kFrames - 1); }));
  EXPECT_GT(resident_kb_of_map(reader.bytes().data()), 0);
}

TEST(Container, DamagedFiles) {
  const fs::path dir = zinvo::testing::make_temp_dir();
  const fs::path good = dir / "good.znv";
  {
    auto w = ContainerWriter::create(good, video_audio_meta());
    ASSERT_TRUE(w->add_frame(Bytes(64, 3)));
    ASSERT_TRUE(w->add_audio(std::vector<float>(512, 0.25f)));
    ASSERT_TRUE(w->finish());
  }
  const Bytes base = file_bytes(good);
  // Positions of the first frame entry and the first audio entry, which some of the cases
  // overwrite.
  const std::uint64_t vi = get64(base, 64), ai = get64(base, 72);
  struct Case {
    const char* what;
    std::function<void(Bytes&)> damage;
    const char* want;
  };
  // The expected texts depend on exact numbers: the frame has 64 bytes, so an offset of size - 63
  // ends one byte past the file. With the video flag clear, a bad chroma and a huge frame count
  // must be ignored, hence "ok".
  const Case cases[] = {
      {"empty", [](Bytes& b) { b.clear(); }, "data truncated"},
      {"511 bytes", [](Bytes& b) { b.resize(511); }, "data truncated"},
      {"magic", [](Bytes& b) { b[7] = '2'; }, "not a ZNV1 stream"},
      {"chroma", [](Bytes& b) { b[24] = 3; }, "corrupt stream: chroma"},
      {"width 0", [](Bytes& b) { b[16] = b[17] = b[18] = b[19] = 0; }, "corrupt stream: video dimensions"},
      {"frames past the end", [](Bytes& b) { set64(b, 40, 1000); }, "data truncated"},
      {"frame count overflows", [](Bytes& b) { set64(b, 40, ~0ull / 8); }, "corrupt stream: index"},
      {"peaks overflow", [](Bytes& b) { set64(b, 96, ~0ull - 10); }, "corrupt stream: index"},
      {"peaks past the end", [](Bytes& b) { set64(b, 96, get64(b, 96) + 1); }, "data truncated"},
      {"frame one byte past", [vi](Bytes& b) { set64(b, vi, b.size() - 63); }, "corrupt stream: frame offset"},
      {"frame offset overflows", [vi](Bytes& b) { set64(b, vi, ~0ull - 5); }, "corrupt stream: frame offset"},
      {"audio past the end", [ai](Bytes& b) { set64(b, ai + 8, b.size() - 100); }, "corrupt stream: audio offset"},
      {"video flag clear", [](Bytes& b) { b[12] = 2; b[24] = 9; set64(b, 40, ~0ull); }, "ok"},
      {"zero channels", [](Bytes& b) { b[52] = 0; }, "ok"},
  };
  for (const auto& c : cases) {
    // A fresh copy for each case, so damage does not add up.
    Bytes b = base;
    c.damage(b);
    const fs::path p = dir / "d.znv";
    write_bytes(p, b);
    EXPECT_EQ(open_error(p), c.want) << c.what;
  }
  // With zero channels read_audio neither divides by zero nor reads anything.
  Bytes b = base;
  // Byte 52 holds the channel count, here lowered from 2 to 0. The file still opens, so read_audio
  // has to cope with it.
  b[52] = 0;
  write_bytes(dir / "z.znv", b);
  const auto r = ContainerReader::open(dir / "z.znv");
  ASSERT_TRUE(r);
  std::vector<float> out(8, 1.0f);
  (*r)->read_audio(0, out);
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return v == 0.0f; }));
  // Only the prefix is compared, as the rest of the message is not fixed by this test.
  EXPECT_EQ(open_error(dir / "missing.znv").substr(0, 4), "io: ");
}

TEST(Container, CodedFramesDecodeFromTheMap) {
  const fs::path p = zinvo::testing::make_temp_dir() / "coded.znv";
  const FrameFormat f{96, 40, 8, Chroma::C420};
  // Lossless quality is what allows the decoded planes to be compared for equality at the end.
  const auto params = CodecParams::create(f, Quality::lossless());
  ASSERT_TRUE(params);
  ContainerMeta m;
  m.video = ContainerVideo{96, 40, 8, Chroma::C420, {1, 1, 1, true}, 25, 1, 0, 0.0f};
  auto w = ContainerWriter::create(p, m);
  std::vector<std::array<std::vector<std::uint8_t>, 3>> pictures;
  std::vector<std::uint8_t> coded;
  for (unsigned i = 0; i < 3; ++i) {
    std::array<std::vector<std::uint8_t>, 3> pic;
    // 4:2:0 halves both chroma dimensions: 96 by 40 luma goes with two planes of 48 by 20. The
    // same widths are passed as strides to the encoder.
    pic[0].resize(96 * 40);
    pic[1].resize(48 * 20);
    pic[2].resize(48 * 20);
    for (auto& plane : pic)
      for (std::size_t k = 0; k < plane.size(); ++k) plane[k] = std::uint8_t(k * (i + 3) + i);
    ASSERT_TRUE(frame::encode_frame(*params, SourcePlanes::Planar8{{pic[0], pic[1], pic[2]}, {96, 48, 48}}, coded));
    ASSERT_TRUE(w->add_frame(coded));
    pictures.push_back(pic);
  }
  ASSERT_TRUE(w->finish());
  const auto r = ContainerReader::open(p);
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)->meta().video->color, (ColorInfo{1, 1, 1, true}));
  // One PlanarFrame decodes all three pictures, so planes left over from the previous one would
  // show as a mismatch.
  PlanarFrame pf;
  for (unsigned i = 0; i < 3; ++i) {
    const auto bytes = (*r)->frame(i);
    ASSERT_TRUE(bytes);
    ASSERT_TRUE(pf.decode(*bytes, 0));
    EXPECT_EQ(pf.planes, pictures[i]) << i;
  }
}

}  // namespace
}  // namespace zinvo
