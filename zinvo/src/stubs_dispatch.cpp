// Stand-ins for commands that other parts of the editor provide. Each is one
// function so that it can be dropped on its own once the real one lands.
#include "zinvo/app/app.hpp"

namespace zinvo {

void Editor::new_project() {}
void Editor::save_project(bool) {}
void Editor::undo() {
  if (history.undo.empty()) return;
  history.redo.push_back(project);
  project = std::move(history.undo.back());
  history.undo.pop_back();
  ++edit_counter;
  mix_stale = true;
}
void Editor::redo() {
  if (history.redo.empty()) return;
  history.undo.push_back(project);
  project = std::move(history.redo.back());
  history.redo.pop_back();
  ++edit_counter;
  mix_stale = true;
}
void Editor::copy_selection() {}
void Editor::delete_selection(bool) {}
void Editor::paste_at(std::int64_t) {}
void Editor::duplicate_selection() {}
void Editor::delete_gap(double) {}
void Editor::select_all() {}
void Editor::select_everything_after_playhead() {}
void Editor::mark_clip(double) {}
void Editor::toggle_marker_at_playhead() {}
void Editor::lift_or_extract(bool, double) {}
void Editor::split_at_playhead() {
  Project before = project;
  (void)project.split_at(playhead);
  if (project == before) return;
  history.push(std::move(before));
  ++edit_counter;
  mix_stale = true;
}
void Editor::ripple_trim_start(double) {}
void Editor::ripple_trim_end(double) {}
void Editor::nudge_selection(std::int64_t, double) {}
void Editor::toggle_clip_enabled() {}
void Editor::toggle_av_link(double) {}
void Editor::open_speed_dialog(double) {}
void Editor::toggle_cross_dissolve(double) {}
void Editor::close_all_gaps(double) {}
void Editor::join_with_next_clip(double) {}
void Editor::zoom_timeline(double) {}
void Editor::zoom_to_fit() {}
void Editor::add_video_track() {}
void Editor::add_audio_track() {}

void Editor::open_settings_window(std::uint64_t page) {
  modal.kind = Modal::Settings{std::make_unique<SettingsState>(SettingsState{page, false})};
}
void Editor::open_command_palette(Ui&) { modal.kind = Modal::CommandPalette{}; }
void Editor::open_go_to_timecode(Ui&) { modal.kind = Modal::GoToTimecode{}; }
void Editor::open_auto_captions(double) {
  modal.kind = Modal::AutoCaptions{std::make_unique<AutoCaptionsState>()};
}
void Editor::export_still_frame(const gpu::Device&, const gpu::Queue&, double) {}
void Editor::freeze_frame(double) {}
void Editor::start_scene_detection(double) {}

}  // namespace zinvo
