// Time stamps of a stream that may start again part way: transport streams
// joined end to end, broadcast recordings with a clock change. A stamp that
// goes back by more than a tenth of a second from the latest one, or jumps
// either way by more than ten seconds from where the stream was expected to
// go on, starts a new run there: it and every later stamp are moved so that
// the stream goes on without a break, as ffmpeg's reading of such formats
// does (its -dts_delta_threshold). Each stream follows its own runs, so
// pictures and sound after a join keep the offset they had at its end.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>

namespace zinvo {

class StampRuns {
 public:
  static constexpr std::int64_t kJump = 10'000'000;  // microseconds, either way
  static constexpr std::int64_t kBack = 100'000;     // microseconds behind the last stamp
  static constexpr std::int64_t kNone = std::numeric_limits<std::int64_t>::min();

  // The shift in microseconds to add to the stamp `at` (microseconds;
  // kNone: the packet or picture has none) of something lasting `duration`
  // microseconds.
  std::int64_t shift(std::int64_t at, std::int64_t duration) {
    if (at == kNone) return offset_;
    std::int64_t d = at + offset_;
    const std::int64_t end_of = duration > 0 ? duration : 0;
    if (next_ != kNone) {
      const std::int64_t delta = d - next_;
      if (delta > kJump || delta < -kJump || d + kBack < last_) {
        offset_ -= delta;
        d -= delta;
        last_ = d;
        next_ = d + end_of;
        return offset_;
      }
    }
    // The latest stamp and end so far: stamps a little out of order (within
    // kBack) stay in the run and never pull it back.
    last_ = last_ == kNone ? d : std::max(last_, d);
    next_ = next_ == kNone ? d + end_of : std::max(next_, d + end_of);
    return offset_;
  }

 private:
  std::int64_t last_ = kNone, next_ = kNone, offset_ = 0;
};

}  // namespace zinvo
