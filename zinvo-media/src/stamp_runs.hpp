// Time stamps of a stream that may start again part way: transport streams
// joined end to end, broadcast recordings with a clock change. A stamp that
// goes back by more than a tenth of a second from where the stream was
// expected to go on (the end of its latest stamp), or jumps either way by
// more than ten seconds from there, starts a new run: it and every later
// stamp are moved so that the stream goes on without a break, as ffmpeg's
// reading of such formats does (its -dts_delta_threshold, against the
// latest picture shown). Measured from the end, a piece that starts a
// little before the previous one ends (pictures whose decoding stamps lag
// their showing ones) is a new run too, not an overlap that loses pictures.
//
// A join is one place in the file for all its streams: the first stream to
// cross it (whichever is read first) sets the shift from its own end, and
// every other stream of the file takes that same shift when it crosses the
// join, so pictures and sound stay in step however many joins there are
// (each stream's own end would move the sound against the pictures by the
// difference of their lengths at every join). The streams share a
// StampJoins for that.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

namespace zinvo {

// The joins the streams of one file have crossed so far, in the order of
// the file: where each new run starts on the delivered time line and the
// shift it takes (microseconds).
struct StampJoins {
  struct Join {
    std::int64_t at = 0, offset = 0;
  };
  std::vector<Join> joins;
};

class StampRuns {
 public:
  static constexpr std::int64_t kJump = 10'000'000;  // microseconds, either way
  static constexpr std::int64_t kBack = 100'000;     // microseconds behind the latest end
  // How far apart the ends of two streams may lie at the same join: a
  // stream that starts a new run further from every join the others took
  // has a run of its own there.
  static constexpr std::int64_t kSameJoin = 1'000'000;  // microseconds
  static constexpr std::int64_t kNone = std::numeric_limits<std::int64_t>::min();

  StampRuns() = default;  // a stream of its own
  explicit StampRuns(StampJoins* shared) : shared_(shared) {}

  // The shift in microseconds to add to the stamp `at` (microseconds;
  // kNone: the packet or picture has none) of something lasting `duration`
  // microseconds.
  std::int64_t shift(std::int64_t at, std::int64_t duration) {
    if (at == kNone) return offset_;
    std::int64_t d = at + offset_;
    const std::int64_t end_of = duration > 0 ? duration : 0;
    if (next_ != kNone) {
      const std::int64_t delta = d - next_;
      if (delta > kJump || delta < -kBack) {
        offset_ = join_offset(offset_ - delta, next_);
        next_ = at + offset_ + end_of;
        return offset_;
      }
    }
    // The latest end so far: stamps a little out of order (within kBack of
    // it) stay in the run and never pull it back.
    next_ = next_ == kNone ? d + end_of : std::max(next_, d + end_of);
    return offset_;
  }

 private:
  // The shift of a new run that this stream would start at `at` with
  // `own`: the shift another stream took at the same join, else its own
  // (the first to cross a join sets it for the others).
  std::int64_t join_offset(std::int64_t own, std::int64_t at) {
    if (!shared_) return own;
    auto& joins = shared_->joins;
    // Joins the others crossed well before this point: this stream had
    // no stamps there.
    while (crossed_ < joins.size() && joins[crossed_].at < at - kSameJoin) ++crossed_;
    if (crossed_ < joins.size()) {
      if (joins[crossed_].at > at + kSameJoin) return own;  // a run of this stream alone
      return joins[crossed_++].offset;
    }
    joins.push_back({at, own});
    crossed_ = joins.size();
    return own;
  }

  StampJoins* shared_ = nullptr;
  std::size_t crossed_ = 0;  // joins of shared_ this stream has passed
  std::int64_t next_ = kNone, offset_ = 0;
};

}  // namespace zinvo
