// The named positions of audio channels, shared by the sources that report
// them and the fold to stereo that uses them.
#pragma once

#include <cstdint>

namespace zinvo {

// The named positions of a file's channels, in libavutil's order of them
// (which numbers front left to top back right 0 to 17 and the downmix pair
// on from 29), and after them the components of an ambisonic sound field.
enum class ChannelPosition : std::uint8_t {
  FrontLeft,
  FrontRight,
  FrontCenter,
  LowFrequency,
  BackLeft,
  BackRight,
  FrontLeftOfCenter,
  FrontRightOfCenter,
  BackCenter,
  SideLeft,
  SideRight,
  TopCenter,
  TopFrontLeft,
  TopFrontCenter,
  TopFrontRight,
  TopBackLeft,
  TopBackCenter,
  TopBackRight,
  DownmixLeft,
  DownmixRight,
  WideLeft,
  WideRight,
  SurroundDirectLeft,
  SurroundDirectRight,
  LowFrequency2,
  TopSideLeft,
  TopSideRight,
  BottomFrontCenter,
  BottomFrontLeft,
  BottomFrontRight,
  // Ambisonics (ACN order): the omnidirectional component W (ACN 0), heard
  // alike from every direction, and the components of order 1 and above,
  // which carry the directions.
  AmbisonicW,
  AmbisonicDirectional,
};
// The speaker positions, front left to bottom front right.
inline constexpr unsigned kChannelPositions = 30;

}  // namespace zinvo
