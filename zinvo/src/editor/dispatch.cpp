// The command dispatcher: every Action runs here, whether it comes from the
// key map, a menu, the command palette or the timeline's context menu; and
// the menu rows, which run an action, open a recent project or set the
// ingest quality.
#include <algorithm>

#include "project/file_util.hpp"
#include "zinvo/app/app.hpp"
#include "zinvo/app/dialog.hpp"
#include "zinvo/codec/simd.hpp"

namespace zinvo {

namespace {

// The Timeline Settings dialog's rate list: 23.976, 24, 25, 29.97, 30, 50,
// 59.94, 60, matched exactly; any other rate selects 30.
std::uint64_t rate_preset(const Settings& s) {
  // The position in this table is the value returned, so the order of the rows has to stay in step
  // with the dialog's list. The NTSC-style rates are exact fractions: 24000/1001 is 23.976.
  constexpr std::pair<std::uint32_t, std::uint32_t> kRates[] = {
      {24000, 1001}, {24, 1}, {25, 1}, {30000, 1001}, {30, 1}, {50, 1}, {60000, 1001}, {60, 1}};
  // Numerator and denominator are compared separately and the fraction is not reduced first.
  // 30000/1001 returns 3, while 50/2 equals 25 fps but matches no row and falls through to 4.
  for (std::size_t i = 0; i < std::size(kRates); ++i) {
    if (kRates[i].first == s.fps_num && kRates[i].second == s.fps_den) return i;
  }
  // Row 4 is 30/1, so a 48 fps timeline shows up as 30 in the dialog.
  return 4;
}

}  // namespace

// Maps an action to the Editor method or flag that carries it out. key_commands calls it for
// chords found in the key map, and activate_menu_item for menu rows. Most of the work and its edge
// cases sit in the methods called; here the arguments are chosen, and in a few cases the order of
// two steps matters.
void Editor::run_action(Action a, Ui& ui, const GpuContext& gpu) {
  // An installed hook replaces the whole dispatcher: none of the cases below run after it.
  if (hooks.run_action) {
    hooks.run_action(*this, a, ui, gpu);
    return;
  }
  // The interface clock, the same one update_frame hands to the other steps of the frame, so
  // status messages set here expire on the same time line.
  const double now = ui.time;
  const double rate = fps();
  // There is no default branch, so an action added without a case here would do nothing when run.
  switch (a) {
    case Action::NewProject:
      new_project();
      break;
    case Action::OpenProject: {
      // The dialog first, the unsaved-changes question second.
      const auto chosen =
          dialog::pick_open_paths("Open project", DialogFilter{"Zinvo project", "*.zinvo"}, false);
      // The empty test has to come first: it spares the user the question when no file was picked,
      // and it guards front(), which is undefined on an empty list.
      if (!chosen.empty() && confirm_discard_changes()) open_project_file(chosen.front());
      break;
    }
    case Action::Save:
      save_project(false);
      break;
    case Action::SaveAs:
      save_project(true);
      break;
    case Action::Import: {
      const auto chosen = dialog::pick_open_paths(
          "Import media", DialogFilter{"Media", std::string(kMediaPatterns)}, true);
      import_media(chosen, import_place_flag());
      break;
    }
    case Action::Export:
      open_export_window();
      break;
    case Action::ExportStill:
      export_still_frame(gpu.device, gpu.queue);
      break;
    case Action::Settings:
      open_settings_window(0);
      break;
    case Action::Quit:
      // This only raises a flag, and only once the question about unsaved changes has been
      // answered in favour of going on.
      if (confirm_discard_changes()) quit_requested = true;
      break;
    case Action::Undo:
      undo();
      break;
    case Action::Redo:
      redo();
      break;
    case Action::Cut:
      // The copy must come before the deletion, which removes what is to be copied. Passing false
      // keeps Cut from rippling, whatever prefs.delete_ripples says.
      copy_selection();
      delete_selection(false);
      break;
    case Action::Copy:
      copy_selection();
      break;
    case Action::Paste:
      paste_at(playhead);
      break;
    case Action::Duplicate:
      duplicate_selection();
      break;
    case Action::Delete:
      // With nothing selected the command applies to a gap instead. With a selection, the
      // preference decides whether later material closes up; RippleDelete below differs only in
      // passing true at that point.
      if (selection.empty()) {
        delete_gap(now);
      } else {
        delete_selection(prefs.delete_ripples);
      }
      break;
    case Action::RippleDelete:
      if (selection.empty()) {
        delete_gap(now);
      } else {
        delete_selection(true);
      }
      break;
    case Action::SelectAll:
      select_all();
      break;
    case Action::Deselect:
      // Clips and a gap are selected through separate state, so both are cleared, just as an
      // unbound Escape does in key_commands.
      selection.clear();
      timeline.selected_gap.reset();
      break;
    case Action::SelectForward:
      select_everything_after_playhead();
      break;
    case Action::Palette:
      open_command_palette(ui);
      break;
    case Action::PlayPause:
      play_pause();
      break;
    case Action::ShuttleReverse:
      shuttle_reverse();
      break;
    case Action::Stop:
      stop_transport();
      break;
    case Action::ShuttleForward:
      shuttle_forward();
      break;
    case Action::PlayInOut:
      play_in_to_out(now);
      break;
    case Action::Loop:
      loop_playback = !loop_playback;
      break;
    case Action::StepBack:
      set_playhead(playhead - 1);
      break;
    case Action::StepForward:
      set_playhead(playhead + 1);
      break;
    case Action::JumpBack:
      // prefs.big_step is an index into a step table, not a frame count; the timeline rate goes in
      // with it to get the distance in frames. JumpForward uses the same distance, and the big
      // nudges use their own index, prefs.big_nudge.
      set_playhead(playhead - step_table_frames(prefs.big_step, rate));
      break;
    case Action::JumpForward:
      set_playhead(playhead + step_table_frames(prefs.big_step, rate));
      break;
    case Action::PrevEdit:
      goto_edit_point(false);
      break;
    case Action::NextEdit:
      goto_edit_point(true);
      break;
    case Action::PrevMarker:
      goto_marker(false);
      break;
    case Action::NextMarker:
      goto_marker(true);
      break;
    case Action::GoStart:
      set_playhead(0);
      break;
    case Action::GoEnd:
      set_playhead(project.end_frame());
      break;
    case Action::GoIn:
      // The marks are optional: with no In mark set, the playhead stays where it is.
      if (in_mark) set_playhead(*in_mark);
      break;
    case Action::GoOut:
      if (out_mark) set_playhead(*out_mark);
      break;
    case Action::GoTo:
      open_go_to_timecode(ui);
      break;
    case Action::MarkIn:
      // Each mark is set without looking at the other, so code that reads the pair cannot rely on
      // In being before Out.
      in_mark = playhead;
      break;
    case Action::MarkOut:
      out_mark = playhead;
      break;
    case Action::MarkClip:
      mark_clip(now);
      break;
    case Action::ClearInOut:
      in_mark.reset();
      out_mark.reset();
      break;
    case Action::Marker:
      toggle_marker_at_playhead();
      break;
    case Action::ClearMarkers:
      clear_markers();
      break;
    case Action::Lift:
      lift_or_extract(false, now);
      break;
    case Action::Extract:
      lift_or_extract(true, now);
      break;
    case Action::Split:
      split_at_playhead();
      break;
    case Action::RippleStart:
      ripple_trim_start(now);
      break;
    case Action::RippleEnd:
      ripple_trim_end(now);
      break;
    case Action::NudgeLeft:
      nudge_selection(-1, now);
      break;
    case Action::NudgeRight:
      nudge_selection(1, now);
      break;
    case Action::NudgeLeftBig:
      nudge_selection(-step_table_frames(prefs.big_nudge, rate), now);
      break;
    case Action::NudgeRightBig:
      nudge_selection(step_table_frames(prefs.big_nudge, rate), now);
      break;
    case Action::ToggleEnabled:
      toggle_clip_enabled();
      break;
    case Action::ToggleLink:
      toggle_av_link(now);
      break;
    case Action::Speed:
      open_speed_dialog(now);
      break;
    case Action::Freeze:
      freeze_frame(now);
      break;
    case Action::Dissolve:
      toggle_cross_dissolve(now);
      break;
    case Action::DetectScenes:
      start_scene_detection(now);
      break;
    case Action::RemoveSilences:
      modal.kind = Modal::RemoveSilences{};  // its defaults: -40 dB, 0.6 s, 0.12 s
      break;
    case Action::CloseGaps:
      close_all_gaps(now);
      break;
    case Action::AutoCaptions:
      open_auto_captions(now);
      break;
    case Action::JoinClips:
      join_with_next_clip(now);
      break;
    case Action::ToolSelect:
      blade_tool = false;
      break;
    case Action::ToolBlade:
      blade_tool = true;
      break;
    case Action::Snapping:
      snapping = !snapping;
      // The flag has already been flipped, so the text names the new state.
      set_status(snapping ? "Snapping on" : "Snapping off", false, now);
      break;
    case Action::LinkedSelection:
      linked_selection = !linked_selection;
      set_status(linked_selection ? "Linked selection on" : "Linked selection off", false, now);
      break;
    case Action::ZoomIn:
      zoom_timeline(1.4);
      break;
    case Action::ZoomOut:
      // The exact inverse of the ZoomIn factor, so one step in and one step out cancel: 100
      // becomes 140, then 100 again.
      zoom_timeline(1.0 / 1.4);
      break;
    case Action::ZoomFit:
      zoom_to_fit();
      break;
    case Action::TimelineSettings:
      // The dialog starts from copies of the current settings, with the rate as a list index.
      // While any modal is set, key_commands does not run the key map.
      modal.kind = Modal::TimelineSettings{static_cast<float>(project.settings.width),
                                           static_cast<float>(project.settings.height),
                                           rate_preset(project.settings)};
      break;
    case Action::AddVideoTrack:
      add_video_track();
      break;
    case Action::AddAudioTrack:
      add_audio_track();
      break;
    case Action::Fullscreen:
      preview_fullscreen = !preview_fullscreen;
      // The two flags change together: one is the editor's own state, the other the request for
      // the window. Escape in key_commands clears both in the same way.
      window_fullscreen_request = preview_fullscreen;
      break;
    case Action::SafeAreas:
      viewer.show_safe_areas = !viewer.show_safe_areas;
      break;
    case Action::Thirds:
      viewer.show_grid = !viewer.show_grid;
      break;
    case Action::AspectFrame:
      viewer.show_aspect_frame = !viewer.show_aspect_frame;
      break;
    case Action::Shortcuts:
      open_settings_window(6);
      break;
    case Action::About:
      set_status(
          std::string("Zinvo 0.7.0 · ZNV1 codec · ") + simd_level_name() + " · " + gpu.description,
          false, now);
      break;
  }
}

// item.kind selects which field of the item counts: 0 reads value as an action number, 2 reads
// value as the quality, 1 reads recent_index. Any other kind does nothing.
void Editor::activate_menu_item(const MenuCommand& item, Ui& ui, const GpuContext& gpu) {
  if (item.kind == 0) {
    // The number is checked before the cast, so a value outside the action list is ignored.
    if (item.value < actions::kCount) run_action(static_cast<Action>(item.value), ui, gpu);
    return;
  }
  if (item.kind == 2) {
    // Nothing is saved here; the delayed save in apply_live_prefs notices that prefs differs from
    // prefs_saved and writes the file.
    prefs.quality = item.value;
    return;
  }
  // The index is checked against the list as it is now, since the list can shrink: with three
  // entries, 2 passes and 3 is ignored.
  if (item.kind != 1 || item.recent_index >= prefs.recent.size()) return;
  // This must be a copy. recent_project_is_there may erase this entry from prefs.recent, and a
  // reference into the vector would then no longer name the same string.
  const std::string path = prefs.recent[item.recent_index];
  // The file is looked for first, so the user is not asked about unsaved changes for a project
  // that cannot be opened.
  if (recent_project_is_there(path, ui.time) && confirm_discard_changes()) open_project_file(path);
}

// Returns whether the path can be opened as a project file. On failure it also changes
// prefs.recent and sets an error status, so it is more than a query.
bool Editor::recent_project_is_there(const std::string& path, double now) {
  // A link to a project file opens; a missing target, a folder, a FIFO or a
  // device leaves the list.
  if (fileio::is_readable_regular_file(path)) return true;
  // Removes all entries equal to path. The caller must not pass a reference to an element of
  // prefs.recent, because erasing shifts the elements while path is still being compared, and the
  // status text below reads it again.
  std::erase(prefs.recent, path);
  set_status(path + " is no longer there", true, now);
  return false;
}

}  // namespace zinvo
