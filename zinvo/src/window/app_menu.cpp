// The menu bar: the mark and name, seven menus rebuilt from the Editor every
// frame, the project title, the "Restart to update" banner, the Settings and
// Export buttons. A chosen row is dispatched once, after every title has
// been handled and before the panels below the bar are built.
#include <algorithm>

#include "zinvo/app/window.hpp"

namespace zinvo {

namespace {

// Widget ids of the bar (its menus are child ids of kBarId), the banner and
// the two buttons.
constexpr std::uint64_t kBarId = 0x5A4D'454E'5542'4152;
constexpr std::uint64_t kBannerId = 0x5A4D'454E'0000'0001;
constexpr std::uint64_t kSettingsId = 0x5A4D'454E'0000'0002;
constexpr std::uint64_t kExportId = 0x5A4D'454E'0000'0003;

constexpr std::uint32_t kGlyphSettings = 0xE154;
constexpr std::string_view kRestartText = "Restart to update";
constexpr std::size_t kRecentShown = 8;

// The row carries a real action value, so it has to stay disabled: a pick of it would dispatch
// About.
MenuBarItem separator() {
  MenuBarItem s;
  s.label = "-";
  s.enabled = false;
  s.command = {0, static_cast<std::uint8_t>(Action::About), 0};
  return s;
}

// Builds the rows of one menu from the action labels and the shortcut texts.
struct MenuBuilder {
  // Held by reference, so the array must outlive the builder; menu_bar_menus keeps it on its stack
  // until the finished rows are moved out.
  const std::array<std::string, actions::kCount>& shortcuts;
  std::vector<MenuBarItem> rows;

  MenuBuilder& add(Action a, bool enabled = true, std::optional<bool> check = std::nullopt) {
    MenuBarItem row;
    row.label = std::string(actions::label(a));
    row.shortcut = shortcuts[static_cast<std::size_t>(a)];
    // Three states: 1 is ticked, 0 is a toggle that is off, and 2 is a row that has no tick at
    // all.
    row.check = check ? (*check ? 1 : 0) : 2;
    row.enabled = enabled;
    // The first number of a command tells how to read the others: 0 is an action in the second, 1
    // a recent project's index in the third, 2 an ingest quality in the second.
    row.command = {0, static_cast<std::uint8_t>(a), 0};
    rows.push_back(std::move(row));
    return *this;
  }
  MenuBuilder& sep() {
    rows.push_back(separator());
    return *this;
  }
};

}  // namespace

// Takes the last path component without its final extension: "/work/trip.v2.ext/" gives "trip.v2".
// A path of slashes alone gives an empty string.
std::string recent_project_stem(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  const std::size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // Without this, the last dot of ".." would count as the start of an extension and leave ".".
  if (name == "..") return std::string(name);
  const std::size_t dot = name.rfind('.');
  // A dot in first place starts a hidden file's name, not an extension, so ".notes" stays whole.
  if (dot != std::string_view::npos && dot > 0) name = name.substr(0, dot);
  return std::string(name);
}

std::string project_title(const Editor& e) {
  return e.dirty() ? e.project.name + "  •" : e.project.name;
}

std::array<MenuBarMenu, kMenuCount> menu_bar_menus(const Editor& e) {
  // 1. Every action's shortcut text, once.
  std::array<std::string, actions::kCount> shortcuts;
  for (Action a : actions::all())
    shortcuts[static_cast<std::size_t>(a)] = e.keymap.shortcut_label(a);
  const bool clip = !e.selection.empty();
  // A selected gap is enough for the two delete commands; cutting, copying and duplicating need a
  // clip.
  const bool clip_or_gap = clip || e.timeline.selected_gap.has_value();
  auto menu = [&] { return MenuBuilder{shortcuts, {}}; };

  // 2. The seven menus.
  MenuBuilder file = menu();
  file.add(Action::NewProject).add(Action::OpenProject).add(Action::Save).add(Action::SaveAs);
  file.sep().add(Action::Import).add(Action::Export).add(Action::ExportStill);
  if (!e.prefs.recent.empty()) {
    file.sep();
    const std::size_t n = std::min(e.prefs.recent.size(), kRecentShown);
    for (std::size_t i = 0; i < n; ++i) {
      MenuBarItem row;
      row.label = "Open Recent: " + recent_project_stem(e.prefs.recent[i]);
      // The index points into prefs.recent itself, so rows must keep that list's order. Two
      // projects with the same stem show the same label and differ only here.
      row.command = {1, 0, i};
      file.rows.push_back(std::move(row));
    }
  }
  file.sep().add(Action::Settings).sep().add(Action::Quit);

  MenuBuilder edit = menu();
  edit.add(Action::Undo, !e.history.undo.empty()).add(Action::Redo, !e.history.redo.empty());
  edit.sep()
      .add(Action::Cut, clip)
      .add(Action::Copy, clip)
      .add(Action::Paste, !e.clipboard.empty());
  edit.add(Action::Duplicate, clip).add(Action::Delete, clip_or_gap);
  edit.add(Action::RippleDelete, clip_or_gap);
  edit.sep().add(Action::SelectAll).add(Action::Deselect, clip).add(Action::SelectForward);
  edit.sep().add(Action::Palette);

  MenuBuilder clips = menu();
  clips.add(Action::Split).add(Action::RippleStart).add(Action::RippleEnd);
  clips.sep().add(Action::Speed, clip).add(Action::Freeze).add(Action::Dissolve);
  clips.sep().add(Action::ToggleEnabled, clip).add(Action::ToggleLink, clip);
  clips.add(Action::NudgeLeft, clip).add(Action::NudgeRight, clip);
  clips.sep().add(Action::DetectScenes, clip).add(Action::RemoveSilences).add(Action::CloseGaps);
  clips.sep().add(Action::AutoCaptions);

  MenuBuilder timeline = menu();
  // The enabled argument comes before the tick, so a toggle has to pass true explicitly to reach
  // it.
  timeline.add(Action::PlayPause).add(Action::PlayInOut).add(Action::Loop, true, e.loop_playback);
  timeline.sep().add(Action::GoTo).add(Action::PrevMarker).add(Action::NextMarker);
  timeline.sep().add(Action::Marker).add(Action::MarkIn).add(Action::MarkOut).add(Action::MarkClip);
  timeline.add(Action::ClearInOut).add(Action::Lift).add(Action::Extract);
  timeline.sep().add(Action::Snapping, true, e.snapping);
  timeline.add(Action::LinkedSelection, true, e.linked_selection);
  timeline.add(Action::AddVideoTrack).add(Action::AddAudioTrack).add(Action::ZoomFit);
  timeline.sep().add(Action::TimelineSettings);

  MenuBuilder ingest = menu();
  static constexpr std::array<std::string_view, 4> kQualities = {
      "Quality: Lossless", "Quality: High (default)", "Quality: Standard", "Quality: Proxy"};
  for (std::size_t q = 0; q < kQualities.size(); ++q) {
    MenuBarItem row;
    row.label = std::string(kQualities[q]);
    // Exactly one row is ticked while the preference is 0 to 3; any other stored value leaves them
    // all unticked.
    row.check = e.prefs.quality == q ? 1 : 0;
    row.command = {2, static_cast<std::uint8_t>(q), 0};
    ingest.rows.push_back(std::move(row));
  }

  MenuBuilder view = menu();
  view.add(Action::Fullscreen, true, e.preview_fullscreen)
      .add(Action::Thirds, true, e.viewer.show_grid);
  view.add(Action::AspectFrame, true, e.viewer.show_aspect_frame);
  view.add(Action::SafeAreas, true, e.viewer.show_safe_areas);
  view.sep().add(Action::ZoomIn).add(Action::ZoomOut).add(Action::ZoomFit);

  MenuBuilder help = menu();
  help.add(Action::Shortcuts).add(Action::Palette).add(Action::About);

  // The order matters beyond looks: menu_bar derives each title's widget id from its position
  // here.
  return {MenuBarMenu{"File", std::move(file.rows)},
          MenuBarMenu{"Edit", std::move(edit.rows)},
          MenuBarMenu{"Clip", std::move(clips.rows)},
          MenuBarMenu{"Timeline", std::move(timeline.rows)},
          MenuBarMenu{"Ingest", std::move(ingest.rows)},
          MenuBarMenu{"View", std::move(view.rows)},
          MenuBarMenu{"Help", std::move(help.rows)}};
}

void Editor::menu_bar(Ui& ui, Rect bar, const GpuContext& gpu) {
  const float x = bar.x, y = bar.y, w = bar.w, h = bar.h;
  const Theme& th = ui.theme;
  DrawList& d = ui.draw();
  // One snapshot serves the titles, the popup rows and the dispatch, so a picked index still means
  // the row that was shown, and the command stays valid even if running it changes the recent
  // list.
  const std::array<MenuBarMenu, kMenuCount> menus = menu_bar_menus(*this);

  // 3. Background, mark and name.
  d.fill_rect(bar, th.color(Theme::background));
  d.fill_rounded({x + 10, y + 9, 14, 14}, 3, th.color(Theme::accent));
  const Vec2 triangle[] = {{x + 14.5f, y + 12}, {x + 14.5f, y + 20}, {x + 21, y + 16}};
  d.fill_convex(triangle, th.color(Theme::on_accent));
  d.text(ui.text_system, {x + 30, y, 50, h}, face::semibold, 13, th.color(Theme::text), "Zinvo", 0);

  // 4, 5. The titles: a press opens or closes a menu, hovering switches
  // while one of them is open.
  std::array<std::uint64_t, kMenuCount> ids{};
  for (std::size_t i = 0; i < kMenuCount; ++i) ids[i] = child_id(kBarId, i);
  auto is_open = [&](std::size_t i) { return ui.popup_open && ui.popup_id == ids[i]; };
  // Taken before the loop below changes the popup state, so every title decides from the same
  // starting point. Only a menu of this bar counts: hovering a title does not replace a popup that
  // belongs to another widget.
  const bool bar_menu_was_open = std::ranges::any_of(
      ids, [&](std::uint64_t id) { return ui.popup_open && ui.popup_id == id; });
  std::array<Rect, kMenuCount> boxes{};
  std::array<bool, kMenuCount> hovered{};
  float tx = x + 80;
  for (std::size_t i = 0; i < kMenuCount; ++i) {
    // Text is measured in pixels, so dividing by the scale brings the width into the units of the
    // boxes.
    const float tw =
        ui.text_system.layout_ref(face::regular, th.font_size, menus[i].title).width / ui.scale();
    boxes[i] = {tx, y + 3, tw + 18, std::max(h - 6, 0.0f)};
    // Titles touch without gaps, so the pointer slides from one to the next without leaving the
    // bar's menus. After the loop tx is the right end of the last title, which bounds the project
    // title further down.
    tx += tw + 18;
    const Response r = ui.interact(ids[i], boxes[i]);
    hovered[i] = r.hovered;
    auto open = [&] {
      ui.popup_open = true;
      ui.popup_id = ids[i];
      ui.popup_just_opened = true;
    };
    if (r.pressed) {
      if (is_open(i)) {
        ui.popup_open = false;
      } else {
        open();
      }
    } else if (!is_open(i) && bar_menu_was_open && r.hovered) {
      open();
    }
  }
  const Color title_color = lighten(th.color(Theme::text_dim), 0.2f);
  std::optional<std::pair<std::size_t, std::size_t>> chosen;
  // Drawing waits until all titles have been handled. In a single loop, moving from File to Edit
  // would draw File as open before Edit took over, showing two menus in one frame.
  for (std::size_t i = 0; i < kMenuCount; ++i) {
    const bool open = is_open(i);
    if (open) {
      d.fill_rounded(boxes[i], th.radius, th.color(Theme::widget_active));
    } else if (hovered[i]) {
      d.fill_rounded(boxes[i], th.radius, th.color(Theme::widget_hover));
    }
    d.text(ui.text_system, boxes[i], face::regular, th.font_size,
           open ? th.color(Theme::text) : title_color, menus[i].title, 1);
    if (!open) continue;
    std::vector<MenuItem> items;
    items.reserve(menus[i].rows.size());
    // Every row becomes one item, separators included, so pick.index can be used on the rows
    // directly.
    for (const MenuBarItem& row : menus[i].rows) {
      MenuItem item;
      item.label = row.label;
      item.shortcut = row.shortcut;
      item.checked = row.check == 1;
      item.enabled = row.enabled;
      items.push_back(std::move(item));
    }
    const MenuPick pick = ui.popup_menu(ids[i], boxes[i].x, y + h, items, Rect{x + 76, y, 520, h});
    // The first pick wins, and it is only recorded here; running it inside the loop could change
    // the editor while its menus are still being drawn.
    if (pick.picked && !chosen) chosen = std::pair{i, pick.index};
  }

  // 6. At most one command a frame.
  if (chosen) activate_menu_item(menus[chosen->first].rows[chosen->second].command, ui, gpu);

  // The banner's width, which the title keeps clear of.
  const float bw =
      update_available
          ? ui.text_system.layout_ref(face::medium, th.small_font_size, kRestartText).width /
                    ui.scale() +
                30
          : 0.0f;

  // 7. The project title, after the dispatch, clear of the menu titles and
  // of the buttons and banner on the right.
  {
    const std::string title = project_title(*this);
    const float text_w =
        ui.text_system.layout_ref(face::medium, th.font_size, title).width / ui.scale();
    // This is the left edge of the settings button, or of the banner when there is one. With a bar
    // 1200 wide at x 0 and bw 140 it is 912, the same as the banner's own x. The 138 and the 148
    // of the banner must change together with the button positions.
    const float controls_x = x + w - 138 - (update_available ? bw + 10 : 0.0f);
    const Rect box = menu_bar_title_box(bar, tx, controls_x, text_w);
    // With no room left the box has zero width, and the title is left out.
    if (box.w >= 1) {
      d.text(ui.text_system, box, face::medium, th.font_size, th.color(Theme::text_dim), title, 1);
    }
  }

  // 8. The right-hand side.
  if (update_available) {
    const float bh = std::max(h - 12, 0.0f);
    const Rect box{x + w - 148 - bw, y + 6, bw, bh};
    const Response r = ui.interact(kBannerId, box);
    const float t = ui.animate_bool(kBannerId, r.hovered);
    const Color accent = th.color(Theme::accent);
    // The fill's opacity goes from 0.14 at rest to 0.26 when t reaches 1.
    d.fill_rounded(box, bh / 2, with_alpha(accent, std::clamp(0.14f + 0.12f * t, 0.0f, 1.0f)));
    // The dot forces the alpha byte to full, so it stays solid whatever alpha the theme's accent
    // has.
    d.fill_rounded({box.x + 10, box.y + bh / 2 - 3, 6, 6}, 3, accent | 0xff000000u);
    d.text(ui.text_system, {box.x + 20, box.y, bw - 24, bh}, face::medium, th.small_font_size,
           accent, kRestartText, 1);
    if (r.hovered) {
      ui.cursor = CursorKind::Hand;
      ui.tooltip = Tooltip{box,
                           "A new version of Zinvo is installed. Restarting reopens your project "
                           "as it is, unsaved changes included."};
    }
    // A refused restart reports itself, each reason with its own kind.
    if (r.clicked) (void)restart_keeping_work(ui.time);
  }
  // The right side is laid out from the bar's right edge: this button spans 138 to 110 units from
  // it, and Export 104 to 8. Both come after the menu dispatch, so they can open a window in the
  // same frame as a menu command.
  if (ui.icon_button(kSettingsId, {x + w - 138, y + 4, 28, std::max(h - 8, 0.0f)}, kGlyphSettings,
                     false, settings_button_tooltip(keymap))
          .clicked) {
    open_settings_window(0);
  }
  if (ui.primary_button(kExportId, {x + w - 104, y + 4, 96, std::max(h - 8, 0.0f)}, "Export")
          .clicked) {
    open_export_window();
  }
}

// Centres the title in the whole bar and moves it only when something is in the way. With a bar
// 1200 wide at x 0, menus_end 450, controls_x 912 and text 300 wide, the centred left edge is 450,
// and the 12 unit margin pushes it to 462.
Rect menu_bar_title_box(Rect bar, float menus_end, float controls_x, float text_w) {
  const float width = std::min(text_w, 400.0f);
  const float lo = menus_end + 12, hi = controls_x - 12;
  // The limit on the left is applied last, so when both sides press, the title starts clear of the
  // menus and gives up width instead.
  const float left = std::max(std::min(bar.x + bar.w / 2 - width / 2, hi - width), lo);
  // The width is cut to what remains before the right margin, and to zero when the two margins
  // cross.
  return {left, bar.y, std::max(std::min(width, hi - left), 0.0f), bar.h};
}

// The key is read from the keymap on each call, so the tooltip follows a changed shortcut.
std::string settings_button_tooltip(const Keymap& keymap) {
  return "Settings (" + keymap.shortcut_label(Action::Settings) + ")";
}

}  // namespace zinvo
