// The input contract: window events written into the Ui between frames, and
// the reset of the per-frame input after a frame has been rendered.
#include "zinvo/ui/input.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <array>
#include <cmath>

#include "utf8.hpp"
#include "zinvo/engine/json.hpp"
#include "zinvo/ui/lib.hpp"

namespace zinvo::input {

namespace {
// Buttons 0 to 2 pass; button_down and button_up return early on other numbers, before using them
// as an index.
bool valid_button(int b) { return b >= 0 && b < 3; }
}  // namespace

// prev_pointer is left alone, so several moves between two frames add up to one drag_delta in
// Ui::interact.
void pointer_moved(Ui& ui, float x, float y) {
  ui.pointer = Vec2{x, y};
  ui.pointer_in_window = true;
}

// The last position stays, so a drag sees no jump; hovering still ends because Ui::interact also
// asks for pointer_in_window.
void pointer_left(Ui& ui) { ui.pointer_in_window = false; }

void button_down(Ui& ui, int button, std::uint64_t time_ms) {
  if (!valid_button(button)) return;
  // `pressed` marks the change from up to down, so a second down without an up between them is no
  // new press.
  if (!ui.held[button]) ui.pressed[button] = true;
  ui.held[button] = true;
  if (button != kPrimary) return;
  const Vec2 p = ui.pointer;
  bool twice = false;
  // The times are unsigned: without the order test, an earlier time_ms would wrap in the
  // subtraction below.
  if (ui.last_press_ms && time_ms >= *ui.last_press_ms &&
      time_ms - *ui.last_press_ms <= kDoubleClickMs) {
    const float dx = p.x - ui.last_press_pos.x, dy = p.y - ui.last_press_pos.y;
    twice = std::sqrt(dx * dx + dy * dy) < kDoubleClickDistance;
  }
  ui.double_click = twice;
  // Stored after a double click too, so a third press that is quick and near enough also counts as
  // one.
  ui.last_press_ms = time_ms;
  ui.last_press_pos = p;
}

void button_up(Ui& ui, int button) {
  if (!valid_button(button)) return;
  // Only a held button can be released. `pressed` is not cleared here, so a down and an up between
  // the same two frames both reach the widgets.
  if (ui.held[button]) ui.released[button] = true;
  ui.held[button] = false;
}

void focus_lost_during_capture(Ui& ui) {
  ui.held[kPrimary] = false;
  // Set without asking whether the button was held; Ui::end_frame reacts to it by clearing
  // `active`, which ends a drag.
  ui.released[kPrimary] = true;
}

void wheel_lines(Ui& ui, float dx, float dy) {
  ui.wheel.x += dx;
  ui.wheel.y += dy;
}

void wheel_pixels(Ui& ui, float dx, float dy) {
  wheel_lines(ui, dx / kWheelPixelsPerLine, dy / kWheelPixelsPerLine);
}

void modifiers(Ui& ui, bool ctrl, bool shift, bool alt) {
  ui.ctrl = ctrl;
  ui.shift = shift;
  ui.alt = alt;
}

void key_down(Ui& ui, KeyKind kind, std::uint32_t code, std::uint8_t fn, bool repeat) {
  // The chord copies the modifier state of this moment, so modifiers() has to be called before the
  // key it applies to. Repeats are queued as well.
  ui.keys.push_back(KeyChord{kind, fn, code, ui.ctrl, ui.shift, ui.alt});
  // Space held alone drives hold-to-play; with Ctrl or Alt it is only a chord.
  if (kind == KeyKind::Space && !repeat && !ui.ctrl && !ui.alt) ui.space_held = true;
}

void key_up(Ui& ui, KeyKind kind) {
  // A Space pressed with Ctrl or Alt never set space_held, so letting it go reports no release.
  if (kind == KeyKind::Space && ui.space_held) {
    ui.space_held = false;
    ui.space_released = true;
  }
}

void text_typed(Ui& ui, std::string_view text) {
  // Text that arrives with Ctrl down is dropped, so a shortcut does not also type its letter.
  if (!ui.ctrl) ui.typed += text;
}

void files_hovering(Ui& ui, bool hovering) { ui.file_hovering = hovering; }

void file_dropped(Ui& ui, const std::filesystem::path& path) {
  ui.dropped_files.push_back(path);
  ui.file_hovering = false;
}

// Run this once the widgets have read the frame's input. Events are cleared, while states such as
// held, the modifiers and space_held last until their own event changes them.
void end_of_frame(Ui& ui) {
  ui.keys.clear();
  ui.typed.clear();
  ui.dropped_files.clear();
  ui.wheel = Vec2{};
  ui.pressed = {};
  ui.released = {};
  ui.double_click = false;
  ui.space_released = false;
  ui.prev_pointer = ui.pointer;
}

}  // namespace zinvo::input

namespace zinvo {

namespace {

struct KeyName {
  std::string_view name;
  KeyKind kind;
};
// Every name parse accepts for a named key; the first of each kind is its
// stored text.
constexpr KeyName kKeyNames[] = {
    {"space", KeyKind::Space},   {"enter", KeyKind::Enter},       {"return", KeyKind::Enter},
    {"esc", KeyKind::Escape},    {"escape", KeyKind::Escape},     {"backspace", KeyKind::Backspace},
    {"delete", KeyKind::Delete}, {"del", KeyKind::Delete},        {"tab", KeyKind::Tab},
    {"left", KeyKind::Left},     {"right", KeyKind::Right},       {"up", KeyKind::Up},
    {"down", KeyKind::Down},     {"home", KeyKind::Home},         {"end", KeyKind::End},
    {"pageup", KeyKind::PageUp}, {"pagedown", KeyKind::PageDown}, {"insert", KeyKind::Insert},
    {"ins", KeyKind::Insert},
};

// Display texts of the named keys, by kind.
constexpr std::array<std::string_view, 15> kKeyDisplay = {
    "Space",  "Enter",  "Esc",  "Backspace", "Del",  "Tab",  "\u2190", "\u2192",
    "\u2191", "\u2193", "Home", "End",       "PgUp", "PgDn", "Ins"};

// D800 to DFFF are the halves of UTF-16 pairs and name no character of their own.
bool valid_scalar(std::uint32_t c) { return c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF); }

// The character's full upper-case mapping (root locale), as UTF-8; the
// character itself when it has none.
std::string upper_case(std::uint32_t c) {
  std::string out;
  if (!valid_scalar(c)) {
    utf8::append(out, utf8::kReplacement);
    return out;
  }
  if (c < 0x80) {
    out.push_back(c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : char(c));
    return out;
  }
  UChar src[2];
  int32_t n = 0;
  U16_APPEND_UNSAFE(src, n, static_cast<UChar32>(c));
  // A full mapping can be longer than its source: U+00DF becomes the two letters SS.
  UChar dst[16];
  UErrorCode err = U_ZERO_ERROR;
  const int32_t len = u_strToUpper(dst, 16, src, n, "", &err);
  // ICU returns the length it needed even when the buffer is too small, hence the test against 16.
  if (U_FAILURE(err) || len <= 0 || len > 16) {
    utf8::append(out, c);
    return out;
  }
  // U16_NEXT advances `i` by one or two units, so the loop header has no step.
  for (int32_t i = 0; i < len;) {
    UChar32 cp;
    U16_NEXT(dst, i, len, cp);
    utf8::append(out, static_cast<std::uint32_t>(cp));
  }
  return out;
}

}  // namespace

// After trimming and lower-casing, every part before the last '+' must be a modifier and the rest
// is the key: "Ctrl+Shift+F5" gives ctrl, shift and Function with fn 5.
std::optional<KeyChord> KeyChord::parse(std::string_view text) {
  if (!json::valid_utf8(text)) return std::nullopt;
  // Trim Unicode white space at both ends, character by character.
  for (;;) {
    std::size_t i = 0;
    if (text.empty() || !utf8::is_white_space(utf8::next(text, i))) break;
    text.remove_prefix(i);
  }
  while (!text.empty()) {
    // Steps back over continuation bytes to the lead byte of the last character; U+3000 (E3 80 80)
    // is removed as three bytes.
    std::size_t start = text.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    std::size_t i = start;
    if (!utf8::is_white_space(utf8::next(text, i))) break;
    text.remove_suffix(text.size() - start);
  }
  if (text.empty()) return std::nullopt;
  std::string lower(text);
  for (char& ch : lower)
    if (ch >= 'A' && ch <= 'Z') ch = char(ch - 'A' + 'a');

  KeyChord chord;
  std::string_view rest = lower;
  // '+' always separates, so "ctrl++" yields the word "ctrl", then an empty word, and fails. The
  // key itself is written "ctrl+plus".
  for (std::size_t plus; (plus = rest.find('+')) != std::string_view::npos;) {
    const std::string_view word = rest.substr(0, plus);
    if (word == "ctrl" || word == "control" || word == "cmd") {
      chord.ctrl = true;
    } else if (word == "shift") {
      chord.shift = true;
    } else if (word == "alt" || word == "option") {
      chord.alt = true;
    } else {
      return std::nullopt;  // not a modifier, or an empty part
    }
    rest.remove_prefix(plus + 1);
  }
  const std::string_view key = rest;
  for (const KeyName& k : kKeyNames) {
    if (key == k.name) {
      chord.kind = k.kind;
      return chord;
    }
  }
  if (key == "plus") {
    chord.kind = KeyKind::Char;
    chord.code = '+';
    return chord;
  }
  // A lone "f" is left to the character case below; "f1x" also falls through and fails there for
  // having more than one character.
  if (key.size() > 1 && key[0] == 'f') {
    unsigned number = 0;
    bool digits = true;
    for (char d : key.substr(1)) {
      if (d < '0' || d > '9') {
        digits = false;
        break;
      }
      number = number * 10 + unsigned(d - '0');
      // Tested after each digit, so `number` never passes 255 * 10 + 9 = 2559 and cannot overflow.
      if (number > 255) return std::nullopt;  // a number, but beyond 8 bits
    }
    if (digits) {
      chord.kind = KeyKind::Function;
      chord.fn = static_cast<std::uint8_t>(number);
      return chord;
    }
  }
  if (key.empty()) return std::nullopt;
  std::size_t i = 0;
  const std::uint32_t c = utf8::next(key, i);
  // The key must be a single code point; a letter followed by a combining mark is rejected.
  if (i != key.size()) return std::nullopt;
  chord.kind = KeyKind::Char;
  chord.code = c;
  return chord;
}

// Modifiers come out in a fixed order, so equal chords give equal text: "alt+ctrl+s" is parsed and
// written back as "ctrl+alt+s".
std::string KeyChord::config_text() const {
  std::string out;
  if (ctrl) out += "ctrl+";
  if (shift) out += "shift+";
  if (alt) out += "alt+";
  switch (kind) {
    case KeyKind::Char:
      if (code == '+')
        out += "plus";
      else
        utf8::append(out, valid_scalar(code) ? code : utf8::kReplacement);
      break;
    case KeyKind::Function:
      out += 'f';
      out += std::to_string(fn);
      break;
    default:
      for (const KeyName& k : kKeyNames) {
        if (k.kind == kind) {
          out += k.name;
          break;
        }
      }
      break;
  }
  return out;
}

std::string KeyChord::display_text() const {
  std::string out;
  if (ctrl) out += "Ctrl+";
  if (shift) out += "Shift+";
  if (alt) out += "Alt+";
  switch (kind) {
    case KeyKind::Char:
      out += upper_case(code);
      break;
    case KeyKind::Function:
      out += 'F';
      out += std::to_string(fn);
      break;
    default:
      // The enum value is the index, so kKeyDisplay must keep the order of KeyKind; a kind beyond
      // the table adds no text.
      if (static_cast<std::size_t>(kind) < kKeyDisplay.size())
        out += kKeyDisplay[static_cast<std::size_t>(kind)];
      break;
  }
  return out;
}

}  // namespace zinvo
