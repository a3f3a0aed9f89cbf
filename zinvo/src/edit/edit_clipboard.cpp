// The editor's own clip clipboard: copies of the selected clips with the
// position, kind and media source of where they came from, pasted at a
// frame with fresh ids and their links between each other restored.
#include <algorithm>
#include <limits>
#include <map>

#include "edit/frame_arith.hpp"
#include "zinvo/app/app.hpp"

namespace zinvo {

namespace {

const Media* media_by_id(const Project& p, std::uint32_t id) {
  for (const Media& m : p.media) {
    if (m.id == id) return &m;
  }
  return nullptr;
}

// The media id a copied media clip takes in `p`, or none when it cannot be
// placed there. In the project it was copied from its id holds; in another
// one ids name other media, so the clip goes onto the media with its source:
// its own id while that media still has that source, else the first media
// with that source.
std::optional<std::uint32_t> media_in(const Project& p, const ClipboardEntry& entry,
                                      std::uint64_t generation) {
  const std::uint32_t id = entry.clip.media;
  if (id == 0 || entry.generation == generation) return id;
  if (!entry.source) return std::nullopt;
  if (const Media* own = media_by_id(p, id); own != nullptr && own->source == *entry.source) {
    return id;
  }
  for (const Media& m : p.media) {
    if (m.source == *entry.source) return m.id;
  }
  return std::nullopt;
}

}  // namespace

void Editor::copy_selection() {
  const std::vector<std::uint32_t> ids =
      linked_selection ? project.expand_linked(selection) : selection;
  std::vector<ClipboardEntry> entries;
  for (std::uint32_t id : ids) {
    const auto at = project.locate(id);
    if (!at) continue;
    const Track& track = project.tracks[at->first];
    ClipboardEntry e{at->first, track.clips[at->second], track.kind, std::nullopt,
                     project_generation};
    if (e.clip.media != 0) {
      if (const Media* m = media_by_id(project, e.clip.media)) e.source = m->source;
    }
    entries.push_back(std::move(e));
  }
  clipboard = std::move(entries);
}

void Editor::paste_at(std::int64_t frame) {
  if (clipboard.empty()) return;
  std::int64_t base = std::numeric_limits<std::int64_t>::max();
  for (const ClipboardEntry& e : clipboard) base = std::min(base, e.clip.start);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pasted;  // old id, new id
  const bool changed = edit_with_undo([&](Project& p) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> cut;  // clips the paste cut in two
    for (const ClipboardEntry& e : clipboard) {
      if (e.track >= p.tracks.size() || p.tracks[e.track].kind != e.kind) continue;
      const std::optional<std::uint32_t> media = media_in(p, e, project_generation);
      if (!media) continue;
      Clip c = e.clip;
      c.id = 0;
      c.media = *media;
      c.start = sat_add(frame, sat_sub(e.clip.start, base));
      c.link.reset();
      pasted.emplace_back(e.clip.id, p.place_clip(e.track, std::move(c), &cut));
    }
    p.link_cut_pieces(cut);
    // A later entry may overwrite an earlier one (the same clip copied
    // twice); keep only the pieces that are still there.
    std::erase_if(pasted, [&](const auto& pair) { return p.clip(pair.second) == nullptr; });
    std::map<std::uint32_t, std::uint32_t> new_id(pasted.begin(), pasted.end());
    for (const ClipboardEntry& e : clipboard) {
      const auto self = new_id.find(e.clip.id);
      if (self == new_id.end() || !e.clip.link) continue;
      const auto partner = new_id.find(*e.clip.link);
      if (partner != new_id.end()) p.clip_mut(self->second)->link = partner->second;
    }
  });
  // Placing a clip always changes the project (it takes an id), so pieces
  // placed without a change mean the paste was refused: the selection stays.
  if (!changed && !pasted.empty()) return;
  selection.clear();
  for (const auto& [old_id, id] : pasted) {
    if (std::find(selection.begin(), selection.end(), id) == selection.end())
      selection.push_back(id);
  }
}

void Editor::duplicate_selection() {
  if (selection.empty()) return;
  copy_selection();
  if (clipboard.empty()) return;
  std::int64_t end = std::numeric_limits<std::int64_t>::min();
  for (const ClipboardEntry& e : clipboard) end = std::max(end, sat_add(e.clip.start, e.clip.len));
  paste_at(end);
}

}  // namespace zinvo
