// Commands on the frame under the playhead and on the selected clips: the
// still export (the playhead's frame composited at full size and saved as a
// PNG), the freeze frame (a held picture inserted at the playhead) and the
// scene-cut detection (a thread of its own whose one result the tick turns
// into splits).
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <set>
#include <system_error>
#include <thread>

#include "zinvo/app/app.hpp"
#include "zinvo/app/dialog.hpp"
#include "zinvo/codec/file_io.hpp"
#include "zinvo/engine/compositor.hpp"
#include "zinvo/media/still.hpp"

namespace zinvo {

namespace fs = std::filesystem;

namespace {

// Writes the PNG through the file piece: a link is written through, a
// regular file is replaced by a temporary of this write's own (flushed to
// disk, keeping the old file's mode) so that a failure leaves no partial
// file and an older file whole, a device or FIFO is written in place.
std::expected<void, std::string> replace_file(const fs::path& target, const std::string& bytes) {
  auto written = write_whole_file(target, bytes, {.suffix = ".tmp", .durable = true});
  if (!written) return std::unexpected(file_error_text(written.error()));
  return {};
}

// Restores the compositor's viewer settings when the still is done.
struct ViewerSettings {
  Compositor& c;
  bool preview_fixed = c.preview_fixed;
  std::uint32_t preview_level = c.preview_level;
  bool cover = c.cover;
  float cover_aspect = c.cover_aspect;
  ~ViewerSettings() {
    c.preview_fixed = preview_fixed;
    c.preview_level = preview_level;
    c.cover = cover;
    c.cover_aspect = cover_aspect;
  }
};

// The PNG of the frame at the playhead; an empty string when nothing is
// drawn there.
std::expected<std::string, std::string> render_still(Editor& e, const gpu::Device& device,
                                                     const gpu::Queue& queue) {
  if (!e.compositor) {
    auto made = Compositor::create(device, queue);
    if (!made) return std::unexpected(made.error().message);
    e.compositor.emplace(std::move(*made));
  }
  const std::uint32_t width = e.project.settings.width, height = e.project.settings.height;
  auto canvas = Canvas::create(device, width, height);
  if (!canvas) return std::unexpected(canvas.error().message);
  RenderStats stats;
  auto encoder = device.create_command_encoder("still");
  {
    // The full picture, as an export renders it, not the viewer's preview.
    ViewerSettings keep{*e.compositor};
    e.compositor->preview_fixed = false;
    e.compositor->cover = false;
    stats = e.compositor->render(e.project, e.media_map, e.playhead, *canvas, encoder);
  }
  auto submitted = queue.submit(encoder.finish());
  if (!submitted) return std::unexpected(submitted.error().message);
  if (stats.layers == 0) return std::string();
  auto pixels = read_texture_rgba(device, queue, canvas->texture);
  if (!pixels) return std::unexpected(pixels.error());
  return encode_png(*pixels, canvas->width, canvas->height);
}

// The cut count of the result message: "{n} scene cut" or "{n} scene cuts".
std::string cut_count_text(std::uint64_t n) {
  return std::to_string(n) + (n == 1 ? " scene cut" : " scene cuts");
}

std::string seconds_text(double s) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", s);
  return buf;
}

}  // namespace

std::string still_file_name(const Project& project, std::int64_t frame) {
  std::string tc = format_timecode(project.settings.fps_num, project.settings.fps_den, frame);
  std::replace(tc.begin(), tc.end(), ':', '-');
  return project.name + " " + tc + ".png";
}

std::optional<std::string> refused_output(const Project& project, const fs::path& path) {
  for (const Media& m : project.media) {
    if (!m.source.empty() && same_file(m.source, path))
      return path.string() + " is a media file of the project";
    if (!m.cache.empty() && same_file(m.cache, path))
      return path.string() + " is the cache of a media file of the project";
  }
  return std::nullopt;
}

void Editor::export_still_frame(const gpu::Device& device, const gpu::Queue& queue) {
  const std::optional<fs::path> path =
      hooks.pick_save_path
          ? hooks.pick_save_path(*this)
          : dialog::pick_save_path("Export still", DialogFilter{"PNG image", "*.png"},
                                   still_file_name(project, playhead), "png");
  if (!path) return;
  if (auto refused = refused_output(project, *path)) {
    post_status("Could not save still: " + *refused, true);
    return;
  }
  // The dialog may have been open for longer than a message lasts: the
  // result is timed from the frame after it.
  auto png = render_still(*this, device, queue);
  if (!png) {
    post_status("Could not save still: " + png.error(), true);
    return;
  }
  if (png->empty()) {
    post_status("Nothing to export at the playhead", true);
    return;
  }
  if (auto written = replace_file(*path, *png); !written) {
    post_status("Could not save still: " + written.error(), true);
    return;
  }
  post_status("Saved " + path->string(), false);
}

void Editor::freeze_frame(double now) {
  // The last video track with a media clip under the playhead.
  std::optional<std::size_t> track;
  std::optional<std::size_t> at;
  for (std::size_t t = 0; t < project.tracks.size(); ++t) {
    const Track& tr = project.tracks[t];
    if (tr.kind != TrackKind::Video) continue;
    for (std::size_t i = 0; i < tr.clips.size(); ++i) {
      const Clip& c = tr.clips[i];
      if (!c.gen && c.start <= playhead && playhead < c.end()) {
        track = t;
        at = i;
        break;
      }
    }
  }
  if (!track) {
    set_status("No video under the playhead", true, now);
    return;
  }
  const Clip source = project.tracks[*track].clips[*at];
  const std::int64_t len = std::max<std::int64_t>(
      std::llround(static_cast<double>(prefs.freeze_secs) * timeline_fps(project.settings)), 1);
  const std::uint32_t ids_of[] = {source.id};
  const std::vector<std::uint32_t> ids = project.expand_linked(ids_of);

  // The tracks whose material after the playhead moves right: the freeze
  // track, those of the clip's partners, and then every track holding a
  // partner of a clip that moves, until no track joins, so that no linked
  // pair is pulled apart. A locked one would keep its clips in place (the
  // split skips it) and be overwritten, so the freeze refuses.
  std::set<std::size_t> tracks = {*track};
  for (std::uint32_t id : ids) {
    if (auto where = project.locate(id)) tracks.insert(where->first);
  }
  for (std::vector<std::size_t> todo(tracks.begin(), tracks.end()); !todo.empty();) {
    const std::size_t t = todo.back();
    todo.pop_back();
    for (const Clip& c : project.tracks[t].clips) {
      if (c.start < playhead || !c.link) continue;
      const auto where = project.locate(*c.link);
      if (where && tracks.insert(where->first).second) todo.push_back(where->first);
    }
  }
  for (std::size_t t : tracks) {
    if (project.tracks[t].lock) {
      set_status("Cannot freeze: track " + project.tracks[t].name + " is locked", true, now);
      return;
    }
  }

  Clip freeze;
  freeze.media = source.media;
  freeze.start = playhead;
  freeze.len = len;
  freeze.src_in = source.src_in + static_cast<double>(playhead - source.start) * source.speed;
  freeze.speed = 0.0;
  freeze.props = source.props;
  freeze.props.fade_in = 0;
  freeze.props.fade_out = 0;
  freeze.effects = source.effects;

  std::uint32_t id = 0;
  edit_with_undo([&](Project& p) {
    p.split_at(playhead, ids);
    for (std::size_t t : tracks) {
      Track& tr = p.tracks.edit(t);
      for (std::size_t i = 0; i < tr.clips.size(); ++i) {
        if (tr.clips[i].start >= playhead) tr.clips.edit(i).start += len;
      }
    }
    id = p.place_clip(*track, std::move(freeze));
    p.prune_links();
  });
  selection = {id};
}

SceneWorker::SceneWorker(std::thread thread, CancelFlag stop)
    : thread_(std::move(thread)), stop_(std::move(stop)) {}

SceneWorker& SceneWorker::operator=(SceneWorker&& o) noexcept {
  if (this != &o) {
    end();
    thread_ = std::move(o.thread_);
    stop_ = std::move(o.stop_);
  }
  return *this;
}

SceneWorker::~SceneWorker() { end(); }

void SceneWorker::end() {
  if (stop_) stop_->store(true);
  if (thread_.joinable()) thread_.join();
}

void Editor::start_scene_detection(double now) {
  std::vector<std::uint32_t> ids = selection;
  std::vector<std::pair<std::uint32_t, Clip>> sent;
  std::vector<Clip> clips;
  for (Clip c : clips_by_id(project, std::move(ids))) {
    const auto where = project.locate(c.id);
    sent.emplace_back(project.tracks[where->first].id, c);
    clips.push_back(std::move(c));
  }
  if (clips.empty()) {
    set_status("Select a video clip to detect scene cuts", true, now);
    return;
  }
  auto [tx, rx] = channel<SceneCuts>();
  // A detection already running is stopped and joined first: its result
  // would be dropped anyway.
  scene_rx.reset();
  auto stop = std::make_shared<std::atomic<bool>>(false);
  std::thread thread;
  try {
    // Unnamed; its job joins it. A failure inside ends it without a message,
    // which the tick reports when the channel closes.
    thread = std::thread([clips = std::move(clips), settings = project.settings, media = media_map,
                          tx = std::move(tx), stop]() mutable {
      try {
        detect_scene_cuts(std::move(clips), settings, std::move(media), std::move(tx), stop.get());
      } catch (...) {
      }
    });
  } catch (const std::system_error& err) {
    set_status(std::string("Could not start scene detection: ") + err.what(), true, now);
    return;
  }
  scene_rx = SceneJob{std::move(rx), std::move(sent), SceneWorker(std::move(thread), std::move(stop))};
  set_status("Detecting scene cuts…", false, now);
}

void Editor::scene_cut_result(double now) {
  if (hooks.scene_cut_result) {
    hooks.scene_cut_result(*this, now);
    return;
  }
  if (!scene_rx) return;
  std::optional<SceneCuts> result = scene_rx->rx.try_recv();
  if (!result) {
    if (scene_rx->rx.disconnected()) {
      scene_rx.reset();
      set_status("Scene detection ended without a result", true, now);
    }
    return;
  }
  const SceneJob job = std::move(*scene_rx);
  scene_rx.reset();

  // Only clips that still lie where they were sent, with the same length,
  // in-point and speed, are split: the cuts were found for that material.
  std::set<std::uint32_t> unchanged;
  for (const auto& [track_id, was] : job.sent) {
    const auto where = project.locate(was.id);
    if (!where) continue;
    const Clip& now_clip = project.tracks[where->first].clips[where->second];
    if (project.tracks[where->first].id == track_id && now_clip.start == was.start &&
        now_clip.len == was.len && now_clip.src_in == was.src_in && now_clip.speed == was.speed) {
      unchanged.insert(was.id);
    }
  }

  std::uint64_t splits = 0;
  edit_with_undo([&](Project& p) {
    for (auto cut = result->cuts.rbegin(); cut != result->cuts.rend(); ++cut) {
      if (!unchanged.contains(cut->clip)) continue;
      const auto where = p.locate(cut->clip);
      if (!where) continue;
      const Track& tr = p.tracks[where->first];
      // The piece of the clip that covers the cut frame (later cuts of the
      // same clip have already been split off).
      auto after = std::upper_bound(tr.clips.begin(), tr.clips.end(), cut->frame,
                                    [](std::int64_t f, const Clip& c) { return f < c.start; });
      if (after == tr.clips.begin()) continue;
      const Clip& covering = *std::prev(after);
      if (cut->frame >= covering.end()) continue;
      const std::uint32_t one[] = {covering.id};
      if (!p.split_at(cut->frame, p.expand_linked(one)).empty()) ++splits;
    }
  });
  const bool all_changed = std::ranges::none_of(
      result->cuts, [&](const auto& cut) { return unchanged.contains(cut.clip); });
  if (result->cuts.empty()) {
    set_status("No scene cuts found (" + seconds_text(result->seconds) + " s)", false, now);
  } else if (all_changed) {
    set_status("Scene cuts found, but the clips changed since; nothing split", false, now);
  } else {
    set_status("Split at " + cut_count_text(splits) + " (" + seconds_text(result->seconds) + " s)",
               false, now);
  }
}

}  // namespace zinvo
