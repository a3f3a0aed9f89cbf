// The action table, the default bindings and presets, tooltips and palette
// matching.
#include "zinvo/app/actions.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <array>

#include "zinvo/app/keymap.hpp"

namespace zinvo::actions {
namespace {

// One row of the action table. The row holds no Action value: an action's number is its position
// in kActions, so info() indexes straight in and from_id() turns the index back into an Action.
struct Info {
  // Stable text key, matched exactly by from_id(). The first match wins, so two rows must not
  // share an id.
  std::string_view id;
  // Text for the user, in UTF-8 with characters such as the ellipsis; the palette search reads it
  // too.
  std::string_view label;
  // Turned into text by category_name(), which the palette also searches.
  ActionCategory category;
};

// Row order must follow the values of Action. A row inserted here without an enumerator at the
// same place would give the actions after it their neighbour's id, label and category.
constexpr Info kActions[] = {
    {"new_project", "New Project", ActionCategory::File},
    {"open_project", "Open Project…", ActionCategory::File},
    {"save", "Save Project", ActionCategory::File},
    {"save_as", "Save Project As…", ActionCategory::File},
    {"import", "Import Media…", ActionCategory::File},
    {"export", "Export…", ActionCategory::File},
    {"export_still", "Export Still Frame…", ActionCategory::File},
    {"settings", "Settings…", ActionCategory::File},
    {"quit", "Quit", ActionCategory::File},
    {"undo", "Undo", ActionCategory::Edit},
    {"redo", "Redo", ActionCategory::Edit},
    {"cut", "Cut", ActionCategory::Edit},
    {"copy", "Copy", ActionCategory::Edit},
    {"paste", "Paste at Playhead", ActionCategory::Edit},
    {"duplicate", "Duplicate", ActionCategory::Edit},
    {"delete", "Delete", ActionCategory::Edit},
    {"ripple_delete", "Ripple Delete", ActionCategory::Edit},
    {"select_all", "Select All", ActionCategory::Edit},
    {"deselect", "Deselect All", ActionCategory::Edit},
    {"select_forward", "Select Everything After Playhead", ActionCategory::Edit},
    {"palette", "Command Palette…", ActionCategory::Edit},
    {"play_pause", "Play / Pause", ActionCategory::Playback},
    {"shuttle_reverse", "Shuttle Reverse", ActionCategory::Playback},
    {"stop", "Stop", ActionCategory::Playback},
    {"shuttle_forward", "Shuttle Forward", ActionCategory::Playback},
    {"play_in_out", "Play In to Out", ActionCategory::Playback},
    {"loop", "Loop Playback", ActionCategory::Playback},
    {"step_back", "Previous Frame", ActionCategory::Navigate},
    {"step_forward", "Next Frame", ActionCategory::Navigate},
    {"jump_back", "Jump Back (Large Step)", ActionCategory::Navigate},
    {"jump_forward", "Jump Forward (Large Step)", ActionCategory::Navigate},
    {"prev_edit", "Previous Edit Point", ActionCategory::Navigate},
    {"next_edit", "Next Edit Point", ActionCategory::Navigate},
    {"prev_marker", "Previous Marker", ActionCategory::Navigate},
    {"next_marker", "Next Marker", ActionCategory::Navigate},
    {"go_start", "Go to Start", ActionCategory::Navigate},
    {"go_end", "Go to End", ActionCategory::Navigate},
    {"go_in", "Go to In Point", ActionCategory::Navigate},
    {"go_out", "Go to Out Point", ActionCategory::Navigate},
    {"go_to", "Go to Timecode…", ActionCategory::Navigate},
    {"mark_in", "Mark In", ActionCategory::MarksMarkers},
    {"mark_out", "Mark Out", ActionCategory::MarksMarkers},
    {"mark_clip", "Mark Clip", ActionCategory::MarksMarkers},
    {"clear_in_out", "Clear In and Out", ActionCategory::MarksMarkers},
    {"marker", "Add / Remove Marker", ActionCategory::MarksMarkers},
    {"clear_markers", "Delete All Markers", ActionCategory::MarksMarkers},
    {"lift", "Lift In–Out", ActionCategory::MarksMarkers},
    {"extract", "Extract In–Out", ActionCategory::MarksMarkers},
    {"split", "Split at Playhead", ActionCategory::Clip},
    {"ripple_start", "Ripple Trim Start to Playhead", ActionCategory::Clip},
    {"ripple_end", "Ripple Trim End to Playhead", ActionCategory::Clip},
    {"nudge_left", "Nudge Left", ActionCategory::Clip},
    {"nudge_right", "Nudge Right", ActionCategory::Clip},
    {"nudge_left_big", "Nudge Left (Large)", ActionCategory::Clip},
    {"nudge_right_big", "Nudge Right (Large)", ActionCategory::Clip},
    {"toggle_enabled", "Enable / Disable Clip", ActionCategory::Clip},
    {"toggle_link", "Link / Unlink", ActionCategory::Clip},
    {"speed", "Change Speed…", ActionCategory::Clip},
    {"freeze", "Freeze Frame at Playhead", ActionCategory::Clip},
    {"dissolve", "Cross Dissolve at Nearest Cut", ActionCategory::Clip},
    {"detect_scenes", "Detect Scene Cuts", ActionCategory::Clip},
    {"remove_silences", "Remove Silences…", ActionCategory::Clip},
    {"close_gaps", "Close All Gaps", ActionCategory::Clip},
    {"auto_captions", "Auto Captions…", ActionCategory::Clip},
    {"join_clips", "Join with Next Clip", ActionCategory::Clip},
    {"tool_select", "Selection Tool", ActionCategory::Tools},
    {"tool_blade", "Blade Tool", ActionCategory::Tools},
    {"snapping", "Snapping", ActionCategory::Tools},
    {"linked_selection", "Linked Selection", ActionCategory::Tools},
    {"zoom_in", "Zoom In", ActionCategory::Timeline},
    {"zoom_out", "Zoom Out", ActionCategory::Timeline},
    {"zoom_fit", "Zoom to Fit", ActionCategory::Timeline},
    {"timeline_settings", "Timeline Settings…", ActionCategory::Timeline},
    {"add_video_track", "Add Video Track", ActionCategory::Timeline},
    {"add_audio_track", "Add Audio Track", ActionCategory::Timeline},
    {"fullscreen", "Fullscreen Preview", ActionCategory::View},
    {"safe_areas", "Safe Areas", ActionCategory::View},
    {"thirds", "Grid", ActionCategory::View},
    {"aspect_frame", "Aspect Frame", ActionCategory::View},
    {"shortcuts", "Keyboard Shortcuts", ActionCategory::Help},
    {"about", "About Zinvo", ActionCategory::Help},
};
// Stops the build on a missing or extra row. Two swapped rows still pass, so order has to be
// checked by eye.
static_assert(std::size(kActions) == kCount);

// Indexed by the value of ActionCategory, so the order must match the enumerators. Too many names
// fail to compile, but too few would only leave empty ones at the end.
constexpr std::array<std::string_view, 10> kCategoryNames = {
    "File", "Edit",  "Playback", "Navigate", "Marks & Markers",
    "Clip", "Tools", "Timeline", "View",     "Help"};

// Chord texts of a row, separated by single spaces (no chord text holds one).
struct Row {
  // Named outright, so the order of the rows in a binding table carries no meaning, unlike in
  // kActions.
  Action action;
  // With no text the action still gets a row, holding an empty chord list; that differs from an
  // action that has no row at all.
  std::string_view chords;
};

// Actions without a chord, such as MarkClip or CloseGaps, have no row here. A chord moved to
// another action should be taken out of its old row as well.
constexpr Row kDefaults[] = {
    {Action::NewProject, "ctrl+n"},
    {Action::OpenProject, "ctrl+o"},
    {Action::Save, "ctrl+s"},
    {Action::SaveAs, "ctrl+shift+s"},
    {Action::Import, "ctrl+i"},
    {Action::Export, "ctrl+e ctrl+m"},
    {Action::ExportStill, "ctrl+shift+e"},
    {Action::Settings, "ctrl+,"},
    {Action::Quit, "ctrl+q"},
    {Action::Undo, "ctrl+z"},
    {Action::Redo, "ctrl+shift+z ctrl+y"},
    {Action::Cut, "ctrl+x"},
    {Action::Copy, "ctrl+c"},
    {Action::Paste, "ctrl+v"},
    {Action::Duplicate, "ctrl+d"},
    {Action::Delete, "delete backspace"},
    {Action::RippleDelete, "shift+delete shift+backspace"},
    {Action::SelectAll, "ctrl+a"},
    {Action::Deselect, "ctrl+shift+a"},
    {Action::SelectForward, "ctrl+shift+right"},
    {Action::Palette, "ctrl+shift+p ctrl+p"},
    {Action::PlayPause, "space"},
    {Action::ShuttleReverse, "j"},
    {Action::Stop, "k"},
    {Action::ShuttleForward, "l"},
    {Action::PlayInOut, "ctrl+shift+space"},
    {Action::Loop, "ctrl+/"},
    {Action::StepBack, "left"},
    {Action::StepForward, "right"},
    {Action::JumpBack, "shift+left"},
    {Action::JumpForward, "shift+right"},
    {Action::PrevEdit, "up"},
    {Action::NextEdit, "down"},
    {Action::PrevMarker, "shift+up"},
    {Action::NextMarker, "shift+down"},
    {Action::GoStart, "home"},
    {Action::GoEnd, "end"},
    {Action::GoIn, "shift+i"},
    {Action::GoOut, "shift+o"},
    {Action::GoTo, "ctrl+g"},
    {Action::MarkIn, "i"},
    {Action::MarkOut, "o"},
    {Action::ClearInOut, "x alt+x"},
    {Action::Marker, "m"},
    {Action::Lift, ";"},
    {Action::Extract, "'"},
    {Action::Split, "s ctrl+b ctrl+k"},
    {Action::RippleStart, "q"},
    {Action::RippleEnd, "w"},
    {Action::NudgeLeft, ","},
    {Action::NudgeRight, "."},
    {Action::NudgeLeftBig, "shift+,"},
    {Action::NudgeRightBig, "shift+."},
    {Action::ToggleEnabled, "shift+e"},
    {Action::ToggleLink, "ctrl+l"},
    {Action::Speed, "ctrl+r"},
    {Action::Freeze, "shift+f"},
    {Action::Dissolve, "ctrl+t"},
    {Action::ToolSelect, "a v"},
    {Action::ToolBlade, "b c"},
    {Action::Snapping, "n"},
    {Action::LinkedSelection, "ctrl+shift+l"},
    {Action::ZoomIn, "= ctrl+= plus"},
    {Action::ZoomOut, "- ctrl+-"},
    {Action::ZoomFit, "shift+z \\"},
    {Action::Fullscreen, "ctrl+f f11"},
    {Action::Shortcuts, "f1"},
};
// The count is kept by hand, so adding or dropping a default row needs the same change here.
static_assert(std::size(kDefaults) == 67);

// Lists only some of the actions. Chords move between them: Snapping takes s, which the defaults
// give to Split, and so Split names only ctrl+k here.
constexpr Row kPreset1[] = {
    {Action::Split, "ctrl+k"},
    {Action::ToolSelect, "v"},
    {Action::ToolBlade, "c"},
    {Action::Snapping, "s"},
    {Action::ClearInOut, "ctrl+shift+x"},
    {Action::NudgeLeft, "alt+left"},
    {Action::NudgeRight, "alt+right"},
    {Action::NudgeLeftBig, "alt+shift+left"},
    {Action::NudgeRightBig, "alt+shift+right"},
    {Action::NextMarker, "shift+m"},
    {Action::PrevMarker, "ctrl+shift+m"},
    {Action::Dissolve, "ctrl+d"},
    {Action::Duplicate, ""},
    {Action::ZoomIn, "= plus"},
    {Action::ZoomOut, "-"},
    {Action::ZoomFit, "\\"},
    {Action::Export, "ctrl+m"},
    {Action::Freeze, ""},
};

// Plain delete and backspace change roles against the defaults: backspace alone deletes, while
// delete alone does the ripple delete.
constexpr Row kPreset2[] = {
    {Action::ToolSelect, "a"},
    {Action::ToolBlade, "b"},
    {Action::Split, "ctrl+b ctrl+\\"},
    {Action::Delete, "backspace"},
    {Action::RippleDelete, "delete shift+backspace"},
    {Action::ToggleEnabled, "d"},
    {Action::ToggleLink, "ctrl+alt+l"},
    {Action::Freeze, "shift+r"},
    {Action::RippleStart, "ctrl+shift+["},
    {Action::RippleEnd, "ctrl+shift+]"},
    {Action::ZoomIn, "ctrl+="},
    {Action::ZoomOut, "ctrl+-"},
    {Action::ZoomFit, "shift+z"},
    {Action::Lift, ""},
    {Action::Extract, ""},
};

// Cuts each row's chord text into a list, one BindingRow per Row in the same order. The pieces are
// views of string literals, which live as long as the program, so nothing is copied. Taking the
// array by reference lets N be deduced.
template <std::size_t N>
std::vector<BindingRow> split_rows(const Row (&rows)[N]) {
  std::vector<BindingRow> out;
  out.reserve(N);
  for (const Row& r : rows) {
    BindingRow b{r.action, {}};
    // Runs zero times for empty text. For "s ctrl+b ctrl+k" it runs three times and yields s,
    // ctrl+b and ctrl+k. A doubled space would yield an empty chord, hence the single-space rule
    // on Row.
    for (std::string_view rest = r.chords; !rest.empty();) {
      const std::size_t sp = rest.find(' ');
      // With no space left sp is npos, and substr then takes all of the remaining text.
      b.chords.push_back(rest.substr(0, sp));
      // The npos case needs its own branch: npos + 1 wraps to 0, so substr would return the same
      // text again and the loop would not end.
      rest = sp == std::string_view::npos ? std::string_view{} : rest.substr(sp + 1);
    }
    // Added even when no chord was found, so the result has exactly N rows.
    out.push_back(std::move(b));
  }
  return out;
}

// The remainder keeps a value outside the enumeration inside the array. Such a value wraps to some
// other action's row: kCount itself gives row 0, "new_project".
const Info& info(Action a) { return kActions[static_cast<std::size_t>(a) % kCount]; }

// UTF-8 to UTF-16 and back through ICU; malformed bytes become U+FFFD.
std::u16string to_utf16(std::string_view s) {
  // UTF-8 never needs more UTF-16 units than it has bytes (four bytes make at most two units), so
  // one call is enough; the extra unit is for the terminating zero.
  std::u16string out(s.size() + 1, u'\0');
  int32_t len = 0;
  UErrorCode err = U_ZERO_ERROR;
  // Lengths are passed explicitly because a string_view need not end in a zero.
  u_strFromUTF8WithSub(reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()), &len,
                       s.data(), static_cast<int32_t>(s.size()), 0xFFFD, nullptr, &err);
  // ICU's length leaves out the terminator, so this cuts the buffer to the text alone. A failed
  // conversion gives an empty string.
  out.resize(U_SUCCESS(err) ? static_cast<std::size_t>(len) : 0);
  return out;
}

std::string to_utf8(const std::u16string& s) {
  // Three bytes per unit is the worst case: a lone unit takes up to three, and a surrogate pair
  // takes four for two units. Ten units therefore reserve 31 bytes with the terminator.
  std::string out(s.size() * 3 + 1, '\0');
  int32_t len = 0;
  UErrorCode err = U_ZERO_ERROR;
  u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &len,
                     reinterpret_cast<const UChar*>(s.data()), static_cast<int32_t>(s.size()),
                     0xFFFD, nullptr, &err);
  out.resize(U_SUCCESS(err) ? static_cast<std::size_t>(len) : 0);
  return out;
}

// The query's words: the runs between Unicode White_Space characters.
std::vector<std::string_view> words(std::string_view q) {
  // The entries are views into q, so the text behind q must outlive the list.
  std::vector<std::string_view> out;
  std::size_t start = 0, i = 0;
  // Empty runs are dropped, so leading, trailing or repeated spaces add no words and a blank query
  // gives an empty list.
  const auto flush = [&](std::size_t end) {
    if (end > start) out.push_back(q.substr(start, end - start));
  };
  while (i < q.size()) {
    // U8_NEXT moves i past the character, so its first byte is remembered as the end of the word
    // before it. In "go  in" the spaces at 2 and 3 give "go" and an empty run, and the next word
    // starts at 4.
    const std::size_t at = i;
    UChar32 c;
    U8_NEXT(q.data(), i, q.size(), c);
    // Malformed bytes give a negative c and stay part of the word around them.
    if (c >= 0 && u_isUWhiteSpace(c)) {
      flush(at);
      start = i;
    }
  }
  // The last word has no white space after it to end it.
  flush(q.size());
  return out;
}

}  // namespace

// Every action in enumeration order, built on the first call and shared after that. The cast
// relies on the enumerators running from 0 without gaps.
const std::vector<Action>& all() {
  static const std::vector<Action> list = [] {
    std::vector<Action> v;
    for (std::size_t i = 0; i < kCount; ++i) v.push_back(static_cast<Action>(i));
    return v;
  }();
  return list;
}

// The views returned here and by label() point at literals in kActions and stay valid for the
// whole run.
std::string_view id(Action a) { return info(a).id; }
std::string_view label(Action a) { return info(a).label; }
ActionCategory category(Action a) { return info(a).category; }
std::string_view category_name(ActionCategory c) {
  // Wraps an unknown category into the table in the same way as info().
  return kCategoryNames[static_cast<std::size_t>(c) % kCategoryNames.size()];
}

// The inverse of id(): an exact, case-sensitive search through the table. Unknown text gives
// nullopt, which callers must expect for ids from outside the program.
std::optional<Action> from_id(std::string_view id) {
  for (std::size_t i = 0; i < kCount; ++i)
    if (kActions[i].id == id) return static_cast<Action>(i);
  return std::nullopt;
}

// Split once on the first call; later calls return the same list.
const std::vector<BindingRow>& default_bindings() {
  static const std::vector<BindingRow> rows = split_rows(kDefaults);
  return rows;
}

// Presets are numbered from 1. Any other number, 0 included, gives an empty list and not an error.
// All three lists are static because a reference is returned.
const std::vector<BindingRow>& preset_bindings(std::uint64_t preset) {
  static const std::vector<BindingRow> one = split_rows(kPreset1);
  static const std::vector<BindingRow> two = split_rows(kPreset2);
  static const std::vector<BindingRow> none;
  return preset == 1 ? one : preset == 2 ? two : none;
}

std::string lower_case(std::string_view text) {
  const std::u16string src = to_utf16(text);
  // Lower-casing can lengthen text, since U+0130 becomes two characters. The eight spare units
  // usually save a second pass.
  std::u16string dst(src.size() + 8, u'\0');
  // The second pass runs only after an overflow, with a buffer of the size that the first one
  // reported.
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode err = U_ZERO_ERROR;
    const int32_t len = u_strToLower(
        reinterpret_cast<UChar*>(dst.data()), static_cast<int32_t>(dst.size()),
        reinterpret_cast<const UChar*>(src.data()), static_cast<int32_t>(src.size()), "", &err);
    if (err == U_BUFFER_OVERFLOW_ERROR) {
      // On overflow ICU returns the full length needed. Leaving no room for a terminator is merely
      // a warning, which passes the checks below.
      dst.assign(static_cast<std::size_t>(len), u'\0');
      continue;
    }
    // On failure the caller gets the text as it came, capitals included, and not an empty string.
    if (U_FAILURE(err)) return std::string(text);
    dst.resize(static_cast<std::size_t>(len));
    return to_utf8(dst);
  }
  return std::string(text);
}

// Appends the action's shortcut in brackets: text "Undo" with the label "X" gives "Undo (X)". An
// action without a shortcut returns the text alone, with no empty brackets.
std::string tooltip_with_shortcut(const Keymap& keymap, std::string_view text, Action a) {
  const std::string shortcut = keymap.shortcut_label(a);
  std::string out(text);
  if (shortcut.empty()) return out;
  out += " (";
  out += shortcut;
  out += ')';
  return out;
}

// One step of a search whose state lives in the argument: each call resumes at position, and
// nullopt means the table is used up. The query is compared as given against lower-cased text, so
// it must already be lower case.
std::optional<Action> palette_next_match(PaletteMatches& it) {
  const std::vector<std::string_view> query = words(it.query);
  while (it.position < kCount) {
    // Advanced before the tests, so that a skipped or returned action is not looked at again.
    const auto a = static_cast<Action>(it.position++);
    // The palette does not offer to open itself.
    if (a == Action::Palette) continue;
    // A blank query lists every other action in table order.
    if (query.empty()) return a;
    // Label, category and shortcut are joined by spaces. Query words hold no white space, so none
    // can match across the border of two parts.
    std::string search(label(a));
    search += ' ';
    search += category_name(category(a));
    search += ' ';
    // Without a key map the search still works, on label and category alone.
    if (it.keymap) search += it.keymap->shortcut_label(a);
    search = lower_case(search);
    bool all_found = true;
    // Every word must occur somewhere, in any order and also inside a longer word: "trim rip"
    // finds "Ripple Trim Start to Playhead".
    for (std::string_view w : query) {
      if (search.find(w) == std::string::npos) {
        all_found = false;
        break;
      }
    }
    if (all_found) return a;
  }
  return std::nullopt;
}

}  // namespace zinvo::actions
