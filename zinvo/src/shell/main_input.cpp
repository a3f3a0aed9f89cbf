// Pure rules of the shell: key translation, the loop's waiting, the saved
// window geometry, the window title and the window icon.
#include <algorithm>
#include <cmath>

#include "zinvo/app/main.hpp"

namespace zinvo {

namespace {

// One entry of the table that chord_key searches before any other rule, pairing SDL's keycode with
// the finished chord.
struct NamedKey {
  SDL_Keycode key;
  ChordKey chord;
};

// Being searched first matters for keys the later rules would treat differently: Return (13),
// Escape (27) and Delete (127) would be refused there, and Space (32) would become a Char. Both
// Enter keys give the same chord. Function keys leave the character at 0 and carry their number
// third.
constexpr NamedKey kNamedKeys[] = {
    {SDLK_RETURN, {KeyKind::Enter}},
    {SDLK_KP_ENTER, {KeyKind::Enter}},
    {SDLK_TAB, {KeyKind::Tab}},
    {SDLK_SPACE, {KeyKind::Space}},
    {SDLK_LEFT, {KeyKind::Left}},
    {SDLK_RIGHT, {KeyKind::Right}},
    {SDLK_UP, {KeyKind::Up}},
    {SDLK_DOWN, {KeyKind::Down}},
    {SDLK_HOME, {KeyKind::Home}},
    {SDLK_END, {KeyKind::End}},
    {SDLK_PAGEUP, {KeyKind::PageUp}},
    {SDLK_PAGEDOWN, {KeyKind::PageDown}},
    {SDLK_BACKSPACE, {KeyKind::Backspace}},
    {SDLK_DELETE, {KeyKind::Delete}},
    {SDLK_INSERT, {KeyKind::Insert}},
    {SDLK_ESCAPE, {KeyKind::Escape}},
    {SDLK_F1, {KeyKind::Function, 0, 1}},
    {SDLK_F2, {KeyKind::Function, 0, 2}},
    {SDLK_F3, {KeyKind::Function, 0, 3}},
    {SDLK_F4, {KeyKind::Function, 0, 4}},
    {SDLK_F5, {KeyKind::Function, 0, 5}},
    {SDLK_F6, {KeyKind::Function, 0, 6}},
    {SDLK_F7, {KeyKind::Function, 0, 7}},
    {SDLK_F8, {KeyKind::Function, 0, 8}},
    {SDLK_F9, {KeyKind::Function, 0, 9}},
    {SDLK_F10, {KeyKind::Function, 0, 10}},
    {SDLK_F11, {KeyKind::Function, 0, 11}},
    {SDLK_F12, {KeyKind::Function, 0, 12}},
};

// A key named by its place on the keyboard, with the character a US layout has there.
struct PhysicalKey {
  SDL_Scancode code;
  char c;
};

// The two keypad entries serve chord_key, which sends keypad plus and minus through physical().
constexpr PhysicalKey kPhysicalKeys[] = {
    {SDL_SCANCODE_GRAVE, '`'},       {SDL_SCANCODE_BACKSLASH, '\\'},
    {SDL_SCANCODE_LEFTBRACKET, '['}, {SDL_SCANCODE_RIGHTBRACKET, ']'},
    {SDL_SCANCODE_COMMA, ','},       {SDL_SCANCODE_PERIOD, '.'},
    {SDL_SCANCODE_SLASH, '/'},       {SDL_SCANCODE_APOSTROPHE, '\''},
    {SDL_SCANCODE_SEMICOLON, ';'},   {SDL_SCANCODE_MINUS, '-'},
    {SDL_SCANCODE_EQUALS, '='},      {SDL_SCANCODE_KP_PLUS, '+'},
    {SDL_SCANCODE_KP_MINUS, '-'},
};

// Gives the US-layout character at a key's place, or nothing for a place without one. SDL numbers
// the letters and the digits 1 to 9 in unbroken runs, so the offset gives the character: the third
// letter code becomes 'a' + 2 = 'c'. SDL puts 0 after 9, which is why it has its own test.
std::optional<ChordKey> physical(SDL_Scancode code) {
  if (code >= SDL_SCANCODE_A && code <= SDL_SCANCODE_Z) {
    return ChordKey{KeyKind::Char, static_cast<std::uint32_t>('a' + (code - SDL_SCANCODE_A))};
  }
  if (code >= SDL_SCANCODE_1 && code <= SDL_SCANCODE_9) {
    return ChordKey{KeyKind::Char, static_cast<std::uint32_t>('1' + (code - SDL_SCANCODE_1))};
  }
  if (code == SDL_SCANCODE_0) return ChordKey{KeyKind::Char, '0'};
  for (const PhysicalKey& k : kPhysicalKeys) {
    if (k.code == code) return ChordKey{KeyKind::Char, static_cast<std::uint32_t>(k.c)};
  }
  return std::nullopt;
}

}  // namespace

// Tries the layout's own meaning first and the key's place last. The keypad tests must stay above
// the refusal: keypad keycodes carry SDLK_SCANCODE_MASK and would be dropped by it.
std::optional<ChordKey> chord_key(SDL_Keycode key, SDL_Scancode scancode) {
  for (const NamedKey& named : kNamedKeys) {
    if (named.key == key) return named.chord;
  }
  if (key >= SDLK_KP_1 && key <= SDLK_KP_9) {
    return ChordKey{KeyKind::Char, static_cast<std::uint32_t>('1' + (key - SDLK_KP_1))};
  }
  if (key == SDLK_KP_0) return ChordKey{KeyKind::Char, '0'};
  if (key == SDLK_KP_PLUS || key == SDLK_KP_MINUS) return physical(scancode);
  // Other keys without a character (modifiers, F13 and above, media keys)
  // and unidentified keys give none.
  if (key == SDLK_UNKNOWN || (key & SDLK_SCANCODE_MASK) != 0 || key < 32 || key == 127) {
    return std::nullopt;
  }
  // Here the key is printable ASCII, 32 to 126. Capitals are folded to small letters, so 'A' (65)
  // becomes 97; Shift travels separately as a modifier.
  if (key <= 126) {
    std::uint32_t c = static_cast<std::uint32_t>(key);
    if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
    return ChordKey{KeyKind::Char, c};
  }
  // A character beyond ASCII falls back to the key's place, so shortcuts work on other layouts:
  // 'é' (233) on the key where a US keyboard has 2 gives '2'.
  return physical(scancode);
}

// Idle sleeps 250 ms without drawing; a visible window drawn within the last 500 ms polls for its
// next frame; the rest, such as a hidden window with work running, draws after a wait of up to 100
// ms. A benchmark never counts as idle.
LoopWait wait_rule(bool idle, bool benchmark, std::uint64_t ms_since_redraw, bool occluded) {
  if (idle && !benchmark) return LoopWait{false, 250, false};
  if (ms_since_redraw <= 500 && !occluded) return LoopWait{true, 0, true};
  return LoopWait{false, 100, true};
}

LoopWait autosave_wait(LoopWait wait, std::optional<double> due_in) {
  if (wait.poll || !due_in) return wait;
  // Rounded up, so that the timer finds its interval passed when the wait ends.
  const double ms = std::ceil(std::max(*due_in, 0.0) * 1000.0);
  // The wait is only ever shortened: 0.0123 s gives 13 ms in place of 250, while 90 s leaves 250.
  // An overdue timer gives 0. Being below wait.ms, the value also fits the cast.
  if (ms < wait.ms) wait.ms = static_cast<std::uint32_t>(ms);
  return wait;
}

// The subtraction runs only while the interval has not passed, so the unsigned result cannot wrap.
LoopWait export_wait_rule(std::uint64_t ms_since_redraw) {
  if (ms_since_redraw >= kExportRedrawMs) return LoopWait{true, 0, true};
  return LoopWait{false, static_cast<std::uint32_t>(kExportRedrawMs - ms_since_redraw), true};
}

// A point 60 right of and 20 below the saved corner must lie on a display, so that part of the
// title area can be reached. On one 1920-wide display at 0, x = -50 passes (10) and x = 1900 fails
// (1960). The sums are 64-bit because a saved position may be near the int limits. No displays
// means not usable.
bool saved_geometry_usable(const WindowGeometry& saved, std::span<const DisplayBounds> displays) {
  if (saved.width < 400 || saved.height < 300) return false;
  const std::int64_t px = std::int64_t{saved.x} + 60, py = std::int64_t{saved.y} + 20;
  return std::any_of(displays.begin(), displays.end(), [&](const DisplayBounds& d) {
    return d.x <= px && px < std::int64_t{d.x} + d.w && d.y <= py && py < std::int64_t{d.y} + d.h;
  });
}

std::string window_title(std::string_view project_name, bool dirty) {
  std::string title(project_name);
  if (dirty) title += " \u2022";
  title += " \u2014 Zinvo";
  return title;
}

// Returns 64 × 64 × 4 bytes in RGBA order; resume() hands them to SDL with the same size and
// pitch, so the two must change together.
std::vector<std::uint8_t> window_icon_pixels() {
  constexpr int kSize = 64;
  std::vector<std::uint8_t> pixels(kSize * kSize * 4);
  // Signed distances (negative inside) of the rounded square and the
  // triangle, sampled at pixel centres; coverage is 0.5 − distance.
  auto square = [](float x, float y) {
    // The sides run from 2 to 62 with corners of radius 12. The centre gives -18 - 12 = -30.
    constexpr float c = 32, half = 30, r = 12;
    const float qx = std::fabs(x - c) - (half - r), qy = std::fabs(y - c) - (half - r);
    const float ox = std::max(qx, 0.0f), oy = std::max(qy, 0.0f);
    return std::sqrt(ox * ox + oy * oy) + std::min(std::max(qx, qy), 0.0f) - r;
  };
  auto triangle = [](float x, float y) {
    constexpr float ax = 25, ay = 19, bx = 25, by = 45, cx = 47, cy = 32;
    auto edge = [&](float x0, float y0, float x1, float y1) {
      const float nx = y0 - y1, ny = x1 - x0;  // outward for this winding
      const float len = std::sqrt(nx * nx + ny * ny);
      return ((x - x0) * nx + (y - y0) * ny) / len;
    };
    // The largest edge distance is negative only inside all three edges. At (30, 32) they are -5,
    // about -8.6 and about -8.6, so the result is -5.
    return std::max({edge(ax, ay, bx, by), edge(bx, by, cx, cy), edge(cx, cy, ax, ay)});
  };
  const float amber[3] = {0xe8, 0xa3, 0x3d};
  const float dark[3] = {0x1a, 0x13, 0x07};
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      const float fx = x + 0.5f, fy = y + 0.5f;
      const float cover = std::clamp(0.5f - square(fx, fy), 0.0f, 1.0f);
      const float play = std::clamp(0.5f - triangle(fx, fy), 0.0f, 1.0f);
      std::uint8_t* p = &pixels[static_cast<std::size_t>(y * kSize + x) * 4];
      for (int i = 0; i < 3; ++i) {
        // Blends from amber to dark by the triangle's coverage: at one half, red is 232 - 103 =
        // 129. The colour is not multiplied by the alpha below, so rim pixels keep full amber.
        p[i] = static_cast<std::uint8_t>(std::lround(amber[i] + (dark[i] - amber[i]) * play));
      }
      p[3] = static_cast<std::uint8_t>(std::lround(cover * 255));
    }
  }
  return pixels;
}

}  // namespace zinvo
