// The export window's state kept in the Editor: the choices that persist
// between openings, the export job's progress, result or failure, and the
// output size and default bit rate derived from the choices.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "zinvo/engine/project.hpp"

namespace zinvo {

// The export job's state inside the export window.
struct ExportState {
  struct Idle {};
  struct Running {
    std::uint64_t done = 0, total = 0;
    double fps = 0;
  };
  struct Done {
    std::filesystem::path path;
    std::string description;
    double seconds = 0;
    std::uint64_t frames = 0;
  };
  struct Failed {
    std::string message;
  };
  std::variant<Idle, Running, Done, Failed> state;
};

// The export window's choices and its job state. The choices persist
// between openings while the program runs.
struct ExportWindow {
  bool open = false;
  std::string path;              // output file as typed; empty until first filled in
  std::uint64_t preset = 0;      // 0 Custom, 1..7 the delivery presets
  std::uint64_t quality = 2;     // 0 Lossless, 1 High, 2 Balanced, 3 Low, 4 Advanced
  std::uint64_t codec = 0;       // 0 H.264, 1 H.265, 2 AV1
  std::uint64_t resolution = 0;  // 0 the timeline's size, 1..5 2160, 1440, 1080, 720, 480 lines
  std::optional<std::pair<std::uint32_t, std::uint32_t>> fixed_size;  // set by a preset
  std::optional<float> size_cap;  // MB, set by a preset with a file-size limit
  float mbps = 0;                 // video bit rate, Mbit/s; 0 or less: not chosen yet
  std::uint64_t range = 0;        // 0 whole timeline, 1 In to Out
  bool audio = true;
  ExportState job;
};

// The export's output size (W, H): the fixed size when set; for resolution
// 1..5 that many lines and the width at the project's aspect ratio (even, at
// least 2); for 0 the project's size with each lowest bit cleared.
std::pair<std::uint32_t, std::uint32_t> export_output_size(const ExportWindow& w,
                                                           const Settings& s);
// The default video bit rate in Mbit/s for a codec (0 H.264, 1 H.265, 2
// AV1) and an output size: W × H × fps × bits per pixel (0.1 for H.264,
// 0.065 otherwise) ÷ 10⁶, limited to 2..200 and rounded, in 32-bit floats.
float export_base_rate(std::uint64_t codec, std::pair<std::uint32_t, std::uint32_t> size,
                       const Settings& s);

}  // namespace zinvo
