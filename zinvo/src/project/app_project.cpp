// The editor's side of project files: opening a plain or packed project and
// installing it with its media pass, Save and Save As, recording a finished
// save, restoring a recovery file, removing this instance's recovery file and
// the restart into a replaced program file that keeps unsaved work.
#include <map>
#include <system_error>
#include <utility>

#include "project/file_util.hpp"
#include "zinvo/app/app.hpp"
#include "zinvo/app/main.hpp"
#include "zinvo/app/project_io.hpp"
#include "zinvo/media/ingest.hpp"
#include "zinvo/media/process.hpp"
#include "zinvo/media/still.hpp"

namespace zinvo {

namespace fs = std::filesystem;

namespace {

// `path` made absolute against the working folder (links and ".." kept as
// written); unchanged when that fails.
fs::path absolute_path(const fs::path& path) {
  std::error_code ec;
  fs::path out = fs::absolute(path, ec);
  return ec ? path : out;
}

void show_file_error(std::string_view caption, std::string text) {
  (void)show_message_box({std::string(caption), std::move(text), BoxIcon::Error, {"OK"}});
}

// Waits for a background packed save that is still running and applies its
// result as the frame would have.
void finish_background_save(Editor& e) {
  if (!e.pack_save) return;
  PackSave running = std::move(*e.pack_save);
  e.pack_save.reset();
  const PackOutcome outcome = wait_pack_save(running);
  if (outcome.state == PackOutcome::State::Done) {
    e.mark_saved(running.path, running.snapshot);
    e.set_status(pack_saved_status(running.total_bytes));
  } else {
    e.set_status(pack_failed_status(outcome.error), true);
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Opening
// ---------------------------------------------------------------------------

void Editor::open_project_file(const fs::path& given) {
  if (hooks.open_project_file) {
    hooks.open_project_file(*this, given);
    return;
  }
  // Absolute, so that the recent list and a recovery file's origin name this
  // file whatever folder a later start runs in.
  const fs::path path = absolute_path(given);
  auto opened = read_project_file(path);
  if (!opened) {
    show_file_error(kOpenProjectCaption, std::move(opened.error()));
    return;
  }
  remove_autosave();
  install_project(std::move(opened->project), path);
  project_file_identity = file_identity(path);
  Prefs::push_recent(prefs.recent, path);
  pack_on_save = opened->packed;
  // The unpack count replaces the missing-media message the install posted.
  if (opened->packed && opened->unpacked > 0)
    queued_status = std::pair{unpacked_status(opened->unpacked), false};
}

void Editor::install_project(Project opened, std::optional<fs::path> path) {
  // A background save of the project being replaced ends first: its result
  // belongs to that project and must not mark this one saved.
  finish_background_save(*this);
  // A new generation before the media pass, so its re-ingests report to
  // this project and late results of the old one are dropped.
  reset_project_state();
  // 1. Playback stops where it is.
  if (player) player->stop();
  // The replaced project's editing state goes first, so that the re-ingest
  // jobs below carry the new project's generation.
  reset_project_state();
  // Before the media pass starts ingests and before anything else writes a
  // file (the reclaim of recovery temporaries at start among them): no
  // reclaim of a killed writer's leftovers takes a media file or cache of
  // this project, whatever its name.
  fileio::keep_project_files(opened);
  // 2, 3. The media pass.
  media_map.clear();
  import_states.clear();
  std::size_t missing = 0;
  // Media naming one cache file share its reader; media rebuilt from one
  // source share one ingest job, whose result each of them takes.
  OpenedCaches caches;
  for (const Media& media : opened.media) {
    MediaPlan plan = plan_media(media, caches);
    switch (plan.kind) {
      case MediaPlan::Kind::Ready:
        media_map[media.id] = std::move(plan.reader);
        import_states.insert_or_assign(media.id, ImportStatus{ImportStatus::Ready{}});
        break;
      case MediaPlan::Kind::Reingest:
        import_states.insert_or_assign(media.id, ImportStatus{ImportStatus::Progress{}});
        start_ingest(media.id, media.source, plan.still);
        break;
      case MediaPlan::Kind::Offline:
        import_states.insert_or_assign(media.id,
                                       ImportStatus{ImportStatus::Failed{"media offline"}});
        ++missing;
        break;
    }
  }
  // 4.
  if (missing > 0) queued_status = std::pair{missing_media_status(missing), true};
  // 5-8.
  saved = clone_project(opened);
  project = std::move(opened);
  history.undo.clear();
  history.redo.clear();
  selection.clear();
  timeline.selected_gap.reset();
  in_mark.reset();
  out_mark.reset();
  playhead = 0;
  project_path = std::move(path);
  project_file_identity.reset();
  ++edit_counter;
  mix_stale = true;
  fit_pending = true;
}

// ---------------------------------------------------------------------------
// Saving
// ---------------------------------------------------------------------------

void Editor::save_project(bool save_as) {
  if (pack_save) return;
  if (!save_as && project_path) {
    (void)save_project_file(*project_path, pack_on_save, false);
    return;
  }
  modal.kind =
      Modal::SaveProject{pack_on_save, proposed_save_location(project, project_path).string(), ""};
}

bool Editor::save_project_file(const fs::path& given, bool pack, bool wait) {
  if (hooks.save_project_file) return hooks.save_project_file(*this, given, pack, wait);
  const fs::path path = absolute_path(given);
  // A background save still running (the save question can come while one
  // does) ends and is applied first, so that two writers never share the
  // temporary file and its result lands before this one.
  finish_background_save(*this);
  // 1-3.
  if (auto name = project_name_for_path(path)) project.name = std::move(*name);
  if (path.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
  }
  pack_on_save = pack;
  // 6. In the background.
  if (pack && !wait) {
    auto started = start_pack_save(path, project);
    if (!started) {
      set_status(pack_failed_status(started.error()), true);
      return false;
    }
    pack_save = std::move(*started);
    return true;
  }
  // 4, 5. On this thread.
  Project snapshot = clone_project(project);
  auto written = pack ? write_packed_project(path, snapshot) : write_project_file(path, snapshot);
  if (!written) {
    show_file_error(kSaveProjectCaption, file_error_text(path, written.error()));
    return false;
  }
  mark_saved(path, snapshot);
  return true;
}

void Editor::mark_saved(const fs::path& path, const Project& snapshot) {
  if (hooks.mark_saved) {
    hooks.mark_saved(*this, path, snapshot);
    return;
  }
  saved = snapshot;
  Prefs::push_recent(prefs.recent, path);
  project_path = path;
  project_file_identity = file_identity(path);
  remove_autosave();
}

// ---------------------------------------------------------------------------
// Recovery
// ---------------------------------------------------------------------------

void Editor::remove_autosave() {
  if (hooks.remove_autosave) {
    hooks.remove_autosave(*this);
    return;
  }
  if (auto path = std::exchange(autosave_path, std::nullopt)) zinvo::remove_autosave(*path);
}

bool Editor::restore_recovered_project(const fs::path& path) {
  if (hooks.restore_recovered_project) return hooks.restore_recovered_project(*this, path);
  auto entry = read_recovery_entry(path, 0.0);
  return entry && restore_recovered_project(*entry);
}

bool Editor::restore_recovered_project(const RecoveryEntry& entry) {
  if (hooks.restore_recovered_project) return hooks.restore_recovered_project(*this, entry.path);
  auto recovered = load_recovered_project(entry);
  if (!recovered) return false;
  install_project(std::move(recovered->project), std::move(recovered->project_file));
  project_file_identity = recovered->project_file_identity;
  // Against an empty snapshot the recovered work counts as unsaved.
  saved = std::move(recovered->saved);
  // A file another running instance holds stays its own: this instance goes
  // on writing the recovery file it has.
  if (recovered->adopted) autosave_path = entry.path;
  return true;
}

// ---------------------------------------------------------------------------
// Restart
// ---------------------------------------------------------------------------

std::expected<void, std::string> Editor::restart_keeping_work(double now) {
  if (hooks.restart_keeping_work) return hooks.restart_keeping_work(*this, now);
  // 1, 2.
  if (!exe_path) return std::unexpected(std::string("the program file is not known"));
  if (jobs.export_running || pack_save) {
    std::string text = "Restart when the export or save finishes";
    set_status(text, false, now);
    return std::unexpected(std::move(text));
  }
  // 3-6.
  std::optional<fs::path> resume;
  if (has_unsaved_work(project, saved)) {
    if (!write_autosave(project, project_path, autosave_path, project_file_identity)) {
      std::string text = "Could not keep your work for the restart; save first";
      set_status(text, true, now);
      return std::unexpected(std::move(text));
    }
    resume = autosave_path;
  }
  std::vector<std::string> argv{exe_path->string()};
  for (std::string& a : restart_arguments(resume, project_path, playhead))
    argv.push_back(std::move(a));
  // 7.
  store_live_layout();
  save_prefs();
  // 8. The recovery file, its origin and its lock stay for the new instance.
  if (resume) {
    release_autosave_lock();
    autosave_path.reset();
  }
  // 9, 10.
  auto child = process::spawn(argv);
  if (!child) {
    std::string text = "Could not restart: " + child.error().message();
    set_status(text, true, now);
    return std::unexpected(std::move(text));
  }
  process::reap_in_background(std::move(*child));
  quit_requested = true;
  return {};
}

}  // namespace zinvo
