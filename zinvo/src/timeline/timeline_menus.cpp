// The timeline's three popups: the clip menu (its commands run through the
// dispatcher after the panels), the gap menu at the frame and track of the
// right click, and the transition popup of a clip's transition label.
#include <algorithm>

#include "zinvo/app/app.hpp"
#include "zinvo/app/browser.hpp"
#include "zinvo/app/timeline.hpp"

namespace zinvo::timeline {
namespace {

// The row is disabled so that it can't be chosen: choose_clip_menu refuses disabled rows, and in
// the gap menu the separator's index has no case of its own.
MenuItem separator() {
  MenuItem m;
  m.label = "-";
  m.enabled = false;
  return m;
}

// The label row of the clip menu.
constexpr std::size_t kLabelRow = 16;

}  // namespace

// The position in this array is the number stored in a clip's color field, so reordering the
// entries would recolour clips that already have a label. Entry 0 is fully zero; the highest
// index, 6, is also the limit that choose_clip_menu clamps to.
const std::array<Color, 7>& label_swatches() {
  static const std::array<Color, 7> swatches = {0x00000000u,   rgb(0xb34848), rgb(0xc0712f),
                                                rgb(0xb39a2e), rgb(0x3f8a4c), rgb(0x2f8a88),
                                                rgb(0x7a55b0)};
  return swatches;
}

// Builds two parallel lists: each push to items is matched by one to commands, with an empty
// command for separators and the label row. choose_clip_menu indexes both with the same number, so
// a row added to just one list would shift the commands after it.
ClipMenu clip_menu(const Editor& e) {
  const Project& p = e.project;
  const Clip* first = e.selection.empty() ? nullptr : p.clip(e.selection.front());
  // The first selected clip alone decides the wording of the enable row and the current swatch.
  // With nothing selected, or an id the project doesn't find, the row reads "Disable Clip" and the
  // swatch is 0.
  const bool enabled_first = first == nullptr || first->enabled;
  bool any_linked = false, can_join = false;
  // Linking and joining look at the whole selection instead: one linked clip is enough for
  // "Unlink", and one clip that can join its neighbour enables the join row.
  for (const std::uint32_t id : e.selection) {
    const Clip* c = p.clip(id);
    any_linked = any_linked || (c != nullptr && c->link.has_value());
    can_join = can_join || p.can_join(id);
  }
  const std::uint64_t label_now = first == nullptr ? 0 : first->color;

  ClipMenu menu;
  const auto action = [&](std::string label, Action a, bool enabled = true) {
    MenuItem m;
    m.label = std::move(label);
    m.shortcut = e.keymap.shortcut_label(a);
    m.enabled = enabled;
    menu.items.push_back(std::move(m));
    menu.commands.push_back(MenuCommand{0, static_cast<std::uint8_t>(a), 0});
  };
  const auto gap = [&] {
    menu.items.push_back(separator());
    menu.commands.emplace_back();
  };
  action("Split at Playhead", Action::Split);
  action("Delete", Action::Delete);
  action("Ripple Delete", Action::RippleDelete);
  gap();
  action("Cut", Action::Cut);
  action("Copy", Action::Copy);
  action("Duplicate", Action::Duplicate);
  gap();
  action("Change Speed…", Action::Speed);
  action("Freeze Frame at Playhead", Action::Freeze);
  action("Detect Scene Cuts", Action::DetectScenes);
  action("Uncut (Join with Next)", Action::JoinClips, can_join);
  gap();
  action(enabled_first ? "Disable Clip" : "Enable Clip", Action::ToggleEnabled);
  action(any_linked ? "Unlink" : "Link", Action::ToggleLink);
  gap();
  MenuItem label;
  label.label = "Label";
  const auto& sw = label_swatches();
  label.swatches = std::vector<Color>(sw.begin(), sw.end());
  label.current_swatch = label_now;
  // This is row 16, after thirteen commands and three separators or, more exactly, after rows 0 to
  // 15. kLabelRow has to move along with any row inserted above it.
  menu.items.push_back(std::move(label));
  menu.commands.emplace_back();
  return menu;
}

// The switch in choose_gap_menu goes by the positions in this list: 0 paste, 1 close one gap, 2
// close all, 3 separator, 4 marker, 5 select. Change the two together.
std::vector<MenuItem> gap_menu(const Editor& e) {
  const GapMenuTarget& t = e.timeline.gap_menu_target;
  const bool gap = t.track && e.project.gap_at(*t.track, t.frame).has_value();
  const auto item = [](std::string label, bool enabled) {
    MenuItem m;
    m.label = std::move(label);
    m.enabled = enabled;
    return m;
  };
  return {item("Paste Here", !e.clipboard.empty()),
          item("Close This Gap", gap),
          item("Close All Gaps", true),
          separator(),
          item("Add Marker Here", true),
          item("Select Everything After", true)};
}

// Row k stands for the transition kind with value k, which is how choose_transition turns a picked
// index back into a kind. A clip that isn't found gives an empty list, and menus_step then draws
// no popup.
std::vector<MenuItem> transition_menu(const Project& project, std::uint32_t clip) {
  std::vector<MenuItem> items;
  const Clip* c = project.clip(clip);
  if (c == nullptr) return items;
  for (std::size_t k = 0; k < kTransitionKindNames.size(); ++k) {
    const auto kind = static_cast<TransitionKind>(k);
    MenuItem m;
    m.label = browser::transition_name(kind);
    m.checked = std::find(c->trans.begin(), c->trans.end(), kind) != c->trans.end();
    items.push_back(std::move(m));
  }
  return items;
}

// The menu is built again from the current state, so the index is checked against the rows and
// enabled flags as they are now. A command row is only stored in pending_menu_item here; the label
// row is the one that edits the project directly.
void choose_clip_menu(Editor& e, std::size_t index, std::uint64_t swatch) {
  const ClipMenu menu = clip_menu(e);
  if (index >= menu.items.size() || !menu.items[index].enabled) return;
  if (menu.commands[index]) {
    e.timeline.pending_menu_item = *menu.commands[index];
  } else if (index == kLabelRow) {
    const std::vector<std::uint32_t> ids = e.project.expand_linked(e.selection);
    // The clamp comes before the narrowing to a byte. A swatch of 256 becomes 6 this way, while
    // casting first would turn it into 0.
    const auto color = static_cast<std::uint8_t>(std::min<std::uint64_t>(swatch, 6));
    e.edit_with_undo([&](Project& p) {
      for (const std::uint32_t id : ids) {
        if (Clip* c = p.clip_mut(id)) c->color = color;
      }
    });
  }
}

void choose_gap_menu(Editor& e, std::size_t index, double now) {
  // The target is copied, so the frame and track of the right click stay fixed while the edits
  // below change the editor.
  const GapMenuTarget t = e.timeline.gap_menu_target;
  switch (index) {
    case 0:
      if (!e.clipboard.empty()) e.paste_at(t.frame);
      break;
    case 1:
      if (!t.track) break;
      if (const auto gap = e.project.gap_at(*t.track, t.frame)) {
        // delete_gap receives only the time, so the gap under the click has to become the selected
        // one first. The pair from gap_at holds its start and end frames.
        e.timeline.selected_gap = TrackGap{*t.track, gap->first, gap->second};
        e.delete_gap(now);
      }
      break;
    case 2:
      e.close_all_gaps(now);
      break;
    case 4:
      e.edit_with_undo([&](Project& p) { p.toggle_marker(t.frame); });
      break;
    case 5:
      // Replaces the selection instead of adding to it. Only the frame is passed, so the track of
      // the click plays no part.
      e.selection = e.project.clips_from(t.frame);
      break;
    default:
      break;
  }
}

// Works as a toggle: a kind the clip already has is removed, any other is added. Presence and
// length are read before the edit starts, so the edit itself relies only on the clip's id and not
// on the pointer found here.
void choose_transition(Editor& e, std::uint32_t clip, std::size_t index) {
  const Clip* c = e.project.clip(clip);
  if (c == nullptr || index >= kTransitionKindNames.size()) return;
  const auto kind = static_cast<TransitionKind>(index);
  const bool has = std::find(c->trans.begin(), c->trans.end(), kind) != c->trans.end();
  // A new transition takes over the clip's dissolve length when that is at least 2 frames: 12
  // stays 12, while 0 and 1 both give 1.
  const std::int64_t default_len = c->dissolve >= 2 ? c->dissolve : 1;
  e.edit_with_undo([&](Project& p) {
    if (has) {
      p.remove_transition(clip, kind);
    } else {
      p.add_transition(clip, kind, default_len);
    }
  });
}

// A request of None leaves an open popup as it is. Otherwise the pointer position is stored once,
// so the menu stays put while the pointer moves over its rows.
void open_popup(Ui& ui, PopupRequest popup) {
  if (popup == PopupRequest::None) return;
  ui.popup_open = true;
  ui.popup_id = popup == PopupRequest::ClipMenu ? kClipMenuId : kGapMenuId;
  ui.popup_pos = ui.pointer;
  ui.popup_just_opened = true;
}

// Runs each frame while a popup is open: it rebuilds the rows from the current state, draws them,
// and passes a picked index to the matching choose function. The transition popup additionally
// needs transition_menu_clip to be set.
void menus_step(Editor& e, Ui& ui) {
  if (!ui.popup_open) return;
  const Vec2 at = ui.popup_pos;
  if (ui.popup_id == kClipMenuId) {
    const ClipMenu menu = clip_menu(e);
    const MenuPick pick = ui.popup_menu(kClipMenuId, at.x, at.y, menu.items);
    if (pick.picked) choose_clip_menu(e, pick.index, ui.picked_swatch);
  } else if (ui.popup_id == kGapMenuId) {
    const std::vector<MenuItem> items = gap_menu(e);
    const MenuPick pick = ui.popup_menu(kGapMenuId, at.x, at.y, items);
    if (pick.picked) choose_gap_menu(e, pick.index, ui.time);
  } else if (ui.popup_id == kTransitionPopupId && e.timeline.transition_menu_clip) {
    const std::uint32_t clip = *e.timeline.transition_menu_clip;
    const std::vector<MenuItem> items = transition_menu(e.project, clip);
    if (items.empty()) return;
    const MenuPick pick = ui.popup_menu(kTransitionPopupId, at.x, at.y, items);
    if (pick.picked) choose_transition(e, clip, pick.index);
  }
}

}  // namespace zinvo::timeline
