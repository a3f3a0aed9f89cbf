// Media import: the importable extensions, folder scans, placeholders for
// every imported file, own containers opened on the spot and other files
// handed to ingest jobs, completed entries (with the first clip's format
// matched and the clips appended when asked), ingest results from the job
// channel and files dropped on the window.
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdio>
#include <system_error>

#include "zinvo/app/app.hpp"
#include "zinvo/app/project_io.hpp"
#include "zinvo/media/ingest.hpp"
#include "zinvo/media/still.hpp"

namespace zinvo {

namespace fs = std::filesystem;

namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool ascii_iequal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_lower(x) == ascii_lower(y);
         });
}

// The text after the last dot of the file name; none for "..", a name
// without a dot, or one whose only dot comes first.
std::optional<std::string> extension_of(const fs::path& path) {
  const std::string name = path.filename().string();
  if (name == "..") return std::nullopt;
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

// The bytes as UTF-8, each invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  const auto* s = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const auto n = static_cast<std::int32_t>(bytes.size());
  std::int32_t i = 0;
  while (i < n) {
    const std::int32_t at = i;
    UChar32 c = 0;
    U8_NEXT(s, i, n, c);
    if (c < 0) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(bytes.substr(static_cast<std::size_t>(at), static_cast<std::size_t>(i - at)));
    }
  }
  return out;
}

std::string media_name(const Project& project, std::uint32_t id) {
  for (const Media& m : project.media) {
    if (m.id == id) return m.name;
  }
  return {};
}

}  // namespace

const std::vector<std::string>& media_extensions() {
  static const std::vector<std::string> list = [] {
    std::vector<std::string> out;
    std::string_view rest = kMediaPatterns;
    while (!rest.empty()) {
      const std::size_t semi = rest.find(';');
      std::string_view pattern = rest.substr(0, semi);
      if (pattern.starts_with("*.")) pattern.remove_prefix(2);
      out.emplace_back(pattern);
      rest = semi == std::string_view::npos ? std::string_view{} : rest.substr(semi + 1);
    }
    return out;
  }();
  return list;
}

bool is_media_extension(std::span<const std::string> extensions, const fs::path& path) {
  const auto ext = extension_of(path);
  if (!ext) return false;
  return std::any_of(extensions.begin(), extensions.end(),
                     [&](const std::string& e) { return ascii_iequal(e, *ext); });
}

std::vector<fs::path> scan_media_dir(const fs::path& dir, std::span<const std::string> extensions) {
  std::vector<fs::path> found;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return found;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code status_ec;
    const fs::file_status st = fs::status(it->path(), status_ec);
    if (status_ec || !fs::is_regular_file(st)) continue;
    if (is_media_extension(extensions, it->path())) found.push_back(it->path());
  }
  return found;
}

bool Editor::import_place_flag() const {
  if (prefs.import_place == 1) return true;
  if (prefs.import_place == 2) return false;
  return project.end_frame() == 0;
}

void Editor::start_ingest(std::uint32_t id, const std::filesystem::path& path, bool image) {
  // One job per file: a second one would transcode the same source again
  // into the same cache name.
  auto [job, first] = ingest_jobs.try_emplace(path);
  if (std::ranges::find(job->second, id) == job->second.end()) job->second.push_back(id);
  if (!first) return;
  if (image) {
    spawn_image_ingest_job(jobs, id, path, project_generation);
    return;
  }
  spawn_ingest_job(jobs, id, path,
                   static_cast<std::uint32_t>(ingest_quality(
                       static_cast<std::uint32_t>(std::min<std::uint64_t>(prefs.quality, 3)))),
                   project_generation);
}

void Editor::import_media(const std::vector<fs::path>& paths, bool place) {
  if (hooks.import_media) {
    hooks.import_media(*this, paths, place);
    return;
  }
  bool told_missing = false;
  for (const fs::path& path : paths) {
    // 1. Only regular files (links followed); the rest is passed over. A
    // name typed in the Open dialog may name nothing at all: say so.
    std::error_code ec;
    const fs::file_status st = fs::status(path, ec);
    if (st.type() == fs::file_type::not_found && !told_missing) {
      set_status(utf8_lossy(path.filename().string()) + " was not found", true);
      told_missing = true;
    }
    if (ec || !fs::is_regular_file(st)) continue;
    // 2, 3. The placeholder, in the project and every snapshot.
    Media placeholder;
    placeholder.id = project.next_id++;
    placeholder.name = path.has_stem() ? utf8_lossy(path.stem().string()) : std::string();
    placeholder.source = path;
    placeholder.is_image = is_still_image_path(path);
    const std::uint32_t id = placeholder.id;
    apply_media_change([&](std::vector<Media>& list) { list.push_back(placeholder); });
    if (place) place_when_ready.insert(id);
    // 4-6. Own containers open here; everything else goes to a job.
    const auto ext = extension_of(path);
    if (ext && ascii_iequal(*ext, "znv")) {
      auto reader = ContainerReader::open(path);
      if (!reader) {
        import_states.insert_or_assign(
            id, ImportStatus{ImportStatus::Failed{reader.error().message()}});
      } else {
        Media complete = media_from_cache(id, path, path, **reader);
        apply_probed_media(id, std::move(complete), std::move(*reader), place);
      }
    } else {
      import_states.insert_or_assign(id, ImportStatus{ImportStatus::Progress{0, 0}});
      start_ingest(id, path, placeholder.is_image);
    }
    // 7.
    ++edit_counter;
    mix_stale = true;
  }
}

void Editor::apply_probed_media(std::uint32_t id, Media media, SharedReader reader, bool place) {
  // 1. Place once, and only when the import asked for it.
  const bool placing = place && place_when_ready.erase(id) > 0;
  // 2.
  const bool match = project.end_frame() == 0 && prefs.format == 0;
  // The format and the placement change the live project: a timeline drag
  // in progress ends first, so that its next frame does not rebuild them away.
  if (placing || match) finish_timeline_drag();
  // 3. The entry keeps its id and current name; a removed entry stays
  // removed. Undo and redo keep the completed entry too.
  media.id = id;
  apply_media_change([&](std::vector<Media>& list) {
    for (Media& m : list) {
      if (m.id != id) continue;
      std::string name = std::move(m.name);
      m = media;
      m.name = std::move(name);
    }
  });
  const Media* entry = nullptr;
  for (const Media& m : project.media) {
    if (m.id == id) entry = &m;
  }
  // 4. The first clip of an empty timeline sets the format, at least 2 × 2.
  if (match && entry != nullptr && entry->video) {
    const VideoMeta& v = *entry->video;
    project.settings.width = std::max<std::uint32_t>(v.width & ~1u, 2);
    project.settings.height = std::max<std::uint32_t>(v.height & ~1u, 2);
    project.settings.fps_num = v.fps_num;
    project.settings.fps_den = v.fps_den;
  }
  // 5. Pictures made from a container the media no longer reads go.
  if (auto old = media_map.find(id); old != media_map.end() && old->second != reader)
    forget_media_pictures(id);
  media_map[id] = std::move(reader);
  import_states.insert_or_assign(id, ImportStatus{ImportStatus::Ready{}});
  // 6. Appending is one undo step; the entry and the format stay on undo.
  if (placing) {
    Project before = project;
    const std::int64_t frame = project.end_frame();
    std::optional<std::size_t> video_track, audio_track;
    for (std::size_t t = 0; t < project.tracks.size(); ++t) {
      const TrackKind kind = project.tracks[t].kind;
      if (kind == TrackKind::Video && !video_track) video_track = t;
      if (kind == TrackKind::Audio && !audio_track) audio_track = t;
    }
    (void)project.add_media_clips(id, frame, video_track.has_value(), video_track.value_or(0),
                                  audio_track.has_value(), audio_track.value_or(0));
    if (refuse_beyond_frame_limit(project)) {
      project = std::move(before);
    } else if (!(project == before)) {
      history.push(std::move(before));
      ++edit_counter;
      mix_stale = true;
    }
    fit_pending = true;
  }
  // 7.
  ++edit_counter;
  mix_stale = true;
}

void Editor::leave_ingest(std::uint32_t id) {
  for (auto& [source, takers] : ingest_jobs) std::erase(takers, id);
}

std::vector<std::uint32_t> Editor::ingest_takers(const fs::path& source) const {
  std::vector<std::uint32_t> ids;
  const auto job = ingest_jobs.find(source);
  if (job == ingest_jobs.end()) return ids;
  for (const std::uint32_t id : job->second) {
    // A removed media still takes it, for an undo that brings it back.
    const auto m = std::ranges::find(project.media, id, &Media::id);
    if (m == project.media.end() || m->source == source) ids.push_back(id);
  }
  return ids;
}

void Editor::apply_ingest_event(JobEvent event, double now) {
  // The tick has already counted a finished job; a result of an older
  // project is dropped, and a job's messages go only to the media that wait
  // for it and still name its file: none once all of them were relinked.
  if (auto* p = std::get_if<JobEvent::IngestProgress>(&event.kind)) {
    if (p->generation != project_generation) return;
    for (const std::uint32_t id : ingest_takers(p->source))
      import_states.insert_or_assign(id, ImportStatus{ImportStatus::Progress{p->fraction, p->rate}});
  } else if (auto* d = std::get_if<JobEvent::IngestDone>(&event.kind)) {
    if (d->generation != project_generation) return;
    const std::vector<std::uint32_t> takers = ingest_takers(d->media.source);
    ingest_jobs.erase(d->media.source);
    if (takers.empty()) return;
    // Each of them takes the same container under its own id.
    for (const std::uint32_t id : takers)
      apply_probed_media(id, d->media, d->reader, place_when_ready.contains(id));
    const std::uint32_t id = takers.front();
    // A source that ended early was imported as far as it reads; the user
    // learns what was lost in place of the timing.
    if (!d->note.empty()) return set_status(media_name(project, id) + ": " + d->note, true, now);
    if (d->reused || !(d->seconds > 0)) return;
    double duration = 0;
    std::uint64_t frames = 0;
    std::string name;
    for (const Media& m : project.media) {
      if (m.id != id) continue;
      duration = m.duration;
      frames = m.video ? m.video->frames : 0;
      name = m.name;
    }
    char tail[96];
    std::snprintf(tail, sizeof tail, " frames ready in %.1fs (%.0f× real time)", d->seconds,
                  duration / d->seconds);
    set_status(name + ": " + std::to_string(frames) + tail, false, now);
  } else if (auto* f = std::get_if<JobEvent::IngestFailed>(&event.kind)) {
    if (f->generation != project_generation) return;
    const std::vector<std::uint32_t> takers = ingest_takers(f->source);
    ingest_jobs.erase(f->source);
    if (takers.empty()) return;
    set_status("Could not import " + media_name(project, takers.front()) + ": " + f->error, true,
               now);
    for (const std::uint32_t id : takers)
      import_states.insert_or_assign(id, ImportStatus{ImportStatus::Failed{f->error}});
  }
}

void Editor::take_dropped_files(Ui& ui, double now) {
  std::vector<fs::path> dropped = std::exchange(ui.dropped_files, {});
  if (dropped.empty()) return;
  // 1. A project among the drops opens alone.
  for (const fs::path& path : dropped) {
    if (is_project_path(path)) {
      if (confirm_discard_changes()) open_project_file(path);
      return;
    }
  }
  // 2, 3. Folders give their media (one level, by path); files their own.
  const std::vector<std::string>& extensions = media_extensions();
  std::vector<fs::path> accepted;
  std::size_t rejected = 0;
  for (const fs::path& path : dropped) {
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(path, ec);
    if (!ec && fs::is_directory(st)) {
      std::vector<fs::path> found = scan_media_dir(path, extensions);
      std::sort(found.begin(), found.end());
      accepted.insert(accepted.end(), found.begin(), found.end());
    } else if (is_media_extension(extensions, path)) {
      accepted.push_back(path);
    } else {
      ++rejected;
    }
  }
  // 4, 5.
  if (!accepted.empty()) {
    import_media(accepted, import_place_flag());
  } else if (rejected == 0) {
    set_status("No video or audio in there", true, now);
  } else if (rejected == 1) {
    set_status("That file isn't video or audio Zinvo can open", true, now);
  } else {
    set_status("Those files aren't video or audio Zinvo can open", true, now);
  }
}

}  // namespace zinvo
