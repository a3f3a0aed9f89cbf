// The inspector: the panel that edits the one selected clip. This header
// holds its records kept in the Editor (the open tab, the focused title, the
// open menus, the Speed tab's pending choice, collapsed rows and the scroll),
// the row cursor and the reusable rows (a keyframeable
// parameter row, the fades section), the display mappings of the sliders,
// and the small rules the tabs are built from, so that tests can reach them.
//
// Every control edits the live clip found by the inspected clip's id in one
// of two ways: continuous controls (sliders, colour pickers, text) make a
// live edit, which keeps the state before the gesture in pending_undo for the
// tick to commit; buttons, toggles and menu choices make one undoable step
// that is recorded only when the project changed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zinvo/app/browser_state.hpp"
#include "zinvo/engine/project.hpp"
#include "zinvo/ui/lib.hpp"

namespace zinvo {

// The key of the inspector row of a clip's effect: the text "fx-{clip}-{effect
// name}" hashed with 64-bit FNV-1a, lowest bit set.
std::uint64_t fx_row_key(std::uint32_t clip, FxKind kind);

struct Editor;

// Where the open easing menu acts: a parameter of a clip, at an absolute
// timeline frame (the playhead's frame when the menu was opened).
struct EaseMenu {
  std::uint32_t clip = 0;
  Param param;
  std::int64_t frame = 0;
};

// The Speed tab's choice before it is applied, for the clip shown last.
struct SpeedEdit {
  std::uint32_t clip = 0;
  float percent = 100;
  bool ripple = true;
};

// The inspector's part of the Editor.
struct InspectorState {
  std::string tab;                            // the open tab
  std::optional<std::uint32_t> title_focus;   // a title whose text the inspector focuses
  std::optional<std::uint32_t> fx_menu_clip;  // the clip whose add-effect menu is open
  std::optional<EaseMenu> ease_menu;          // the target of the open easing menu
  std::optional<SpeedEdit> speed_edit;        // the Speed tab's choice not applied yet
  std::uint64_t anim_slot = 0;                // the Animation tab's part: 0 In, 1 Out, 2 Loop
  std::set<std::uint64_t> collapsed_fx;       // keys (fx_row_key) of collapsed effect rows
  float scroll = 0;                           // the offset shown
  float scroll_target = 0;                    // where the shown offset moves to
  float content_h = 0;                        // measured last frame
  std::optional<std::uint32_t> subject;       // the clip shown last frame; none: the project
};

// The left edge and width of the inspector's content and the top of the
// next row, logical pixels.
struct RowCursor {
  float x = 0, w = 0, y = 0;
};

// A slider's display mapping: stored value to shown value, or back.
using DisplayMap = float (*)(float);

float identity_map(float v);
// v × 100 and back.
float fraction_to_percent(float v);
float percent_to_fraction(float v);
// 20 log10(max(v, 0.0001)): a silent gain reads −80 dB.
float gain_to_db(float v);
// 0 at or below −59.9 dB (so the left end of a −60 dB slider is silence),
// else 10^(d / 20).
float db_to_gain(float d);

// One parameter row of `clip` (a copy; edits go to the live clip of its id):
// label, slider of the value at the playhead (clamped into the clip) and the
// keyframe toggle, whose right-click opens the easing menu of an animated
// parameter. Advances the cursor by 26.
void draw_keyframe_toggle(Editor& e, Ui& ui, RowCursor& cur, const Clip& clip, const Param& param,
                          std::string_view label, float step, float min, float max, int decimals,
                          std::string_view unit, DisplayMap to_display, DisplayMap from_display);
// The "Fades" heading with the Fade in and Fade out sliders in seconds.
void draw_fades_row(Editor& e, Ui& ui, RowCursor& cur, const Clip& clip, std::uint64_t id);

namespace inspector {

// A section heading across the content, and a row's label in its left 40 %.
void heading(Ui& ui, const RowCursor& cur, std::string_view text);
void label(Ui& ui, const RowCursor& cur, std::string_view text);

// The popups the inspector opens.
inline constexpr std::uint64_t kEasePopupId = 0x1e5e'0e45'e3e7'0001ull;
inline constexpr std::uint64_t kFxPopupId = 0x1e5e'0e45'e3e7'0003ull;

// The easing menu of the target in `e.ease_menu`, while its popup is open;
// clears the target once the popup has closed.
void easing_menu(Editor& e, Ui& ui);
// The easing menu's rows: the five eases with a check on `checked` (none:
// no check), a separator and "Stop Animating (keep value here)".
std::vector<MenuItem> easing_menu_items(std::optional<Ease> checked);
// The key whose ease the menu shows and sets: the last key of p's animation
// at or before the relative frame `rel`; null when there is none.
const Key* reference_key(const Clip& clip, const Param& p, std::int64_t rel);

// A widget id for control `n` of clip `clip`.
std::uint64_t widget_id(std::uint32_t clip, std::uint64_t n);
// A widget id for a text (a tab's name, a row's label) of clip `clip`.
std::uint64_t widget_id(std::uint32_t clip, std::string_view text);

// round(v) half away from zero, saturated to 64 bits; NaN gives 0.
std::int64_t saturating_round(double v);
// The index round(v) clamped to 0..n − 1 (NaN gives 0; n 0 gives 0).
std::size_t choice_index(float v, std::size_t n);

// The tabs of a clip in order; the first is shown when the remembered one is
// not among them. `linked_audio`: a media clip on a video track whose partner
// lies on an audio track.
std::vector<std::string_view> tab_set(const Clip& clip, TrackKind kind, bool linked_audio);
// The tab shown: the remembered one when the set has it, else the first.
std::string_view shown_tab(std::span<const std::string_view> tabs, std::string_view remembered);
// The shown name of a tab: "Effects {n}" for the Effects tab of a clip with
// n > 0 effects, else the name.
std::string tab_label(std::string_view name, std::size_t effects);
// Each tab's label laid out in the semibold face at `size`, in logical
// pixels.
std::vector<float> tab_label_widths(std::span<const std::string_view> names, std::size_t effects,
                                    Ui& ui, float size);
// The label size of a tab strip of width w: 12 px, shrunk by 0.5 px while
// above 9.5 px and the labels with 12 px each do not fit into w − 4.
float tab_label_size(std::span<const std::string_view> names, std::size_t effects, Ui& ui, float w);
// "{start} – {end}  ·  {length}" in the `time_display` form: 0 timecode,
// 1 frames, 2 seconds with two decimals.
std::string clip_times(const Clip& clip, const Settings& s, std::uint64_t time_display);

// The title fonts offered, in order.
inline constexpr std::string_view kTitleFonts[] = {
    "Inter",    "Montserrat",       "Poppins",   "Bebas Neue",   "Anton", "Playfair Display",
    "Pacifico", "Permanent Marker", "Open Sans", "IBM Plex Mono"};
// The font list's entry for a family; an unlisted one shows "Montserrat".
std::size_t font_choice(std::string_view family);
// Height of the title's text editor: 2 to 6 rows of font size + 6, and 12.
float text_area_height(std::string_view text, float font_size);

// The add-effect menu: the five categories with their kinds; a kind the
// clip has (none: a clip that is gone) is disabled and marked "added".
// `kinds[i]` is the effect of row i, none for headings and separators.
struct EffectMenu {
  std::vector<MenuItem> items;
  std::vector<std::optional<FxKind>> kinds;
};
EffectMenu add_effect_menu(const Clip* clip);
// The add-effect menu of `e.fx_menu_clip` while its popup is open.
void effect_menu(Editor& e, Ui& ui);

// The animation tiles of a slot (0 In, 1 Out, 2 Loop): the entrances 1..21
// and Typewriter for titles, the exits 1..21, the loops 1..10.
std::vector<BrowserItem> anim_tile_items(std::uint64_t slot, bool title);
// A Duration typed in seconds as frames: rounded, within 1..len.
std::int64_t anim_frames(double seconds, double fps, std::int64_t len);
// A transition length in seconds as frames: rounded, at least 2.
std::int64_t transition_frames(double seconds, double fps);

// The speed presets, percent.
inline constexpr float kSpeedPresets[] = {25, 50, 100, 150, 200, 400};
// "0.25×", "0.5×", "1×", "1.5×", "2×", "4×".
std::string speed_preset_label(float percent);

}  // namespace inspector
}  // namespace zinvo
