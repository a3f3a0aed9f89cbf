// UTF-8 validation and lossy decoding.
#include "text_util.hpp"

namespace zinvo {
namespace {

// Length of the well-formed sequence starting at s[i], or 0 when ill-formed;
// `consumed` receives the length of the maximal ill-formed prefix (at least 1).
std::size_t sequence_length(std::string_view s, std::size_t i, std::size_t& consumed) {
  // Plain char may be signed, which would make bytes from 0x80 up compare as negative.
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = at(i);
  consumed = 1;
  if (b0 < 0x80) return 1;
  std::size_t need;
  // These bounds narrow the second byte only: after E0 it starts at A0 (no overlong forms), after
  // ED it ends at 9F (no surrogates), after F4 at 8F (nothing above U+10FFFF).
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) need = 1;
  else if (b0 == 0xE0) { need = 2; lo = 0xA0; }
  else if (b0 >= 0xE1 && b0 <= 0xEC) need = 2;
  else if (b0 == 0xED) { need = 2; hi = 0x9F; }
  else if (b0 >= 0xEE && b0 <= 0xEF) need = 2;
  else if (b0 == 0xF0) { need = 3; lo = 0x90; }
  else if (b0 >= 0xF1 && b0 <= 0xF3) need = 3;
  else if (b0 == 0xF4) { need = 3; hi = 0x8F; }
  else return 0;
  for (std::size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) return 0;
    const unsigned char b = at(i + k);
    if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) return 0;
    // For E2 82 41 this reaches 2 before 41 fails, so utf8_lossy writes one U+FFFD and resumes at
    // 41.
    consumed = k + 1;
  }
  return need + 1;
}

}  // namespace

bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    std::size_t consumed;
    const std::size_t n = sequence_length(s, i, consumed);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string utf8_lossy(std::string_view s) {
  std::string out;
  // Only a first guess: a bad byte grows to the three bytes of U+FFFD, so the output can exceed
  // it.
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    std::size_t consumed;
    const std::size_t n = sequence_length(s, i, consumed);
    if (n != 0) {
      out.append(s.substr(i, n));
      i += n;
    } else {
      out.append("\xEF\xBF\xBD");
      // At least 1, so the loop advances on bad input too.
      i += consumed;
    }
  }
  return out;
}

}  // namespace zinvo
