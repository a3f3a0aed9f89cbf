// How far both media back ends let libavformat read into a file to find
// the parameters of its streams when its default probe stops short of
// them. The default ends after about 5 MB, or once one stream has been
// read for 5 s (7 s in a transport stream): a transport stream whose sound
// (or pictures) begins later than that, as a recording that starts part
// way through a programme, is probed before the stream's first packet, and
// the stream then states no sample rate (no picture size, and its time
// base as its frame rate). Such a file is probed once more within this
// wider window, and only such a file: the second probe stops once every
// stream's parameters are known, else at this bound (a track the programme
// table names and the recorder left out carries no packet at all), so that
// a file of hours is never read whole at its open.
#pragma once

#include <cstdint>

namespace zinvo {

inline constexpr std::int64_t kWideProbeMegabytes = 64;  // MiB
inline constexpr std::int64_t kWideProbeSeconds = 60;    // of a stream
inline constexpr std::int64_t kWideProbeBytes = kWideProbeMegabytes << 20;
inline constexpr std::int64_t kWideProbeMicroseconds = kWideProbeSeconds * 1000000;

}  // namespace zinvo
