// The Keyboard page of the settings window: the preset, the search, the
// action list by category with each action's chords, the chord capture,
// removing chips and the resets. It edits only the `keymap` and `keys`
// preferences; the tick rebuilds the key map from them, and everything shown
// is read from the key map in force.
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>

#include "zinvo/app/app.hpp"
#include "zinvo/app/settings_ui.hpp"

namespace zinvo::settings {

namespace {

// The added 0x800 lies above the blocks that row_id gives to the pages, the last of which starts
// at 0x700.
constexpr std::uint64_t id_of(std::uint64_t n) { return 0x7365747400000000ull | 0x800 | n; }
constexpr std::uint64_t kPresetId = id_of(1);
constexpr std::uint64_t kSearchId = id_of(2);
constexpr std::uint64_t kResetAllId = id_of(3);
constexpr std::uint64_t kAddId = id_of(4);     // children by action
constexpr std::uint64_t kRevertId = id_of(5);  // children by action
constexpr std::uint64_t kChipId = id_of(6);    // children by action and chip

constexpr std::uint32_t kGlyphRevert = 0xE149;
constexpr std::uint32_t kGlyphPlus = 0xE13D;
constexpr std::size_t kDanger = 21;
constexpr std::string_view kPrompt = "Press a key combination…  Esc cancels";

Color theme(const Ui& ui, std::size_t index) { return ui.theme.color(index); }

float text_width(Ui& ui, std::size_t f, float size, std::string_view s) {
  // Brings the measured width back to the units that the rectangles are laid out in.
  return ui.text_system.layout_ref(f, size, s).width / ui.scale();
}

// The runs between Unicode white space.
std::vector<std::string_view> split_words(std::string_view q) {
  // The results are views into `q`, so the caller must keep that string alive while it uses them.
  std::vector<std::string_view> out;
  std::size_t start = 0, i = 0;
  const auto flush = [&](std::size_t end) {
    // Empty runs are dropped, so leading or doubled spaces yield no words: "go  to" gives "go" and
    // "to".
    if (end > start) out.push_back(q.substr(start, end - start));
  };
  const auto n = static_cast<std::int32_t>(q.size());
  std::int32_t at = 0;
  while (at < n) {
    // U8_NEXT moves `at` past the character, so its start is kept here to end the word before the
    // space. Malformed bytes give a negative `c` and count as part of a word.
    i = static_cast<std::size_t>(at);
    UChar32 c;
    U8_NEXT(q.data(), at, n, c);
    if (c >= 0 && u_isUWhiteSpace(c)) {
      flush(i);
      start = static_cast<std::size_t>(at);
    }
  }
  flush(q.size());
  return out;
}

bool matches_words(Action a, std::span<const std::string_view> words,
                   std::span<const KeyChord> chords) {
  if (words.empty()) return true;
  // The label, the category and the chords form one text, and each word may occur anywhere in it,
  // so their order does not matter. The words must already be in lower case, as only this text is
  // lowered here.
  std::string hay(actions::label(a));
  hay += ' ';
  hay += actions::category_name(actions::category(a));
  hay += ' ';
  for (std::size_t i = 0; i < chords.size(); ++i) {
    if (i > 0) hay += ' ';
    hay += chords[i].display_text();
  }
  hay = actions::lower_case(hay);
  return std::ranges::all_of(words, [&](std::string_view w) { return hay.find(w) != hay.npos; });
}

std::vector<KeyChord> chords_of(const Keymap& keymap, Action a) {
  const auto it = keymap.by_action.find(a);
  return it == keymap.by_action.end() ? std::vector<KeyChord>{} : it->second;
}

std::string quoted(Action a) { return "“" + std::string(actions::label(a)) + "”"; }

// The action's chords without those that are the same key as `c`, as texts.
std::vector<std::string> texts_without(std::span<const KeyChord> chords, const KeyChord& c) {
  std::vector<std::string> out;
  for (const KeyChord& k : chords) {
    // The preferences hold chords in their config_text form, while display_text is only for
    // showing them.
    if (!(k == c)) out.push_back(k.config_text());
  }
  return out;
}

void draw_chip(Ui& ui, Rect r, std::string_view label, bool hovered) {
  const Color danger = theme(ui, kDanger);
  ui.draw().fill_rounded(r, 5, hovered ? with_alpha(danger, 0.3f) : theme(ui, Theme::field));
  ui.draw().stroke_rect(r, 5, 1, hovered ? danger : theme(ui, Theme::border));
  ui.draw().text(ui.text_system, r, face::mono, ui.theme.small_font_size, theme(ui, Theme::text),
                 label, 1);
}

// One visible action row: highlight, label, dot and reset, Add a key, the
// capture prompt and the chips (or "—").
void action_row(Editor& e, Ui& ui, SettingsState& s, Action a, std::span<const KeyChord> chords,
                Rect row, Rect viewport) {
  const auto n = static_cast<std::uint64_t>(a);
  const float x = row.x, y = row.y, w = row.w;
  // The pointer must be inside the viewport too, because a half-scrolled row reaches beyond the
  // visible area. The row waiting for a key stays lit wherever the pointer is.
  if ((row.contains(ui.pointer) && viewport.contains(ui.pointer)) || s.capture == n) {
    ui.draw().fill_rounded(Rect{x - 6, y, w + 12, 32}, 5,
                           with_alpha(theme(ui, Theme::widget), 0.5f));
  }
  ui.draw().text(ui.text_system, Rect{x, y, w * 0.45f, 32}, face::regular, ui.theme.font_size,
                 theme(ui, Theme::text), actions::label(a), 0);
  // The right end of the free space. Reset, Add, the prompt and the chips are placed from right to
  // left, and each moves it further left.
  float edge = x + w;
  const std::string id(actions::id(a));
  // An entry marks the action as customised, even when its list is empty. Erasing it lets the
  // preset's keys apply again.
  if (e.prefs.keys.contains(id)) {
    ui.draw().fill_rounded(Rect{x - 12, y + 13, 6, 6}, 3, theme(ui, Theme::accent));
    if (ui.icon_button(child_id(kRevertId, n), Rect{edge - 26, y + 3, 26, 26}, kGlyphRevert, false,
                       "Back to the preset's keys")
            .clicked) {
      e.prefs.keys.erase(id);
    }
    edge -= 26;
  }
  if (ui.icon_button(child_id(kAddId, n), Rect{edge - 30, y + 3, 26, 26}, kGlyphPlus, false,
                     "Add a key")
          .clicked) {
    // capture_step has already run in this frame, so the click that starts a capture is not taken
    // for one that cancels it. The number is stored in eight bits and 255 means none, so action
    // numbers must stay below that.
    s.capture = static_cast<std::uint8_t>(n);
    // Otherwise an open text field, such as the search, would still be editing while the chord is
    // awaited.
    if (ui.text_edit) ui.end_text_edit();
  }
  edge -= 36;
  const bool captured = s.capture == n;
  if (captured) {
    const float pw = text_width(ui, face::medium, ui.theme.small_font_size, kPrompt) + 20;
    const Rect pill{edge - pw, y + 5, pw, 22};
    const Color accent = theme(ui, Theme::accent);
    ui.draw().fill_rounded(pill, 5, with_alpha(accent, 0.25f));
    ui.draw().stroke_rect(pill, 5, 1, accent);
    ui.draw().text(ui.text_system, pill, face::medium, ui.theme.small_font_size,
                   theme(ui, Theme::text), kPrompt, 1);
    edge = pill.x - 6;
  }
  if (chords.empty()) {
    if (!captured) {
      ui.draw().text(ui.text_system, Rect{edge - 120, y, 120, 32}, face::regular,
                     ui.theme.small_font_size, theme(ui, Theme::text_faint), "—", 2);
    }
    return;
  }
  std::vector<std::string> labels;
  std::vector<float> widths;
  float total = 0;
  // The chips are aligned to the right, so all widths are needed before the first can be placed.
  // Widths of 50 and 60 make 116 with the gap, and the first chip starts 116 px left of `edge`.
  // The empty case has returned above, so `size() - 1` cannot wrap.
  for (const KeyChord& c : chords) {
    labels.push_back(c.display_text());
    widths.push_back(text_width(ui, face::mono, ui.theme.small_font_size, labels.back()) + 18);
    total += widths.back();
  }
  total += 6 * static_cast<float>(chords.size() - 1);
  float cx = edge - total;
  std::optional<KeyChord> removed;
  for (std::size_t i = 0; i < chords.size(); ++i) {
    const Rect chip{cx, y + 5, widths[i], 22};
    // Leaves 256 numbers for each action: chip 1 of action 2 gets 513.
    const Response r = ui.interact(child_id(kChipId, n * 256 + i), chip);
    draw_chip(ui, chip, labels[i], r.hovered);
    if (r.hovered) ui.tooltip = Tooltip{chip, "Click to remove"};
    if (r.clicked && !removed) removed = chords[i];
    cx += widths[i] + 6;
  }
  // Done after the loop, so the remaining chips are still drawn, and at most one chord goes per
  // frame.
  if (removed) remove_chord(e, s, a, *removed, ui.time);
}

}  // namespace

bool action_matches(Action a, std::string_view query, std::span<const KeyChord> chords) {
  // Must outlive `words`, which point into it. keyboard_page does the same two steps once for its
  // whole list.
  const std::string lowered = actions::lower_case(query);
  const std::vector<std::string_view> words = split_words(lowered);
  return matches_words(a, words, chords);
}

void capture_step(Editor& e, Ui& ui, SettingsState& s, double now) {
  if (s.capture == 255) return;
  ui.repaint = true;  // frames keep coming while the chord is awaited
  // Clears a number that is no action before it is cast to one.
  if (s.capture >= actions::kCount) {
    s.capture = 255;
    return;
  }
  const auto a = static_cast<Action>(s.capture);
  if (ui.keys.empty()) {
    // A mouse press cancels the capture; without one the wait goes on.
    if (ui.pressed[kPrimary] || ui.pressed[kSecondary]) s.capture = 255;
    return;
  }
  // All of this frame's keys are the capture's; only the first counts.
  const KeyChord c = std::exchange(ui.keys, {}).front();
  // The capture ends with the first chord, whatever comes of it. Plain Escape cancels, but Escape
  // with a modifier can be bound like any other key.
  s.capture = 255;
  if (c.kind == KeyKind::Escape && !c.ctrl && !c.shift && !c.alt) return;
  const std::string shown = c.display_text();
  const std::optional<Action> owner = e.keymap.lookup(c);
  // Nothing is written in this case, so the action is not marked as customised.
  if (owner == a) {
    set_notice(s, shown + " is already bound to " + quoted(a), now);
    return;
  }
  // An entry holds the action's full list, so the chords now in force are written along with the
  // new one. Storing the new chord alone would drop the others.
  std::vector<std::string> texts;
  for (const KeyChord& k : chords_of(e.keymap, a)) texts.push_back(k.config_text());
  texts.push_back(c.config_text());
  e.prefs.keys[std::string(actions::id(a))] = std::move(texts);
  if (owner) {
    // A chord runs one action, so it is taken from its former owner, which gets an entry of its
    // own, possibly empty. The key map has not been rebuilt yet and still gives the owner's old
    // chords.
    e.prefs.keys[std::string(actions::id(*owner))] = texts_without(chords_of(e.keymap, *owner), c);
    set_notice(s, shown + " now runs " + quoted(a) + " (removed from " + quoted(*owner) + ")", now);
  } else {
    set_notice(s, shown + " now runs " + quoted(a), now);
  }
}

void remove_chord(Editor& e, SettingsState& s, Action a, const KeyChord& chord, double now) {
  std::vector<std::string> texts = texts_without(chords_of(e.keymap, a), chord);
  texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
  // Written even when the last chord is gone: the empty entry keeps the action customised, and its
  // row offers the way back to the preset.
  e.prefs.keys[std::string(actions::id(a))] = std::move(texts);
  set_notice(s, "Removed " + chord.display_text() + " from " + quoted(a), now);
}

void pick_preset(Editor& e, SettingsState& s, std::uint64_t preset, double now) {
  e.prefs.keymap = preset;
  // Only the label lookup is limited to the last preset. The custom entries stay as they are, and
  // the number in the notice counts customised actions, not chords.
  std::string text(kPresetLabels[std::min<std::uint64_t>(preset, 2)]);
  text += " keys loaded";
  if (!e.prefs.keys.empty()) {
    text += " · your " + std::to_string(e.prefs.keys.size()) + " custom bindings are kept";
  }
  set_notice(s, std::move(text), now);
}

void reset_all_keys(Editor& e, SettingsState& s, double now) {
  // Read before the list is cleared, for the notice.
  const std::size_t had = e.prefs.keys.size();
  e.prefs.keys.clear();
  set_notice(s, std::to_string(had) + " custom bindings removed", now);
}

void keyboard_page(Editor& e, Ui& ui, SettingsState& s, SettingsCursor& cur, Rect viewport) {
  // 1. A chord pressed for the action being captured.
  capture_step(e, ui, s, ui.time);
  // The capture is handled before any widget of the page, so the awaited chord is taken from
  // `ui.keys` before the search field could read it.
  const float x = cur.x, w = cur.w;
  // 2. The header row.
  ui.draw().text(ui.text_system, Rect{x, cur.y, 60, 30}, face::regular, ui.theme.font_size,
                 theme(ui, Theme::text_dim), "Preset", 0);
  const std::vector<std::string> presets(kPresetLabels.begin(), kPresetLabels.end());
  std::size_t preset = static_cast<std::size_t>(std::min<std::uint64_t>(e.prefs.keymap, 2));
  if (ui.dropdown(kPresetId, Rect{x + 60, cur.y, 210, 30}, preset, presets)) {
    pick_preset(e, s, preset, ui.time);
  }
  // Starts 12 px after the preset list and ends 8 px before Reset All, whatever the width.
  const Rect search{x + 282, cur.y, std::max(w - 400, 0.0f), 30};
  ui.text_field(kSearchId, search, s.query);
  const bool editing = ui.text_edit && ui.text_edit->id == kSearchId;
  if (s.query.empty() && !editing) {
    ui.draw().text(ui.text_system, Rect{search.x + 9, search.y, std::max(search.w - 9, 0.0f), 30},
                   face::regular, ui.theme.font_size, theme(ui, Theme::text_faint),
                   "Search commands or keys…", 0);
  }
  if (ui.button(kResetAllId, Rect{x + w - 110, cur.y, 110, 30}, "Reset All").clicked) {
    reset_all_keys(e, s, ui.time);
  }
  cur.y += 40;
  // 3, 4. The list, by category.
  const std::string lowered = actions::lower_case(s.query);
  // Split after the field has been handled, so the list already follows what was typed in this
  // frame.
  const std::vector<std::string_view> words = split_words(lowered);
  // The category of the last heading. Headings appear when the category changes between matching
  // actions, so a category without matches gets none. If it is still empty after the loop, nothing
  // matched.
  std::optional<ActionCategory> last;
  for (const Action a : actions::all()) {
    const std::vector<KeyChord> chords = chords_of(e.keymap, a);
    if (!matches_words(a, words, chords)) continue;
    const ActionCategory category = actions::category(a);
    if (last != category) {
      cur.y += 14;
      ui.draw().text(ui.text_system, Rect{x, cur.y, w, 20}, face::semibold, ui.theme.font_size,
                     theme(ui, Theme::text), actions::category_name(category), 0);
      ui.draw().fill_rect(Rect{x, cur.y + 23, w, 1}, with_alpha(theme(ui, Theme::border), 0.6f));
      cur.y += 30;
      last = category;
    }
    const Rect row{x, cur.y, w, 32};
    // Rows outside the viewport are not drawn, but the cursor passes them all the same, so the
    // content height and the scrollbar stay right.
    if (row.bottom() > viewport.y && row.y < viewport.bottom()) {
      action_row(e, ui, s, a, chords, row, viewport);
    }
    cur.y += 32;
  }
  // 5. Nothing found.
  if (!last) {
    ui.draw().text(ui.text_system, Rect{x, cur.y, w, 40}, face::regular, ui.theme.font_size,
                   theme(ui, Theme::text_faint), "No command matches.", 0);
    cur.y += 40;
  }
  // 6.
  cur.y += 8;
}

}  // namespace zinvo::settings
