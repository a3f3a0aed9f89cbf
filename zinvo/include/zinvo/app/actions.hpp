// Editor commands: the Action enumeration with each command's configuration
// id, label and category, the default key bindings and the two presets, the
// tooltip text of a button bound to a command, and the command palette's
// matching.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zinvo {

// What choosing a menu row does, as the dispatcher receives it.
struct MenuCommand {
  // 0 run an action, 1 open a recent project, 2 set the ingest quality.
  std::uint8_t kind = 0;
  // Kind 0: the action number; kind 2: the quality index 0..3.
  std::uint8_t value = 0;
  // Kind 1: the position in the `recent` preference (0 = most recent).
  std::size_t recent_index = 0;
};

struct Keymap;

// One editor command; the number is fixed and is what menus, the palette and
// the key map hold.
enum class Action : std::uint8_t {
  NewProject = 0,
  OpenProject = 1,
  Save = 2,
  SaveAs = 3,
  Import = 4,
  Export = 5,
  ExportStill = 6,
  Settings = 7,
  Quit = 8,
  Undo = 9,
  Redo = 10,
  Cut = 11,
  Copy = 12,
  Paste = 13,
  Duplicate = 14,
  Delete = 15,
  RippleDelete = 16,
  SelectAll = 17,
  Deselect = 18,
  SelectForward = 19,
  Palette = 20,
  PlayPause = 21,
  ShuttleReverse = 22,
  Stop = 23,
  ShuttleForward = 24,
  PlayInOut = 25,
  Loop = 26,
  StepBack = 27,
  StepForward = 28,
  JumpBack = 29,
  JumpForward = 30,
  PrevEdit = 31,
  NextEdit = 32,
  PrevMarker = 33,
  NextMarker = 34,
  GoStart = 35,
  GoEnd = 36,
  GoIn = 37,
  GoOut = 38,
  GoTo = 39,
  MarkIn = 40,
  MarkOut = 41,
  MarkClip = 42,
  ClearInOut = 43,
  Marker = 44,
  ClearMarkers = 45,
  Lift = 46,
  Extract = 47,
  Split = 48,
  RippleStart = 49,
  RippleEnd = 50,
  NudgeLeft = 51,
  NudgeRight = 52,
  NudgeLeftBig = 53,
  NudgeRightBig = 54,
  ToggleEnabled = 55,
  ToggleLink = 56,
  Speed = 57,
  Freeze = 58,
  Dissolve = 59,
  DetectScenes = 60,
  RemoveSilences = 61,
  CloseGaps = 62,
  AutoCaptions = 63,
  JoinClips = 64,
  ToolSelect = 65,
  ToolBlade = 66,
  Snapping = 67,
  LinkedSelection = 68,
  ZoomIn = 69,
  ZoomOut = 70,
  ZoomFit = 71,
  TimelineSettings = 72,
  AddVideoTrack = 73,
  AddAudioTrack = 74,
  Fullscreen = 75,
  SafeAreas = 76,
  Thirds = 77,
  AspectFrame = 78,
  Shortcuts = 79,
  About = 80,
};

enum class ActionCategory : std::uint8_t {
  File = 0,
  Edit = 1,
  Playback = 2,
  Navigate = 3,
  MarksMarkers = 4,
  Clip = 5,
  Tools = 6,
  Timeline = 7,
  View = 8,
  Help = 9,
};

// A command with the chord texts bound to it (stored form, space-separated in
// the tables; here already split).
struct BindingRow {
  Action action;
  std::vector<std::string_view> chords;
};

namespace actions {

inline constexpr std::size_t kCount = 81;

// All actions in number order (0 to 80).
const std::vector<Action>& all();
// The stable snake_case id under which user bindings are stored.
std::string_view id(Action a);
// The display label ("Open Project…").
std::string_view label(Action a);
ActionCategory category(Action a);
// "File", "Edit", "Playback", "Navigate", "Marks & Markers", "Clip", "Tools",
// "Timeline", "View", "Help".
std::string_view category_name(ActionCategory c);
// The action whose id equals `id` byte for byte.
std::optional<Action> from_id(std::string_view id);

// The built-in bindings: 67 rows in action order.
const std::vector<BindingRow>& default_bindings();
// The rows of key-map preset 1 or 2, in the order they apply; empty for any
// other number. An empty chord list leaves its command without keys.
const std::vector<BindingRow>& preset_bindings(std::uint64_t preset);

// Full Unicode lower-casing (root locale), used for the palette's query and
// its search texts alike.
std::string lower_case(std::string_view text);

// The tooltip of a button that runs `a`: the text alone when the command has
// no key, else "{text} ({shortcut})".
std::string tooltip_with_shortcut(const Keymap& keymap, std::string_view text, Action a);

// The state of the palette's match iterator: a position in all(), the query
// (already lower-cased) and the key map whose shortcuts are searched.
struct PaletteMatches {
  std::size_t position = 0;
  std::string_view query;
  const Keymap* keymap = nullptr;
};
// The next action from the iterator's position that matches its query, or
// nothing when none is left. The palette itself is never listed; an empty
// query (or only white space) matches every other action; otherwise every
// word of the query must occur in "{label} {category} {shortcut}", lower-cased.
std::optional<Action> palette_next_match(PaletteMatches& it);

}  // namespace actions
}  // namespace zinvo
