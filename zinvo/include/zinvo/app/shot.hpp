// The pieces of the headless screenshot harness that tests reach: its
// options, the script's steps and chords, and the text dump of the project.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "zinvo/app/app.hpp"

namespace zinvo {

struct ShotOptions {
  std::uint32_t width = 1600, height = 940;  // logical size of the interface
  double scale = 1.0;                        // output pixels per logical pixel
  std::uint32_t frames = 3;                  // least number of frames
  bool dump = false;
  // W × scale and H × scale, truncated (negative as 0, saturating).
  std::pair<std::uint32_t, std::uint32_t> pixels() const;
};

// The first --size, --scale and --frames and whether --dump is given;
// values that do not parse keep their defaults.
ShotOptions shot_options(std::span<const std::string> args);

// The steps of a script: split at ';', trimmed, empty ones dropped.
std::deque<std::string> script_steps(std::string_view script);

// The chord of a "key" step ("ctrl+shift+z", "esc", "comma", "x"); the
// modifiers named before the last part are reported even when it names no
// key. `space` tells a Space press.
std::optional<KeyChord> script_chord(std::string_view text, bool& ctrl, bool& shift, bool& alt,
                                     bool& space);

// Applies one step to the next frame's input; "click" and "dbl" queue an
// "up" at the front, "wait n" sets the frames to wait. The step "settle" is
// the harness loop's own: the frames after it take no step while an import,
// an export or a thumbnail job runs (at most 600 frames; those of a running
// export are kExportRedrawMs apart, as in the window).
void apply_script_step(Ui& ui, std::deque<std::string>& queue, std::uint32_t& wait,
                       const std::string& step);

// One clip as the dump writes it.
std::string format_clip(const Clip& clip, bool selected);
// The text dump: timeline line, tracks, markers, undo state, export job.
std::string shot_dump(const Editor& editor);

}  // namespace zinvo
