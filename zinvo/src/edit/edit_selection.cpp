// Selecting clips, marking a clip's range, markers at the playhead, the
// timeline zoom, and starting a new empty project.
#include <algorithm>
#include <cmath>

#include "zinvo/app/app.hpp"
#include "zinvo/app/project_io.hpp"

namespace zinvo {

namespace {

constexpr double kMinZoom = 0.02, kMaxZoom = 40;  // pixels per frame

double limit_zoom(double px_per_frame, double fallback) {
  // NaN has to be caught first, since every comparison with it is false and it would pass through
  // both limits.
  if (std::isnan(px_per_frame)) return fallback;
  return std::min(std::max(px_per_frame, kMinZoom), kMaxZoom);
}

}  // namespace

void Editor::select_all() {
  selection.clear();
  for (const Track& t : project.tracks) {
    for (const Clip& c : t.clips) selection.push_back(c.id);
  }
}

void Editor::select_everything_after_playhead() { selection = project.clips_from(playhead); }

void Editor::mark_clip(double now) {
  if (!selection.empty()) {
    // The marks span from the earliest start to the latest end, gaps included: clips 10..20 and
    // 50..60 give 10..60, with the out mark exclusive. If no selected id names a clip, the message
    // below is shown.
    std::optional<std::int64_t> first, last;
    for (std::uint32_t id : selection) {
      const Clip* c = project.clip(id);
      if (c == nullptr) continue;
      first = std::min(first.value_or(c->start), c->start);
      last = std::max(last.value_or(c->start + c->len), c->start + c->len);
    }
    if (first) {
      in_mark = first;
      out_mark = last;
      return;
    }
  } else if (const auto under = clip_under_playhead()) {
    const Clip* c = project.clip(under->second);
    in_mark = c->start;
    out_mark = c->start + c->len;
    return;
  }
  set_status("No clip under the playhead", true, now);
}

void Editor::toggle_marker_at_playhead() {
  const std::int64_t at = playhead;
  edit_with_undo([at](Project& p) { p.toggle_marker(at); });
}

void Editor::goto_marker(bool next) {
  std::vector<std::int64_t> frames;
  for (const Marker& m : project.markers) frames.push_back(m.at);
  std::sort(frames.begin(), frames.end());
  std::optional<std::int64_t> target;
  if (next) {
    // Both searches skip a marker exactly at the playhead, so repeated calls keep moving. With
    // markers 10, 20, 30 and the playhead at 20, next gives 30 and previous gives 10.
    const auto it = std::upper_bound(frames.begin(), frames.end(), playhead);
    if (it != frames.end()) target = *it;
  } else {
    const auto it = std::lower_bound(frames.begin(), frames.end(), playhead);
    if (it != frames.begin()) target = *(it - 1);
  }
  if (target) set_playhead(*target);
}

void Editor::zoom_timeline(double factor) {
  TimelineView& v = timeline.view;
  // Around the playhead when it is in view, else around the middle.
  const auto x =
      static_cast<float>((static_cast<double>(playhead) - v.first_frame) * v.px_per_frame);
  const float anchor = x >= 0 && x <= v.width ? x : v.width / 2;
  // The frame under the anchor stays at the same pixel. With first frame 100, 2 pixels per frame
  // and the playhead at 200, the anchor is 200; doubling the zoom moves the first frame to 150.
  // Near the start the clamp to 0 takes precedence.
  const double frame = v.first_frame + anchor / v.px_per_frame;
  v.px_per_frame = limit_zoom(v.px_per_frame * factor, v.px_per_frame);
  v.first_frame = std::max(frame - anchor / v.px_per_frame, 0.0);
}

void Editor::zoom_to_fit() {
  TimelineView& v = timeline.view;
  std::int64_t end = project.end_frame();
  // Keeps the divisor at 1 or more for an empty project.
  if (end < 2) end = 1;
  // Leaves 40 pixels free: a width of 1040 and 2000 frames give 0.5 pixels per frame.
  const double room = std::max(static_cast<double>(v.width) - 40, 100.0);
  v.px_per_frame = limit_zoom(room / static_cast<double>(end), v.px_per_frame);
  v.first_frame = 0;
}

void Editor::new_project() {
  // Asked before anything is touched, so declining keeps the open project as it is.
  if (!confirm_discard_changes()) return;
  pause_output();
  if (autosave_path) remove_autosave();
  pack_on_save = false;
  project = Project::new_project("Untitled", new_project_settings(prefs.format));
  saved = project;
  history.undo.clear();
  history.redo.clear();
  media_map.clear();
  import_states.clear();
  selection.clear();
  playhead = 0;
  project_path.reset();
  // Raises the project generation, so ingest results still on their way from the old project are
  // dropped, and clips copied there are matched by source when pasted.
  reset_project_state();
  ++edit_counter;
  mix_stale = true;
}

}  // namespace zinvo
