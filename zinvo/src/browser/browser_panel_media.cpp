// The browser's Media tab: a tile per media with its thumbnail (scrubbed
// under the pointer), duration, name and import state; press, drag and
// double-click on a tile; its context menu (relink, reveal, remove); and the
// empty state with its import button.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <system_error>

#include "zinvo/app/actions.hpp"
#include "zinvo/app/app.hpp"
#include "zinvo/app/browser_panel.hpp"
#include "zinvo/app/dialog.hpp"
#include "zinvo/app/project_io.hpp"
#include "zinvo/codec/container.hpp"
#include "zinvo/media/ingest.hpp"
#include "zinvo/media/still.hpp"

namespace zinvo {

namespace {

// Draws the media grid and changes the project when a tile or its menu asks for it. A pass walks
// project.media, looks up each visible tile's entry in import_states and its container in
// media_map, and lets only Ready media show pictures, start drags or be inserted on the timeline.
// A secondary click stores the target and opens the popup, which browser_media_menu then draws and
// turns into a relink, a reveal or a removal. Relinking drops what was held for the id and imports
// again, while removal is an undoable edit that keeps the container and import state.
constexpr std::uint64_t kId = 0xB705'1000'0000'0000ull;
// kTile is the parent for per-media ids made with child_id. kMenu links the two halves of the
// menu: the grid stores it in ui.popup_id, and browser_media_menu draws only while it is still
// there.
constexpr std::uint64_t kTile = kId + 1, kMenu = kId + 2, kImportMedia = kId + 3;

constexpr std::uint32_t kGlyphFilm = 0xE0D0, kGlyphAudioLines = 0xE55A, kGlyphCheck = 0xE06C,
                        kGlyphImage = 0xE0F6, kGlyphAlert = 0xE193, kGlyphFilePlay = 0xE321,
                        kGlyphMusic = 0xE122;

// The layout's width is divided by the UI scale, giving the units the rectangles use: a layout 60
// wide at scale 2 counts as 30. Pill labels must be measured with the face and size that pill_text
// draws, mono 10, or the pill will not fit them.
float text_width(Ui& ui, std::size_t face, float size, std::string_view text) {
  return ui.text_system.layout_ref(face, size, text).width / ui.scale();
}

// Alpha sits in the top byte, and the value is widened to Color before the shift. black(178) is
// 0xB2000000, about 70 % opaque.
Color black(std::uint8_t alpha) { return Color{alpha} << 24; }

// A label in a black pill of radius 3.
void pill_text(Ui& ui, Rect pill, std::string_view text) {
  ui.draw().fill_rounded(pill, 3, black(178));
  ui.draw().text(ui.text_system, pill, face::mono, 10, ui.theme.color(Theme::text), text, 1);
}

// Returns a view into the caller's characters, so they must outlive it. Only ASCII white space is
// cut, and a string of nothing else comes back empty, which the media filter takes as no filter.
std::string_view trimmed(std::string_view s) {
  auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
  };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// Whether the file name ends in `ext` (lower case, dot included) in any
// ASCII case, with something before it.
bool ascii_iends_with(const std::filesystem::path& path, std::string_view ext) {
  std::string name = path.filename().string();
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // The strict size test turns down a file named just ".znv", while "Clip.ZNV" passes after the
  // lowering above.
  return name.size() > ext.size() && name.ends_with(ext);
}

}  // namespace

void Editor::browser_media_grid(Ui& ui, Rect area, GridScroll& scroll) {
  const Theme& th = ui.theme;
  const auto [x, top, w, h] = area;

  // The empty state: an outline with a hint and the import button.
  if (project.media.empty()) {
    // W and the outline's height are held at 0 or more, so a panel narrower or lower than the 16
    // of margin gives an empty rectangle instead of a negative one.
    const float X = x + 8, Y = top + 8, W = std::max(w - 16, 0.0f);
    DrawList& d = ui.draw();
    d.stroke_rect({X, Y, W, std::min(std::max(h - 16, 0.0f), 190.0f)}, 8, 1,
                  lighten(th.color(Theme::border), 0.08f));
    ui.icon({X, Y + 30, W, 34}, kGlyphFilm, 28, th.color(Theme::text_faint));
    d.text(ui.text_system, {X, Y + 72, W, 20}, face::medium, 13, th.color(Theme::text_dim),
           "Drop video, audio or images here", 1);
    d.text(
        ui.text_system, {X, Y + 92, W, 18}, face::regular, th.small_font_size,
        th.color(Theme::text_faint),
        "MP4 \u00b7 MOV \u00b7 MKV \u00b7 WebM \u00b7 MP3 \u00b7 WAV \u00b7 PNG \u00b7 JPG \u2026",
        1);
    if (ui.button(kImportMedia, {X + W / 2 - 60, Y + 124, 120, 28}, "Import Media\u2026").clicked) {
      const auto paths =
          dialog::pick_open_paths("Import media", {"Media", std::string(kMediaPatterns)}, true);
      // A cancelled dialog gives no paths and leaves the project untouched.
      if (!paths.empty()) import_media(paths, true);
    }
    // This return skips the row count at the end, so the height is reset here; otherwise the
    // scroll area would keep the size of the last filled grid.
    scroll.content_height = 0;
    return;
  }

  // media_name_matches lowers only the name, so the query must be lower case before it gets there.
  const std::string query = actions::lower_case(trimmed(browser.search[browser::kMediaTab]));
  // Gathered once per pass, so the badge on each tile is a set lookup instead of a walk over all
  // clips.
  std::set<std::uint32_t> used;
  for (const Track& t : project.tracks) {
    for (const Clip& c : t.clips) used.insert(c.media);
  }
  const browser::Grid g = browser::media_grid(x, top, w, scroll.shown);
  // L is the height of a whole tile and T is 9/16 of its width. With g.t at 160, T is 90 and the
  // picture box below is 152 by 84.
  const float L = g.p, T = 9.0f / 16.0f * g.t;
  std::size_t index = 0;
  // Walked by position, each shown entry copied: a double-click edits the
  // project while it is walked. Copying the whole list every frame would
  // cost a copy of every entry, shown or not.
  for (std::size_t k = 0; k < project.media.size(); ++k) {
    if (!browser::media_name_matches(project.media[k].name, query)) continue;
    // The index moves on before the visibility test, so a tile scrolled out of view still takes
    // its cell and counts towards the content height. Media that fail the filter take no cell.
    const Rect tile = g.cell(index++);
    const float tx = tile.x, ty = tile.y;
    // Covers picture and name row together, so a press on the name acts like one on the picture.
    const Rect r{tx, ty, g.t, L};
    // 1. Tiles outside the area are skipped whole.
    if (ty > area.bottom() || ty + L < area.y) continue;
    // From here on only the copy is used; a reference into project.media could dangle once the
    // double-click edit changes the list.
    const Media m = project.media[k];
    // 2-6. Interaction.
    const std::uint64_t id = child_id(kTile, m.id);
    const Response resp = ui.interact(id, r);
    // Read before the press is handled, so a newly pressed tile gets its outline from the next
    // pass on.
    const bool selected = browser.selected_media == m.id;
    const auto state = import_states.find(m.id);
    // Media without an entry count as not ready: they can be selected and get the context menu,
    // but show no picture and cannot be dragged or inserted.
    const bool ready = state != import_states.end() &&
                       std::holds_alternative<ImportStatus::Ready>(state->second.state);
    if (resp.pressed) browser.selected_media = m.id;
    if (resp.dragging && ready) {
      const float dx = ui.pointer.x - ui.press_pos.x, dy = ui.pointer.y - ui.press_pos.y;
      // A drag starts only past 5 units from the press point, so a slightly shaky click stays a
      // click. Offsets of 3 and 4 give exactly 5 and do not start one.
      if (std::sqrt(dx * dx + dy * dy) > 5) browser.drag_media = m.id;
    }
    if (resp.double_clicked && ready) {
      // The first track of each kind receives the clips. If a kind has no track, its flag is false
      // and the 0 passed as its index is only a filler.
      std::optional<std::size_t> video, audio;
      for (std::size_t i = 0; i < project.tracks.size(); ++i) {
        if (!video && project.tracks[i].kind == TrackKind::Video) video = i;
        if (!audio && project.tracks[i].kind == TrackKind::Audio) audio = i;
      }
      const std::int64_t at = playhead;
      edit_with_undo([&](Project& p) {
        p.add_media_clips(m.id, at, video.has_value(), video.value_or(0), audio.has_value(),
                          audio.value_or(0));
      });
    }
    if (resp.secondary_clicked) {
      browser.selected_media = m.id;
      // The popup outlives this pass, so the media is remembered by id; browser_media_menu looks
      // it up again and draws nothing if it has gone.
      browser.media_menu_target = m.id;
      ui.popup_open = true;
      ui.popup_id = kMenu;
      ui.popup_pos = ui.pointer;
      ui.popup_just_opened = true;
    }

    // 7-8. Background and picture box.
    DrawList& d = ui.draw();
    d.fill_rounded(r, 5,
                   th.color(selected       ? Theme::widget_active
                            : resp.hovered ? Theme::widget
                                           : 2));
    const Rect box{tx + 4, ty + 4, g.t - 8, T - 6};
    d.fill_rounded(box, 3, black(255));

    // 9. The picture, scrubbed under the pointer.
    if (ready) {
      const auto container = media_map.find(m.id);
      const bool has_video = m.video.has_value();
      // The container may be absent or null even for ready media; the box then stays black.
      if (has_video && container != media_map.end() && container->second) {
        const ContainerReader& reader = *container->second;
        const auto count = static_cast<std::uint64_t>(reader.frame_index().size());
        // Scrubbing stops while any media is being dragged, so tiles passed on the way keep their
        // resting frame.
        const bool scrubbing = resp.hovered && !browser.drag_media && box.contains(ui.pointer);
        const std::uint64_t f = scrubbing ? browser::scrub_frame(ui.pointer.x, box.x, box.w, count)
                                          : browser::rest_frame(count);
        std::optional<HoverThumb> pic;
        // Gives nothing while the frame is not available. During a scrub the last picture shown
        // for this media then stands in, so the tile does not flash black between frames.
        if (auto got = thumbs.get_or_request(m.id, f, container->second)) {
          pic = HoverThumb{got->image, got->width, got->height};
          if (scrubbing) browser.hover_thumbs[m.id] = *pic;
        } else if (scrubbing) {
          if (auto last = browser.hover_thumbs.find(m.id); last != browser.hover_thumbs.end())
            pic = last->second;
        }
        if (pic) {
          Rect fit = box;
          if (pic->width > 0 && pic->height > 0) {
            // The smaller ratio fits the whole picture inside the box, centred. For 1080 by 1920
            // in a 152 by 84 box the scale is 84 / 1920 = 0.04375, giving 47.25 by 84 with about
            // 52 free on either side. A picture without a size fills the box.
            const float s = std::min(box.w / static_cast<float>(pic->width),
                                     box.h / static_cast<float>(pic->height));
            fit.w = s * static_cast<float>(pic->width);
            fit.h = s * static_cast<float>(pic->height);
            fit.x = box.x + (box.w - fit.w) / 2;
            fit.y = box.y + (box.h - fit.h) / 2;
          }
          const Color white = 0xffffffffu;
          d.add_rect(fit, {0, 0, 1, 1}, {white, white, white, white}, 0, 0, DrawMode::Image,
                     pic->image);
        }
        if (scrubbing) {
          d.fill_rect({ui.pointer.x, box.y, 1, box.h}, th.color(12));
          const auto& v = reader.meta().video;
          // Falls back to 30 when the rate is missing or has a zero part, which also avoids a
          // division by zero. Frame 45 then reads as 1.5 seconds.
          const double fps = v && v->fps_num > 0 && v->fps_den > 0
                                 ? static_cast<double>(v->fps_num) / v->fps_den
                                 : 30.0;
          const std::string label = browser::clock_text(static_cast<double>(f) / fps);
          pill_text(ui, {box.x + 3, box.y + 3, text_width(ui, face::mono, 10, label) + 8, 14},
                    label);
          ui.repaint = true;
        }
      } else if (!has_video && m.audio) {
        ui.icon(box, kGlyphAudioLines, 26, lighten(th.color(18), 0.3f));
      }
    }
    // 10. Selection outline.
    if (selected) d.stroke_rect(r, 5, 1.5f, th.color(Theme::accent));
    // 11. Used on the timeline.
    if (used.contains(m.id)) {
      d.fill_rounded({box.x + 4, box.y + 4, 16, 16}, 8, th.color(Theme::accent));
      ui.icon({box.x + 4, box.y + 4, 16, 16}, kGlyphCheck, 10, th.color(Theme::on_accent));
    }
    // 12. Duration, or the image badge of a ready still.
    if (m.duration > 0 && !m.is_image) {
      const std::string text = browser::clock_text(m.duration);
      // The pill grows leftwards from a fixed right edge, 3 inside the box, so longer times stay
      // clear of the border.
      const float pw = text_width(ui, face::mono, 10, text) + 8;
      pill_text(ui, {box.x + box.w - pw - 3, box.y + box.h - 17, pw, 14}, text);
    } else if (m.is_image && ready) {
      const Rect pill{box.x + box.w - 22, box.y + box.h - 17, 18, 14};
      d.fill_rounded(pill, 3, black(178));
      ui.icon(pill, kGlyphImage, 10, th.color(Theme::text));
    }
    // 13. Import state.
    if (state != import_states.end()) {
      if (const auto* p = std::get_if<ImportStatus::Progress>(&state->second.state)) {
        d.fill_rect(box, black(140));
        const float mid = box.y + box.h / 2;
        d.fill_rounded({box.x + 8, mid + 6, box.w - 16, 4}, 2, th.color(Theme::border));
        // At least 2 % of the bar is filled, so an import at zero still shows a mark: 2.72 of 136
        // units in a box 152 wide.
        d.fill_rounded({box.x + 8, mid + 6, std::max(p->fraction, 0.02f) * (box.w - 16), 4}, 2,
                       th.color(Theme::accent));
        char text[96];
        // Without a rate there is nothing useful to count yet, so the plain text is shown. A
        // relinked media starts this way, with both values 0.
        if (p->rate > 0) {
          std::snprintf(text, sizeof text, "Optimizing %.0f%% \u00b7 %.0f fps",
                        static_cast<double>(p->fraction) * 100, p->rate);
        } else {
          std::snprintf(text, sizeof text, "Optimizing\u2026");
        }
        d.text(ui.text_system, {box.x, mid - 16, box.w, 18}, face::medium, th.small_font_size,
               th.color(Theme::text), text, 1);
      } else if (const auto* f = std::get_if<ImportStatus::Failed>(&state->second.state)) {
        d.fill_rect(box, with_alpha(th.color(21), 0.25f));
        ui.icon(box, kGlyphAlert, 20, th.color(21));
        if (resp.hovered) ui.tooltip = Tooltip{r, f->message};
      }
    }
    // 14. Name row.
    ui.icon({tx + 4, ty + L - 30, 16, 26}, m.video ? kGlyphFilePlay : kGlyphMusic, 12,
            th.color(Theme::text_faint));
    ui.draw().text(ui.text_system, {tx + 22, ty + L - 30, g.t - 26, 26}, face::regular,
                   th.small_font_size, th.color(Theme::text), m.name, 0);
  }
  // Rounds up to whole rows: 7 tiles in 3 columns give (7 + 2) / 3 = 3. No match gives 0 rows and
  // only the 16 of padding. g.n must be at least 1.
  const std::size_t rows = (index + g.n - 1) / g.n;
  scroll.content_height = static_cast<float>(rows) * (L + 8) + 16;
}

void Editor::browser_media_menu(Ui& ui) {
  if (!browser.media_menu_target || project.media.empty()) return;
  const std::uint32_t id = *browser.media_menu_target;
  // The target id stays set after the menu closes, so it may name a media that has since been
  // removed; the lookup ends the call then.
  const auto it = std::ranges::find(project.media, id, &Media::id);
  if (it == project.media.end()) return;
  std::error_code ec;
  // The error_code overload does not throw; an unreadable path counts as missing and disables the
  // reveal item.
  const bool exists = std::filesystem::is_regular_file(it->source, ec);
  if (!(ui.popup_open && ui.popup_id == kMenu)) return;
  const auto item = [](std::string label, bool enabled) {
    MenuItem m;
    m.label = std::move(label);
    m.enabled = enabled;
    return m;
  };
  // Order matters, because the pick is tested by position below. The "-" entry takes index 2, so
  // removal is 3.
  const std::vector<MenuItem> items = {item("Locate File\u2026", true),
                                       item("Reveal in File Manager", exists), item("-", true),
                                       item("Remove from Project", true)};
  const MenuPick pick = ui.popup_menu(kMenu, ui.popup_pos.x, ui.popup_pos.y, items);
  if (!pick.picked) return;
  // Copied while the iterator is still valid, as the actions below may change the media list.
  const std::filesystem::path source = it->source;
  if (pick.index == 0) {
    relink_media(id);
  } else if (pick.index == 1) {
    dialog::reveal_in_explorer(source);
  } else if (pick.index == 3) {
    remove_media(id);
  }
}

void Editor::relink_media(std::uint32_t id) {
  const auto chosen =
      dialog::pick_open_paths("Locate file", {"Media", std::string(kMediaPatterns)}, false);
  if (chosen.empty()) return;
  const std::filesystem::path path = chosen.front();
  // Clearing the cache path together with the source keeps the entry from pointing at data made
  // from the old file.
  apply_media_change([&](std::vector<Media>& list) {
    for (Media& m : list) {
      if (m.id != id) continue;
      m.source = path;
      m.cache.clear();
    }
  });
  // The old container must go first, or the tile would go on showing frames of the previous file
  // under the new path.
  media_map.erase(id);
  // The job it waited for goes on for the media that share it; its result
  // no longer comes here.
  leave_ingest(id);
  forget_media_pictures(id);
  // Set before the new import begins, so the media is no longer Ready and the tile shows progress
  // at once. Each outcome below may overwrite it.
  import_states.insert_or_assign(id, ImportStatus{ImportStatus::Progress{0, 0}});
  if (ascii_iends_with(path, ".znv")) {
    // The own container opens here, as an import does: no job can read it.
    auto reader = ContainerReader::open(path);
    if (!reader) {
      import_states.insert_or_assign(id,
                                     ImportStatus{ImportStatus::Failed{reader.error().message()}});
    } else {
      // The file serves as both source and cache. The entry is built before the reader is moved
      // away on the next line, since it reads from it.
      Media complete = media_from_cache(id, path, path, **reader);
      apply_probed_media(id, std::move(complete), std::move(*reader), false);
    }
  } else {
    start_ingest(id, path, is_still_image_path(path));
  }
  ++edit_counter;
  // The old file's sound may already be in the mix, so it is marked for rebuilding.
  mix_stale = true;
}

void Editor::remove_media(std::uint32_t id) {
  edit_with_undo([&](Project& p) {
    // The ids are gathered first, because deleting while walking the tracks would change the lists
    // under the loop. Clips and media go in the same edit, so one undo step brings back both.
    std::vector<std::uint32_t> clips;
    for (const Track& t : p.tracks) {
      for (const Clip& c : t.clips) {
        if (c.media == id) clips.push_back(c.id);
      }
    }
    p.delete_clips(clips, false);
    std::erase_if(p.media, [&](const Media& m) { return m.id == id; });
  });
  // The container and the import state stay, so that an undo gives back a
  // usable media; only the decoded frames go.
  if (compositor) compositor->evict_media_frames(id);
  // Only a selection of this very media is dropped; another selected tile stays selected.
  if (browser.selected_media == id) browser.selected_media.reset();
}

}  // namespace zinvo
