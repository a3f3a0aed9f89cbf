// Stereo downmix (by channel count and by named positions) and the 48 kHz
// resampler: lengths, passthrough, levels; where blocks of audio go by their
// times.
#include "zinvo/media/audio.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "zinvo/media/ffpipe.hpp"

namespace zinvo {
namespace {

// Runs a whole stream through the transcoder's calling order and returns the
// 48 kHz stereo output.
std::vector<float> convert(const std::vector<float>& in, std::uint32_t rate, unsigned channels,
                           std::size_t block_frames) {
  Resampler r = Resampler::make(rate, channels);
  std::vector<float> all, out;
  const std::size_t block = block_frames * channels;
  for (std::size_t at = 0; at < in.size(); at += block) {
    out.clear();
    std::span<const float> part(in.data() + at, std::min(block, in.size() - at));
    if (r.passthrough) {
      downmix_to_stereo(part, channels, out);
    } else {
      downmix_to_stereo(part, channels, r.history);
      resample_audio(r, out);
    }
    all.insert(all.end(), out.begin(), out.end());
  }
  if (!r.passthrough) {
    out.clear();
    flush_resampler(r, out);
    all.insert(all.end(), out.begin(), out.end());
  }
  return all;
}

std::vector<float> sine(std::uint32_t rate, std::size_t frames, double hz, unsigned channels) {
  std::vector<float> s(frames * channels);
  for (std::size_t i = 0; i < frames; ++i)
    for (unsigned c = 0; c < channels; ++c)
      s[i * channels + c] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * hz * i / rate + c));
  return s;
}

TEST(Resampler, OneSecondGivesThePartLengthsInAnyBlockSize) {
  struct Case {
    std::uint32_t rate;
    std::size_t expect;
  };
  for (Case c : {Case{44100, 48018}, Case{96000, 48008}, Case{8000, 48096}}) {
    const auto in = sine(c.rate, c.rate, 440, 2);
    const auto whole = convert(in, c.rate, 2, c.rate);
    const auto tenths = convert(in, c.rate, 2, c.rate / 10);
    const auto odd = convert(in, c.rate, 2, 997);
    EXPECT_EQ(whole.size() / 2, c.expect) << c.rate;
    // Compaction moves the read position by whole frames, which changes the
    // rounding of later positions: at 44.1 kHz never the length, elsewhere
    // at most the one frame that falls exactly on the last window's edge.
    if (c.rate == 44100) {
      ASSERT_EQ(tenths.size(), whole.size());
      ASSERT_EQ(odd.size(), whole.size());
    }
    ASSERT_LE(tenths.size() / 2 - c.expect + 1, 2u) << c.rate;
    ASSERT_LE(odd.size() / 2 - c.expect + 1, 2u) << c.rate;
    for (std::size_t i = 0; i < std::min({whole.size(), tenths.size(), odd.size()}); ++i) {
      ASSERT_NEAR(tenths[i], whole[i], 1e-4) << c.rate << " at " << i;
      ASSERT_NEAR(odd[i], whole[i], 1e-4) << c.rate << " at " << i;
    }
  }
}

TEST(Resampler, CutOffFollowsTheRate) {
  // A row's middle tap at phase 0 is fc * w(0) / sum; compare the two rates'
  // unnormalised shapes through their widths: a 96 kHz filter is twice as wide.
  const Resampler down = Resampler::make(96000, 2);
  const Resampler up = Resampler::make(8000, 2);
  EXPECT_DOUBLE_EQ(down.step, 2.0);
  EXPECT_FALSE(down.passthrough);
  EXPECT_EQ(down.table.size(), 513u * 32u);
  for (const Resampler* r : {&down, &up}) {
    for (std::size_t p = 0; p <= 512; p += 64) {
      double sum = 0;
      for (std::size_t j = 0; j < 32; ++j) sum += r->table[p * 32 + j];
      EXPECT_NEAR(sum, 1.0, 1e-5);
    }
  }
  // At phase 0 the tap at offset 0 is the peak: fc * 1 (window 1) over the sum.
  // fc = 0.47 for 96 kHz makes the peak much lower than fc = 0.94's.
  EXPECT_LT(down.table[15], up.table[15]);
  EXPECT_NEAR(up.table[15] / down.table[15], 0.94 / 0.47, 0.05);
}

TEST(Resampler, FortyEightKilohertzPassesThroughBitExact) {
  const auto in = sine(48000, 4800, 1000, 2);
  const auto out = convert(in, 48000, 2, 1000);
  EXPECT_EQ(out, in);  // no filtering and no added tail
  const auto mono = sine(48000, 100, 1000, 1);
  const auto both = convert(mono, 48000, 1, 33);
  ASSERT_EQ(both.size(), 200u);
  for (std::size_t i = 0; i < 100; ++i) {
    EXPECT_EQ(both[2 * i], mono[i]);
    EXPECT_EQ(both[2 * i + 1], mono[i]);
  }
}

TEST(Resampler, ConstantStaysConstantAndTimesLineUp) {
  std::vector<float> ones(44100 * 2, 1.0f);
  const auto out = convert(ones, 44100, 2, 4410);
  for (std::size_t m = 16; m + 64 < 48000; ++m) {
    ASSERT_NEAR(out[2 * m], 1.0f, 1e-5) << m;
    ASSERT_NEAR(out[2 * m + 1], 1.0f, 1e-5) << m;
  }
  // No delay: output frame m is input time m * step; a sine keeps its phase.
  const auto in = sine(44100, 44100, 440, 1);
  const auto res = convert(in, 44100, 1, 44100);
  for (std::size_t m = 1000; m < 1100; ++m) {
    const double expect = 0.5 * std::sin(2 * std::numbers::pi * 440 * m / 48000.0);
    EXPECT_NEAR(res[2 * m], expect, 2e-3) << m;
  }
}

TEST(Resampler, LongStreamsCompactTheirHistory) {
  Resampler r = Resampler::make(44100, 2);
  std::vector<float> out;
  const auto in = sine(44100, 441, 440, 2);
  for (int i = 0; i < 200; ++i) {  // two seconds in 10 ms blocks
    downmix_to_stereo(in, 2, r.history);
    resample_audio(r, out);
  }
  EXPECT_LT(r.history.size() / 2, 4096u + 32u + 441u + 64u);
  EXPECT_GE(r.pos, 32.0);
}

TEST(Downmix, ChannelTable) {
  std::vector<float> out;
  downmix_to_stereo(std::vector<float>{0.25f}, 1, out);
  EXPECT_EQ(out, (std::vector<float>{0.25f, 0.25f}));

  out.clear();  // 4 channels: even and odd averaged
  downmix_to_stereo(std::vector<float>{1, 2, 3, 4}, 4, out);
  EXPECT_EQ(out, (std::vector<float>{2.0f, 3.0f}));

  out.clear();  // 3 channels in no named order: the last sample belongs to the left
  downmix_to_stereo(std::vector<float>{1, 5, 3}, 3, out);
  EXPECT_EQ(out, (std::vector<float>{2.0f, 5.0f}));

  out.clear();  // 3.0 (FL FR FC): the centre goes to both sides
  using P = ChannelPosition;
  const P s30[] = {P::FrontLeft, P::FrontRight, P::FrontCenter};
  downmix_to_stereo(std::vector<float>{1, 5, 3}, StereoFold::make(3, s30), out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_NEAR(out[0], (1 + 0.7071f * 3) / 1.7071f, 1e-5f);
  EXPECT_NEAR(out[1], (5 + 0.7071f * 3) / 1.7071f, 1e-5f);

  out.clear();  // 5.1 ignores its LFE channel
  std::vector<float> s51{0.1f, 0.2f, 0.3f, 0.9f, 0.5f, 0.6f};
  downmix_to_stereo(s51, 6, out);
  EXPECT_EQ(out[0], 0.4142f * ((0.1f + 0.7071f * 0.3f) + 0.7071f * 0.5f));
  EXPECT_EQ(out[1], 0.4142f * ((0.2f + 0.7071f * 0.3f) + 0.7071f * 0.6f));
  s51[3] = -7.0f;
  std::vector<float> again;
  downmix_to_stereo(s51, 6, again);
  EXPECT_EQ(again, out);

  out.clear();  // 7.1 averages the side and back pairs
  downmix_to_stereo(std::vector<float>{0.1f, 0.2f, 0.3f, 0, 0.4f, 0.5f, 0.6f, 0.7f}, 8, out);
  EXPECT_EQ(out[0], 0.4142f * ((0.1f + 0.7071f * 0.3f) + 0.7071f * (0.5f * (0.4f + 0.6f))));
  EXPECT_EQ(out[1], 0.4142f * ((0.2f + 0.7071f * 0.3f) + 0.7071f * (0.5f * (0.5f + 0.7f))));

  out = {9.0f};  // appends; an incomplete trailing group is ignored
  downmix_to_stereo(std::vector<float>{1, 2, 3, 4, 5}, 2, out);
  EXPECT_EQ(out, (std::vector<float>{9, 1, 2, 3, 4}));
}

TEST(Downmix, NeverPassesFullScale) {
  // Every channel at full scale, with either sign: the fold of any channel
  // count stays within full scale, and 5.1 and 7.1 reach it (all weights of
  // a side add up to 1, as in ffmpeg's normalised fold-down).
  for (unsigned n = 1; n <= 10; ++n) {
    for (const float v : {1.0f, -1.0f}) {
      std::vector<float> in(n, v), out;
      in[3 % n] = n >= 6 ? -v : v;  // the LFE channel, which is left out, against the rest
      downmix_to_stereo(in, n, out);
      ASSERT_EQ(out.size(), 2u);
      for (const float o : out) EXPECT_LE(std::abs(o), 1.0f) << n << " channels";
      if (n == 6 || n == 8) {
        EXPECT_NEAR(std::abs(out[0]), 1.0f, 1e-4f) << n << " channels";
      }
    }
  }
  // Every standard layout of ffmpeg's by its named positions: within full
  // scale, and the larger side reaches it.
  for (const char* name : {"2.1",        "3.0",        "3.0(back)",
                           "4.0",        "quad",       "quad(side)",
                           "3.1",        "5.0",        "5.0(side)",
                           "4.1",        "6.0",        "6.0(front)",
                           "3.1.2",      "hexagonal",  "6.1",
                           "6.1(back)",  "6.1(front)", "7.0",
                           "7.0(front)", "7.1(wide)",  "7.1(wide-side)",
                           "5.1.2",      "octagonal",  "cube",
                           "5.1.4",      "7.1.2",      "7.1.4",
                           "7.2.3",      "9.1.4",      "hexadecagonal",
                           "22.2",       "5 channels", "7 channels",
                           "ambisonic 1+stereo",       "ambisonic 1"}) {
    const auto layout = ffpipe::layout_positions(name);
    ASSERT_EQ(layout.size(), ffpipe::layout_channels(name)) << name;
    const auto n = static_cast<unsigned>(layout.size());
    for (const float v : {1.0f, -1.0f}) {
      std::vector<float> out;
      downmix_to_stereo(std::vector<float>(n, v), StereoFold::make(n, layout), out);
      ASSERT_EQ(out.size(), 2u);
      EXPECT_LE(std::abs(out[0]), 1.0f) << name;
      EXPECT_LE(std::abs(out[1]), 1.0f) << name;
      EXPECT_NEAR(std::max(std::abs(out[0]), std::abs(out[1])), 1.0f, 1e-5f) << name;
    }
  }
}

// The fold of each layout as one weight pair per channel: the outputs of a
// unit impulse on every channel in turn.
std::vector<std::pair<float, float>> fold_weights(std::span<const ChannelPosition> layout) {
  const auto n = static_cast<unsigned>(layout.size());
  const StereoFold fold = StereoFold::make(n, layout);
  std::vector<std::pair<float, float>> w;
  for (unsigned c = 0; c < n; ++c) {
    std::vector<float> in(n, 0.0f), out;
    in[c] = 1.0f;
    downmix_to_stereo(in, fold, out);
    w.emplace_back(out[0], out[1]);
  }
  return w;
}

TEST(Downmix, NamedPositionsGoToTheirSides) {
  using P = ChannelPosition;
  struct Case {
    const char* name;
    std::vector<P> layout;
    // Weights of each channel before the scaling that makes the larger
    // side's add up to 1.
    std::vector<std::pair<float, float>> weights;
  };
  const float c = 0.7071f, h = 0.5f * 0.7071f;
  const Case cases[] = {
      {"2.1: the LFE is left out",
       {P::FrontLeft, P::FrontRight, P::LowFrequency},
       {{1, 0}, {0, 1}, {0, 0}}},
      {"3.0", {P::FrontLeft, P::FrontRight, P::FrontCenter}, {{1, 0}, {0, 1}, {c, c}}},
      {"4.0: the back centre at 0.5 to each side",
       {P::FrontLeft, P::FrontRight, P::FrontCenter, P::BackCenter},
       {{1, 0}, {0, 1}, {c, c}, {0.5f, 0.5f}}},
      {"5.0(side)",
       {P::FrontLeft, P::FrontRight, P::FrontCenter, P::SideLeft, P::SideRight},
       {{1, 0}, {0, 1}, {c, c}, {c, 0}, {0, c}}},
      {"6.1",
       {P::FrontLeft, P::FrontRight, P::FrontCenter, P::LowFrequency, P::BackCenter, P::SideLeft,
        P::SideRight},
       {{1, 0}, {0, 1}, {c, c}, {0, 0}, {0.5f, 0.5f}, {c, 0}, {0, c}}},
      {"7.0: side and back pairs share the surround weight, as in 7.1",
       {P::FrontLeft, P::FrontRight, P::FrontCenter, P::BackLeft, P::BackRight, P::SideLeft,
        P::SideRight},
       {{1, 0}, {0, 1}, {c, c}, {h, 0}, {0, h}, {h, 0}, {0, h}}},
      {"6.0(front): the channels beside the centre are front ones",
       {P::FrontLeft, P::FrontRight, P::FrontLeftOfCenter, P::FrontRightOfCenter, P::SideLeft,
        P::SideRight},
       {{1, 0}, {0, 1}, {1, 0}, {0, 1}, {c, 0}, {0, c}}},
      {"5.1.2: heights beside the surrounds",
       {P::FrontLeft, P::FrontRight, P::FrontCenter, P::LowFrequency, P::BackLeft, P::BackRight,
        P::TopFrontLeft, P::TopFrontRight},
       {{1, 0}, {0, 1}, {c, c}, {0, 0}, {c, 0}, {0, c}, {c, 0}, {0, c}}},
      {"unbalanced: both sides scaled alike",
       {P::FrontLeft, P::SideLeft, P::FrontRight, P::TopCenter},
       {{1, 0}, {c, 0}, {0, 1}, {0.5f, 0.5f}}},
      {"wide and surround direct",
       {P::WideLeft, P::WideRight, P::SurroundDirectLeft, P::SurroundDirectRight},
       {{1, 0}, {0, 1}, {c, 0}, {0, c}}},
      {"first-order ambisonics: W to both sides, the directions left out",
       {P::AmbisonicW, P::AmbisonicDirectional, P::AmbisonicDirectional, P::AmbisonicDirectional},
       {{1, 1}, {0, 0}, {0, 0}, {0, 0}}},
      {"ambisonics with a stereo pair beside the sound field",
       {P::AmbisonicW, P::AmbisonicDirectional, P::AmbisonicDirectional, P::AmbisonicDirectional,
        P::FrontLeft, P::FrontRight},
       {{1, 1}, {0, 0}, {0, 0}, {0, 0}, {1, 0}, {0, 1}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    float left = 0, right = 0;
    for (const auto& [l, r] : k.weights) left += l, right += r;
    const float scale = std::max(left, right);
    const auto got = fold_weights(k.layout);
    ASSERT_EQ(got.size(), k.weights.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_NEAR(got[i].first, k.weights[i].first / scale, 2e-5f) << "channel " << i;
      EXPECT_NEAR(got[i].second, k.weights[i].second / scale, 2e-5f) << "channel " << i;
    }
  }
}

TEST(Downmix, StandardOrdersOfFiveOneAndSevenOneAndUnnamedChannelsKeepTheCountRule) {
  using P = ChannelPosition;
  const std::vector<P> layouts[] = {
      {P::FrontLeft, P::FrontRight, P::FrontCenter, P::LowFrequency, P::BackLeft, P::BackRight},
      {P::FrontLeft, P::FrontRight, P::FrontCenter, P::LowFrequency, P::SideLeft, P::SideRight},
      {P::FrontLeft, P::FrontRight, P::FrontCenter, P::LowFrequency, P::BackLeft, P::BackRight,
       P::SideLeft, P::SideRight},
      {},                             // no named order
      {P::FrontLeft, P::FrontRight},  // fewer positions than channels
  };
  for (const auto& layout : layouts) {
    const unsigned n = layout.size() >= 6 ? static_cast<unsigned>(layout.size()) : 5;
    const auto in = sine(48000, 64, 440, n);
    std::vector<float> by_count, by_fold;
    downmix_to_stereo(in, n, by_count);
    downmix_to_stereo(in, StereoFold::make(n, layout), by_fold);
    EXPECT_EQ(by_fold, by_count) << n << " channels, " << layout.size() << " positions";
  }
}

TEST(Downmix, ABlockInAnotherLayoutFoldsByItsOwnOnceMappedIntoTheStreams) {
  using P = ChannelPosition;
  const std::vector<P> k51side = {P::FrontLeft,    P::FrontRight, P::FrontCenter,
                                  P::LowFrequency, P::SideLeft,   P::SideRight};
  const std::vector<P> k51 = {P::FrontLeft,    P::FrontRight, P::FrontCenter,
                              P::LowFrequency, P::BackLeft,   P::BackRight};
  const std::vector<P> k71 = {P::FrontLeft, P::FrontRight, P::FrontCenter, P::LowFrequency,
                              P::BackLeft,  P::BackRight,  P::SideLeft,    P::SideRight};
  struct Case {
    const char* name;
    std::vector<P> delivered, own;
    // Each own channel's weights; empty: those of its own fold.
    std::vector<std::pair<float, float>> weights;
  };
  const Case mapped[] = {
      {"a stereo advert in 5.1(side): each side at 1",
       k51side,
       {P::FrontLeft, P::FrontRight},
       {{1, 0}, {0, 1}}},
      {"mono in 5.1(side): the centre at 0.7071 to both sides",
       k51side,
       {P::FrontCenter},
       {{0.7071f, 0.7071f}}},
      {"5.0(side) in 5.1(side)",
       k51side,
       {P::FrontLeft, P::FrontRight, P::FrontCenter, P::SideLeft, P::SideRight},
       {}},
      {"5.1 by the count rule in 7.1", k71, k51, {}},
  };
  for (const Case& k : mapped) {
    SCOPED_TRACE(k.name);
    const auto fold = StereoFold::make_mapped(k.delivered, k.own);
    ASSERT_TRUE(fold);
    ASSERT_EQ(fold->channels, k.delivered.size());
    const auto want = k.weights.empty() ? fold_weights(k.own) : k.weights;
    // A unit impulse on each delivered channel: the own channel of its
    // position folds as in its own layout, the others are silent.
    for (std::size_t j = 0; j < k.delivered.size(); ++j) {
      std::vector<float> in(k.delivered.size(), 0.0f), out;
      in[j] = 1.0f;
      downmix_to_stereo(in, *fold, out);
      const auto at = std::find(k.own.begin(), k.own.end(), k.delivered[j]);
      const auto [l, r] = at == k.own.end() ? std::pair{0.0f, 0.0f} : want[at - k.own.begin()];
      EXPECT_FLOAT_EQ(out[0], l) << "channel " << j;
      EXPECT_FLOAT_EQ(out[1], r) << "channel " << j;
    }
  }
  // A position the stream's layout lacks (the converter mixes it into
  // others), one that comes twice, or no positions: no fold of its own.
  const Case unmapped[] = {
      {"7.1 in 5.1(side)", k51side, k71, {}},
      {"a position twice", k51side, {P::FrontLeft, P::FrontLeft}, {}},
      {"no delivered positions", {}, {P::FrontLeft, P::FrontRight}, {}},
      {"no own positions", k51side, {}, {}},
  };
  for (const Case& k : unmapped)
    EXPECT_FALSE(StereoFold::make_mapped(k.delivered, k.own)) << k.name;
}

TEST(AudioPlacement, GapsBecomeSilenceAndOverlapsAreDropped) {
  struct Case {
    std::int64_t expected, at, tolerance;
    BlockPlacement place;
  };
  const Case cases[] = {
      {48000, 48000, 480, {}},                     // on time
      {48000, 48480, 480, {}},                     // late within the tolerance
      {48000, 47520, 480, {}},                     // early within the tolerance
      {48000, 48481, 480, {481, 0}},               // a gap: silence up to the block
      {67200, 82560, 480, {15360, 0}},             // 0.32 s missing at 48 kHz
      {48000, 47519, 480, {0, 481}},               // overlapping: its start is dropped
      {48000, 0, 480, {0, 48000}},                 // a block from the past
      {0, 5, 0, {5, 0}},                           // no tolerance
      {0, 5, -3, {5, 0}},                          // a negative tolerance counts as none
      {INT64_MIN, INT64_MAX, 0, {UINT64_MAX, 0}},  // damaged times do not overflow
  };
  for (const Case& c : cases)
    EXPECT_EQ(place_audio_block(c.expected, c.at, c.tolerance), c.place)
        << c.expected << " " << c.at << " " << c.tolerance;
}

}  // namespace
}  // namespace zinvo
