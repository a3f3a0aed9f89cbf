// The settings window: its opener, the card with the page list, title,
// Close, Done, Restore Defaults and the footer notice, the scrolled page
// content with its section headers and rows, and the pages General to
// Export. The Keyboard page is in settings_ui_keys.cpp.
#include "zinvo/app/settings_ui.hpp"

#include <algorithm>
#include <cmath>

#include "zinvo/app/app.hpp"
#include "zinvo/app/dialog.hpp"
#include "zinvo/app/dialogs.hpp"
#include "zinvo/app/project_io.hpp"
#include "zinvo/media/ingest.hpp"

namespace zinvo {

namespace {

using settings::set_notice;

// Widget ids of the window: the frame's own, the page list, and one block
// of 256 for the rows of each page.
constexpr std::uint64_t id_of(std::uint64_t n) { return 0x7365747400000000ull | n; }
// The frame's own ids take the low numbers 1 to 4 and 0x10, which leaves everything from 0x100 up
// to the rows of the pages.
constexpr std::uint64_t kCloseId = id_of(1);
constexpr std::uint64_t kDoneId = id_of(2);
constexpr std::uint64_t kRestoreId = id_of(3);
constexpr std::uint64_t kScrollbarId = id_of(4);
constexpr std::uint64_t kPageListId = id_of(0x10);
// Page value 0 with row 1 gives 0x101 and page value 6 starts at 0x700, just below the 0x800 block
// of the Keyboard page. A page that used more than 255 numbers would run into the ids of the next
// one.
std::uint64_t row_id(SettingsPage page, std::uint64_t n) {
  return id_of(0x100 * (static_cast<std::uint64_t>(page) + 1) + n);
}

// Read by page number in page_list, so the order must match the values of SettingsPage.
constexpr std::uint32_t kPageIcons[7] = {0xE154, 0xE178, 0xE14E, 0xE13C, 0xE0B2, 0xE19E, 0xE284};
constexpr std::uint32_t kGlyphClose = 0xE1B2;
constexpr double kNoticeSecs = 5;

// Indexes into the theme's colours, passed to theme(). kPanel also paints the gap around the
// chosen accent swatch, so that the gap looks like bare card.
constexpr std::size_t kSidebar = 2, kOutline = 4, kPanel = 1;

Color theme(const Ui& ui, std::size_t index) { return ui.theme.color(index); }

void text(Ui& ui, Rect r, std::size_t f, float size, Color c, std::string_view s,
          std::uint32_t align = 0) {
  ui.draw().text(ui.text_system, r, f, size, c, s, align);
}

// The card's shadow, outline and body on the overlay layer.
void draw_card(Ui& ui, Rect card) {
  // The overlay list is named directly because settings_window switches `ui.layer` only after the
  // card is drawn.
  DrawList& dl = ui.layers[kLayerOverlay];
  const auto [x, y, w, h] = card;
  // The shadow is six stacked rounded rectangles, largest and faintest first, so the darkness
  // builds up towards the card. Step 6 reaches 18 px out with alpha 0.032 * 1.4, about 11 of 255.
  // Step 1 reaches 3 px out with about 34. The shift of 1.2 px per step drops the shadow: step 6
  // shows 10.8 px above the card and 25.2 px below it.
  for (int i = 6; i >= 1; --i) {
    const float fi = static_cast<float>(i);
    const float a = std::max(0.0f, 0.11f - 0.013f * fi) * 1.4f;
    if (a <= 0.001f) continue;
    const auto alpha = static_cast<Color>(std::min(a, 1.0f) * 255);
    dl.fill_rounded(Rect{x - 3 * fi, y - 3 * fi + 1.2f * fi, w + 6 * fi, h + 6 * fi}, 10 + 3 * fi,
                    alpha << 24);
  }
  dl.fill_rounded(Rect{x - 1, y + 1, w + 2, h + 2}, 10, theme(ui, kOutline));
  const Color base = theme(ui, kPanel);
  const Color top = lighten(base, 0.025f), bottom = darken(base, 0.02f);
  dl.add_rect(card, Rect{}, {top, top, bottom, bottom}, 10, 0, DrawMode::Shape, std::nullopt);
}

// ---------------------------------------------------------------------------
// Rows
// ---------------------------------------------------------------------------

// Lays out one page: section headers and the rows with their controls.
struct Page {
  Editor& e;
  Ui& ui;
  SettingsState& state;
  // Moves down as rows are laid out. Its final height, less `start_y`, becomes the content height
  // that limits scrolling.
  SettingsCursor cur;
  // Set by settings_window once the cursor is placed, scroll included. It tells section() whether
  // anything stands above the header.
  float start_y = 0;
  std::uint64_t next = 0;  // the next row's widget number

  // Ids follow the order of the calls, starting at 1, and header() takes none: in general_page the
  // Clear List button gets 5. A control that appears only on some frames would shift the ids of
  // everything after it, and with them the widget state kept under those ids.
  std::uint64_t id() { return row_id(state.page, ++next); }

  void section(std::string_view title) {
    // The first section gets no gap above it. The exact float comparison holds because `start_y`
    // is a copy of `cur.y` that no row has moved yet. A later header at 100 is drawn at 114, its
    // rule at 137, and its rows start at 144.
    if (cur.y != start_y) cur.y += 14;
    text(ui, Rect{cur.x, cur.y, cur.w, 20}, face::semibold, ui.theme.font_size,
         theme(ui, Theme::text), title);
    ui.draw().fill_rect(Rect{cur.x, cur.y + 23, cur.w, 1},
                        with_alpha(theme(ui, Theme::border), 0.6f));
    cur.y += 30;
  }

  Rect header(std::string_view title, std::optional<std::string_view> subtitle) {
    return settings_row_header(ui, cur, title, subtitle);
  }

  // A dropdown over an index preference; true when the user picked.
  template <class T>
  bool dropdown(std::string_view title, std::optional<std::string_view> subtitle, T& value,
                std::span<const std::string> items) {
    const Rect r = header(title, subtitle);
    // The widget works on a local index, so `value` is written only on a pick. Callers that derive
    // the index from something else, such as a font name, rely on the result to know when to store
    // it.
    std::size_t index = static_cast<std::size_t>(value);
    if (!ui.dropdown(id(), r, index, items)) return false;
    value = static_cast<T>(index);
    return true;
  }

  void segmented(std::string_view title, std::optional<std::string_view> subtitle,
                 std::uint64_t& value, std::span<const std::string> items) {
    const Rect r = header(title, subtitle);
    std::size_t index = static_cast<std::size_t>(value);
    // Nothing is returned, as the choice goes straight into `value`. A caller with a preference of
    // another type passes a local and converts it afterwards.
    if (ui.segmented(id(), r, index, items)) value = index;
  }

  void checkbox(std::string_view title, std::optional<std::string_view> subtitle, bool& value,
                std::string_view label) {
    const Rect r = header(title, subtitle);
    ui.checkbox(id(), r, value, label);
  }

  // A slider in the control's left 120 px; true when the value changed.
  bool slider(std::string_view title, std::optional<std::string_view> subtitle, float& value,
              float speed, float min, float max, int decimals, std::string_view suffix) {
    const Rect r = header(title, subtitle);
    return ui.slider(id(), Rect{r.x, r.y, 120, r.h}, value, speed, min, max, decimals, suffix);
  }

  // A button 28 px high at `dx` in the control rectangle `r`.
  bool button(Rect r, float dx, float width, std::string_view label) {
    // Takes the rectangle from an earlier header() call, so several buttons can share a row. In
    // import_page one at 0 with width 120 and one at 128 with width 150 leave 8 px between them
    // and end at 278 of the 280 px.
    return ui.button(id(), Rect{r.x + dx, r.y, width, 28}, label).clicked;
  }
};

std::vector<std::string> list(std::initializer_list<std::string_view> items) {
  // Makes owned strings, since the widgets take a span of std::string. A list built inside a call
  // lives until that whole expression ends, long enough for the widget to read it.
  return {items.begin(), items.end()};
}

// Puts the values in place of the "{}" marks, from left to right. Marks left over once the values
// run out are copied as they stand, and surplus values are ignored. Inserted text is not scanned
// again, so braces in a path do no harm.
std::string fill(std::string_view pattern, std::initializer_list<std::string> values) {
  std::string out;
  auto v = values.begin();
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern.compare(i, 2, "{}") == 0 && v != values.end()) {
      out += *v++;
      // The extra step skips the closing brace; the loop's own step has the opening one.
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

// Read from the key map in force, so the hints on the pages follow a rebound key.
std::string shortcut(const Editor& e, Action a) { return e.keymap.shortcut_label(a); }

// ---------------------------------------------------------------------------
// Pages General to Export
// ---------------------------------------------------------------------------

void general_page(Page& p) {
  Prefs& prefs = p.e.prefs;
  p.section("Projects");
  // The preference holds the position in this list, 0 being "Off". Reordering the items here would
  // change what an already stored number means; the same goes for the other index preferences on
  // these pages.
  p.dropdown(
      "Autosave", "Unsaved work is kept in a recovery file in the background.", prefs.autosave,
      list({"Off", "Every minute", "Every 2 minutes", "Every 5 minutes", "Every 10 minutes"}));
  p.checkbox("Crash recovery", "If Zinvo did not close cleanly, offer the unsaved work again.",
             prefs.recover, "Offer to recover");
  p.checkbox("On startup", std::nullopt, prefs.reopen_last, "Reopen the last project");
  // The slider works on a float, so the count goes through a local and is rounded back only when
  // the slider reports a change.
  float undo = static_cast<float>(prefs.undo_levels);
  if (p.slider("Undo steps", "How many edits Undo can take back.", undo, 2, 10, 5000, 0, "")) {
    prefs.undo_levels = static_cast<std::uint32_t>(std::lround(undo));
  }
  // Counted before the button is handled, so after Clear List the row shows the old number for the
  // rest of this frame.
  const std::string remembered =
      fill("{} remembered in File › Open Recent.", {std::to_string(prefs.recent.size())});
  const Rect recent = p.header("Recent projects", remembered);
  if (p.button(recent, 0, 120, "Clear List")) {
    prefs.recent.clear();
    set_notice(p.state, "Recent projects cleared", p.ui.time);
  }
  p.section("Files");
  const std::string file = (config_dir() / "settings.json").string();
  const Rect files = p.header("Settings file", file);
  if (p.button(files, 0, 120, "Show Folder")) dialog::open_in_explorer(config_dir());
}

void appearance_page(Page& p) {
  Editor& e = p.e;
  Prefs& prefs = e.prefs;
  Ui& ui = p.ui;
  p.section("Interface");
  // Tried once per opened window and kept in the state, so the font is not loaded on every frame.
  // The answer decides which choices font_choices offers.
  if (!p.state.system_font) p.state.system_font = FontSet::load_segoe_ui().has_value();
  const std::vector<std::string> fonts = settings::font_choices(*p.state.system_font);
  const auto at = std::ranges::find(fonts, prefs.font);
  // A saved font that is not among the choices shows as the first entry, but the preference keeps
  // its name until the user picks. Storing the name and not the index keeps it valid when the list
  // differs.
  std::size_t font = at == fonts.end() ? 0 : static_cast<std::size_t>(at - fonts.begin());
  if (p.dropdown("Font", std::nullopt, font, fonts)) prefs.font = fonts[font];
  // The preference holds the scale itself, so it is mapped to a list position here and back
  // through kScaleValues on a pick. The labels and the values must therefore stay in the same
  // order.
  std::size_t scale = settings::scale_choice(prefs.ui_scale);
  const std::vector<std::string> scales(settings::kScaleLabels.begin(),
                                        settings::kScaleLabels.end());
  if (p.dropdown("Interface size", "On top of the display scale set in Linux.", scale, scales)) {
    prefs.ui_scale = settings::kScaleValues[scale];
  }
  // Limits a stored number that is too large before it indexes the names; the preference itself
  // changes only on a click.
  const std::size_t accent = std::min<std::size_t>(prefs.accent, 6);
  const Rect swatches = p.header("Accent colour", settings::kAccentNames[accent]);
  for (std::size_t i = 0; i < kAccentColors.size(); ++i) {
    // Circles 24 px wide, 34 px apart: number 6 starts at 204 and ends at 228, inside the 280 px
    // control.
    const Rect c{swatches.x + 34 * static_cast<float>(i), swatches.y + 2, 24, 24};
    const float cx = c.x + 12, cy = c.y + 12;
    // The mark is drawn under the swatch: a 30 px disc in the text colour, then a 27 px disc in
    // the card's colour. With the 24 px swatch on top, that leaves a 1.5 px ring and a 1.5 px gap.
    // Drawn after the swatch, the discs would cover it.
    if (i == accent) {
      ui.draw().fill_rounded(Rect{cx - 15, cy - 15, 30, 30}, 15, theme(ui, Theme::text));
      ui.draw().fill_rounded(Rect{cx - 13.5f, cy - 13.5f, 27, 27}, 13.5f, theme(ui, kPanel));
    }
    ui.draw().fill_rounded(c, 12, rgb(kAccentColors[i]));
    // Each swatch takes a row number of its own, so adding a colour shifts the ids of the rows
    // below.
    const Response r = ui.interact(p.id(), c);
    if (r.hovered) {
      ui.cursor = CursorKind::Hand;
      ui.tooltip = Tooltip{c, std::string(settings::kAccentNames[i])};
    }
    if (r.clicked) prefs.accent = i;
  }
  p.checkbox("Tooltips", std::nullopt, prefs.tooltips, "Show tooltips on hover");
  p.section("Timeline");
  p.segmented("Track height", std::nullopt, prefs.track_height,
              list({"Compact", "Normal", "Tall"}));
  p.checkbox("Video clips", std::nullopt, prefs.filmstrip, "Show thumbnails (filmstrip)");
  p.checkbox("Audio clips", std::nullopt, prefs.waveforms, "Show waveforms");
  p.segmented("Time display", "Playhead and clip readouts.", prefs.time_display,
              list({"Timecode", "Frames", "Seconds"}));
  p.section("Performance");
  p.checkbox("Readouts", "Decode and composite timings in the inspector and status bar.",
             prefs.perf_stats, "Show performance stats");
}

void editing_page(Page& p) {
  Editor& e = p.e;
  Prefs& prefs = e.prefs;
  p.section("Lengths");
  p.slider("Freeze frame", fill("Length of a freeze ({}).", {shortcut(e, Action::Freeze)}),
           prefs.freeze_secs, 0.02f, 0.1f, 60, 1, " s");
  p.slider("Cross dissolve",
           fill("Length of a new dissolve ({}).", {shortcut(e, Action::Dissolve)}),
           prefs.dissolve_secs, 0.01f, 0.05f, 10, 2, " s");
  // Shared by both dropdowns below, so the same index means the same length in `big_step` and
  // `big_nudge`.
  const std::vector<std::string> steps =
      list({"5 frames", "10 frames", "1 second", "2 seconds", "5 seconds"});
  p.dropdown("Large step",
             fill("Jump Back / Forward ({} / {}).",
                  {shortcut(e, Action::JumpBack), shortcut(e, Action::JumpForward)}),
             prefs.big_step, steps);
  p.dropdown("Large nudge",
             fill("Nudge Left / Right (Large) ({} / {}).",
                  {shortcut(e, Action::NudgeLeftBig), shortcut(e, Action::NudgeRightBig)}),
             prefs.big_nudge, steps);
  p.section("Behaviour");
  p.checkbox("Delete", "Close the gap a deleted clip leaves (magnetic timeline).",
             prefs.delete_ripples, "Delete always ripples");
  // This switch and the next one edit the editor's own fields, not the preferences.
  p.checkbox("Snapping", "Clips and the playhead snap to edits and markers.", e.snapping,
             "Snap while dragging");
  p.checkbox("Linked selection", "Selecting a clip also selects its linked audio / video.",
             e.linked_selection, "Select linked clips together");
  // The two-way control needs an index, so the flag goes through a local: 0 scrolls, 1 zooms.
  // Writing it back on every frame changes nothing unless a segment was clicked.
  std::uint64_t wheel = prefs.wheel_zooms ? 1 : 0;
  p.segmented("Mouse wheel over the timeline", "Hold Ctrl for the other one.", wheel,
              list({"Scrolls", "Zooms"}));
  prefs.wheel_zooms = wheel == 1;
}

void playback_page(Page& p) {
  Editor& e = p.e;
  Prefs& prefs = e.prefs;
  p.section("Transport");
  p.checkbox("Loop", std::nullopt, e.loop_playback, "Loop playback (between In and Out if set)");
  p.segmented("Follow playhead", "How the timeline scrolls during playback.", prefs.follow,
              list({"Page", "Smooth", "Off"}));
  p.checkbox("Audio scrubbing", "Hear short bursts of audio while dragging the playhead.",
             prefs.scrub_audio, "Scrub audio");
  p.segmented("Fastest shuttle",
              fill("Pressing {} / {} repeatedly doubles the speed up to this.",
                   {shortcut(e, Action::ShuttleReverse), shortcut(e, Action::ShuttleForward)}),
              prefs.shuttle_max, list({"4×", "8×", "16×", "32×"}));
  p.section("Preview");
  p.segmented("Resolution", "Auto decodes just the detail the viewer can show.", prefs.preview,
              list({"Auto", "Full", "Half", "Quarter"}));
  p.dropdown("Frame cache", "Decoded frames kept in memory for instant scrubbing.", prefs.cache,
             list({"256 MB", "512 MB", "1 GB", "2 GB", "4 GB"}));
  p.section("Audio");
  // Listed on the first frame that needs it and then kept, so the devices are not asked for on
  // every frame.
  if (!p.state.output_devices) p.state.output_devices = settings::output_device_names();
  const std::vector<std::string>& devices = *p.state.output_devices;
  const settings::DeviceChoices choices = settings::device_choices(devices, prefs.audio_device);
  std::size_t device = choices.shown;
  // The shown index is a position in `choices`, not in `devices`, so device_of_choice turns it
  // back into a device. It needs the same list the choices were built from. `devices` refers into
  // the optional, which is why the reset comes last and nothing below may use it.
  if (p.dropdown("Output device", "Playing through: " + e.player_status, device, choices.items)) {
    prefs.audio_device = settings::device_of_choice(devices, device);
    p.state.output_devices.reset();  // listed again next frame
  }
  // The preference is a factor and the slider shows percent: 1.0 reads as 100 and the top of 200
  // stores 2.0. It is stored only on a change, so idle frames add no rounding.
  float volume = prefs.volume * 100;
  if (p.slider("Monitor volume", "Only what you hear while editing; exports are unaffected.",
               volume, 0.5f, 0, 200, 0, " %")) {
    prefs.volume = volume / 100;
  }
}

void import_page(Page& p) {
  Editor& e = p.e;
  Prefs& prefs = e.prefs;
  p.section("Media");
  p.segmented("Optimized media quality", "ZNV1 quality used when importing (Lossless is largest).",
              prefs.quality, list({"Lossless", "High", "Standard", "Proxy"}));
  p.dropdown("Imported clips", "Where new media goes besides the media pool.", prefs.import_place,
             list({"Only into an empty timeline", "Always append to the timeline",
                   "Never (media pool only)"}));
  std::vector<std::string> formats;
  // The labels keep the order of new_project_formats(), so the stored index is also a position in
  // that list.
  for (const NewProjectFormat& f : new_project_formats()) formats.emplace_back(f.label);
  p.dropdown("New timeline format", "Resolution and frame rate of a new project.", prefs.format,
             formats);
  p.section("Cache");
  const std::filesystem::path dir = media_cache_dir();
  // Measured once and kept in the state, since this function runs on every frame the page is
  // shown.
  if (!p.state.cache_stats) p.state.cache_stats = settings::measure_cache(dir);
  // Copies the figures, so they stay valid when Clear Unused resets the optional below.
  const auto [bytes, files] = *p.state.cache_stats;
  const Rect r = p.header("Optimized media",
                          fill("{} in {} files · {}",
                               {settings::size_text(bytes), std::to_string(files), dir.string()}));
  if (p.button(r, 0, 120, "Show Folder")) dialog::open_in_explorer(dir);
  if (p.button(r, 128, 150, "Clear Unused")) {
    // Gathered at the moment of the click, so the list reflects the project as it is now.
    const std::vector<std::filesystem::path> used = settings::cache_files_in_use(e);
    const settings::ClearResult removed = settings::clear_unused(dir, used);
    p.state.cache_stats.reset();  // measured again next frame
    set_notice(p.state,
               fill("Removed {} unused files ({})",
                    {std::to_string(removed.files), settings::size_text(removed.bytes)}),
               p.ui.time);
  }
}

void export_page(Page& p) {
  Prefs& prefs = p.e.prefs;
  Ui& ui = p.ui;
  p.section("Defaults");
  const Rect r = p.header("Export folder", "Leave empty for your Videos folder.");
  // Kept in a variable because the id is needed twice, for the field and for the test whether that
  // field is being edited. A second call to id() would give another number.
  const std::uint64_t field = p.id();
  ui.text_field(field, r, prefs.export_dir);
  const bool editing = ui.text_edit && ui.text_edit->id == field;
  // The default folder is only drawn over the empty field and is not stored, so the preference
  // stays empty. It hides during editing so that it does not lie under the caret.
  if (prefs.export_dir.empty() && !editing) {
    text(ui, Rect{r.x + 8, r.y, 264, 28}, face::regular, ui.theme.font_size,
         theme(ui, Theme::text_faint), default_export_dir().string());
  }
  p.dropdown("Codec", "Preselected in the Export window.", prefs.export_codec,
             list({"H.264 (AVC)", "H.265 (HEVC)", "AV1"}));
  p.checkbox("When done", std::nullopt, prefs.reveal_export, "Show the file in the file manager");
}

// ---------------------------------------------------------------------------
// Page list and page switch
// ---------------------------------------------------------------------------

void switch_page(Ui& ui, SettingsState& s, SettingsPage page) {
  // Scrolling starts at the top, as the old offset means nothing on a page of another height. 255
  // means that no action is waiting for a key; without it a capture begun on the Keyboard page
  // would resume on the next visit. An open text edit ends because its field is no longer drawn.
  s.page = page;
  s.scroll = s.scroll_target = 0;
  s.capture = 255;
  if (ui.text_edit) ui.end_text_edit();
}

void page_list(Ui& ui, SettingsState& s, float x, float y) {
  // The bound must match both kPageIcons and the pages of the switch in settings_window.
  for (std::size_t i = 0; i < 7; ++i) {
    const auto page = static_cast<SettingsPage>(i);
    const bool current = page == s.page;
    const Rect row{x + 8, y + 54 + 34 * static_cast<float>(i), 174, 30};
    const Response r = ui.interact(child_id(kPageListId, i), row);
    if (r.hovered) {
      ui.cursor = CursorKind::Hand;
      if (!current) ui.draw().fill_rounded(row, 6, theme(ui, Theme::widget));
    }
    if (current) ui.draw().fill_rounded(row, 6, theme(ui, Theme::widget_active));
    ui.icon(Rect{x + 16, row.y, 20, 30}, kPageIcons[i], 14,
            theme(ui, current ? Theme::accent : Theme::text_dim));
    text(ui, Rect{x + 44, row.y, 134, 30}, current ? face::medium : face::regular,
         ui.theme.font_size, theme(ui, current ? Theme::text : Theme::text_dim),
         settings::page_title(page));
    // A click on the current page does nothing, so its scroll position stays. After a switch the
    // title and rows below already belong to the new page in this frame, while the highlight in
    // the list follows in the next.
    if (r.clicked && !current) switch_page(ui, s, page);
  }
}

}  // namespace

Rect settings_row_header(Ui& ui, SettingsCursor& cursor, std::string_view title,
                         std::optional<std::string_view> subtitle) {
  // The text leaves 296 px free: 280 for the control and a gap of 16.
  const float tw = std::max(cursor.w - 296, 0.0f);
  float height = 34;
  if (subtitle) {
    height = 46;
    text(ui, Rect{cursor.x, cursor.y + 4, tw, 20}, face::regular, ui.theme.font_size,
         theme(ui, Theme::text), title);
    text(ui, Rect{cursor.x, cursor.y + 23, tw, 16}, face::regular, ui.theme.small_font_size,
         theme(ui, Theme::text_faint), *subtitle);
  } else {
    text(ui, Rect{cursor.x, cursor.y, tw, 34}, face::regular, ui.theme.font_size,
         theme(ui, Theme::text), title);
  }
  // The control is 28 px high and centred, 3 px down in a 34 px row and 9 px down in a 46 px one.
  // It is worked out before the cursor moves to the next row.
  const Rect control{cursor.x + cursor.w - 280, cursor.y + (height - 28) / 2, 280, 28};
  cursor.y += height;
  return control;
}

// Draws the window and handles its input for one frame. The result is false once the user has
// asked to close it.
bool settings_window(Editor& e, Ui& ui, SettingsState& s) {
  const double now = ui.time;
  // 1. The backdrop stops everything underneath from reacting.
  dialogs::draw_backdrop(ui, 127);
  // 2. The card, centred.
  const float W = ui.screen.w, H = ui.screen.h;
  // At most 940 by 660, with 24 px free on each side of a smaller screen: 800 by 600 gives a card
  // of 752 by 552.
  const float cw = std::max(std::min(W - 48, 940.0f), 0.0f);
  const float ch = std::max(std::min(H - 48, 660.0f), 0.0f);
  // Rounded to whole units, so that the card does not start at a fraction when the space left over
  // is odd.
  const float x = std::round(ui.screen.x + (W - cw) / 2),
              y = std::round(ui.screen.y + (H - ch) / 2);
  const float right = x + cw, bottom = y + ch;
  // 3-5.
  draw_card(ui, Rect{x, y, cw, ch});
  // From here ui.draw() and the widgets go to the overlay, above the backdrop. The base layer must
  // be set again before returning.
  ui.layer = kLayerOverlay;
  DrawList& dl = ui.draw();
  // 6-9. The sidebar.
  dl.fill_rounded(Rect{x, y, 190, ch}, 10, theme(ui, kSidebar));
  // Squares off the right corners of the rounded sidebar, so that only the card's outer corners
  // stay round.
  dl.fill_rect(Rect{x + 180, y, 10, ch}, theme(ui, kSidebar));
  dl.fill_rect(Rect{x + 190, y, 1, ch}, theme(ui, Theme::border));
  text(ui, Rect{x + 18, y + 14, 166, 28}, face::semibold, 17, theme(ui, Theme::text), "Settings");
  page_list(ui, s, x, y);
  text(ui, Rect{x + 18, bottom - 40, 166, 16}, face::regular, ui.theme.small_font_size,
       theme(ui, Theme::text_faint), "Changes apply instantly");
  text(ui, Rect{x + 18, bottom - 24, 166, 16}, face::regular, ui.theme.small_font_size,
       theme(ui, Theme::text_faint), "Zinvo 0.7.0");
  // 10-12. Title, Close and the footer.
  const float x0 = x + 191;
  text(ui, Rect{x0 + 28, y + 14, std::max(cw - 271, 0.0f), 28}, face::semibold, 17,
       theme(ui, Theme::text), settings::page_title(s.page));
  // Only noted here and acted on at the end, so the frame is drawn whole and the clip and layer
  // are restored first.
  bool close =
      ui.icon_button(kCloseId, Rect{right - 42, y + 12, 30, 30}, kGlyphClose, false, "Close (Esc)")
          .clicked;
  dl.fill_rect(Rect{x0, bottom - 56, right - x0, 1}, theme(ui, Theme::border));
  close |= ui.primary_button(kDoneId, Rect{right - 124, bottom - 43, 96, 30}, "Done").clicked;
  const bool keyboard = s.page == SettingsPage::Keyboard;
  if (!keyboard &&
      ui.button(kRestoreId, Rect{x0 + 28, bottom - 43, 150, 30}, "Restore Defaults").clicked) {
    settings::restore_defaults(e, s, s.page, now);
  }
  // 13. The notice, the scrolled rows and the scrollbar.
  if (s.notice && now - s.notice->second >= kNoticeSecs) s.notice.reset();
  if (s.notice) {
    // Beside Restore Defaults the notice starts 16 px after the button (28 + 150 + 16). The
    // Keyboard page has no such button, so it starts at the margin there.
    const float nx = x0 + (keyboard ? 28 : 194);
    text(ui, Rect{nx, bottom - 56, std::max(right - 140 - nx, 0.0f), 56}, face::regular,
         ui.theme.small_font_size, theme(ui, Theme::text_dim), s.notice->first);
    // Keeps frames coming, so the notice disappears on time even without input.
    ui.repaint = true;
  }
  // The area between the 54 px title bar and the 56 px footer.
  const Rect viewport{x0, y + 54, right - x0, std::max(ch - 110, 0.0f)};
  // Uses the height measured on the previous frame until this frame's rows have been laid out.
  // Content shorter than the viewport gives 0.
  const auto greatest = [&] { return std::max(0.0f, s.content_height - viewport.h); };
  if (viewport.contains(ui.pointer) && !ui.popup_open && !ui.ctrl && ui.wheel.y != 0) {
    s.scroll_target -= ui.wheel.y * 60;
    // Marks the wheel movement as used, so that nothing later in the frame scrolls with it too.
    ui.wheel.y = 0;
  }
  s.scroll_target = std::clamp(s.scroll_target, 0.0f, greatest());
  // Covers a share of the remaining distance that depends on the elapsed time, so the speed is the
  // same at any frame rate. At 60 frames a second that is about 28 % per frame. The last half
  // pixel is jumped, which lets the repaints stop.
  s.scroll += (s.scroll_target - s.scroll) * (1 - std::exp(-20 * ui.dt));
  if (std::abs(s.scroll_target - s.scroll) >= 0.5f) {
    ui.repaint = true;
  } else {
    s.scroll = s.scroll_target;
  }
  dl.push_clip(viewport);
  Page page{e, ui, s, SettingsCursor{x0 + 28, cw - 257, y + 58 - s.scroll}};
  // Must follow the construction, as the height below is measured from this point and the scroll
  // offset cancels out.
  page.start_y = page.cur.y;
  switch (s.page) {
    case SettingsPage::General:
      general_page(page);
      break;
    case SettingsPage::Appearance:
      appearance_page(page);
      break;
    case SettingsPage::Editing:
      editing_page(page);
      break;
    case SettingsPage::Playback:
      playback_page(page);
      break;
    case SettingsPage::Import:
      import_page(page);
      break;
    case SettingsPage::Export:
      export_page(page);
      break;
    case SettingsPage::Keyboard:
      // Takes the same cursor by reference, so its rows count towards the content height like
      // those of the other pages.
      settings::keyboard_page(e, ui, s, page.cur, viewport);
      break;
  }
  ui.draw().pop_clip();
  s.content_height = page.cur.y - page.start_y + 16;
  // The bar is 8 px shorter than the viewport, so the offset and the height are scaled to its
  // length: 542 / 550 on a full-size card. A drag is divided by the same ratio again and moves
  // both scroll values, so it does not ease.
  const float ratio = (viewport.h - 8) / std::max(viewport.h, 1.0f);
  float offset = s.scroll * ratio;
  if (ui.scrollbar(kScrollbarId, Rect{right - 12, y + 58, 8, std::max(viewport.h - 8, 0.0f)},
                   offset, s.content_height * ratio)) {
    s.scroll = s.scroll_target = std::clamp(offset / std::max(ratio, 0.0001f), 0.0f, greatest());
  }
  // The content may have become shorter in this frame, for instance through a search on the
  // Keyboard page.
  s.scroll = std::min(s.scroll, greatest());
  s.scroll_target = std::min(s.scroll_target, greatest());
  ui.layer = kLayerBase;
  // 14.
  if (close) {
    // The same clean-up as on a page switch. The controls have already edited the preferences in
    // place, so there is nothing to apply here.
    s.capture = 255;
    if (ui.text_edit) ui.end_text_edit();
    return false;
  }
  return true;
}

void Editor::open_settings_window(std::uint64_t page) {
  // A new state each time, so the scroll position, search text, device list and cache figures
  // start afresh. A page number that is too large opens the last page: 9 becomes 6.
  auto state = std::make_unique<SettingsState>();
  state->page = static_cast<SettingsPage>(std::min<std::uint64_t>(page, 6));
  modal.kind = Modal::Settings{std::move(state)};
}

}  // namespace zinvo
