// Probe records as text.
#include "probe_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace zinvo::cli {

std::string duration_text(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  const double mag = std::fabs(v);
  char buf[64];
  // Zero fails both tests and goes to the fixed branch, giving "0.0". A magnitude of exactly 1e-4
  // is fixed too ("0.0001"), while exactly 1e16 is scientific.
  if (mag >= 1e16 || (mag != 0 && mag < 1e-4)) {
    // Shortest digits in scientific form: "2.5e-05" becomes "2.5e-5".
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string s(buf, r.ptr);
    const std::size_t e = s.find('e');
    std::string mant = s.substr(0, e);
    // to_chars writes a sign and at least two exponent digits, so the text after 'e' is read as a
    // number and printed again: "+16" gives 16 and "-05" gives -5, which makes "1e+16" into
    // "1e16".
    const int exp = std::atoi(s.c_str() + e + 1);
    return mant + "e" + std::to_string(exp);
  }
  // 64 bytes are ample: this branch has at most 16 digits before the point, so the result code is
  // not looked at.
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  std::string s(buf, r.ptr);
  // Whole numbers come out of to_chars without a point: 12 is "12" here and leaves as "12.0".
  if (s.find('.') == std::string::npos) s += ".0";
  return s;
}

namespace {

std::string boolean(bool b) { return b ? "true" : "false"; }

}  // namespace

std::string probe_text(const Probe& p) {
  std::string video = "None", audio = "None";
  if (p.video) {
    const VideoProbe& v = *p.video;
    video = "Some(VideoProbe { width: " + std::to_string(v.width) +
            ", height: " + std::to_string(v.height) + ", fps_num: " + std::to_string(v.fps_num) +
            ", fps_den: " + std::to_string(v.fps_den) + ", depth: " + std::to_string(v.depth) +
            ", color: ColorInfo { matrix: " + std::to_string(v.color.matrix) +
            ", primaries: " + std::to_string(v.color.primaries) +
            ", transfer: " + std::to_string(v.color.transfer) +
            ", full_range: " + boolean(v.color.full_range) +
            " }, hardware: " + boolean(v.hardware) + " })";
  }
  if (p.audio)
    audio = "Some(AudioProbe { rate: " + std::to_string(p.audio->rate) +
            ", channels: " + std::to_string(p.audio->channels) + " })";
  return "Probe { video: " + video + ", audio: " + audio +
         ", duration: " + duration_text(p.duration) + ", backend: \"" + std::string(p.backend) +
         "\" }";
}

}  // namespace zinvo::cli
