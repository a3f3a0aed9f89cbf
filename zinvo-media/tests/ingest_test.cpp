// The media cache names and folder, Media records of containers, the
// transcoder (grid placement, audio offsets, failures that leave no file)
// over a scripted source, and the ingest job on files made by ffmpeg.
#include "zinvo/media/ingest.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <stdexcept>
#include <variant>

#include "samples.hpp"
#include "zinvo/codec/container.hpp"
#include "zinvo/codec/frame.hpp"
#include "zinvo/media/ffpipe.hpp"
#include "zinvo/media/mf.hpp"

namespace zinvo {
namespace {

namespace fs = std::filesystem;
using testing::make_temp_dir;
using testing::sample;

// ---------------------------------------------------------------- names

TEST(CacheName, HashOfTheExamplePathSizeAndTime) {
  // The expected hash is written out as a literal, so a change to the algorithm or to how the
  // inputs are fed in fails here. The hash is part of the file name, and a new value would stop
  // the job from finding cache files already on disk.
  EXPECT_EQ(cache_hash("C:\\media\\clip.mp4", 1000000, 1700000000), 0x0b7c13cd17091027ull);
  // On Linux the backslashes are no separators: the stem is the whole name.
  EXPECT_EQ(cache_file_name("C:\\media\\clip.mp4", 1000000, 1700000000),
            "Cmediaclip-0b7c13cd17091027.znv");
  // With forward slashes the folder is split off, so the name opens with the four letters of the
  // stem and the dash.
  EXPECT_EQ(cache_file_name("/media/clip.mp4", 1000000, 1700000000).substr(0, 5), "clip-");
}

// The stem keeps letters, numbers of any script and the underscore, and drops the rest. It is cut
// at 40 characters, counted after the dropping: " . " before fifty letters still leaves 40 of
// them. An empty stem is allowed, and the name then begins with the dash.
TEST(CacheName, StemRules) {
  const std::string fifty(50, 'a');
  const struct {
    std::string path, stem;
  } cases[] = {
      {"/v/My Clip (final) v2.mov", "MyClipfinalv2"},
      {"/v/Café_01.mov", "Café_01"},
      {"/v/x-٣.mp4", "x-٣"},
      {"/v/take²½①Ⅻ.mov", "take²½①Ⅻ"},  // numbers of every kind
      {"/v/" + fifty + ".mov", std::string(40, 'a')},
      {"/v/" + std::string(" . ") + fifty + ".mov",
       std::string(40, 'a')},  // dropped ones do not count
      {"/v/(( ))!.mov", ""},
      {"/v/", ""},
      {"/v/..", ""},
      {"/", ""},
      {"/v/.mp4", "mp4"},  // a leading dot only: the whole name is the stem
      {"/v/a.b.c", "ab"},
      {"/v/name\xff.mp4", "name"},  // not UTF-8: U+FFFD, which is no letter
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cache_stem(c.path), c.stem) << c.path;
    const std::string name = cache_file_name(c.path, 1, 2);
    EXPECT_EQ(name.substr(0, c.stem.size() + 1), c.stem + "-") << c.path;
    EXPECT_EQ(name.find('/'), std::string::npos);
    // The sizes are in bytes: the stem, one dash, 16 hex digits and the four of ".znv". The stem
    // "ab" gives 2 + 1 + 16 + 4 = 23, and "é" counts twice on both sides of the comparison.
    EXPECT_EQ(name.size(), c.stem.size() + 1 + 16 + 4);
  }
}

// Changing any one input must change the name, otherwise an edited source would be served from its
// old cache file. The last check shows that equal inputs give an equal name, which reuse depends
// on.
TEST(CacheName, PathSizeAndTimeAllCount) {
  const auto base = cache_file_name("/v/a.mp4", 10, 20);
  EXPECT_NE(base, cache_file_name("/v/a.mp4", 11, 20));
  EXPECT_NE(base, cache_file_name("/v/a.mp4", 10, 21));
  EXPECT_NE(base, cache_file_name("/v/./a.mp4", 10, 20));  // no normalising
  EXPECT_EQ(base, cache_file_name("/v/a.mp4", 10, 20));
}

TEST(CacheFolder, UnderXdgDataHomeAndPrivate) {
  const fs::path root = make_temp_dir("xdg");
  // The variable must be set before cache_path is called, because the folder is looked up from it.
  // The test then works in its own directory and not in the user's data folder.
  testing::ScopedEnv env("XDG_DATA_HOME", root.c_str());
  const fs::path src = root / "clip.mp4";
  testing::write_file(src, "12345");
  const fs::path cache = cache_path(src);
  EXPECT_EQ(cache.parent_path(), root / "Zinvo" / "media");
  struct stat st {};
  ASSERT_EQ(::stat((root / "Zinvo").c_str(), &st), 0);
  // The mask keeps just the permission bits, since st_mode also carries the file type. Both levels
  // are checked because a private "media" below an open "Zinvo" would still let others list the
  // parent.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((root / "Zinvo" / "media").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  const FileStamp stamp = file_stamp(src);
  EXPECT_EQ(stamp.size, 5u);
  EXPECT_EQ(cache.filename().string(), cache_file_name(src, 5, stamp.mtime));
  // A missing source still gets a name, from size 0 and time 0.
  EXPECT_EQ(cache_path(root / "gone.mp4").filename().string(),
            cache_file_name(root / "gone.mp4", 0, 0));
}

// ---------------------------------------------------------------- records

fs::path write_container(const fs::path& path, std::optional<ContainerVideo> video,
                         std::uint64_t frames, std::uint64_t audio_frames) {
  ContainerMeta meta;
  meta.video = video;
  // The frame count is given as 0 here and comes back from the reader as the number of frames
  // added, as the record test checks. With audio_frames at 0 the container gets no audio track at
  // all.
  if (audio_frames) meta.audio = ContainerAudio{0, 48000, 2};
  auto w = ContainerWriter::create(path, meta);
  // The helper returns a path, so the fatal ASSERT form, which needs a void function, cannot be
  // used here.
  EXPECT_TRUE(w);
  const std::vector<std::uint8_t> bytes{1, 2, 3};
  // Three arbitrary bytes serve as a frame: the container stores them without decoding, so tests
  // of records and indexes need no encoder.
  for (std::uint64_t i = 0; i < frames; ++i) EXPECT_TRUE(w->add_frame(bytes));
  if (audio_frames) {
    // Samples are interleaved stereo, so a count of frames is doubled wherever a vector of samples
    // is sized or indexed.
    EXPECT_TRUE(w->add_audio(std::vector<float>(audio_frames * 2, 0.25f)));
  }
  EXPECT_TRUE(w->finish());
  return path;
}

TEST(MediaRecord, DurationFromVideoElseAudio) {
  const fs::path dir = make_temp_dir("records");
  ContainerVideo v;
  v.width = 64, v.height = 48, v.fps_num = 30000, v.fps_den = 1001, v.depth = 8;
  auto both = ContainerReader::open(write_container(dir / "both.znv", v, 300, 96000));
  ASSERT_TRUE(both);
  const Media m = media_from_cache(7, "/x/My clip.mov", dir / "both.znv", **both);
  EXPECT_EQ(m.id, 7u);
  EXPECT_EQ(m.name, "My clip.mov");
  EXPECT_EQ(m.source, fs::path("/x/My clip.mov"));
  ASSERT_TRUE(m.video);
  EXPECT_EQ(m.video->frames, 300u);
  EXPECT_EQ(m.video->fps_num, 30000u);
  ASSERT_TRUE(m.audio);
  EXPECT_EQ(m.audio->frames, 96000u);
  // The length comes from the pictures: 300 x 1001 / 30000 = 10.01 s. The sound of the same
  // container lasts 96000 / 48000 = 2 s and does not count while there are video frames.
  EXPECT_NEAR(m.duration, 10.01, 1e-12);
  EXPECT_FALSE(m.is_image);

  auto audio = ContainerReader::open(write_container(dir / "audio.znv", std::nullopt, 0, 24000));
  ASSERT_TRUE(audio);
  // A source path that ends in a slash has no file name, so the record's name is empty. Without
  // video the length is that of the sound, 24000 / 48000 = 0.5 s.
  const Media a = media_from_cache(1, "/x/", dir / "audio.znv", **audio);
  EXPECT_FALSE(a.video);
  EXPECT_EQ(a.name, "");
  EXPECT_DOUBLE_EQ(a.duration, 0.5);

  auto empty_video = ContainerReader::open(write_container(dir / "ev.znv", v, 0, 4800));
  ASSERT_TRUE(empty_video);
  // A video track with no frames must not give a length of zero. The sound decides again, 4800 /
  // 48000 = 0.1 s.
  EXPECT_DOUBLE_EQ(media_from_cache(1, "a", dir / "ev.znv", **empty_video).duration, 0.1);

  // The same container read as a still loses its sound and takes a fixed length of 86400 s, one
  // day, whatever its frame count and rate say.
  const Media s = still_media_from_cache(2, "/x/p.png", dir / "both.znv", **both);
  EXPECT_TRUE(s.is_image);
  EXPECT_FALSE(s.audio);
  EXPECT_DOUBLE_EQ(s.duration, 86400.0);
}

// ---------------------------------------------------------------- transcoder, scripted source

struct ScriptFrame {
  double time;
  std::uint32_t w = 16, h = 16;
  PixelLayout layout = PixelLayout::Nv12;
};
struct ScriptAudio {
  double time;
  std::size_t frames;  // stereo frames of value 0.5 at 48 kHz
};

// A source that plays back a script; it can fail or throw at a given frame.
class ScriptSource final : public MediaSource {
 public:
  Probe p;
  std::vector<ScriptFrame> frames;
  std::vector<ScriptAudio> audio;
  // The value -1 switches the fault off, because the count it is compared with starts at 0 and
  // only grows.
  int fail_at = -1, throw_at = -1;
  std::size_t at = 0, audio_at = 0;

  const Probe& probe() const override { return p; }
  MediaResult<bool> next_frame(VideoFrame& f) override {
    // Both faults are tested before the end of the script, against the number of frames already
    // delivered. With fail_at = 2 two good frames go out and the third call returns the error.
    if (static_cast<int>(at) == fail_at)
      return std::unexpected(MediaError::msg("ReadSample: broken"));
    if (static_cast<int>(at) == throw_at) throw std::runtime_error("decoder blew up");
    if (at >= frames.size()) return false;
    // The counter moves on before the planes are filled, so the fill values count from 1: the
    // first frame has luma 37, the second 74. The lossless test relies on this.
    const ScriptFrame& s = frames[at++];
    f.time = s.time;
    f.width = s.w, f.height = s.h, f.layout = s.layout;
    // Chroma is interleaved in both layouts, so a row of it is as long as a luma row and there are
    // half as many rows. The stride counts elements of the plane's vector, which for P010 are
    // 16-bit words.
    f.stride_y = f.stride_u = s.w;
    if (s.layout == PixelLayout::P010) {
      // P010 keeps its ten bits at the top of each 16-bit word, hence the shift by 6. The value is
      // reduced modulo 1024 first so that it fits in ten bits; 512 is neutral chroma, as 128 is
      // for 8 bits.
      f.y_wide.assign(std::size_t{s.w} * s.h, static_cast<std::uint16_t>((at * 37 % 1024) << 6));
      f.u_wide.assign(std::size_t{s.w} * (s.h / 2), 512 << 6);
    } else {
      f.y.assign(std::size_t{s.w} * s.h, static_cast<std::uint8_t>(at * 37));
      f.u.assign(std::size_t{s.w} * (s.h / 2), 128);
    }
    return true;
  }
  // A block is appended to what the caller already holds, and the returned time is that of the
  // block's first sample. An empty optional inside a successful result means the end of the sound,
  // which is different from an error.
  MediaResult<std::optional<double>> read_audio(std::vector<float>& out) override {
    if (audio_at >= audio.size()) return std::optional<double>{};
    const ScriptAudio& a = audio[audio_at++];
    out.insert(out.end(), a.frames * 2, 0.5f);
    return std::optional<double>{a.time};
  }
};

// The stream is announced as 16x16, 25 frames a second and 8 bits. The duration is announced apart
// from the listed times, so a test can make the expected total of frames differ from what really
// arrives.
ScriptSource video_source(std::vector<double> times, double duration = 0.4) {
  ScriptSource s;
  s.p.video = VideoProbe{16, 16, 25, 1, 8, kDefaultColor, false};
  s.p.duration = duration;
  s.p.backend = kBackendFfmpeg;
  for (double t : times) s.frames.push_back({t});
  return s;
}

struct TcRun {
  // The result starts as an error, so a run that never assigned it cannot pass for a success.
  MediaResult<TranscodeResult> result = std::unexpected(MediaError::msg(""));
  std::vector<TranscodeProgress> calls;
  fs::path out;
};

// The callback records the call first and then compares, so it returns false on call number
// stop_after itself: with 10, nine calls go on and the tenth stops. The default is never reached.
// Each run gets a fresh directory, which lets the failure tests demand that it be empty
// afterwards.
TcRun transcode(ScriptSource& s, Quality q = Quality::high(), std::size_t stop_after = SIZE_MAX) {
  TcRun r;
  r.out = make_temp_dir("tc") / "out.znv";
  r.result = transcode_to_cache(s, "/no/source.mov", r.out, q, [&](const TranscodeProgress& p) {
    r.calls.push_back(p);
    return r.calls.size() < stop_after;
  });
  return r;
}

// A repeated frame is stored once and its index entry points at the same bytes, so equal
// neighbouring offsets show a repeat without any decoding.
std::vector<std::uint64_t> offsets(const fs::path& p) {
  auto reader = ContainerReader::open(p);
  EXPECT_TRUE(reader);
  std::vector<std::uint64_t> out;
  if (reader)
    for (const FrameEntry& e : (*reader)->frame_index()) out.push_back(e.offset);
  return out;
}

// A frame's place is its time after the first frame times 25, rounded. Times 0, 0.04, 0.12 give
// places 0, 1 and 3, and place 2 repeats frame 1. A frame whose place is already filled is
// dropped: in the last case 0.08 takes place 2 and fills place 1 with a repeat, so 0.04 comes too
// late.
TEST(Transcode, FramesLandOnTheGridByTheirTimes) {
  const struct {
    const char* what;
    std::vector<double> times;
    std::vector<int> same_as_previous;  // per entry: 1 when it repeats the entry before
  } cases[] = {
      {"constant rate", {0, 0.04, 0.08, 0.12}, {0, 0, 0, 0}},
      {"gaps repeat the previous frame", {0, 0.04, 0.12, 0.2}, {0, 0, 1, 0, 1, 0}},
      {"same rounded time: second dropped", {0, 0.01, 0.04}, {0, 0}},
      {"starts at 5 s", {5.0, 5.04, 5.08}, {0, 0, 0}},
      {"late frame dropped", {0, 0.08, 0.04, 0.12}, {0, 1, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptSource s = video_source(c.times);
    TcRun r = transcode(s);
    ASSERT_TRUE(r.result) << r.result.error();
    ASSERT_TRUE(r.result->meta.video);
    EXPECT_EQ(r.result->meta.video->frames, c.same_as_previous.size());
    const auto offs = offsets(r.out);
    ASSERT_EQ(offs.size(), c.same_as_previous.size());
    // The loop begins at 1 because the first entry has nothing before it to repeat.
    for (std::size_t i = 1; i < offs.size(); ++i)
      EXPECT_EQ(offs[i] == offs[i - 1], c.same_as_previous[i] == 1) << i;
    // done grows only with index entries; total = round(25 x 0.4) = 10
    EXPECT_EQ(r.calls.back().stage, TranscodeStage::Done);
    EXPECT_EQ(r.calls.back().done, c.same_as_previous.size());
    EXPECT_EQ(r.calls.front().total, 10u);
  }
}

TEST(Transcode, ContainerDescriptionAndSizes) {
  ScriptSource s = video_source({0, 0.04, 0.08});
  // The colour description must pass from the probe into the container unchanged, so it is set on
  // the source here and compared field by field below.
  s.p.video->color = ColorInfo{9, 9, 16, true};
  TcRun r = transcode(s, Quality::lossless());
  ASSERT_TRUE(r.result) << r.result.error();
  auto reader = ContainerReader::open(r.out);
  ASSERT_TRUE(reader);
  const ContainerMeta& m = (*reader)->meta();
  ASSERT_TRUE(m.video);
  EXPECT_EQ(m.video->chroma, Chroma::C420);
  EXPECT_EQ(m.video->color, (ColorInfo{9, 9, 16, true}));
  // Lossless is recorded in the container as quality 0.
  EXPECT_EQ(m.video->quality, 0.0f);
  EXPECT_EQ(m.source, "/no/source.mov");
  EXPECT_FALSE(m.audio);
  // bytes ends where the indexes begin: after the last frame's bytes
  const FrameEntry last = (*reader)->frame_index().back();
  EXPECT_EQ(r.result->bytes, last.offset + last.size);
  // lossless frames decode to the source's samples
  PlanarFrame pic;
  // Index 1 is the second frame, which the script filled with 2 x 37 = 74. The exact comparison
  // holds only because the run is lossless.
  ASSERT_TRUE(pic.decode(*(*reader)->frame(1), 0));
  EXPECT_EQ(pic.planes[0][0], static_cast<std::uint8_t>(2 * 37));
  EXPECT_EQ(pic.planes[1][0], 128);
}

TEST(Transcode, TenBitFrames) {
  ScriptSource s = video_source({0, 0.04});
  s.p.video->depth = 10;
  // The layout of the frames has to agree with the probed depth. P010 frames under an 8-bit probe
  // are refused at the first frame, as the failure table below shows.
  for (auto& f : s.frames) f.layout = PixelLayout::P010;
  TcRun r = transcode(s);
  ASSERT_TRUE(r.result) << r.result.error();
  EXPECT_EQ(r.result->meta.video->depth, 10);
}

std::vector<float> audio_of(const fs::path& p, std::uint64_t& frames) {
  auto reader = ContainerReader::open(p);
  EXPECT_TRUE(reader);
  // Without an audio track the caller's count is left as it was, which is why the callers start it
  // at 0.
  if (!reader || !(*reader)->meta().audio) return {};
  frames = (*reader)->meta().audio->frames;
  std::vector<float> out(frames * 2);
  (*reader)->read_audio(0, out);
  return out;
}

// The sound is placed by its own start minus the time of the first picture. Half a second late
// becomes 24000 zero frames in front; half a second early loses its first 24000 frames. With both
// starts moved by 5 s, 5.5 - 5.0 gives the same 24000. Without video the zero point is time 0.
TEST(Transcode, AudioOffsetsAgainstTheFirstFrame) {
  const struct {
    const char* what;
    double video_t0;  // < 0: no video
    double audio_t0;
    std::uint64_t silent;  // leading zero frames
    std::uint64_t frames;  // audio frames in the container
  } cases[] = {
      {"audio 0.5 s late", 0.0, 0.5, 24000, 24000 + 48000},
      {"audio 0.5 s early", 0.5, 0.0, 0, 48000 - 24000},
      {"shifted with a video start of 5 s", 5.0, 5.5, 24000, 24000 + 48000},
      {"audio only, measured from 0", -1, 0.25, 12000, 12000 + 48000},
      {"aligned", 0.0, 0.0, 0, 48000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptSource s =
        c.video_t0 >= 0 ? video_source({c.video_t0, c.video_t0 + 0.04}) : ScriptSource{};
    // video_source sets the backend itself; the bare source used for sound alone has to be given
    // one here.
    if (c.video_t0 < 0) s.p.backend = kBackendFfmpeg;
    s.p.audio = AudioProbe{48000, 2};
    // Two blocks of 24000 frames, the second starting where the first ends, make 48000 frames and
    // leave the starting offset as the one thing under test.
    s.audio = {{c.audio_t0, 24000}, {c.audio_t0 + 0.5, 24000}};
    TcRun r = transcode(s);
    ASSERT_TRUE(r.result) << r.result.error();
    std::uint64_t frames = 0;
    const auto samples = audio_of(r.out, frames);
    EXPECT_EQ(frames, c.frames);
    EXPECT_EQ(r.result->meta.audio->frames, c.frames);
    // Both sides of the edge are checked, on the left channel. With 24000 silent frames, sample
    // 47998 (frame 23999) must still be zero and sample 48000 (frame 24000) must be sound.
    if (c.silent) {
      EXPECT_EQ(samples[(c.silent - 1) * 2], 0.0f);
    }
    EXPECT_EQ(samples[c.silent * 2], 0.5f);
    if (c.video_t0 < 0) {
      // The total is a number of video frames, so for sound alone the progress reports 0 and a
      // percentage cannot be worked out from it.
      for (const auto& p : r.calls) EXPECT_EQ(p.total, 0u);
    }
    // stage Audio once, then Done
    ASSERT_GE(r.calls.size(), 2u);
    EXPECT_EQ(r.calls[r.calls.size() - 2].stage, TranscodeStage::Audio);
  }
}

TEST(Transcode, LaterBlocksGoToTheirOwnTimes) {
  // Blocks of 0.5 s whose times leave a gap, overlap, or lie within the
  // tolerance of where the audio before them ends.
  const struct {
    const char* what;
    std::vector<ScriptAudio> blocks;
    std::uint64_t frames;                 // audio frames in the container
    std::vector<std::uint64_t> silent;    // frames that must be zero
    std::vector<std::uint64_t> sounding;  // frames that must carry the 0.5 samples
  } cases[] = {
      {"laid end to end", {{0.0, 24000}, {0.5, 24000}}, 48000, {}, {0, 24000, 47999}},
      {"0.32 s missing",
       {{0.0, 24000}, {0.82, 24000}},
       63360,
       {24000, 39359},
       {23999, 39360, 63359}},
      {"0.1 s twice", {{0.0, 24000}, {0.4, 24000}}, 43200, {}, {0, 23999, 24000, 43199}},
      {"within the tolerance", {{0.0, 24000}, {0.505, 24000}}, 48000, {}, {24000}},
      {"a block wholly in the past", {{0.0, 24000}, {0.1, 4800}, {0.5, 24000}}, 48000, {}, {24000}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptSource s = video_source({0.0, 0.04});
    s.p.audio = AudioProbe{48000, 2};
    s.audio = c.blocks;
    TcRun r = transcode(s);
    ASSERT_TRUE(r.result) << r.result.error();
    std::uint64_t frames = 0;
    const auto samples = audio_of(r.out, frames);
    EXPECT_EQ(frames, c.frames);
    for (const std::uint64_t f : c.silent) {
      // This check has to be fatal, since the next line indexes the samples and would read past
      // their end.
      ASSERT_LT(f, frames);
      EXPECT_EQ(samples[f * 2], 0.0f) << f;
    }
    for (const std::uint64_t f : c.sounding) {
      ASSERT_LT(f, frames);
      EXPECT_EQ(samples[f * 2], 0.5f) << f;
    }
  }
}

TEST(Transcode, ResamplesOtherRatesToStereo48k) {
  // One second of 44.1 kHz mono in ten blocks.
  struct Mono final : MediaSource {
    Probe p;
    int blocks = 0;
    const Probe& probe() const override { return p; }
    // With no video in the probe and no frame to give, the sound alone decides whether the
    // transcode succeeds.
    MediaResult<bool> next_frame(VideoFrame&) override { return false; }
    MediaResult<std::optional<double>> read_audio(std::vector<float>& out) override {
      if (blocks == 10) return std::optional<double>{};
      out.insert(out.end(), 4410, 1.0f);
      // The counter is read before it is raised, so the blocks are stamped 0.0, 0.1 up to 0.9.
      // Each holds 4410 mono samples, exactly 0.1 s, which leaves neither gap nor overlap between
      // them.
      return std::optional<double>{blocks++ * 0.1};
    }
  } mono;
  mono.p.audio = AudioProbe{44100, 1};
  mono.p.backend = kBackendFfmpeg;
  const fs::path out = make_temp_dir("tc") / "a.znv";
  auto r = transcode_to_cache(mono, "x", out, Quality::high(),
                              [](const TranscodeProgress&) { return true; });
  ASSERT_TRUE(r) << r.error();
  // The exact count is fixed, 18 frames above the 48000 that one second gives by the rates alone,
  // so a change in how the resampler treats its input shows up here. The mono input comes out with
  // two channels.
  EXPECT_EQ(r->meta.audio->frames, 48018u);
  EXPECT_EQ(r->meta.audio->channels, 2);
}

// Every way of failing must give its own message and leave the output directory empty. The two
// "too large" cases guard the disk: a time of 1e9 s at 25 frames a second would need 25 thousand
// million repeated entries, and sound at 1e7 s would need 4.8e11 frames of silence.
TEST(Transcode, FailuresLeaveNoFile) {
  const struct {
    const char* what;
    std::function<void(ScriptSource&)> setup;
    std::size_t stop_after;
    std::string error;
  } cases[] = {
      {"no frames", [](ScriptSource& s) { s.frames.clear(); }, SIZE_MAX, "no video frames decoded"},
      {"first frame of another size", [](ScriptSource& s) { s.frames[0].h = 18; }, SIZE_MAX,
       "decoder produced 16x18 8-bit, expected 16x16 8-bit"},
      {"first frame of another depth",
       [](ScriptSource& s) { s.frames[0].layout = PixelLayout::P010; }, SIZE_MAX,
       "decoder produced 16x16 10-bit, expected 16x16 8-bit"},
      {"decoder error", [](ScriptSource& s) { s.fail_at = 2; }, SIZE_MAX, "ReadSample: broken"},
      {"decoder throws", [](ScriptSource& s) { s.throw_at = 1; }, SIZE_MAX,
       "decoder thread panicked"},
      {"stopped by the callback", [](ScriptSource&) {}, 10, "cancelled"},
      {"huge time stamp gap", [](ScriptSource& s) { s.frames[3].time = 1e9; }, SIZE_MAX,
       "time stamp gap too large"},
      {"huge audio offset",
       [](ScriptSource& s) {
         s.p.audio = AudioProbe{48000, 2};
         s.audio = {{1e7, 10}};
       },
       SIZE_MAX, "audio offset too large"},
      {"bad depth", [](ScriptSource& s) { s.p.video->depth = 12; }, SIZE_MAX,
       "unsupported: bit depth (8..=10)"},
      {"sound alone that gives nothing",
       [](ScriptSource& s) {
         s.p.video.reset();
         s.frames.clear();
         s.p.audio = AudioProbe{48000, 2};
       },
       SIZE_MAX, "no audio samples decoded"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<double> times;
    // Twenty frames leave room for every fault in the table to strike in the middle of a running
    // transcode, the latest being the stop at the tenth call.
    for (int i = 0; i < 20; ++i) times.push_back(i * 0.04);
    ScriptSource s = video_source(times);
    // The setup changes both probe and script, so it has to run before the transcode reads either.
    c.setup(s);
    TcRun r = transcode(s, Quality::high(), c.stop_after);
    ASSERT_FALSE(r.result);
    // Only the start of the message is compared, so a message may carry further detail after the
    // expected text.
    EXPECT_EQ(r.result.error().message().substr(0, c.error.size()), c.error);
    EXPECT_FALSE(fs::exists(r.out));
    // The directory check goes further than the one before it: a temporary file under another name
    // would also be found.
    EXPECT_TRUE(fs::is_empty(r.out.parent_path()));
  }
}

// Missing sound does not fail a file that has pictures. The result carries a flag, and
// transcode_note turns the flag into the text shown for the import.
TEST(Transcode, AnAudioStreamThatGivesNothingIsSaid) {
  std::vector<double> times;
  for (int i = 0; i < 10; ++i) times.push_back(i * 0.04);
  ScriptSource s = video_source(times);
  s.p.audio = AudioProbe{48000, 2};  // and no block of it
  TcRun r = transcode(s);
  ASSERT_TRUE(r.result) << r.result.error();
  EXPECT_TRUE(r.result->sound_lost);
  EXPECT_EQ(r.result->meta.video->frames, 10u);
  EXPECT_EQ(transcode_note(*r.result, 0.4), "the sound cannot be read");
  TranscodeResult both = *r.result;
  // Both flags together show the order and the joining of the notes: the early end first, then the
  // sound after a semicolon. The kept length is 10 frames at 25 a second, 0.40 s, against the 0.80
  // s passed in.
  both.ended_early = true;
  EXPECT_EQ(transcode_note(both, 0.8),
            "the file ends early: kept 0.40 s of 0.80 s; the sound cannot be read");

  // Sound that arrives says nothing.
  ScriptSource heard = video_source(times);
  heard.p.audio = AudioProbe{48000, 2};
  // A tenth of a second of sound is enough to clear the flag, although the pictures last 0.4 s.
  heard.audio = {{0.0, 4800}};
  TcRun ok = transcode(heard);
  ASSERT_TRUE(ok.result) << ok.result.error();
  EXPECT_FALSE(ok.result->sound_lost);
  EXPECT_EQ(transcode_note(*ok.result, 0.4), "");
}

TEST(Transcode, CancelAfterTenFrames) {
  std::vector<double> times;
  for (int i = 0; i < 40; ++i) times.push_back(i * 0.04);
  ScriptSource s = video_source(times);
  TcRun r = transcode(s, Quality::high(), 10);
  ASSERT_FALSE(r.result);
  // Once the callback has returned false it is not called again, so the calls stop at exactly ten.
  EXPECT_EQ(r.calls.size(), 10u);
  EXPECT_EQ(r.calls.back().done, 10u);
  EXPECT_LE(s.at, 10u + 4u);  // the decoder stops within its four buffers
}

// ---------------------------------------------------------------- real files

TEST(ProbeMedia, BothFailingNamesBoth) {
  auto r = probe_media(sample("notmedia.dat"));
  ASSERT_FALSE(r);
  const std::string text = r.error().message();
  // rfind with position 0 can match only at the start of the text, which makes this a check of the
  // prefix.
  EXPECT_EQ(text.rfind("FFmpeg libraries: ", 0), 0u) << text;
  EXPECT_EQ(text.find("Media Foundation"), std::string::npos) << text;
  EXPECT_NE(text.find("; ffmpeg: "), std::string::npos) << text;
}

// Both accessors look at the last event only, since the outcome is the final message of a job.
// They need at least one event, and they return null when the last event is of the other kind.
struct IngestOutcome {
  std::vector<JobEvent> events;
  const JobEvent::IngestDone* done() const { return events.back().get<JobEvent::IngestDone>(); }
  const JobEvent::IngestFailed* failed() const {
    return events.back().get<JobEvent::IngestFailed>();
  }
};

// The job runs on this thread and nothing is received until it has returned, so sending must not
// wait for a reader. After that the queue holds every message, and try_recv coming back empty
// means the end.
IngestOutcome ingest(const fs::path& src, Quality q = Quality::high()) {
  auto [tx, rx] = job_channel();
  run_ingest_job(IngestStart{std::move(tx), src, q, 42});
  IngestOutcome o;
  while (auto e = rx.try_recv()) o.events.push_back(std::move(*e));
  return o;
}

TEST(IngestJob, FilesFromFfmpeg) {
  const struct {
    const char* name;
    bool video, audio;
    std::uint64_t frames;
    std::uint32_t w, h;
    std::uint8_t depth;
  } cases[] = {
      {"h264_aac.mp4", true, true, 25, 64, 48, 8},
      {"vfr.mkv", true, false, 10, 64, 48, 8},  // 0..5 every 40 ms, then 80 ms: grid 0..5, 7, 9
      {"odd.mkv", true, false, 5, 64, 48, 8},   // 65x49 delivered at even size
      {"hevc10.mkv", true, false, 10, 64, 48, 10},
      {"mono44.wav", false, true, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path src = sample(c.name);
    IngestOutcome o = ingest(src);
    ASSERT_FALSE(o.events.empty());
    ASSERT_TRUE(o.done()) << (o.failed() ? o.failed()->error : "?");
    // Everything before the last event must be progress. Writing i + 1 < size keeps an empty list
    // from wrapping round, as size - 1 would.
    for (std::size_t i = 0; i + 1 < o.events.size(); ++i)
      EXPECT_TRUE(o.events[i].get<JobEvent::IngestProgress>());
    const JobEvent::IngestDone& d = *o.done();
    EXPECT_FALSE(d.reused);
    EXPECT_EQ(d.media_id, 42u);
    EXPECT_EQ(d.media.id, 42u);
    EXPECT_EQ(d.media.cache, cache_path(src));
    EXPECT_EQ(d.media.name, c.name);
    ASSERT_TRUE(d.reader);
    EXPECT_EQ(d.media.video.has_value(), c.video);
    EXPECT_EQ(d.media.audio.has_value(), c.audio);
    if (c.video) {
      EXPECT_EQ(d.media.video->frames, c.frames);
      EXPECT_EQ(d.media.video->width, c.w);
      EXPECT_EQ(d.media.video->height, c.h);
      EXPECT_EQ(d.media.video->depth, c.depth);
    }
    if (c.audio) {
      // The range of 2000 frames, about 42 ms, leaves room for what the AAC codec pads and what
      // the resampler adds to one second.
      EXPECT_NEAR(static_cast<double>(d.media.audio->frames), 48000.0, 2000.0);
    }
    // Only the finished cache file is left, no part.
    for (const auto& entry : fs::directory_iterator(d.media.cache.parent_path()))
      EXPECT_NE(entry.path().extension(), ".part") << entry.path();

    // The second run finds the cache file of the first, because path, size and time of the source
    // are unchanged. It sends no progress, only the final message, and the media record must equal
    // the first one in full.
    IngestOutcome again = ingest(src);
    ASSERT_EQ(again.events.size(), 1u);
    ASSERT_TRUE(again.done());
    EXPECT_TRUE(again.done()->reused);
    EXPECT_EQ(again.done()->seconds, 0.0);
    EXPECT_EQ(again.done()->media, d.media);
  }
}

TEST(IngestJob, VariableRateRepeatsEntries) {
  IngestOutcome o = ingest(sample("vfr.mkv"));
  ASSERT_TRUE(o.done());
  const auto idx = o.done()->reader->frame_index();
  ASSERT_EQ(idx.size(), 10u);  // frames at grid places 0..5, 7 and 9
  for (std::size_t i = 1; i < 6; ++i) EXPECT_NE(idx[i].offset, idx[i - 1].offset) << i;
  EXPECT_EQ(idx[6].offset, idx[5].offset);  // grid place 6 repeats frame 5
  EXPECT_NE(idx[7].offset, idx[6].offset);
  EXPECT_EQ(idx[8].offset, idx[7].offset);
  EXPECT_NE(idx[9].offset, idx[8].offset);
}

TEST(IngestJob, AudioStartingLaterGetsLeadingSilence) {
  const fs::path dir = make_temp_dir("offset");
  const fs::path src = dir / "late audio.mkv";
  // The -itsoffset option applies to the input that follows it, so it has to stand between the two
  // inputs: the pictures start at 0 and the tone at 0.5 s. The -t option applies to the output and
  // ends both at 1 s.
  const auto made = testing::run_process({"/usr/bin/ffmpeg",
                                          "-hide_banner",
                                          "-loglevel",
                                          "error",
                                          "-nostdin",
                                          "-y",
                                          "-f",
                                          "lavfi",
                                          "-i",
                                          "testsrc2=size=64x48:rate=25",
                                          "-itsoffset",
                                          "0.5",
                                          "-f",
                                          "lavfi",
                                          "-i",
                                          "sine=frequency=440:sample_rate=48000",
                                          "-t",
                                          "1",
                                          "-map",
                                          "0:v",
                                          "-map",
                                          "1:a",
                                          "-c:v",
                                          "libx264",
                                          "-preset",
                                          "ultrafast",
                                          "-c:a",
                                          "flac",
                                          src.string()});
  ASSERT_EQ(made.status, 0) << made.err;
  IngestOutcome o = ingest(src);
  ASSERT_TRUE(o.done()) << (o.failed() ? o.failed()->error : "?");
  const auto& reader = *o.done()->reader;
  // 26000 frames reach a little past the start of the tone at 24000, so one read covers both the
  // silence and the sound.
  std::vector<float> head(2 * 26000);
  reader.read_audio(0, head);
  // The tone starts at 0.5 s (24000 frames), give or take the codec's priming.
  float before = 0, after = 0;
  // The first loop ends 1000 frames before the tone and the second begins 500 after its start. The
  // stretch between is left unchecked because the exact edge depends on the codec.
  for (std::size_t i = 0; i < 2 * 23000; ++i) before = std::max(before, std::fabs(head[i]));
  for (std::size_t i = 2 * 24500; i < head.size(); ++i) after = std::max(after, std::fabs(head[i]));
  EXPECT_EQ(before, 0.0f);
  EXPECT_GT(after, 0.05f);
}

TEST(IngestJob, AFileCutShortKeepsWhatReadsAndSaysHowMuch) {
  // A faststart MP4 (the index at the front names every frame) cut at 60 %,
  // as an interrupted recording leaves it: the frames and sound before the
  // cut are kept, as many frames as ffmpeg decodes, and the job says so.
  // The cut picture makes the threaded H.264 decoder report damage, which
  // used to fail the whole import.
  const fs::path dir = make_temp_dir("cut");
  const fs::path whole = dir / "whole.mp4", cut = dir / "cut.mp4";
  const auto made = testing::run_process({"/usr/bin/ffmpeg",
                                          "-hide_banner",
                                          "-loglevel",
                                          "error",
                                          "-nostdin",
                                          "-y",
                                          "-f",
                                          "lavfi",
                                          "-i",
                                          "testsrc2=size=320x240:rate=30",
                                          "-f",
                                          "lavfi",
                                          "-i",
                                          "sine=frequency=440:sample_rate=48000",
                                          "-t",
                                          "5",
                                          "-c:v",
                                          "libx264",
                                          "-preset",
                                          "veryfast",
                                          "-c:a",
                                          "aac",
                                          "-movflags",
                                          "+faststart",
                                          whole.string()});
  ASSERT_EQ(made.status, 0) << made.err;
  const std::string bytes = testing::read_file(whole);
  // The cut is taken from the size in bytes, so it may fall in the middle of a picture. The index
  // at the front survives and still promises all 150 frames, 5 s at 30 a second.
  testing::write_file(cut, bytes.substr(0, bytes.size() * 6 / 10));
  // ffprobe decodes the cut file and counts the frames it gets. That count is the measure for the
  // import, since where the cut falls depends on the encoder.
  const auto counted = testing::run_process(
      {"/usr/bin/ffprobe", "-v", "quiet", "-count_frames", "-select_streams", "v:0",
       "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", cut.string()});
  ASSERT_EQ(counted.status, 0);
  const unsigned decodable = static_cast<unsigned>(std::stoul(counted.out));
  // These bounds check the sample itself: it must keep more than a second of pictures and must
  // really have lost some of the 150.
  ASSERT_GT(decodable, 30u);
  ASSERT_LT(decodable, 150u);

  IngestOutcome o = ingest(cut, Quality::proxy());
  ASSERT_TRUE(o.done()) << (o.failed() ? o.failed()->error : "?");
  const Media& m = o.done()->media;
  ASSERT_TRUE(m.video);
  // Pictures left out for damage just before the cut stand as repeats on
  // the frame grid, so the count may pass ffmpeg's by a few.
  EXPECT_GE(m.video->frames + 2, decodable);
  EXPECT_LE(m.video->frames, decodable + 4);
  ASSERT_TRUE(m.audio);
  // The sound is interleaved with the pictures: about as much of it is kept.
  EXPECT_NEAR(static_cast<double>(m.audio->frames) / 48000, m.video->frames / 30.0, 0.5);
  // The note tells what was kept: as long as the shorter of the pictures
  // and the sound.
  char kept[32];
  std::snprintf(kept, sizeof kept, "%.2f",
                std::min(m.video->frames / 30.0, static_cast<double>(m.audio->frames) / 48000));
  const std::string& note = o.done()->note;
  // The last digit of the full length is left open, because the length of the file may lie
  // slightly above 5 s, as the sound is coded in whole blocks.
  EXPECT_TRUE(note.starts_with(std::string("the file ends early: kept ") + kept + " s of 5.0"))
      << note;
  EXPECT_TRUE(note.ends_with(" s")) << note;

  // The whole file reads to its end and says nothing.
  IngestOutcome full = ingest(whole, Quality::proxy());
  ASSERT_TRUE(full.done());
  EXPECT_EQ(full.done()->note, "");
  EXPECT_EQ(full.done()->media.video->frames, 150u);
}

TEST(Transcode, AReaderThatFailsAfterOpeningIsReplacedByTheFfmpegPipe) {
  // The in-process reader opened the file and then failed on the third
  // frame: the transcode starts again with the ffmpeg pipe on the same file.
  ScriptSource script = video_source({0, 0.04, 0.08, 0.12});
  // The scripted source poses as the in-process reader. The fallback depends on this label,
  // because a failure of the ffmpeg pipe itself would have nothing left to fall back to.
  script.p.backend = kBackendMf;
  script.fail_at = 2;
  // The pointer is of the base type and is handed over by reference, so that transcode_media can
  // put another reader in its place. The caller sees the change in the backend checked below.
  std::unique_ptr<MediaSource> source = std::make_unique<ScriptSource>(std::move(script));
  const fs::path out = make_temp_dir("fallback") / "out.znv";
  std::string retried;
  auto r = transcode_media(
      source, sample("h264_aac.mp4"), out, Quality::proxy(),
      [](const TranscodeProgress&) { return true; }, {}, &retried);
  ASSERT_TRUE(r) << r.error();
  // The text of the first failure is handed back, so the reason for the switch is not lost when
  // the second attempt succeeds.
  EXPECT_EQ(retried, "ReadSample: broken");
  EXPECT_EQ(source->probe().backend, kBackendFfmpeg);
  // 25 frames of width 64 belong to the real file. The script has four frames of width 16, so none
  // of its output was kept in the result.
  EXPECT_EQ(r->meta.video->frames, 25u);
  EXPECT_EQ(r->meta.video->width, 64u);

  // A failure of the transcode itself (here: a stop) is not retried.
  ScriptSource again = video_source({0, 0.04, 0.08});
  again.p.backend = kBackendMf;
  source = std::make_unique<ScriptSource>(std::move(again));
  retried.clear();
  auto stopped = transcode_media(
      source, sample("h264_aac.mp4"), out, Quality::proxy(),
      [](const TranscodeProgress&) { return false; }, {}, &retried);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message(), "cancelled");
  EXPECT_EQ(retried, "");
  // The source was not replaced either. A retry after a stop would start the whole work again just
  // when the user has ended it.
  EXPECT_EQ(source->probe().backend, kBackendMf);
}

// Headers that claim no channels, which neither reader decodes (ffmpeg
// refuses them too): a file of sound alone fails, and the pictures of a
// video are kept with a note that the sound cannot be read, through the
// ffmpeg pipe, which the job falls back to.
TEST(IngestJob, SoundThatCannotBeReadIsNeverDroppedUnsaid) {
  const fs::path dir = make_temp_dir("nochannels");
  // Runs ffmpeg with the given arguments, writes the result into the test directory and returns
  // its bytes, ready to be patched. It has a return value, so a failed run is reported without
  // ending the test at this point.
  const auto made = [&](const std::string& name, std::vector<std::string> args) {
    std::vector<std::string> argv = {"/usr/bin/ffmpeg", "-hide_banner", "-loglevel", "error",
                                     "-nostdin", "-y"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back((dir / name).string());
    const auto r = testing::run_process(argv);
    EXPECT_EQ(r.status, 0) << r.err;
    return testing::read_file(dir / name);
  };
  const std::vector<std::string> tone = {"-f", "lavfi", "-i", "sine=frequency=440:duration=1",
                                         "-ac", "1"};

  // A WAV whose header says 0 channels (the 16-bit count after the format tag).
  std::string wav = made("tone.wav", tone);
  // In this header the format chunk starts at byte 12, its data at 20 with the format tag, and the
  // channel count at 22. Both checks make sure the byte changed next really is that count; its
  // upper byte is already 0 for one channel.
  ASSERT_EQ(wav.substr(12, 4), "fmt ");
  ASSERT_EQ(wav[22], 1);
  wav[22] = 0;
  const fs::path silent_wav = dir / "zero.wav";
  testing::write_file(silent_wav, wav);

  // A Matroska video whose audio track says 0 channels (the Channels element, 0x9F).
  std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25"};
  args.insert(args.end(), tone.begin(), tone.end());
  args.insert(args.end(), {"-t", "1", "-c:v", "libx264", "-preset", "ultrafast", "-c:a",
                           "pcm_s16le"});
  std::string mkv = made("video.mkv", args);
  // The search for the channel element starts at the codec name of the sound track, so the same
  // three bytes further up the file cannot be taken for it. The second byte is the element's
  // length of one, so the value lies at +2. Replacing a single byte leaves all sizes and positions
  // in the file valid.
  const auto track = mkv.find("A_PCM/INT/LIT");
  const auto channels = mkv.find(std::string("\x9f\x81\x01", 3), track);
  ASSERT_NE(channels, std::string::npos);
  mkv[channels + 2] = 0;
  const fs::path video = dir / "zero.mkv";
  testing::write_file(video, mkv);

  for (const fs::path& file : {silent_wav, video}) {
    SCOPED_TRACE(file.filename().string());
    // The two readers part ways here: the first refuses the file, while the second opens it and
    // still announces sound. The loss therefore shows only when the sound is read, not in the
    // probe.
    EXPECT_FALSE(MfSource::open(file));
    auto ff = FfmpegSource::open(file);
    ASSERT_TRUE(ff) << ff.error();
    ASSERT_TRUE((*ff)->probe().audio);
  }
  IngestOutcome sound = ingest(silent_wav, Quality::proxy());
  ASSERT_TRUE(sound.failed());
  EXPECT_EQ(sound.failed()->error, "no audio samples decoded");
  EXPECT_FALSE(fs::exists(cache_path(silent_wav)));

  // The same with ffmpeg's log forced to colour in our environment, which
  // the children do not get: the job completes alike.
  for (const bool coloured : {false, true}) {
    SCOPED_TRACE(coloured);
    // The optional lets the variable be set in the second pass only, and ends it with that pass.
    std::optional<testing::ScopedEnv> colour;
    if (coloured) colour.emplace("AV_LOG_FORCE_COLOR", "1");
    // The cache file of the pass before has to go, otherwise the second pass would reuse it and
    // never start the children.
    fs::remove(cache_path(video));
    IngestOutcome pictures = ingest(video, Quality::proxy());
    ASSERT_TRUE(pictures.done()) << (pictures.failed() ? pictures.failed()->error : "?");
    EXPECT_EQ(pictures.done()->media.video->frames, 25u);
    EXPECT_EQ(pictures.done()->note, "the sound cannot be read");
  }
}

TEST(IngestJob, FailuresSendOneMessageAndLeaveNothing) {
  IngestOutcome o = ingest(sample("notmedia.dat"));
  // A source that cannot be opened fails before any progress, so the failure is the one message
  // sent.
  ASSERT_EQ(o.events.size(), 1u);
  ASSERT_TRUE(o.failed());
  EXPECT_EQ(o.failed()->media_id, 42u);
  EXPECT_EQ(o.failed()->error.rfind("FFmpeg libraries: ", 0), 0u);
  EXPECT_FALSE(fs::exists(cache_path(sample("notmedia.dat"))));

  // A damaged cache file is ingested again and replaced.
  const fs::path src = sample("video_only.mp4");
  // The garbage lies under exactly the name this source maps to. A matching name is not enough for
  // reuse: the file must also open as a container, otherwise the source is transcoded again.
  testing::write_file(cache_path(src), "garbage");
  IngestOutcome fresh = ingest(src);
  ASSERT_TRUE(fresh.done());
  EXPECT_FALSE(fresh.done()->reused);
}

TEST(IngestJob, ReceiverGoneStillFinishesTheCacheFile) {
  const fs::path src = sample("long.mkv");
  auto [tx, rx] = job_channel();
  { JobReceiver gone = std::move(rx); }
  // The receiver was destroyed in its own scope before the job starts, so every message finds
  // nobody listening. That must not count as a cancel: the cache file is still finished with all
  // 50 frames.
  run_ingest_job(IngestStart{std::move(tx), src, Quality::proxy(), 3});
  auto reader = ContainerReader::open(cache_path(src));
  ASSERT_TRUE(reader);
  EXPECT_EQ((*reader)->meta().video->frames, 50u);
}

TEST(IngestJob, ThreadsThroughTheRunner) {
  JobRunner runner;
  const fs::path a = sample("video_only.mp4"), b = sample("stereo48.wav"),
                 bad = sample("notmedia.dat");
  // Every message echoes the generation its job was started with and names
  // the file the job reads.
  spawn_ingest_job(runner, 1, a, 2, 11);
  spawn_ingest_job(runner, 2, b, 4, 12);
  spawn_ingest_job(runner, 3, bad, 0, 13);
  // The count goes up in the spawn call itself, so it is 3 here however fast the threads are. It
  // goes down only when this thread passes a final message to note.
  EXPECT_EQ(runner.ingests_running, 3u);
  const fs::path sources[] = {a, b, bad};
  int terminals = 0;
  // The deadline turns a job that never reports into a failed count below, where the loop would
  // otherwise wait for ever.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (terminals < 3 && std::chrono::steady_clock::now() < deadline) {
    auto e = runner.rx.recv_for(std::chrono::milliseconds(100));
    if (!e) continue;
    runner.note(*e);
    std::visit(
        [&](const auto& m) {
          // One lambda takes every kind of message. Kinds without a generation are passed over at
          // compile time, and a finished job, which has no source field of its own, is checked
          // through its media record.
          if constexpr (requires { m.generation; }) {
            EXPECT_EQ(m.generation, m.media_id + 10);
            // The range is checked before the id is used as an index. A failure here leaves only
            // the lambda, so the loop still counts the final messages.
            ASSERT_TRUE(m.media_id >= 1 && m.media_id <= 3);
            if constexpr (requires { m.source; }) {
              EXPECT_EQ(m.source, sources[m.media_id - 1]);
            } else {
              EXPECT_EQ(m.media.source, sources[m.media_id - 1]);
            }
          }
        },
        e->kind);
    if (e->is_terminal()) ++terminals;
  }
  EXPECT_EQ(terminals, 3);
  EXPECT_EQ(runner.ingests_running, 0u);
}

}  // namespace
}  // namespace zinvo

namespace zinvo {
namespace {

TEST(IngestJob, TwoJobsOfOneSourceShareNoTemporaryFile) {
  const fs::path dir = make_temp_dir("same");
  const fs::path src = dir / "same.mkv";
  fs::copy_file(sample("long.mkv"), src);
  JobRunner runner;
  // All three jobs write to the same cache name at the same time. With a shared temporary file one
  // could overwrite or rename away what another is still writing.
  for (std::uint32_t id : {1u, 2u, 3u}) spawn_ingest_job(runner, id, src, 4, 0);
  int done = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  // This loop waits on the runner's own count, so every message has to be passed to note, or it
  // would run until the deadline.
  while (runner.ingests_running > 0 && std::chrono::steady_clock::now() < deadline) {
    auto e = runner.rx.recv_for(std::chrono::milliseconds(100));
    if (!e) continue;
    runner.note(*e);
    if (const auto* d = e->get<JobEvent::IngestDone>()) {
      ++done;
      // Every job must hand over a complete reader, whichever of them put its file in place last.
      EXPECT_EQ(d->reader->meta().video->frames, 50u);
    }
    if (const auto* f = e->get<JobEvent::IngestFailed>()) ADD_FAILURE() << f->error;
  }
  EXPECT_EQ(done, 3);
  auto reader = ContainerReader::open(cache_path(src));
  ASSERT_TRUE(reader);
  EXPECT_EQ((*reader)->meta().video->frames, 50u);
  for (const auto& entry : fs::directory_iterator(media_cache_dir()))
    EXPECT_NE(entry.path().extension(), ".part") << entry.path();
}

// A y4m whose header gives no usable size is refused with what is wrong
// with the header, not with the system error FFmpeg reports for it.
TEST(ProbeMedia, AY4mWithoutAUsableSizeSaysWhatIsWrong) {
  const fs::path dir = testing::make_temp_dir("probe-y4m");
  const std::pair<std::string, std::string> cases[] = {
      {"YUV4MPEG2 W0 H8 F25:1 C420jpeg\n", "bad y4m header: y4m without size"},
      {"YUV4MPEG2 W8 H0 F25:1 C420jpeg\n", "bad y4m header: y4m without size"},
      {"YUV4MPEG2 W-8 H8 F25:1 C420jpeg\n", "bad y4m header: bad W"},
      {"YUV4MPEG2 W8 H-2 F25:1 C420jpeg\n", "bad y4m header: bad H"},
  };
  for (const auto& [header, error] : cases) {
    // The 96 bytes are one whole 8x8 frame in 4:2:0, 64 of luma and twice 16 of chroma. The body
    // is complete for the intended size, so the header is what the error has to be about.
    testing::write_file(dir / "bad.y4m", header + "FRAME\n" + std::string(96, '\0'));
    auto source = probe_media(dir / "bad.y4m");
    ASSERT_FALSE(source) << header;
    // The whole message is compared, so it must stand alone, without the names of the two readers
    // that other failed probes begin with.
    EXPECT_EQ(source.error().message(), error);
  }
}

TEST(CacheName, StalePartFilesOfDeadProcessesAreReclaimed) {
  const fs::path dir = testing::make_temp_dir("parts");
  const fs::path cache = dir / "clip-0011223344556677.znv";
  // This process and its parent are both alive during the test, so files that carry their ids
  // belong to writers that may still be at work.
  const std::string own = std::to_string(::getpid()), parent = std::to_string(::getppid());
  // Each name is kept for its own reason: the first two have living owners, the third belongs to
  // another cache file, and the last has no process id to test.
  const std::vector<std::string> kept = {"clip-0011223344556677.znv." + own + "-1-00ab00ab.part",
                                         "clip-0011223344556677.znv." + parent + "-4-00ab00ab.part",
                                         "other-0011223344556677.znv.999999999-1-00ab00ab.part",
                                         "clip-0011223344556677.znv.notapid.part"};
  for (const auto& name : kept) testing::write_file(dir / name, "x");
  // This one matches the cache name, and its process id lies above the highest that Linux gives
  // out, so its owner cannot be running.
  testing::write_file(dir / "clip-0011223344556677.znv.999999999-2-00ab00ab.part", "stale");
  // The next writer of the cache name reclaims them; dropped unfinished, it
  // leaves nothing of its own.
  {
    ContainerMeta meta;
    meta.audio = ContainerAudio{0, 48000, 2};
    auto writer = ContainerWriter::create(cache, meta);
    ASSERT_TRUE(writer) << writer.error();
  }
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir)) left.push_back(e.path().filename().string());
  // A directory is listed in no fixed order, so both lists are sorted before they are compared.
  std::sort(left.begin(), left.end());
  std::vector<std::string> want = kept;
  std::sort(want.begin(), want.end());
  EXPECT_EQ(left, want);
}

}  // namespace
}  // namespace zinvo
