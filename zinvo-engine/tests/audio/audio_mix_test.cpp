// The timeline mixer over in-memory sample buffers (extents, re-timing, pan
// law, envelopes, cross-fades, keyframed volume) and over real containers,
// the player playing a real snapshot, and the frame/sample conversions.
#include "audio/audio_mix.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "zinvo/codec/container.hpp"
#include "zinvo/engine/audio.hpp"
#include "zinvo/testing/support.hpp"

namespace zinvo {
namespace {

// Interleaved stereo samples of one media item; read like a container.
struct MemAudio {
  std::vector<float> samples;
  void read_audio(std::uint64_t first, std::span<float> out) const {
    std::fill(out.begin(), out.end(), 0.0f);
    const std::uint64_t frames = samples.size() / 2;
    if (first >= frames) return;
    const std::size_t n = std::min<std::size_t>(out.size(), (frames - first) * 2);
    std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(2 * first), n, out.begin());
  }
};

struct MemMedia {
  std::unordered_map<std::uint32_t, MemAudio> items;
  bool empty() const { return items.empty(); }
  const MemAudio* find(std::uint32_t id) const {
    auto it = items.find(id);
    return it == items.end() ? nullptr : &it->second;
  }
};

// `frames` stereo frames, left = l(i), right = r(i).
template <class L, class R>
MemAudio make_audio(std::size_t frames, L l, R r) {
  MemAudio a;
  a.samples.resize(2 * frames);
  for (std::size_t i = 0; i < frames; ++i) {
    a.samples[2 * i] = l(i);
    a.samples[2 * i + 1] = r(i);
  }
  return a;
}

MemAudio constant(std::size_t frames, float l, float r) {
  return make_audio(
      frames, [=](std::size_t) { return l; }, [=](std::size_t) { return r; });
}

// Left = the source frame number, right = its negative.
MemAudio ramp(std::size_t frames) {
  return make_audio(
      frames, [](std::size_t i) { return static_cast<float>(i); },
      [](std::size_t i) { return -static_cast<float>(i); });
}

Clip audio_clip(std::uint32_t media, std::int64_t start, std::int64_t len) {
  Clip c;
  c.id = media * 100 + static_cast<std::uint32_t>(start);
  c.media = media;
  c.start = start;
  c.len = len;
  return c;
}

// A project at 30 fps with one audio track holding `clips`.
Project one_track(std::vector<Clip> clips) {
  Project p;
  p.settings = Settings{1920, 1080, 30, 1};
  Track t;
  t.id = 1;
  t.kind = TrackKind::Audio;
  t.name = "A1";
  t.clips = std::move(clips);
  p.tracks.push_back(std::move(t));
  return p;
}

// Mixes `frames` sample frames from `start`; returns the interleaved buffer.
std::vector<float> mix(const Project& p, const MemMedia& media, std::int64_t start,
                       std::size_t frames) {
  std::vector<float> out(2 * frames, 123.0f);
  std::vector<float> scratch;
  mixer::mix(p, media, start, out, scratch);
  return out;
}

// Centred pan: cos(pi/4) * sqrt(2) in single precision, practically 1.
const float kCentre = mixer::pan_gains(1.0f, 0.0f).left;

bool all_zero(const std::vector<float>& v) {
  return std::all_of(v.begin(), v.end(), [](float x) { return x == 0.0f; });
}

TEST(AudioConversions, FramesAndSamples) {
  struct Case {
    std::uint32_t num, den;
    std::int64_t frame, sample;
  };
  for (const Case c :
       {Case{30, 1, 1, 1600}, Case{30000, 1001, 1, 1602}, Case{30000, 1001, -1, -1601},
        Case{25, 1, 0, 0}, Case{24, 1, 48, 96000}, Case{0, 1, 1, 48000},
        Case{30, 1, INT64_MAX, INT64_MAX}, Case{30, 1, INT64_MIN, INT64_MIN}}) {
    const Settings s{1920, 1080, c.num, c.den};
    EXPECT_EQ(frame_to_sample(s, c.frame), c.sample) << c.num << "/" << c.den << " " << c.frame;
  }
  const Settings s30{1920, 1080, 30, 1};
  EXPECT_EQ(sample_to_frame(s30, 1600), 1);
  EXPECT_EQ(sample_to_frame(s30, 1599), 0);
  const Settings ntsc{1920, 1080, 30000, 1001};
  EXPECT_EQ(sample_to_frame(ntsc, 1602), 1);
  EXPECT_EQ(sample_to_frame(ntsc, 1601), 0);
  EXPECT_EQ(sample_to_frame(Settings{1, 1, 30, 0}, 1600), 1);  // fps_den 0 counts as 1
}

TEST(AudioMixer, SilentCases) {
  MemMedia media;
  media.items[1] = constant(200000, 0.5f, 0.5f);
  media.items[2] = MemAudio{};  // a container without audio

  auto base = [] { return one_track({audio_clip(1, 0, 30)}); };
  struct Case {
    const char* what;
    Project project;
    MemMedia media;
    std::int64_t start;
  };
  std::vector<Case> cases;
  cases.push_back({"window after the clip", base(), media, 48000});
  cases.push_back({"window before the clip", base(), media, -4000});
  cases.push_back({"empty project", Project{}, media, 0});
  cases.push_back({"empty media map", base(), MemMedia{}, 0});
  {
    Project p = base();
    p.tracks.edit(0).clips.edit(0).media = 9;
    cases.push_back({"unknown media id", p, media, 0});
  }
  {
    Project p = base();
    p.tracks.edit(0).clips.edit(0).media = 2;
    cases.push_back({"media without audio", p, media, 0});
  }
  {
    Project p = base();
    p.tracks.edit(0).kind = TrackKind::Video;
    cases.push_back({"clip on a video track", p, media, 0});
  }
  {
    Project p = base();
    p.tracks.edit(0).mute = true;
    cases.push_back({"muted track", p, media, 0});
  }
  {
    Project p = base();
    p.tracks.edit(0).clips.edit(0).enabled = false;
    cases.push_back({"disabled clip", p, media, 0});
  }
  for (double speed : {0.0, -1.0, std::nan("")}) {
    Project p = base();
    p.tracks.edit(0).clips.edit(0).speed = speed;
    cases.push_back({"speed 0 or below", p, media, 0});
  }
  for (const Case& c : cases) {
    EXPECT_TRUE(all_zero(mix(c.project, c.media, c.start, 1024))) << c.what;
  }

  // The unmuted, enabled case of the same fixture does sound.
  EXPECT_FLOAT_EQ(mix(base(), media, 0, 16)[0], 0.5f * kCentre);
}

TEST(AudioMixer, MutedTrackLeavesTheOthersPlaying) {
  MemMedia media;
  media.items[1] = constant(48000, 0.25f, 0.25f);
  media.items[2] = constant(48000, 0.5f, 0.5f);
  Project p = one_track({audio_clip(1, 0, 30)});
  Track t2 = p.tracks[0];
  t2.id = 2;
  t2.clips = {audio_clip(2, 0, 30)};
  p.tracks.push_back(t2);
  EXPECT_FLOAT_EQ(mix(p, media, 0, 4)[0], 0.75f * kCentre);
  p.tracks.edit(0).mute = true;
  EXPECT_FLOAT_EQ(mix(p, media, 0, 4)[0], 0.5f * kCentre);
  p.tracks.edit(1).mute = true;
  EXPECT_TRUE(all_zero(mix(p, media, 0, 4)));
}

TEST(AudioMixer, SpeedOneReadsFromTheInPoint) {
  MemMedia media;
  media.items[1] = ramp(400000);
  Clip c = audio_clip(1, 10, 60);  // sample 16000 onwards
  c.src_in = 5.0;                  // source frame 8000
  const Project p = one_track({c});
  const auto out = mix(p, media, 16000 - 100, 1000);
  for (std::size_t i = 0; i < 100; ++i) EXPECT_EQ(out[2 * i], 0.0f);
  for (std::size_t i = 100; i < 1000; ++i) {
    const float want = static_cast<float>(8000 + (i - 100)) * kCentre;
    ASSERT_FLOAT_EQ(out[2 * i], want) << i;
    ASSERT_FLOAT_EQ(out[2 * i + 1], -want) << i;
  }
  // Windows join without a seam: two halves equal one whole.
  const auto whole = mix(p, media, 20000, 2000);
  auto first = mix(p, media, 20000, 777);
  const auto second = mix(p, media, 20777, 2000 - 777);
  first.insert(first.end(), second.begin(), second.end());
  EXPECT_EQ(first, whole);
}

TEST(AudioMixer, SpeedTwoAndHalfInterpolateTheSource) {
  MemMedia media;
  media.items[1] = ramp(400000);
  struct Case {
    double speed;
    std::int64_t start;  // window start, sample frames
  };
  for (const Case k :
       {Case{2.0, 0}, Case{2.0, 4801}, Case{0.5, 0}, Case{0.5, 12345}, Case{1.5, 999}}) {
    Clip c = audio_clip(1, 0, 300);
    c.speed = k.speed;
    c.src_in = 1.0;  // source frame 1600
    const auto out = mix(one_track({c}), media, k.start, 600);
    for (std::size_t i = 0; i < 600; ++i) {
      // The ramp is linear, so interpolation gives the exact source position.
      const double pos =
          static_cast<double>(k.start + static_cast<std::int64_t>(i)) * k.speed + 1600.0;
      ASSERT_NEAR(out[2 * i], pos * kCentre, pos * 1e-6) << k.speed << " " << i;
      ASSERT_NEAR(out[2 * i + 1], -pos * kCentre, pos * 1e-6) << k.speed << " " << i;
    }
  }
  // Half speed between two source frames: the midpoint.
  MemMedia steps;
  steps.items[1] = make_audio(
      100, [](std::size_t i) { return i % 2 ? 1.0f : 0.0f; }, [](std::size_t) { return 0.0f; });
  Clip c = audio_clip(1, 0, 30);
  c.speed = 0.5;
  const auto out = mix(one_track({c}), steps, 0, 4);
  EXPECT_FLOAT_EQ(out[0], 0.0f);
  EXPECT_FLOAT_EQ(out[2], 0.5f * kCentre);
  EXPECT_FLOAT_EQ(out[4], 1.0f * kCentre);
}

TEST(AudioMixer, HugeSpeedsReadOnlyTheFramesTheyNeed) {
  // At speed 50 a one-second window spans 2.4 M source frames, more than the
  // mixer buffers at once; small windows buffer their span. Both must agree.
  MemMedia media;
  media.items[1] = ramp(50 * 48000 + 16);
  Clip c = audio_clip(1, 0, 30);
  c.speed = 50.0;
  const Project p = one_track({c});
  const auto whole = mix(p, media, 0, 48000);
  std::vector<float> pieces;
  for (std::int64_t s = 0; s < 48000; s += 1000) {
    const auto part = mix(p, media, s, 1000);
    pieces.insert(pieces.end(), part.begin(), part.end());
  }
  EXPECT_EQ(whole, pieces);
  EXPECT_FLOAT_EQ(whole[2 * 47999], 50.0f * 47999 * kCentre);

  // A speed no edit allows but a file may hold: past the source, silence.
  c.speed = 1e12;
  const auto far = mix(one_track({c}), media, 0, 64);
  EXPECT_EQ(far[0], 0.0f);
  EXPECT_TRUE(std::all_of(far.begin() + 2, far.end(), [](float v) { return v == 0.0f; }));
}

TEST(AudioMixer, PanLaw) {
  MemMedia media;
  media.items[1] = constant(48000, 1.0f, 1.0f);
  struct Case {
    float pan, left, right;
  };
  for (const Case k :
       {Case{-1.0f, 1.4142135f, 0.0f}, Case{0.0f, 1.0f, 1.0f}, Case{1.0f, 0.0f, 1.4142135f},
        Case{-7.0f, 1.4142135f, 0.0f}, Case{0.5f, 0.5411961f, 1.3065630f}}) {
    Clip c = audio_clip(1, 0, 30);
    c.props.pan = k.pan;
    c.props.volume = 1.0f;
    const auto out = mix(one_track({c}), media, 0, 4);
    EXPECT_NEAR(out[0], k.left, 1e-6) << k.pan;
    EXPECT_NEAR(out[1], k.right, 1e-6) << k.pan;
  }
  // Volume scales both sides.
  Clip c = audio_clip(1, 0, 30);
  c.props.volume = 0.5f;
  c.props.pan = -1.0f;
  EXPECT_FLOAT_EQ(mix(one_track({c}), media, 0, 4)[0], 0.5f * 1.4142135f);
}

TEST(AudioMixer, CrossFadeOfContiguousClips) {
  // A on the left channel only, B on the right only, so each channel reads
  // one clip's weight.
  MemMedia media;
  media.items[1] = constant(200000, 1.0f, 0.0f);
  media.items[2] = constant(200000, 0.0f, 1.0f);
  Clip a = audio_clip(1, 0, 30);  // ends at the cut, sample 48000
  Clip b = audio_clip(2, 30, 30);
  b.dissolve = 10;  // B leads 5 frames, A trails 5 frames
  b.src_in = 10;    // so B's source has sound before its in-point
  const auto out = mix(one_track({a, b}), media, 40000 - 10, 16020);
  auto wa = [&](std::int64_t s) { return out[2 * (s - 39990)] / kCentre; };
  auto wb = [&](std::int64_t s) { return out[2 * (s - 39990) + 1] / kCentre; };
  EXPECT_FLOAT_EQ(wa(48000), 0.5f);  // at the cut
  EXPECT_FLOAT_EQ(wb(48000), 0.5f);
  EXPECT_FLOAT_EQ(wa(40000), 1.0f);  // 5 frames before the cut
  EXPECT_FLOAT_EQ(wb(40000), 0.0f);
  EXPECT_FLOAT_EQ(wb(39999), 0.0f);
  EXPECT_FLOAT_EQ(wa(56000), 0.0f);  // A has ended 5 frames after the cut
  EXPECT_FLOAT_EQ(wb(56000), 1.0f);
  for (std::int64_t s = 40000; s < 56000; s += 37) {
    ASSERT_NEAR(wa(s) + wb(s), 1.0f, 1e-6) << s;  // equal-gain: the weights add up to 1
  }
}

TEST(AudioMixer, DissolveOfANonContiguousOrDisabledNextClipDoesNotExtend) {
  MemMedia media;
  media.items[1] = constant(200000, 1.0f, 0.0f);
  media.items[2] = constant(200000, 0.0f, 1.0f);
  for (int variant = 0; variant < 2; ++variant) {
    Clip a = audio_clip(1, 0, 30);
    Clip b = audio_clip(2, variant == 0 ? 31 : 30, 30);
    b.dissolve = 10;
    b.enabled = variant == 0;  // starts a frame late, or is disabled
    const auto out = mix(one_track({a, b}), media, 47990, 20);
    EXPECT_FLOAT_EQ(out[2 * 9], kCentre) << variant;  // sample 47999: A at full weight
    EXPECT_EQ(out[2 * 10], 0.0f) << variant;          // sample 48000: A has ended
  }
}

TEST(AudioMixer, LeadInBeforeTheSourceStart) {
  // A clip with a dissolve and no predecessor starts early; before source
  // frame 0 it is silent at speed 1 and repeats frame 0 at other speeds.
  MemMedia media;
  media.items[1] = constant(200000, 0.5f, 0.5f);
  for (double speed : {1.0, 2.0}) {
    Clip c = audio_clip(1, 10, 30);  // sample 16000
    c.dissolve = 4;                  // lead-in of 2 frames: from sample 12800
    c.speed = speed;
    const auto out = mix(one_track({c}), media, 12800, 3200);
    const float w = 1600.0f / 6400.0f;  // sample 14400 into the 4-frame dissolve
    if (speed == 1.0) {
      EXPECT_EQ(out[2 * 1600], 0.0f);
    } else {
      EXPECT_FLOAT_EQ(out[2 * 1600], 0.5f * w * kCentre);
    }
    EXPECT_EQ(out[0], 0.0f);  // the dissolve rises from 0 either way
  }
}

TEST(AudioMixer, FadesAndTheirProduct) {
  MemMedia media;
  media.items[1] = constant(200000, 1.0f, 1.0f);
  Clip c = audio_clip(1, 0, 10);  // 16000 samples
  c.props.fade_in = 2;            // 3200 samples
  c.props.fade_out = 3;           // 4800 samples
  auto out = mix(one_track({c}), media, 0, 16000);
  EXPECT_FLOAT_EQ(out[0], 0.0f);
  EXPECT_FLOAT_EQ(out[2 * 1600] / kCentre, 0.5f);
  EXPECT_FLOAT_EQ(out[2 * 8000] / kCentre, 1.0f);
  EXPECT_FLOAT_EQ(out[2 * (16000 - 2400)] / kCentre, 0.5f);
  EXPECT_FLOAT_EQ(out[2 * 15999] / kCentre, 1.0f / 4800.0f);

  // Fades longer than the clip multiply.
  c.props.fade_in = 20;   // 32000
  c.props.fade_out = 20;  // 32000
  out = mix(one_track({c}), media, 0, 16000);
  const float a = 8000.0f;
  EXPECT_NEAR(out[2 * 8000] / kCentre, (a / 32000.0f) * ((16000.0f - a) / 32000.0f), 1e-7);
}

TEST(AudioMixer, KeyframedVolumeEveryPointSixtyFourSamples) {
  MemMedia media;
  media.items[1] = constant(200000, 1.0f, 1.0f);
  Clip c = audio_clip(1, 0, 60);
  c.anims.push_back(
      Anim{Param::volume(), {Key{0, 0.0f, Ease::Linear}, Key{30, 1.0f, Ease::Linear}}});
  const Project p = one_track({c});
  for (std::int64_t start : {std::int64_t{0}, std::int64_t{1000}, std::int64_t{47990}}) {
    const auto out = mix(p, media, start, 500);
    for (std::size_t m = 0; m < 500; ++m) {
      const std::int64_t at = start + static_cast<std::int64_t>(m - m % 64);  // evaluation point
      const float vol = c.param_value(Param::volume(), static_cast<double>(at) * 30.0 / 48000.0);
      ASSERT_FLOAT_EQ(out[2 * m], mixer::pan_gains(vol, 0.0f).left) << start << " " << m;
    }
  }
  // The ramp is reached: a full second in, the volume is 1.
  EXPECT_FLOAT_EQ(mix(p, media, 48000, 1)[0], kCentre);

  // A keyed pan: hard left after frame 30.
  Clip q = audio_clip(1, 0, 60);
  q.anims.push_back(Anim{Param::pan(), {Key{0, 0.0f, Ease::Linear}, Key{30, -1.0f, Ease::Hold}}});
  const auto out = mix(one_track({q}), media, 48000, 64);
  EXPECT_NEAR(out[0], 1.4142135f, 1e-6);
  EXPECT_NEAR(out[1], 0.0f, 1e-6);
}

TEST(AudioMixer, SumsAreNotClipped) {
  MemMedia media;
  media.items[1] = constant(48000, 1.0f, -1.0f);
  Project p = one_track({audio_clip(1, 0, 30)});
  Track t2 = p.tracks[0];
  t2.id = 2;
  p.tracks.push_back(t2);
  const auto out = mix(p, media, 0, 4);
  EXPECT_FLOAT_EQ(out[0], 2.0f * kCentre);
  EXPECT_FLOAT_EQ(out[1], -2.0f * kCentre);
  EXPECT_GT(out[0], 1.99f);
}

TEST(AudioMixer, NtscStartSample) {
  MemMedia media;
  media.items[1] = constant(48000, 1.0f, 1.0f);
  Project p = one_track({audio_clip(1, 1, 30)});
  p.settings.fps_num = 30000;
  p.settings.fps_den = 1001;
  const auto out = mix(p, media, 1600, 4);
  EXPECT_EQ(out[0], 0.0f);           // 1600
  EXPECT_EQ(out[2], 0.0f);           // 1601
  EXPECT_FLOAT_EQ(out[4], kCentre);  // 1602: frame 1 (1601.6 rounded up)
}

TEST(AudioMixer, ScratchIsReusedAcrossCalls) {
  MemMedia media;
  media.items[1] = ramp(400000);
  Clip c = audio_clip(1, 0, 300);
  c.speed = 1.5;
  const Project p = one_track({c});
  std::vector<float> out(2 * 1024);
  std::vector<float> scratch;
  mixer::mix(p, media, 0, out, scratch);
  const float* buffer = scratch.data();
  const std::size_t cap = scratch.capacity();
  for (std::int64_t s = 1024; s < 40 * 1024; s += 1024) mixer::mix(p, media, s, out, scratch);
  EXPECT_EQ(scratch.data(), buffer);  // no reallocation once grown
  EXPECT_EQ(scratch.capacity(), cap);
}

// --- real containers, written to a temporary folder and mapped back ---

// A stereo 48 kHz container whose left sample of frame i is i / 100000 and
// right sample -i / 100000, written in two audio blocks.
SharedReader write_ramp(const std::filesystem::path& path, std::size_t frames) {
  ContainerMeta meta;
  meta.audio = ContainerAudio{0, kMixRate, 2};
  auto w = ContainerWriter::create(path, meta);
  EXPECT_TRUE(w.has_value());
  std::vector<float> s(2 * frames);
  for (std::size_t i = 0; i < frames; ++i) {
    s[2 * i] = static_cast<float>(i) / 100000.0f;
    s[2 * i + 1] = -s[2 * i];
  }
  const std::size_t half = frames / 2 * 2;
  EXPECT_TRUE(w->add_audio(std::span(s).first(half)).has_value());
  EXPECT_TRUE(w->add_audio(std::span(s).subspan(half)).has_value());
  EXPECT_TRUE(w->finish().has_value());
  auto r = ContainerReader::open(path);
  EXPECT_TRUE(r.has_value());
  return r ? *r : nullptr;
}

SharedReader write_silent_video_only(const std::filesystem::path& path) {
  auto w = ContainerWriter::create(path, ContainerMeta{});
  EXPECT_TRUE(w.has_value());
  EXPECT_TRUE(w->finish().has_value());
  auto r = ContainerReader::open(path);
  return r ? *r : nullptr;
}

TEST(AudioContainer, MixerReadsTheContainersOfTheMediaMap) {
  const auto dir = zinvo::testing::make_temp_dir("mix");
  MediaMap media;
  media[7] = write_ramp(dir / "a.znv", 96000);
  media[8] = write_silent_video_only(dir / "b.znv");
  ASSERT_TRUE(media[7] && media[8]);

  Clip c;
  c.id = 1;
  c.media = 7;
  c.start = 0;
  c.len = 30;
  c.src_in = 15.0;  // source frame 24000
  Clip silent = c;
  silent.id = 2;
  silent.media = 8;
  silent.start = 30;

  const Project p = one_track({c, silent});
  std::vector<float> out(2 * 2000);
  std::vector<float> scratch;
  mix_timeline_audio(p, media, 47000, out, scratch);
  for (std::size_t i = 0; i < 1000; ++i) {  // samples 47000..47999 from the ramp
    const float want = static_cast<float>(24000 + 47000 + i) / 100000.0f * kCentre;
    ASSERT_FLOAT_EQ(out[2 * i], want) << i;
    ASSERT_FLOAT_EQ(out[2 * i + 1], -want) << i;
  }
  for (std::size_t i = 1000; i < 2000; ++i) ASSERT_EQ(out[2 * i], 0.0f) << i;  // no audio

  // Past the end of the source: silence, not a fault.
  Clip late = c;
  late.src_in = 59.0;  // source frame 94400, 1600 frames before the end
  mix_timeline_audio(one_track({late}), media, 0, out, scratch);
  EXPECT_NE(out[2 * 1599], 0.0f);
  EXPECT_EQ(out[2 * 1600], 0.0f);
}

TEST(AudioContainer, PlayerPlaysTheSnapshotAtTheDeviceRate) {
  const auto dir = zinvo::testing::make_temp_dir("play");
  MediaMap media;
  media[7] = write_ramp(dir / "a.znv", 96000);
  Clip c;
  c.id = 1;
  c.media = 7;
  c.len = 60;

  auto ns = std::make_shared<std::atomic<std::int64_t>>(0);
  auto shared = std::make_shared<PlayerShared>(
      [ns] { return Instant(std::chrono::nanoseconds(ns->load())); });
  Player player(shared);
  shared->set_mix(one_track({c}), media);
  player.play(10000);
  player.wall_clock.reset();  // stands in for a running device

  CallbackState state;
  state.shared = shared;
  state.rate = 44100;
  std::vector<float> out(2 * 441);
  fill_output_f32(state, out, {Instant{}, Instant{}});
  EXPECT_EQ(shared->position.load(), 10480u);
  for (std::size_t i : {0u, 1u, 220u, 440u}) {
    const double at = 10000.0 + static_cast<double>(i) * 48000.0 / 44100.0;
    EXPECT_NEAR(out[2 * i], at / 100000.0 * kCentre, 1e-6) << i;
  }
  EXPECT_NEAR(shared->peak_left.load(), (10000.0 + 440 * 48000.0 / 44100.0) / 100000.0 * kCentre,
              1e-6);
}

}  // namespace
}  // namespace zinvo
