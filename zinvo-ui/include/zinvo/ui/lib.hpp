// The immediate-mode UI context `Ui`: input state, the frame cycle, hit
// testing with widget ids, hover animation, key consumption, the tooltip and
// the cursor request; and the `Theme` with its colour helpers.
//
// A frame: the shell writes input (zinvo/ui/input.hpp) → sets `time` →
// begin_frame → panels and widgets → end_frame → renders `layers` →
// input::end_of_frame. Everything that survives a frame lives here, keyed by
// caller-chosen 64-bit widget ids (0 = none).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "zinvo/ui/draw.hpp"
#include "zinvo/ui/input.hpp"
#include "zinvo/ui/text.hpp"

namespace zinvo {

// ---------------------------------------------------------------------------
// Theme and colour helpers
// ---------------------------------------------------------------------------

// #rrggbb as an opaque colour (red in the low byte).
constexpr Color rgb(std::uint32_t hex) {
  return (hex >> 16 & 0xff) | (hex & 0xff00) | (hex & 0xff) << 16 | 0xff000000u;
}

struct Theme {
  // Indices of the colours with a role in the toolkit; the others (1, 2, 11,
  // 12, 17 to 21) belong to the application's panels.
  static constexpr std::size_t background = 0;
  static constexpr std::size_t popup_fill = 3;
  static constexpr std::size_t popup_border = 4;
  static constexpr std::size_t border = 5;
  static constexpr std::size_t text = 6;
  static constexpr std::size_t text_dim = 7;
  static constexpr std::size_t text_faint = 8;
  static constexpr std::size_t accent = 9;
  static constexpr std::size_t on_accent = 10;
  static constexpr std::size_t widget = 13;
  static constexpr std::size_t widget_hover = 14;
  static constexpr std::size_t widget_active = 15;
  static constexpr std::size_t field = 16;
  static constexpr std::size_t kColorCount = 22;

  std::array<Color, kColorCount> colors = {
      rgb(0x0c0c0e), rgb(0x19191c), rgb(0x151517), rgb(0x222226), rgb(0x08080a), rgb(0x2a2a30),
      rgb(0xe4e4e8), rgb(0xa6a6b0), rgb(0x6e6e78), rgb(0xe8a33d), rgb(0x1a1307), rgb(0xf2c14e),
      rgb(0xff5046), rgb(0x27272c), rgb(0x323238), rgb(0x3b3b42), rgb(0x111113), rgb(0x3d5f8c),
      rgb(0x3c7458), rgb(0x5bbf7a), rgb(0xe8a33d), rgb(0xe5534b)};
  float font_size = 13;        // ordinary text, logical pixels
  float small_font_size = 11;  // shortcuts, tooltips, numeric values
  float radius = 5;            // corners of buttons, fields and other widgets

  Color color(std::size_t index) const { return colors[index]; }
};

// Channel arithmetic on 0..255; every result is rounded half away from zero
// and clamped to 0..255.
Color lerp_color(Color a, Color b, float t);  // all four channels a + (b − a) × t
Color lighten(Color c, float p);              // r, g, b: c + (255 − c) × p
Color darken(Color c, float p);               // r, g, b: c − c × p
Color with_alpha(Color c, float f);           // alpha × f, clamped and truncated

// ---------------------------------------------------------------------------
// The context
// ---------------------------------------------------------------------------

// What a widget's hit test reports for one frame.
struct Response {
  Vec2 drag_delta;  // pointer − prev_pointer while this widget is active
  Vec2 press_pos;   // the Ui's press_pos (the pointer, when the press began this frame)
  bool hovered = false;
  bool pressed = false;
  bool dragging = false;
  bool released = false;
  bool clicked = false;
  bool double_clicked = false;
  bool secondary_clicked = false;
};

// The one text edit in progress.
struct TextEditState {
  std::string buffer;        // the text being edited
  std::string start_text;    // the text when the edit began
  std::uint64_t id = 0;      // widget that owns the edit
  std::uint64_t cursor = 0;  // caret, in characters from the start
  bool select_all = false;   // the whole text is selected
};

struct Tooltip {
  Rect anchor;
  std::string text;
};

// One entry of a popup menu.
struct MenuItem {
  std::string label;     // "-" (exactly one hyphen) makes the item a separator
  std::string shortcut;  // shown right-aligned, may be empty
  // When present the item is a row of colour swatches (alpha 0 = no colour).
  std::optional<std::vector<Color>> swatches;
  std::uint64_t current_swatch = 0;  // index of the swatch marked as chosen
  bool checked = false;              // a check mark before the label
  bool enabled = true;               // the item can be picked
};

// What a popup menu reports for one frame; `index` means nothing unless picked.
struct MenuPick {
  bool picked = false;
  std::size_t index = 0;
};

// One frame of the single-line editor: the text now, and whether Enter or a
// press outside ended the edit.
struct LineEditResult {
  std::string text;
  bool committed = false;
};

struct TextFieldResult {
  bool changed = false;    // the bound text was replaced this frame
  bool committed = false;  // Enter or a press outside ended the edit
};

// An RGB colour, nominally 0..1 a channel.
using Rgb = std::array<float, 3>;

// The n-th child id of a widget: rotl64(parent ^ n × 0x9E3779B97F4A7C15, 17) | 1
// (odd, so never 0).
std::uint64_t child_id(std::uint64_t parent, std::uint64_t n);

// Draw layers.
inline constexpr std::uint8_t kLayerBase = 0;
inline constexpr std::uint8_t kLayerOverlay = 1;
inline constexpr std::uint8_t kLayerTop = 2;

class Ui {
 public:
  // Seconds the pointer must rest on a widget before its tooltip shows.
  static constexpr double kTooltipDelay = 0.55;
  // Hover fades move by 1 − e^(−28 × dt) a frame.
  static constexpr float kAnimRate = 28;
  static constexpr std::size_t kAnimPruneAbove = 512;

  // Empty input, the "Open Sans" fonts, the default theme, dt 0.016.
  Ui();

  void begin_frame(float width, float height, float scale);
  void end_frame();
  Response interact(std::uint64_t id, Rect rect);
  float animate_bool(std::uint64_t id, bool on);
  // Removes the first key of this chord's kind (and code point or function
  // number) pressed without ctrl and shift; alt is not looked at.
  bool take_key(const KeyChord& chord);
  bool take_key(KeyKind kind) { return take_key(KeyChord{kind}); }
  // Installs a font family (consumed) and flushes the atlas; the installed
  // name is text_system.family().
  void set_fonts(FontSet set);

  float scale() const { return text_system.scale(); }

  // -- Basic widgets (widgets.cpp). Rects are logical pixels; every widget
  // draws into the current layer.
  void label(Rect rect, std::string_view text, Color color);
  // A glyph of the icon face centred in rect; size in logical pixels.
  void icon(Rect rect, std::uint32_t code_point, float size, Color color);
  Response button(std::uint64_t id, Rect rect, std::string_view label);
  Response primary_button(std::uint64_t id, Rect rect, std::string_view label);
  void button_disabled(Rect rect, std::string_view label);
  // An empty tooltip text requests no tooltip.
  Response icon_button(std::uint64_t id, Rect rect, std::uint32_t code_point, bool selected,
                       std::string_view tooltip_text);
  // Toggles value on a click anywhere in rect (box and label); returns the click.
  bool checkbox(std::uint64_t id, Rect rect, bool& value, std::string_view label);
  // At least one label; an index outside the labels selects nothing. Returns
  // whether another segment was clicked.
  bool segmented(std::uint64_t id, Rect rect, std::size_t& selected,
                 std::span<const std::string> labels);
  // A vertical scrollbar over a view of track.h; offset and content in the
  // same units. Returns whether the thumb was dragged this frame.
  bool scrollbar(std::uint64_t id, Rect track, float& offset, float content);
  // A drag value with text entry on a double click; min <= max, neither NaN.
  bool slider(std::uint64_t id, Rect rect, float& value, float speed, float min, float max,
              int decimals, std::string_view suffix);

  // -- Popups (popup.cpp): one popup open at a time, drawn on the top layer.
  // A free-form popup's frame; leaves the layer at the top for the caller.
  bool popup(std::uint64_t id, Rect rect);
  // Called every frame while the menu is open; x, y is where it wants to open.
  MenuPick popup_menu(std::uint64_t id, float x, float y, std::span<const MenuItem> items,
                      std::optional<Rect> anchor = std::nullopt);
  bool dropdown(std::uint64_t id, Rect rect, std::size_t& index,
                std::span<const std::string> items);
  bool grid_dropdown(std::uint64_t id, Rect rect, std::size_t& index,
                     std::span<const std::string> items, std::size_t columns);

  // -- Text editing (edit.cpp)
  void begin_text_edit(std::uint64_t id, std::string text);
  void begin_text_edit_str(std::uint64_t id, std::string_view text);
  void end_text_edit();
  LineEditResult line_edit(Rect rect, bool compact);
  // Where Ctrl+Backspace deletes back to from cursor (in characters).
  static std::size_t word_start(std::span<const std::uint32_t> chars, std::size_t cursor);
  TextFieldResult text_field(std::uint64_t id, Rect rect, std::string& text);
  bool text_area(std::uint64_t id, Rect rect, std::string& text);

  // -- Colour picker (color_picker.cpp): a swatch button with a popup of
  // presets, hue/saturation/brightness sliders and a hex field.
  bool color_picker(std::uint64_t id, Rect rect, Rgb& color);
  // The current layer (a layer number above 2 counts as the top layer).
  DrawList& draw() { return layers[layer < 3 ? layer : kLayerTop]; }

  // -- Drawing
  std::array<DrawList, 3> layers;   // 0 base, 1 overlay, 2 top
  std::uint8_t layer = kLayerBase;  // layer widgets draw into now (not reset per frame)
  TextSystem text_system;
  Rect screen;  // (0, 0, width, height) of this frame
  Theme theme;

  // -- Input (written by the shell, zinvo/ui/input.hpp)
  std::vector<KeyChord> keys;  // this frame's presses in arrival order
  std::string typed;           // UTF-8 typed this frame
  std::vector<std::filesystem::path> dropped_files;
  Vec2 pointer{-1, -1};
  Vec2 prev_pointer{-1, -1};       // pointer at the end of the previous frame
  Vec2 wheel;                      // lines (notches) this frame
  double time = 0;                 // seconds since the application started
  std::array<bool, 3> held{};      // primary, secondary, middle: down now
  std::array<bool, 3> pressed{};   // went down this frame
  std::array<bool, 3> released{};  // came up this frame
  bool double_click = false;       // this frame's primary press is a double click
  bool ctrl = false;
  bool shift = false;
  bool alt = false;
  bool space_held = false;
  bool space_released = false;
  bool file_hovering = false;
  bool pointer_in_window = true;
  // The last primary press, for telling double clicks (input::button_down).
  std::optional<std::uint64_t> last_press_ms;
  Vec2 last_press_pos;

  // -- Interaction state
  std::uint64_t active = 0;              // widget holding the primary press
  std::uint64_t hot = 0;                 // widget under the pointer this frame
  std::uint64_t last_hot = 0;            // the same, previous frame
  double hover_since = 0;                // time at which hot last changed
  Vec2 press_pos;                        // pointer when active was taken
  std::vector<Rect> overlay_rects;       // overlay windows drawn this frame
  std::vector<Rect> last_overlay_rects;  // previous frame's, plus its popup rect
  std::unordered_map<std::uint64_t, float> anim_values;
  float dt = 0.016f;  // seconds since the previous frame, in [0, 0.1]
  double last_time = 0;
  bool repaint = false;  // another frame is wanted soon
  CursorKind cursor = CursorKind::Arrow;
  bool capture_pointer = false;    // a drag asks the shell to hide and hold the pointer
  std::optional<Tooltip> tooltip;  // requested this frame
  bool tooltips_enabled = true;

  // -- Popups and text editing
  bool popup_open = false;
  std::uint64_t popup_id = 0;
  std::optional<Rect> popup_rect;  // the open popup's rect this frame
  bool popup_just_opened = false;  // the current press opened it
  bool popup_touched = false;      // the open popup was drawn this frame
  Vec2 popup_pos;                  // where the caller opened its context menu
  std::uint64_t list_scroll_id = 0;
  float list_scroll = 0;
  std::uint64_t picked_swatch = 0;
  std::optional<TextEditState> text_edit;
  bool text_edit_touched = false;  // a widget used the edit this frame

 private:
  void draw_tooltip(const Tooltip& tip);

  // The popup that was open when the frame began: one opened during the
  // frame is first drawn in the next.
  bool popup_open_at_begin_ = false;
  std::uint64_t popup_id_at_begin_ = 0;
};

}  // namespace zinvo
