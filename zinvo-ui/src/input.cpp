// The input contract: window events written into the Ui between frames, and
// the reset of the per-frame input after a frame has been rendered.
#include "zinvo/ui/input.hpp"

#include <cmath>

#include "zinvo/ui/lib.hpp"

namespace zinvo::input {

namespace {
bool valid_button(int b) { return b >= 0 && b < 3; }
}  // namespace

void pointer_moved(Ui& ui, float x, float y) {
  ui.pointer = Vec2{x, y};
  ui.pointer_in_window = true;
}

void pointer_left(Ui& ui) { ui.pointer_in_window = false; }

void button_down(Ui& ui, int button, std::uint64_t time_ms) {
  if (!valid_button(button)) return;
  if (!ui.held[button]) ui.pressed[button] = true;
  ui.held[button] = true;
  if (button != kPrimary) return;
  const Vec2 p = ui.pointer;
  bool twice = false;
  if (ui.last_press_ms && time_ms >= *ui.last_press_ms &&
      time_ms - *ui.last_press_ms <= kDoubleClickMs) {
    const float dx = p.x - ui.last_press_pos.x, dy = p.y - ui.last_press_pos.y;
    twice = std::sqrt(dx * dx + dy * dy) < kDoubleClickDistance;
  }
  ui.double_click = twice;
  ui.last_press_ms = time_ms;
  ui.last_press_pos = p;
}

void button_up(Ui& ui, int button) {
  if (!valid_button(button)) return;
  if (ui.held[button]) ui.released[button] = true;
  ui.held[button] = false;
}

void focus_lost_during_capture(Ui& ui) {
  ui.held[kPrimary] = false;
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
  ui.keys.push_back(KeyChord{kind, fn, code, ui.ctrl, ui.shift, ui.alt});
  // Space held alone drives hold-to-play; with Ctrl or Alt it is only a chord.
  if (kind == KeyKind::Space && !repeat && !ui.ctrl && !ui.alt) ui.space_held = true;
}

void key_up(Ui& ui, KeyKind kind) {
  if (kind == KeyKind::Space && ui.space_held) {
    ui.space_held = false;
    ui.space_released = true;
  }
}

void text_typed(Ui& ui, std::string_view text) {
  if (!ui.ctrl) ui.typed += text;
}

void files_hovering(Ui& ui, bool hovering) { ui.file_hovering = hovering; }

void file_dropped(Ui& ui, const std::filesystem::path& path) {
  ui.dropped_files.push_back(path);
  ui.file_hovering = false;
}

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
