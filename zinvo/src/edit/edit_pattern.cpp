// The two undo patterns (a single step, and a live edit committed on
// release), undo and redo, the media changes that stay outside undo, the
// reset between projects, and moving the playhead.
#include <algorithm>
#include <utility>

#include "zinvo/app/app.hpp"

namespace zinvo {

namespace {

// Drops the selected ids that name no clip of `project`, keeping the order.
void prune_selection(std::vector<std::uint32_t>& selection, const Project& project) {
  std::erase_if(selection, [&](std::uint32_t id) { return project.clip(id) == nullptr; });
}

}  // namespace

bool Editor::edit_with_undo(const std::function<void(Project&)>& edit) {
  // A live edit still pending is older than this step: record it first so
  // the history stays in time order.
  if (pending_undo) commit_pending_undo();
  finish_timeline_drag();
  Project before = project;
  edit(project);
  if (project == before) return false;
  if (refuse_beyond_frame_limit(project)) {
    project = std::move(before);
    return false;
  }
  history.push(std::move(before));
  ++edit_counter;
  mix_stale = true;
  return true;
}

bool Editor::refuse_beyond_frame_limit(const Project& result) {
  if (!result.clip_beyond_frame_limit()) return false;
  set_status("Cannot place a clip beyond frame " + std::to_string(kFrameLimit), true);
  return true;
}

void Editor::live_edit(const std::function<void(Project&)>& change) {
  finish_timeline_drag();
  if (!pending_undo) pending_undo = project;
  change(project);
  ++edit_counter;
  mix_stale = true;
}

void Editor::commit_pending_undo() {
  if (hooks.commit_pending_undo) {
    hooks.commit_pending_undo(*this);
    return;
  }
  std::optional<Project> before = std::exchange(pending_undo, std::nullopt);
  if (before && !(project == *before)) history.push(std::move(*before));
}

void Editor::undo() {
  if (pending_undo) commit_pending_undo();
  finish_timeline_drag();
  if (history.undo.empty()) return;
  Project previous = std::move(history.undo.back());
  history.undo.pop_back();
  history.redo.push_back(std::move(project));
  project = std::move(previous);
  prune_selection(selection, project);
  ++edit_counter;
  mix_stale = true;
}

void Editor::redo() {
  if (pending_undo) commit_pending_undo();
  finish_timeline_drag();
  if (history.redo.empty()) return;
  Project next = std::move(history.redo.back());
  history.redo.pop_back();
  history.undo.push_back(std::move(project));
  project = std::move(next);
  prune_selection(selection, project);
  ++edit_counter;
  mix_stale = true;
}

void Editor::apply_media_change(const std::function<void(std::vector<Media>&)>& change) {
  change(project.media);
  auto carry = [&](Project& snapshot) {
    change(snapshot.media);
    snapshot.next_id = std::max(snapshot.next_id, project.next_id);
  };
  for (Project& p : history.undo) carry(p);
  for (Project& p : history.redo) carry(p);
  if (pending_undo) carry(*pending_undo);
  if (captions.run && captions.run->undo) carry(*captions.run->undo);
  if (Project* drag = timeline.drag ? timeline.drag->snapshot() : nullptr) carry(*drag);
}

void Editor::reset_project_state() {
  pending_undo.reset();
  place_when_ready.clear();
  ingest_jobs.clear();
  timeline.selected_gap.reset();
  scene_rx.reset();  // cuts found in the old project must not split the new one
  // A drag's copy belongs to the old project: it is neither rebuilt nor recorded.
  if (timeline.drag && timeline.drag->snapshot()) timeline.drag->kind = TimelineDrag::Ended{};
  // Every picture cached by media id goes: the next project's ids name other
  // files, and no panel may show the old project's media under them.
  thumbs.reset();
  if (compositor) compositor->clear_media_frames();
  browser.hover_thumbs.clear();
  for (auto& [key, tile] : browser.preview_tiles)
    browser.retired_previews.push_back(std::move(tile));
  browser.preview_tiles.clear();
  ++project_generation;
}

void Editor::forget_media_pictures(std::uint32_t id) {
  if (compositor) compositor->evict_media_frames(id);
  thumbs.forget_media(id);
  browser.hover_thumbs.erase(id);
  // The previews are keyed by the media and frame they show: all of them go
  // (a few tiles, drawn again when next shown).
  for (auto& [key, tile] : browser.preview_tiles)
    browser.retired_previews.push_back(std::move(tile));
  browser.preview_tiles.clear();
}

void Editor::add_video_track() {
  edit_with_undo([](Project& p) { p.add_track(TrackKind::Video); });
}

void Editor::add_audio_track() {
  edit_with_undo([](Project& p) { p.add_track(TrackKind::Audio); });
}

void Editor::clear_markers() {
  edit_with_undo([](Project& p) { p.markers.clear(); });
}

std::uint64_t Editor::sample_of(std::int64_t frame) const {
  const std::int64_t sample = frame_to_sample(project.settings, frame);
  return sample < 0 ? 0 : static_cast<std::uint64_t>(sample);
}

void Editor::pause_output() {
  if (player) (void)player->stop();
  play_until.reset();
}

void Editor::set_playhead(std::int64_t frame) {
  const std::int64_t end = std::max<std::int64_t>(project.end_frame(), 0);
  const std::int64_t target = std::clamp<std::int64_t>(frame, 0, end);
  if (target == playhead) return;
  playhead = target;
  if (playing()) player->seek(sample_of(target));
}

}  // namespace zinvo
