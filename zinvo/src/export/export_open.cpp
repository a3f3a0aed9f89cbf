// Opening the export window (destination, codec and bit rate filled in on
// first use) and keeping the destination's extension in step with the
// chosen quality.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "zinvo/app/app.hpp"
#include "zinvo/engine/compositor.hpp"

namespace zinvo {

namespace {

// Resolution n from 1 to 5 picks entry n - 1; 0 means the project's own size, and a larger number
// falls back to the project's height.
constexpr std::array<std::uint32_t, 5> kResolutionLines = {2160, 1440, 1080, 720, 480};

std::string_view trim_blanks(std::string_view text) {
  auto blank = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// The project name as a file name: a separator or NUL in it would let the
// proposed file land outside the export folder, so they become "_".
std::string file_name_of(std::string_view name) {
  std::string out(name);
  std::replace(out.begin(), out.end(), '/', '_');
  std::replace(out.begin(), out.end(), '\0', '_');
  return out;
}

// The width for `lines` lines at the project's aspect ratio, even, at least 2.
std::uint32_t width_for_lines(std::uint32_t lines, const Settings& s) {
  // The divisor is at least 1, so a project height of 0 doesn't divide by zero. At 1920x1080, 480
  // lines give 853.33, rounded to 853, and the mask below makes it 852.
  const double w =
      std::round(static_cast<double>(lines) * s.width / std::max<std::uint32_t>(s.height, 1));
  // Casting a double outside the 32-bit range is undefined, so the limit has to come first.
  const double limited = std::clamp(w, 0.0, 4294967295.0);
  return std::max<std::uint32_t>(static_cast<std::uint32_t>(limited) & ~1u, 2);
}

}  // namespace

std::pair<std::uint32_t, std::uint32_t> export_output_size(const ExportWindow& w,
                                                           const Settings& s) {
  if (w.fixed_size) return *w.fixed_size;
  if (w.resolution == 0) return {s.width & ~1u, s.height & ~1u};
  if (w.resolution <= kResolutionLines.size()) {
    const std::uint32_t lines = kResolutionLines[w.resolution - 1];
    return {width_for_lines(lines, s), lines};
  }
  return {width_for_lines(s.height, s), s.height};
}

// Pixels per second times bits per pixel, in Mbit/s: 1920x1080 at 30 fps gives 6.22 with codec 0,
// rounded to 6, and 4.04 with another codec, rounded to 4. The result stays within 2 to 200.
float export_base_rate(std::uint64_t codec, std::pair<std::uint32_t, std::uint32_t> size,
                       const Settings& s) {
  const float fps =
      static_cast<float>(timeline_fps(s));
  const float bits_per_pixel = codec == 0 ? 0.1f : 0.065f;
  const float mbps = static_cast<float>(size.first) * static_cast<float>(size.second) * fps *
                     bits_per_pixel / 1000000.0f;
  return std::round(std::min(std::max(mbps, 2.0f), 200.0f));
}

void Editor::open_export_window() {
  if (hooks.open_export_window) {
    hooks.open_export_window(*this);
    return;
  }
  ExportWindow& w = export_window;
  // An empty path marks the first use; otherwise the path and codec already in the window are
  // kept.
  if (w.path.empty()) {
    const std::string_view folder = trim_blanks(prefs.export_dir);
    const std::filesystem::path dir =
        folder.empty() ? default_export_dir() : std::filesystem::path(folder);
    w.path = (dir / (file_name_of(project.name) + ".mp4")).string();
    w.codec = std::min<std::uint64_t>(prefs.export_codec, 2);
  }
  // Written as a negation so that NaN is replaced as well as 0 and negatives. It follows the codec
  // choice because the rate depends on it.
  if (!(w.mbps > 0)) {
    w.mbps = export_base_rate(w.codec, export_output_size(w, project.settings), project.settings);
  }
  // A running job keeps its state when the window is opened again; a job in another state goes
  // back to Idle.
  if (!std::holds_alternative<ExportState::Running>(w.job.state)) w.job.state = ExportState::Idle{};
  w.open = true;
}

void Editor::set_export_extension() {
  const std::string_view wanted = export_window.quality == 0 ? "znv" : "mp4";
  const std::string_view p = trim_blanks(export_window.path);
  const std::size_t slash = p.rfind('/');
  const std::size_t name_at = slash == std::string_view::npos ? 0 : slash + 1;
  const std::string_view name = p.substr(name_at);
  if (name.empty() || name == "." || name == "..") return;  // no file name
  const std::size_t dot = name.rfind('.');
  // A dot at the very front, as in ".mp4", does not count as the start of an extension, so such a
  // name gets one appended.
  if (dot != std::string_view::npos && dot > 0) {
    const std::string_view ext = name.substr(dot + 1);
    // Other extensions stay as typed: "trip.mov" is kept, while "trip.znv" becomes "trip.mp4" when
    // the quality is not 0.
    if (ext.size() != 3 || ext == wanted || (ext != "znv" && ext != "mp4")) return;
    // p is a view of the old path, so the new string is built in full before the assignment
    // replaces it.
    export_window.path = std::string(p.substr(0, name_at + dot + 1)) + std::string(wanted);
    return;
  }
  export_window.path = std::string(p) + "." + std::string(wanted);
}

}  // namespace zinvo
