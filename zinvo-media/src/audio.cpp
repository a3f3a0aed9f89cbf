// Stereo downmix and the 48 kHz polyphase resampler. The arithmetic follows
// a fixed order (64-bit table design, 32-bit filtering) so every build gives
// the same samples.
#include "zinvo/media/audio.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace zinvo {

Resampler Resampler::make(std::uint32_t source_rate, unsigned channels) {
  Resampler r;
  r.channels = std::max(channels, 1u);
  r.step = static_cast<double>(source_rate) / kMixRate;
  r.passthrough = source_rate == kMixRate;
  // Cut-off as a fraction of the source Nyquist band: below 48 kHz's Nyquist
  // when downsampling, with 6 % left for the transition band.
  const double fc = 0.94 * std::min(1.0 / r.step, 1.0);
  const double pi = std::numbers::pi;
  r.table.resize((kPhases + 1) * kTaps);
  for (std::size_t p = 0; p <= kPhases; ++p) {
    float* row = &r.table[p * kTaps];
    double sum = 0.0;
    for (std::size_t j = 0; j < kTaps; ++j) {
      const double k = static_cast<double>(j) - 15.0;
      const double x = k - static_cast<double>(p) * 0.001953125;  // 1/512
      const double sinc = std::fabs(x) < 1e-9 ? fc : std::sin(pi * x * fc) / (pi * x * fc) * fc;
      const double u = (x + 16.0) * 0.03125;  // 0..1 across the 32-tap window
      double w = 0.42 - 0.5 * std::cos(2.0 * pi * u) + 0.08 * std::cos(4.0 * pi * u);
      if (w < 0.0) w = 0.0;  // Blackman window, rounding below zero at its ends
      const double tap = sinc * w;
      row[j] = static_cast<float>(tap);
      sum += tap;
    }
    // Each row sums to 1, so a constant input comes out unchanged.
    const float norm = static_cast<float>(sum);
    for (std::size_t j = 0; j < kTaps; ++j) row[j] /= norm;
  }
  r.history.assign(kContext * 2, 0.0f);
  r.pos = static_cast<double>(kContext);
  return r;
}

BlockPlacement place_audio_block(std::int64_t expected, std::int64_t at, std::int64_t tolerance) {
  // Differences are taken in 128 bits: damaged times may lie anywhere.
  const __int128 d = static_cast<__int128>(at) - expected;
  const __int128 t = tolerance > 0 ? tolerance : 0;
  if (d > t) return {static_cast<std::uint64_t>(d), 0};
  if (-d > t) return {0, static_cast<std::uint64_t>(-d)};
  return {};
}

namespace {
// 1 / (1 + 2 x 0.7071), rounded down so that a side's weights stay below 1.
constexpr float kFold = 0.4142f;
}  // namespace

void downmix_to_stereo(std::span<const float> s, unsigned channels, std::vector<float>& out) {
  const std::size_t n = std::max(channels, 1u);
  const std::size_t groups = s.size() / n;
  out.reserve(out.size() + groups * 2);
  for (std::size_t g = 0; g < groups; ++g) {
    const float* f = s.data() + g * n;
    float left, right;
    switch (n) {
      case 1: left = right = f[0]; break;
      case 2: left = f[0]; right = f[1]; break;
      // Front at 1, centre and surround at 0.7071 (-3 dB), scaled by
      // 1 / (1 + 2 x 0.7071) so the weights of each side add up to 1 (as
      // ffmpeg's normalised fold-down does).
      case 6:  // 5.1: L R C LFE Ls Rs; the LFE channel is left out
        left = kFold * ((f[0] + 0.7071f * f[2]) + 0.7071f * f[4]);
        right = kFold * ((f[1] + 0.7071f * f[2]) + 0.7071f * f[5]);
        break;
      case 8:  // 7.1: L R C LFE Ls Rs Lb Rb; side and back pairs averaged
        left = kFold * ((f[0] + 0.7071f * f[2]) + 0.7071f * (0.5f * (f[4] + f[6])));
        right = kFold * ((f[1] + 0.7071f * f[2]) + 0.7071f * (0.5f * (f[5] + f[7])));
        break;
      default: {  // even positions to the left, odd to the right, each averaged
        float even = 0.0f, odd = 0.0f;
        for (std::size_t i = 0; i < n; ++i) (i % 2 == 0 ? even : odd) += f[i];
        left = even / static_cast<float>(n - n / 2);
        right = odd / static_cast<float>(std::max<std::size_t>(n / 2, 1));
      }
    }
    out.push_back(left);
    out.push_back(right);
  }
}

namespace {
using P = ChannelPosition;

// 5.1, 5.1(side) and 7.1 in libavutil's order: the count rule's rows for 6
// and 8 channels are written for them.
constexpr P k51[] = {P::FrontLeft,    P::FrontRight, P::FrontCenter,
                     P::LowFrequency, P::BackLeft,   P::BackRight};
constexpr P k51Side[] = {P::FrontLeft,    P::FrontRight, P::FrontCenter,
                         P::LowFrequency, P::SideLeft,   P::SideRight};
constexpr P k71[] = {P::FrontLeft, P::FrontRight, P::FrontCenter, P::LowFrequency,
                     P::BackLeft,  P::BackRight,  P::SideLeft,    P::SideRight};

enum class Side : std::uint8_t { Left, Right, Both, None };
enum class Group : std::uint8_t { Front, Surround, Height, Centre, Low, Omni };

struct Place {
  Side side;
  Group group;
};

// Where each position goes, in the order of the positions.
constexpr Side L = Side::Left, R = Side::Right, B = Side::Both, N = Side::None;
constexpr Place kPlaces[kChannelPositions] = {
    {L, Group::Front},     // front left
    {R, Group::Front},     // front right
    {B, Group::Front},     // front centre: 0.7071 to each side
    {N, Group::Low},       // LFE
    {L, Group::Surround},  // back left
    {R, Group::Surround},  // back right
    {L, Group::Front},     // front left of centre
    {R, Group::Front},     // front right of centre
    {B, Group::Centre},    // back centre
    {L, Group::Surround},  // side left
    {R, Group::Surround},  // side right
    {B, Group::Centre},    // top centre
    {L, Group::Height},    // top front left
    {B, Group::Centre},    // top front centre
    {R, Group::Height},    // top front right
    {L, Group::Height},    // top back left
    {B, Group::Centre},    // top back centre
    {R, Group::Height},    // top back right
    {L, Group::Front},     // downmix left
    {R, Group::Front},     // downmix right
    {L, Group::Front},     // wide left
    {R, Group::Front},     // wide right
    {L, Group::Surround},  // surround direct left
    {R, Group::Surround},  // surround direct right
    {N, Group::Low},       // LFE 2
    {L, Group::Height},    // top side left
    {R, Group::Height},    // top side right
    {B, Group::Centre},    // bottom front centre
    {L, Group::Height},    // bottom front left
    {R, Group::Height},    // bottom front right
};
// An ambisonic W component goes to both sides at full weight, as the sound
// field heard from its centre without direction; the directional
// components are left out like the LFE.
Place place_of(P p) {
  if (p == P::AmbisonicW) return {B, Group::Omni};
  const auto i = static_cast<unsigned>(p);
  return i < kChannelPositions ? kPlaces[i] : Place{N, Group::Low};
}
}  // namespace

StereoFold StereoFold::make(unsigned channels, std::span<const ChannelPosition> positions) {
  StereoFold fold;
  fold.channels = std::max(channels, 1u);
  const auto same = [&](std::span<const P> layout) {
    return std::equal(positions.begin(), positions.end(), layout.begin(), layout.end());
  };
  if (fold.channels <= 2 || positions.size() != fold.channels || same(k51) || same(k51Side) ||
      same(k71))
    return fold;
  // Surround and height channels share their side's weight: count them.
  unsigned shared[2][2] = {};  // [side][surround, height]
  for (const P p : positions) {
    const Place at = place_of(p);
    if ((at.side == Side::Left || at.side == Side::Right) &&
        (at.group == Group::Surround || at.group == Group::Height))
      ++shared[at.side == Side::Right][at.group == Group::Height];
  }
  fold.weights.resize(std::size_t{2} * fold.channels);
  double sum[2] = {0.0, 0.0};
  std::vector<double> w(fold.weights.size(), 0.0);
  for (std::size_t i = 0; i < positions.size(); ++i) {
    const Place at = place_of(positions[i]);
    double level = 0.0;
    switch (at.group) {
      case Group::Front:
        level = at.side == Side::Both ? 0.7071 : 1.0;
        break;
      case Group::Centre:
        level = 0.5;
        break;
      case Group::Omni:
        level = 1.0;
        break;
      case Group::Surround:
      case Group::Height:
        level = 0.7071 / shared[at.side == Side::Right][at.group == Group::Height];
        break;
      case Group::Low:
        break;
    }
    if (at.side == Side::Left || at.side == Side::Both) w[2 * i] = level;
    if (at.side == Side::Right || at.side == Side::Both) w[2 * i + 1] = level;
    sum[0] += w[2 * i];
    sum[1] += w[2 * i + 1];
  }
  // The larger side's weights add up to 1 (each rounded down, so their sum
  // stays below); the other side keeps its balance to it. A layout of
  // low-frequency channels alone folds to silence.
  const double scale = std::max(sum[0], sum[1]) > 0.0 ? 1.0 / std::max(sum[0], sum[1]) : 0.0;
  for (std::size_t i = 0; i < w.size(); ++i) {
    const double exact = w[i] * scale;
    float f = static_cast<float>(exact);
    if (static_cast<double>(f) > exact) f = std::nextafter(f, 0.0f);
    fold.weights[i] = f;
  }
  return fold;
}

std::optional<StereoFold> StereoFold::make_mapped(std::span<const ChannelPosition> delivered,
                                                  std::span<const ChannelPosition> own) {
  if (delivered.empty() || own.empty()) return std::nullopt;
  // Each own channel's weights: those of its fold, read off as the fold of
  // that channel alone at 1 (so the count rule's layouts give theirs too).
  const auto n = static_cast<unsigned>(own.size());
  const StereoFold fold = make(n, own);
  std::vector<float> unit(n, 0.0f), lr;
  StereoFold mapped;
  mapped.channels = static_cast<unsigned>(delivered.size());
  mapped.weights.assign(std::size_t{2} * delivered.size(), 0.0f);
  std::vector<bool> taken(delivered.size(), false);
  for (unsigned i = 0; i < n; ++i) {
    const auto at = std::find(delivered.begin(), delivered.end(), own[i]);
    if (at == delivered.end()) return std::nullopt;
    const auto j = static_cast<std::size_t>(at - delivered.begin());
    if (taken[j]) return std::nullopt;
    taken[j] = true;
    float left = 0.7071f, right = 0.7071f;  // mono
    if (n > 1) {
      unit.assign(n, 0.0f);
      unit[i] = 1.0f;
      lr.clear();
      downmix_to_stereo(unit, fold, lr);
      left = lr[0], right = lr[1];
    }
    mapped.weights[2 * j] = left;
    mapped.weights[2 * j + 1] = right;
  }
  return mapped;
}

void downmix_to_stereo(std::span<const float> s, const StereoFold& fold, std::vector<float>& out) {
  if (fold.weights.empty()) return downmix_to_stereo(s, fold.channels, out);
  const std::size_t n = fold.channels;
  const std::size_t groups = s.size() / n;
  const float* w = fold.weights.data();
  out.reserve(out.size() + groups * 2);
  for (std::size_t g = 0; g < groups; ++g) {
    const float* f = s.data() + g * n;
    float left = 0.0f, right = 0.0f;
    for (std::size_t i = 0; i < n; ++i) {
      left += w[2 * i] * f[i];
      right += w[2 * i + 1] * f[i];
    }
    out.push_back(left);
    out.push_back(right);
  }
}

void resample_audio(Resampler& r, std::vector<float>& out) {
  constexpr std::size_t T = Resampler::kTaps;
  const std::size_t n = r.history.size() / 2;
  std::size_t e = static_cast<std::size_t>(r.pos);
  float c[T];
  while (e + 16 < n) {
    const double q = (r.pos - static_cast<double>(e)) * static_cast<double>(Resampler::kPhases);
    const std::size_t t = std::min(static_cast<std::size_t>(q), Resampler::kPhases - 1);
    const float b = static_cast<float>(q - static_cast<double>(t));
    const float* row0 = &r.table[t * T];
    const float* row1 = row0 + T;
    for (std::size_t j = 0; j < T; ++j) c[j] = row0[j] + (row1[j] - row0[j]) * b;
    const float* h = &r.history[(e - 15) * 2];
    float left = 0.0f, right = 0.0f;
    for (std::size_t j = 0; j < T; ++j) {
      left += c[j] * h[j * 2];
      right += c[j] * h[j * 2 + 1];
    }
    out.push_back(left);
    out.push_back(right);
    r.pos += r.step;
    e = static_cast<std::size_t>(r.pos);
  }
  // Drop consumed frames in batches of more than 4096, always keeping 32
  // frames of context before the read position.
  const std::size_t g = e >= Resampler::kContext ? e - Resampler::kContext : 0;
  if (g > 4096) {
    r.history.erase(r.history.begin(), r.history.begin() + static_cast<std::ptrdiff_t>(g * 2));
    r.pos -= static_cast<double>(g);
  }
}

void flush_resampler(Resampler& r, std::vector<float>& out) {
  r.history.insert(r.history.end(), Resampler::kContext * 2, 0.0f);
  resample_audio(r, out);
}

}  // namespace zinvo
