// Input of the UI: the key chord the window layer delivers, the cursor kinds
// the UI can request, and the input contract by which the shell writes window
// events into a Ui between frames (all positions in logical pixels).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zinvo {

class Ui;

// Kind of a key press; the number is the stored value.
enum class KeyKind : std::uint8_t {
  Space = 0,
  Enter = 1,
  Escape = 2,
  Backspace = 3,
  Delete = 4,
  Tab = 5,
  Left = 6,
  Right = 7,
  Up = 8,
  Down = 9,
  Home = 10,
  End = 11,
  PageUp = 12,
  PageDown = 13,
  Insert = 14,
  Char = 15,      // `code` holds the character (letters in lower case)
  Function = 16,  // `fn` holds the function-key number
};

// One key press with the modifiers held when it went down; also the unit of
// every key binding, with a stored text ("ctrl+shift+s", "f11", "plus") and a
// display text ("Ctrl+Shift+S").
struct KeyChord {
  KeyKind kind = KeyKind::Space;
  std::uint8_t fn = 0;     // function-key number, for Function
  std::uint32_t code = 0;  // code point, for Char
  bool ctrl = false;
  bool shift = false;
  bool alt = false;

  // Equal kinds and modifiers, and for Char the code points, for Function the
  // numbers (the other of the two fields is not compared).
  friend bool operator==(const KeyChord& a, const KeyChord& b) {
    if (a.kind != b.kind || a.ctrl != b.ctrl || a.shift != b.shift || a.alt != b.alt) return false;
    if (a.kind == KeyKind::Char) return a.code == b.code;
    if (a.kind == KeyKind::Function) return a.fn == b.fn;
    return true;
  }

  // A stored chord text: Unicode white space trimmed from both ends, ASCII
  // letters lower-cased, then modifier words ("ctrl", "control", "cmd",
  // "shift", "alt", "option") joined by "+" to a key: a key name ("space",
  // "enter"/"return", "esc"/"escape", "backspace", "del"/"delete", "tab", the
  // arrows, "home", "end", "pageup", "pagedown", "ins"/"insert"), "plus" for
  // the character +, "f" with a decimal number up to 255, or exactly one
  // character. Nothing for any other text. The unused one of `fn` and `code`
  // is 0.
  static std::optional<KeyChord> parse(std::string_view text);
  // The canonical stored text, which parse reads back: "ctrl+", "shift+",
  // "alt+" as held, then the key's first name ("plus" for +, the character
  // itself, "f5").
  std::string config_text() const;
  // The text shown in menus and tooltips: "Ctrl+", "Shift+", "Alt+" as held,
  // then "Space", "Enter", "Esc", "Backspace", "Del", "Tab", arrows as ← → ↑ ↓,
  // "Home", "End", "PgUp", "PgDn", "Ins", a character in full Unicode upper
  // case (ß as SS), a function key as "F5".
  std::string display_text() const;
};

// Pointer cursor a frame asks for; the last request of a frame wins.
enum class CursorKind : std::uint8_t {
  Arrow = 0,
  Hand = 1,
  Text = 2,  // I-beam
  ResizeHorizontal = 3,
  ResizeVertical = 4,
  Grab = 5,
  Grabbing = 6,
  Crosshair = 7,
};

// Pointer buttons as indices of Ui::held, pressed and released.
inline constexpr int kPrimary = 0;
inline constexpr int kSecondary = 1;
inline constexpr int kMiddle = 2;

// The input contract: the shell calls these as window events arrive, between
// frames, and `end_of_frame` after the frame has been rendered.
namespace input {

// Longest gap (ms) and shortest distance (logical pixels, exclusive) of two
// primary presses that make a double click.
inline constexpr std::uint64_t kDoubleClickMs = 399;
inline constexpr float kDoubleClickDistance = 5;
// Pixel wheel deltas are divided by this to give lines.
inline constexpr float kWheelPixelsPerLine = 40;

void pointer_moved(Ui& ui, float x, float y);
void pointer_left(Ui& ui);
// time_ms: the event's timestamp in milliseconds (any fixed origin).
void button_down(Ui& ui, int button, std::uint64_t time_ms);
void button_up(Ui& ui, int button);
// The window lost the keyboard focus while the pointer was captured: the
// primary button counts as released.
void focus_lost_during_capture(Ui& ui);
void wheel_lines(Ui& ui, float dx, float dy);
void wheel_pixels(Ui& ui, float dx, float dy);
void modifiers(Ui& ui, bool ctrl, bool shift, bool alt);
// A key went down (repeats included); the chord gets the current modifiers.
// A first Space press without Ctrl and Alt sets space_held.
void key_down(Ui& ui, KeyKind kind, std::uint32_t code, std::uint8_t fn, bool repeat);
// Releasing a held Space clears space_held and sets space_released; any other
// release changes nothing.
void key_up(Ui& ui, KeyKind kind);
// Text produced by a key press; ignored while ctrl is held.
void text_typed(Ui& ui, std::string_view text);
void files_hovering(Ui& ui, bool hovering);
void file_dropped(Ui& ui, const std::filesystem::path& path);
// After the frame has been rendered: empties the per-frame input and
// remembers the pointer as prev_pointer.
void end_of_frame(Ui& ui);

}  // namespace input

}  // namespace zinvo

template <>
struct std::hash<zinvo::KeyChord> {
  std::size_t operator()(const zinvo::KeyChord& k) const noexcept {
    std::size_t h = std::size_t(k.kind) | std::size_t(k.ctrl) << 8 | std::size_t(k.shift) << 9 |
                    std::size_t(k.alt) << 10;
    if (k.kind == zinvo::KeyKind::Char) h ^= std::size_t(k.code) << 16;
    if (k.kind == zinvo::KeyKind::Function) h ^= std::size_t(k.fn) << 16;
    return h * 0x9E3779B97F4A7C15ull;
  }
};
