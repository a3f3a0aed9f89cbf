// The editor state: the Editor record with the open project, its history and
// saved snapshot, the live preferences and key map, the interface state, each
// panel's state, the open modal dialog, the export window's job state, the
// background jobs and their channels, the audio output and the preview
// compositor; its start (Editor::create), the per-frame tick
// (Editor::update_frame), the results of background work that only the tick
// applies, and the orderly end.
//
// Operations that other parts of the editor provide are reached through
// named hooks (EditorHooks): each Editor operation of that name calls its
// hook when one is set and otherwise does its built-in work, which for some
// is nothing yet. Tests put recording fakes there.
//
// The records of each domain's state live in that domain's header (the
// timeline's in timeline_state.hpp, the browser's in browser_state.hpp, the
// viewer's in viewer.hpp, the modal dialogs' in dialogs.hpp, and so on); the
// Editor's methods are grouped by the folder of zinvo/src that defines them.
//
// Index:
//   [SECTION] Small records
//   [SECTION] Hooks
//   [SECTION] Editor
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zinvo/app/actions.hpp"
#include "zinvo/app/browser_state.hpp"
#include "zinvo/app/captions_ui.hpp"
#include "zinvo/app/dialogs.hpp"
#include "zinvo/app/edit.hpp"
#include "zinvo/app/export_window.hpp"
#include "zinvo/app/inspector.hpp"
#include "zinvo/app/keymap.hpp"
#include "zinvo/app/pack.hpp"
#include "zinvo/app/prefs.hpp"
#include "zinvo/app/recovery.hpp"
#include "zinvo/app/thumbs.hpp"
#include "zinvo/app/timeline_state.hpp"
#include "zinvo/app/viewer.hpp"
#include "zinvo/engine/audio.hpp"
#include "zinvo/engine/compositor.hpp"
#include "zinvo/engine/gpu.hpp"
#include "zinvo/engine/gpu_compositor.hpp"
#include "zinvo/engine/jobs.hpp"
#include "zinvo/engine/media_map.hpp"
#include "zinvo/engine/project.hpp"
#include "zinvo/ui/lib.hpp"
#include "zinvo/ui/render.hpp"

namespace zinvo {

// ---------------------------------------------------------------------------
// [SECTION] Small records
// ---------------------------------------------------------------------------

// The GPU device and queue with the description "<adapter> · <back end>".
struct GpuContext {
  std::string description;
  gpu::Device device;
  gpu::Queue queue;
};

// The one status message.
struct StatusMessage {
  std::string text;
  double expires = 0;  // seconds on the UI clock
  bool error = false;
};

// ---------------------------------------------------------------------------
// [SECTION] Hooks
// ---------------------------------------------------------------------------

struct Editor;

// Operations that other parts of the editor fill in. An empty hook leaves
// the Editor operation of the same name to its built-in work.
struct EditorHooks {
  std::function<void(Editor&, const std::filesystem::path&)> open_project_file;
  // Installs the recovery file named by --resume; true when it read.
  std::function<bool(Editor&, const std::filesystem::path&)> restore_recovered_project;
  std::function<std::vector<RecoveryEntry>(Editor&)> scan_recovery;
  // (path, pack, wait) → whether the save succeeded.
  std::function<bool(Editor&, const std::filesystem::path&, bool, bool)> save_project_file;
  std::function<std::optional<std::filesystem::path>(Editor&)> pick_save_path;
  std::function<void(Editor&)> remove_autosave;
  std::function<void(Editor&, double)> autosave_timer;
  std::function<void(Editor&, const std::filesystem::path&, const Project&)> mark_saved;
  std::function<std::expected<void, std::string>(Editor&, double)> restart_keeping_work;
  std::function<void(Editor&)> commit_pending_undo;
  std::function<void(Editor&)> open_export_window;
  std::function<void(Editor&, const std::vector<std::filesystem::path>&, bool)> import_media;
  std::function<void(Editor&, Action, Ui&, const GpuContext&)> run_action;
  std::function<void(Editor&)> play_pause;
  std::function<void(Editor&, const JobEvent&)> ingest_event;
  std::function<void(Editor&, Ui&, double)> dropped_files;
  std::function<void(Editor&, double)> playback_clock;
  std::function<void(Editor&, Ui&, double)> space_bar;
  std::function<void(Editor&, double)> shuttle;
  std::function<void(Editor&, double)> scene_cut_result;
  std::function<void(Editor&, Ui&, const GpuContext&, UiRenderer&, gpu::CommandEncoder&)> interface;
  std::function<void(Editor&, const GpuContext&, UiRenderer&)> thumbnail_drain;
  std::function<void(Editor&)> place_caption_segments;
  std::function<std::uint64_t(Editor&)> finish_caption_job;
  // Records the preview of a frame into the canvas in place of the
  // compositor.
  std::function<RenderStats(Editor&, std::int64_t, const Canvas&, gpu::CommandEncoder&)>
      compose_preview;
};

// ---------------------------------------------------------------------------
// [SECTION] Editor
// ---------------------------------------------------------------------------

struct Editor {
  // --- Start, tick and end (editor/app.cpp, app_tick.cpp, app_results.cpp) ---

  // Builds the editor from the preferences and the command line (without
  // the program name). Never fails: a failing step leaves its field at the
  // start value. `hooks` are in place before the first step runs.
  static Editor create(const GpuContext& gpu, std::span<const std::string> args,
                       EditorHooks hooks = {});
  // One frame: preferences applied and saved, background results, keys and
  // the interface (called between Ui::begin_frame and Ui::end_frame).
  void update_frame(Ui& ui, const GpuContext& gpu, UiRenderer& renderer,
                    gpu::CommandEncoder& encoder);
  // True when the current project may be discarded (asks to save when it
  // holds unsaved work on a non-empty timeline).
  bool confirm_discard_changes();
  // The last step of an orderly exit: a running export cancelled and waited
  // for (its staged file removed), the live toggles and panel sizes into
  // the preferences, the preferences saved, this instance's recovery file
  // removed.
  void shutdown();
  // The same for an exit that cannot ask first (a stop signal, a lost
  // display): the unsaved work is written to this instance's recovery file,
  // which stays for the next start to offer; without unsaved work the file
  // is removed. Without `wait_for_export` (the display gone, which an
  // export's rendering may wait on for good) a running export is only told
  // to cancel; the process's end removes its staged file. Fails with the
  // reason when the unsaved work could not be written.
  std::expected<void, std::string> shutdown_keeping_work(bool wait_for_export = true);
  // Cancels an export still running and waits for it (a minute at most), so
  // that its staged file is gone before the process ends; the exit of the
  // window (shutdown) and of the screenshot harness.
  void end_export();
  // Copies the live panel sizes and toggles into their preference fields.
  void store_live_layout();
  // Saves the preferences when this run writes them.
  void save_prefs();
  // The status message, for 3 s (6 s for an error) from `now`.
  void set_status(std::string text, bool error, double now);
  // The same at the last frame's UI time.
  void set_status(std::string text, bool error = false);
  // The status message, timed from the next frame's clock: for a result
  // that comes after a blocking wait (a native dialog), when the clock of
  // the frame that started it is seconds old.
  void post_status(std::string text, bool error);
  // The tooltip of a button bound to `a`: "{text} ({shortcut})".
  std::string tooltip_with_shortcut(std::string_view text, Action a) const;
  // Whether the project differs from its saved snapshot.
  bool dirty() const { return !(project == saved); }
  bool playing() const { return player && player->shared && player->shared->playing.load(); }
  // The tick's pieces, in the order the tick runs them.
  void apply_live_prefs(Ui& ui, double now);  // steps 1 to 8
  void drain_jobs(double now);                // step 11
  void apply_job_event(JobEvent event, double now);
  void drain_pack_save(double now);  // step 12
  // Step 13, also run by the event loop while it waits without drawing: a
  // recovery file of the unsaved work once an autosave interval has passed.
  void autosave_timer(double now);
  void key_commands(Ui& ui, const GpuContext& gpu, double now);  // step 18
  void caption_segment(const JobEvent::CaptionSegment& segment);

  // --- Commands and menus (editor/dispatch.cpp) ---

  void run_action(Action a, Ui& ui, const GpuContext& gpu);
  void activate_menu_item(const MenuCommand& item, Ui& ui, const GpuContext& gpu);
  // Whether a recent project path still names a regular file (links
  // followed, the test never blocking on a FIFO); otherwise the path leaves
  // the recent list with the error status "{path} is no longer there". The
  // check of File › Open Recent and of the start screen's rows.
  bool recent_project_is_there(const std::string& path, double now);

  // --- Window and menu bar (window/) ---

  // Step 22 of the tick: the whole window (the interface hook when set).
  void interface(Ui& ui, const GpuContext& gpu, UiRenderer& renderer, gpu::CommandEncoder& encoder);
  // The menu bar in `bar` (the window's top strip).
  void menu_bar(Ui& ui, Rect bar, const GpuContext& gpu);

  // --- Opening and saving projects (project/app_project.cpp) ---

  // Makes `opened` the open project with `path` as its file: playback
  // stopped, the media pass (caches opened, re-ingests started, the rest
  // offline and counted in a status), history, selection, marks and playhead
  // reset, and the project clean.
  void install_project(Project opened, std::optional<std::filesystem::path> path);
  // The Save (false) and Save As (true) commands.
  void save_project(bool save_as);
  // Installs the project of a recovery file as the current, unsaved project
  // and makes the file this instance's recovery file (unless another running
  // instance holds it); false when it cannot be read or parsed.
  bool restore_recovered_project(const RecoveryEntry& entry);
  void open_project_file(const std::filesystem::path& path);
  // The same for the recovery file `--resume` names.
  bool restore_recovered_project(const std::filesystem::path& path);
  bool save_project_file(const std::filesystem::path& path, bool pack, bool wait);
  void remove_autosave();
  void mark_saved(const std::filesystem::path& path, const Project& snapshot);
  std::expected<void, std::string> restart_keeping_work(double now);

  // --- Edit pattern, undo and redo (edit/edit_pattern.cpp) ---

  // One undoable step: the live edit pending is committed first, then `edit`
  // runs on the project; when the project changed, its state before is pushed
  // on the history, edit_counter grows and the mix is marked stale. An edit
  // whose result holds a clip beyond kFrameLimit is undone at once and
  // refused with an error status message. Returns whether the project
  // changed (false when refused).
  bool edit_with_undo(const std::function<void(Project&)>& edit);
  // Whether `result` holds a clip beyond kFrameLimit, one that the project
  // file could not hold; if so, an error status message says so.
  bool refuse_beyond_frame_limit(const Project& result);
  // A live edit's change (sliders, gizmo): keeps the state before the first
  // change in pending_undo, applies `change` and counts it.
  void live_edit(const std::function<void(Project&)>& change);
  void commit_pending_undo();
  void undo();
  void redo();
  // Applies a change of the media list that undo and redo must never take
  // back (an import's new placeholder, its completion, a relink) to the live
  // project and to every snapshot the editor holds: the undo and redo
  // histories, pending_undo and the caption run's snapshot. `change` runs on
  // each media list; it must tolerate a list where the media is absent (a
  // snapshot from before an import, or one where the media was removed).
  // Afterwards each snapshot's next_id is raised to at least the live one, so
  // a media id handed out now is never handed out again after an undo. Only
  // the media list is carried: the frame format, clips and everything else of
  // a snapshot stay as they were.
  void apply_media_change(const std::function<void(std::vector<Media>&)>& change);
  // Forgets everything that belongs to the project being replaced (opening
  // or making a project): pending_undo, the media waiting for placement and
  // the selected gap; advances project_generation so that late results of
  // jobs tagged with an older generation are dropped.
  void reset_project_state();
  // Forgets every picture made from media `id`'s container (timeline and
  // tile thumbnails, the compositor's decoded frames, the effect and
  // transition previews), for a media whose container was replaced.
  void forget_media_pictures(std::uint32_t id);
  void add_video_track();
  void add_audio_track();
  void clear_markers();
  // Moves the playhead to `frame` clamped to 0..the timeline end; while
  // playing, the sound follows.
  void set_playhead(std::int64_t frame);
  // Pauses the output where it is heard (speed back to 1, wall clock dropped)
  // and ends a Play In to Out run.
  void pause_output();
  // The 48 kHz sample at which `frame` starts; 0 for frames before 0.
  std::uint64_t sample_of(std::int64_t frame) const;

  // --- Clip edit commands (edit/edit_commands.cpp; `now`: UI clock, seconds) ---

  // (track index, clip id) of the clip under the playhead: a selected one
  // first, else the top-most video clip, else the first audio clip.
  std::optional<std::pair<std::size_t, std::uint32_t>> clip_under_playhead() const;
  void delete_selection(bool ripple);
  void delete_gap(double now);
  void split_at_playhead();
  void lift_or_extract(bool extract, double now);
  void ripple_trim_start(double now);
  void ripple_trim_end(double now);
  void nudge_selection(std::int64_t delta, double now);
  void toggle_clip_enabled();
  void toggle_av_link(double now);
  void open_speed_dialog(double now);
  void toggle_cross_dissolve(double now);
  void close_all_gaps(double now);
  void join_with_next_clip(double now);

  // --- Selection, marks, markers, zoom, new project (edit/edit_selection.cpp) ---

  void select_all();
  void select_everything_after_playhead();
  void mark_clip(double now);
  void toggle_marker_at_playhead();
  void goto_marker(bool next);
  void zoom_timeline(double factor);
  void zoom_to_fit();
  void new_project();

  // --- Clip clipboard (edit/edit_clipboard.cpp) ---

  void copy_selection();
  void paste_at(std::int64_t frame);
  void duplicate_selection();

  // --- Transport (edit/transport.cpp) ---

  // The playhead stays within 0..=end of the timeline; sound follows it from
  // the 48 kHz sample of a frame.
  double fps() const;
  std::int64_t frame_of(std::uint64_t sample) const;
  void start_output_at(std::int64_t frame, double speed);
  void seek_to(std::int64_t frame);  // one scrub step
  void goto_edit_point(bool next);
  void play_pause();
  void play_in_to_out(double now);
  void play_at_rate(double rate);
  void shuttle_reverse();
  void stop_transport();
  void shuttle_forward();
  // Ends a shuttle; when playing, pauses and puts the sound at the playhead.
  void stop_shuttle_at_playhead();
  void playback_clock_step();                     // step 16 of the tick
  void space_bar_step(const Ui& ui, double now);  // step 18, the Space bar
  void shuttle_step();                            // step 19

  // --- Import (edit/import.cpp) ---

  // Import: placeholders, own containers opened at once, other files to
  // ingest jobs; a ready container completes its entry.
  void import_media(const std::vector<std::filesystem::path>& paths, bool place);
  void apply_probed_media(std::uint32_t id, Media media, SharedReader reader, bool place);
  // Media `id` waits for the ingest of `path`: it joins the job of this
  // project that already reads that file, else starts one, the ingest job
  // of a still image or of a video or audio file at the `quality`
  // preference's ingest quality, tagged with this project generation.
  void start_ingest(std::uint32_t id, const std::filesystem::path& path, bool image);
  // Media `id` no longer waits for the ingest job it joined; the job goes
  // on for the other media that wait for it.
  void leave_ingest(std::uint32_t id);
  // The place flag of the `import_place` preference.
  bool import_place_flag() const;
  void apply_ingest_event(JobEvent event, double now);
  // The media a message of the ingest job of `source` is for: those that
  // wait for it and still name that file, in the order they joined.
  std::vector<std::uint32_t> ingest_takers(const std::filesystem::path& source) const;
  void take_dropped_files(Ui& ui, double now);  // step 15 of the tick

  // --- Still frame and scene cuts (edit/still_scene.cpp) ---

  // Still export, freeze frame and scene-cut detection (`now` is the UI
  // clock). The result of a detection is applied by scene_cut_result, step
  // 20 of the tick.
  // The still's result is posted (post_status): the Save dialog before it
  // may have been open for a long time.
  void export_still_frame(const gpu::Device& device, const gpu::Queue& queue);
  void freeze_frame(double now);
  void start_scene_detection(double now);
  void scene_cut_result(double now);

  // --- Timeline panel (timeline/) ---

  // The timeline panel in `rect` (the card, toolbar, ruler, track headers,
  // clips and playhead) and its input.
  void timeline_panel(Ui& ui, Rect rect);
  // One clip of the timeline in its rectangle `r` inside the clip area `vw`.
  void draw_timeline_clip(Ui& ui, const Clip& clip, TrackKind kind, Rect r, Rect vw, bool hover);
  // `f` moved to the nearest edit point, marker, playhead, In or Out within
  // 9 px (at least half a frame) when snapping is on; the clips `excluded`
  // give no edit points. A frame that moves is kept in timeline.snap_indicator.
  std::int64_t snap_frame(std::int64_t f, std::span<const std::uint32_t> excluded);
  // Ends an editing drag as its release would (its undo step recorded when
  // it changed the project) and leaves the rest of the gesture inert, so
  // that an edit arriving mid-drag applies on top of the drag's result
  // instead of being rebuilt away. Nothing for the other drags.
  void finish_timeline_drag();

  // --- Viewer (viewer/) ---

  // The "Player" card: header, start screen or picture, transport bar.
  void viewer_panel(Ui& ui, Rect rect, const gpu::Device& device, UiRenderer& renderer,
                    gpu::CommandEncoder& encoder);
  // The picture at the playhead fitted into `fit` (k device pixels per
  // logical pixel): its rectangle, or nothing when the box is too small or
  // the device refuses the canvas.
  std::optional<Rect> render_preview(const gpu::Device& device, UiRenderer& renderer,
                                     gpu::CommandEncoder& encoder, Rect fit, float k);
  // The transform gizmo's frame over the picture: drag update, target,
  // drawing and drag start; true while it is engaged (a drag runs or the
  // pointer is over the box or a handle).
  bool transform_gizmo(Ui& ui, Rect picture, float s);
  // A live edit of one parameter of a clip at the playhead.
  void write_clip_param(std::uint32_t clip, const Param& p, float v);
  // The guide overlays over the picture, from the view switches and the
  // grid and frame preferences.
  void draw_guides(Ui& ui, Rect picture);
  // The scrub bar at (x, w) on the centre line y; seeks while dragged.
  void scrub_bar(Ui& ui, std::uint64_t id, float x, float w, float y);
  // The viewer's transport bar below the picture, from `top` in `content`,
  // and its two popups anchored at the bar's right end R.
  void transport_bar(Ui& ui, Rect content, float top);
  void grid_popup(Ui& ui, float R, float top, Rect button);
  void aspect_popup(Ui& ui, float R, float top, Rect button);

  // --- Browser panel (browser/; `now`: UI clock, seconds) ---

  // The browser panel in `rect`: tabs, search, chips and the tab's grid.
  void browser_panel(Ui& ui, Rect rect, const gpu::Device& device, const gpu::Queue& queue,
                     UiRenderer& renderer);
  // The Media tab's tiles (or its empty state) in the content area; measures
  // the grid's height into `scroll`.
  void browser_media_grid(Ui& ui, Rect area, GridScroll& scroll);
  // The context menu of `media_menu_target` while it is open.
  void browser_media_menu(Ui& ui);
  // The grid of item tab `tab` in the content area; measures its height.
  void browser_item_grid(Ui& ui, Rect area, std::size_t tab, GridScroll& scroll,
                         const gpu::Device& device, const gpu::Queue& queue, UiRenderer& renderer);
  // What the item previews of this frame show: source A, the transitions'
  // source B and the source key of the cache keys.
  struct Previews {
    PreviewSource a, b;
    std::string key;
  };
  static Previews preview_inputs(const Editor& e);
  // The picture of an effect, look or transition tile (the hovered
  // transition playing); nothing for the other kinds.
  std::optional<std::uint32_t> item_preview(const BrowserItem& item, bool hovered,
                                            const Previews& src, const gpu::Device& device,
                                            const gpu::Queue& queue, UiRenderer& renderer,
                                            double time);
  // The media context menu's "Locate File…": the media re-pointed at a
  // chosen file and opened or ingested again.
  void relink_media(std::uint32_t id);
  // "Remove from Project": the media and its clips removed as one edit.
  void remove_media(std::uint32_t id);
  // One browser tile: the hand cursor and tooltip while hovered, the item
  // drag once the pointer moved more than 6 px from the press, and on a
  // click (when no item drag runs) a new clip at the playhead, a transition
  // at the nearest cut, or the item applied to each target clip.
  Response apply_browser_item(Ui& ui, std::uint64_t id, Rect rect, const BrowserItem& item);
  // What an effect, look or animation item changes on one clip, as one undo
  // step; other kinds change nothing. The selection becomes that clip unless
  // it already holds it.
  void apply_item_to_clip(const BrowserItem& item, std::uint32_t clip);
  // A title preset, the colour or the gradient as a new 5-second clip at
  // `frame` on `track`, or else on the first free unlocked video track
  // (searched from the top for titles, from the bottom for backgrounds) or a
  // new one; one undo step, the new clip selected. Other kinds do nothing.
  void add_generated_clip(const BrowserItem& item, std::int64_t frame,
                          std::optional<std::size_t> track, double now);
  // Makes `kind` the only transition of the clip and its partner, keeping a
  // length already set, else the `dissolve_secs` preference (at least 2).
  void set_clip_transition(std::uint32_t clip, TransitionKind kind, double now);
  // Appends the default effect of `kind` unless the clip has one (one undo
  // step when it changed), and shows that effect's inspector row expanded.
  void add_effect(std::uint32_t clip, FxKind kind);

  // The UI image of the preview picture cached under `key`; on a miss `build`
  // makes the preview project and the frame to show, which is rendered at
  // once into a new 240 px wide canvas (the cache emptied first when it holds
  // more than 140). None when there is no compositor or the canvas is refused.
  std::optional<std::uint32_t> preview_tile(
      const std::string& key, const std::function<std::pair<Project, std::int64_t>()>& build,
      const gpu::Device& device, const gpu::Queue& queue, UiRenderer& renderer);
  // The UI image of the title sample cached under `key`, rendered on a miss
  // at twice the picture size (t × p) over the browser's tile background (the
  // cache emptied first when it holds more than 160).
  std::optional<std::uint32_t> title_tile(const std::string& key, const Title& title, float t,
                                          float p, const gpu::Device& device,
                                          const gpu::Queue& queue, UiRenderer& renderer);
  // Unregisters and drops the tiles an emptied cache let go of. They stay
  // registered until then because tiles drawn earlier in the same frame still
  // show them; the tick calls this before the panels of the next frame.
  void release_retired_tiles(UiRenderer& renderer);

  // --- Inspector (inspector/) ---

  // The inspector of one clip (a copy; edits go to the live clip) from the
  // top y in the column x..x + w; returns the bottom of what it drew.
  float inspector_panel(Ui& ui, float x, float w, float y, Clip clip, TrackKind kind);
  // The inspector's tabs (inspector*.cpp), each from the top y; they return
  // the bottom of what they drew.
  float inspector_video_tab(Ui& ui, RowCursor cur, const Clip& clip);
  float inspector_audio_tab(Ui& ui, RowCursor cur, const Clip& clip, TrackKind kind);
  float inspector_color_tab(Ui& ui, RowCursor cur, const Clip& clip);
  float inspector_text_tab(Ui& ui, RowCursor cur, const Clip& clip);
  float inspector_effects_tab(Ui& ui, RowCursor cur, const Clip& clip);
  float inspector_animation_tab(Ui& ui, RowCursor cur, const Clip& clip);
  float inspector_speed_tab(Ui& ui, RowCursor cur, const Clip& clip);

  // --- Modal dialogs (dialogs/dialogs_modal.cpp) ---

  // The open modal dialog for one frame, drawn over the panels: taken out
  // of `modal`, drawn and applied, and put back while it stays open.
  void draw_modal(Ui& ui, const GpuContext& gpu, UiRenderer& renderer);
  // The command palette with an empty query being edited.
  void open_command_palette(Ui& ui);
  // Go to Timecode with the playhead's timecode being edited.
  void open_go_to_timecode(Ui& ui);

  // --- Settings window and Auto Captions dialog (settings/, captions/) ---

  // The settings window on a page (0 General .. 6 Keyboard), replacing any
  // open modal.
  void open_settings_window(std::uint64_t page);
  // The Auto Captions dialog, unless a caption job runs.
  void open_auto_captions(double now);
  // One frame of the Auto Captions dialog with its live preview; false when
  // it closed.
  bool auto_captions_panel(Ui& ui, const gpu::Device& device, const gpu::Queue& queue,
                           UiRenderer& renderer, AutoCaptionsState& state, double now);
  void place_caption_segments();
  std::uint64_t finish_caption_job();

  // --- Export window (export/) ---

  void open_export_window();
  // The export window over the whole window, while it is open.
  void export_window_frame(Ui& ui, const GpuContext& gpu);
  // The export window's Export button: the job started, or Failed for an
  // empty range.
  void start_export(const GpuContext& gpu);
  // Keeps the export path's extension in step with the quality: "znv" for
  // Lossless, "mp4" otherwise; other extensions are the user's choice.
  void set_export_extension();

  EditorHooks hooks;

  // Document and history
  Project project;
  History history;
  Project saved;
  std::optional<std::filesystem::path> project_path;
  // The identity of the file at project_path when it was opened or last
  // saved; the recovery file's origin records it.
  std::optional<FileIdentity> project_file_identity;
  std::optional<Project> pending_undo;
  std::uint64_t edit_counter = 1;
  std::vector<std::uint32_t> selection;
  std::optional<std::int64_t> in_mark, out_mark;
  std::int64_t playhead = 0;

  // Preferences and keys
  Prefs prefs;
  Prefs prefs_saved;
  Keymap keymap;
  KeymapSource keymap_source;
  float left_w = 350, right_w = 330, top_frac = 0.58f;
  bool snapping = true, linked_selection = true, loop_playback = false;

  // Interface state
  std::optional<std::pair<std::string, bool>> queued_status;  // (text, error)
  std::optional<StatusMessage> status;
  Modal modal;
  ExportWindow export_window;
  TimelineState timeline;
  BrowserState browser;
  ViewerState viewer;
  InspectorState inspector;
  bool blade_tool = false;
  bool preview_fullscreen = false;
  bool viewer_drag = false;
  std::optional<bool> window_fullscreen_request;
  bool pack_on_save = false;
  bool quit_requested = false;
  bool update_available = false;
  double last_update_check = 0;
  std::optional<std::filesystem::path> exe_path;
  std::optional<std::filesystem::file_time_type> exe_mtime;
  std::optional<std::filesystem::path> autosave_path;
  std::optional<Shuttle> shuttle;
  bool headless = false;  // built by the screenshot harness
  // Whether the preferences file and recovery files are this run's to write
  // (and the recovery folder to scan). A harness run reads the user's
  // settings but leaves their files alone unless it names its own through
  // ZINVO_SETTINGS and ZINVO_AUTOSAVE_DIR.
  bool writes_settings = true;
  bool keeps_recovery = true;
  double last_autosave_at = 0;
  double prefs_saved_at = 0;
  double pointer_moved_at = 0;
  // The widget that held the press in the last frame with neither the export
  // window nor a modal dialog open: a drag under one that a key opened keeps
  // the pointer until its release, while the rest of the panels see none.
  std::uint64_t uncovered_active = 0;
  std::deque<std::chrono::steady_clock::time_point> frame_times;
  double display_fps = 0;
  std::optional<std::int64_t> play_until;
  std::optional<double> space_down_at;
  bool space_shuttle = false;  // Space held past 0.18 s: fast play
  bool resume_after_scrub = false;
  std::optional<std::string> audio_device_applied;
  bool fit_pending = false;
  double ui_ms = 0;
  double composite_ms = 0, decode_ms = 0;
  std::uint64_t cached_frames = 0;
  std::uint32_t decode_level = 0;
  std::vector<ClipboardEntry> clipboard;  // the copied clips, in copy order
  double ui_time = 0;  // the last frame's UI clock

  // Engines, jobs and caches
  JobRunner jobs;
  ThumbCache thumbs;
  MediaMap media_map;
  std::map<std::uint32_t, ImportStatus> import_states;
  std::set<std::uint32_t> place_when_ready;
  // The ingest jobs running for this project, by the file each reads: the
  // media that wait for its result, in the order they joined. Media that
  // name one file share its one job (an open's rebuilds, imports of the
  // file, a relink to it). A relinked media leaves its list, and the entry
  // stays until the job's last message, so that the job is never started a
  // second time for the same file while it runs.
  std::map<std::filesystem::path, std::vector<std::uint32_t>> ingest_jobs;
  std::uint64_t project_generation = 0;  // grows whenever the project is replaced
  std::unique_ptr<Player> player;
  std::string player_status;  // the output's description, "no audio output ({})" on failure
  bool mix_stale = true;
  std::optional<Compositor> compositor;
  std::string gpu_name;
  std::optional<PackSave> pack_save;
  CaptionsState captions;
  std::optional<SceneJob> scene_rx;  // the running scene-cut detection
};

// The clip numbered `n` when the clips of all tracks are counted from 0,
// track after track, each track in start order.
std::optional<std::uint32_t> nth_clip_id(const Project& project, std::uint64_t n);
// Whether a path names a project, wherever one is told from media (the
// command line, drops): a file name ending in ".zinvo" in any ASCII case,
// the dot not being its first character.
bool is_project_path(const std::filesystem::path& path);
// The positional paths of a command line: words not beginning with "--",
// skipping the value after each option that takes one, made absolute
// against the working folder.
std::vector<std::filesystem::path> command_line_paths(std::span<const std::string> args);

}  // namespace zinvo
