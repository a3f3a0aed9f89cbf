// The browser panel: the card with its tab strip, the search row, the
// category chips and the scrolled content area with its scrollbar. The
// Media tab's grid and the item tabs' grids are drawn by their own files.
#include "zinvo/app/browser_panel.hpp"

#include <algorithm>
#include <cmath>

#include "zinvo/app/app.hpp"
#include "zinvo/app/dialog.hpp"
#include "zinvo/app/panels.hpp"

namespace zinvo {

namespace {

// The ids of the panel's widgets are built from this base. The item grid uses a different base,
// which keeps its tiles apart from these.
constexpr std::uint64_t kId = 0xB705'0000'0000'0000ull;
constexpr std::uint64_t kTabStrip = kId + 1, kSearch = kId + 2, kChips = kId + 3,
                        kImportButton = kId + 4, kScrollbar = kId + 5;
constexpr std::uint32_t kGlyphSearch = 0xE151;

float text_width(Ui& ui, std::size_t face, float size, std::string_view text) {
  // The text is measured in device pixels, and dividing by the scale brings it to the units of the
  // panel's rectangles.
  return ui.text_system.layout_ref(face, size, text).width / ui.scale();
}

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    // Only A to Z change; other bytes, including those of multi-byte characters, pass through as
    // they are.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

// Handles input and draws in one pass from top to bottom. A click on a tab or chip, or a changed
// search text, therefore already shapes the content drawn further down in the same frame.
void Editor::browser_panel(Ui& ui, Rect rect, const gpu::Device& device, const gpu::Queue& queue,
                           UiRenderer& renderer) {
  const Theme& th = ui.theme;
  const auto [x, y, w, h] = rect;
  const auto& tabs = browser::tabs();
  // The tab number indexes several arrays below, so one out of range is reset before its first
  // use.
  if (browser.tab >= tabs.size()) browser.tab = 0;

  // 1. The card, with a header of 58 px holding the tabs.
  draw_card_body(ui, rect);
  // In a panel lower than 58 units the header shrinks to the panel's height, and the rows below
  // get zero height instead of a negative one.
  const float H = std::min(h, 58.0f);
  ui.draw().fill_rect({x + 12, y + H - 1, w - 24, 1}, with_alpha(th.color(Theme::border), 0.7f));

  // 2. The tab strip: icons over labels when every label fits its tab.
  const float T = (w - 12) / 6;
  bool labels = true;
  for (const auto& tab : tabs) {
    // One label that does not fit turns off all of them. They are measured in the semibold face of
    // the selected tab, so selecting another tab does not change the outcome.
    labels = labels && T >= text_width(ui, face::semibold, 10.5f, tab.label) + 6;
  }
  const float tab_h = std::max(H - 12, 0.0f);
  for (std::size_t i = 0; i < tabs.size(); ++i) {
    const float tx = x + 6 + static_cast<float>(i) * T;
    const Rect tr{tx, y + 6, T, tab_h};
    const std::uint64_t id = child_id(kTabStrip, i);
    const Response r = ui.interact(id, tr);
    const bool selected = browser.tab == i;
    // The selected tab counts as not hovered, so its hover background fades out after the click.
    const float a = ui.animate_bool(id, r.hovered && !selected);
    if (r.hovered) ui.cursor = CursorKind::Hand;
    DrawList& d = ui.draw();
    if (a > 0) {
      d.fill_rounded({tx + 2, y + 6, T - 4, tab_h}, 7,
                     with_alpha(th.color(Theme::widget), std::min(1.0f, 0.8f * a)));
    }
    const Color icon = selected ? th.color(Theme::accent)
                                : lerp_color(th.color(Theme::text_dim), th.color(Theme::text), a);
    if (labels) {
      ui.icon({tx, y + 10, T, 20}, tabs[i].icon, 17, icon);
      d.text(ui.text_system, {tx, y + 31, T, 14}, selected ? face::semibold : face::regular, 10.5f,
             th.color(selected ? Theme::text : Theme::text_dim), tabs[i].label, 1);
    } else {
      ui.icon(tr, tabs[i].icon, 18, icon);
      // Without labels the tab's name appears nowhere else in the strip, so hovering shows it.
      if (r.hovered) ui.tooltip = Tooltip{tr, std::string(tabs[i].label)};
    }
    if (selected) {
      const float cx = tx + T / 2;
      const Color accent = th.color(Theme::accent);
      d.fill_rounded({cx - 12, y + H - 5, 24, 7}, 3.5f, with_alpha(accent, 0.25f));
      const Color top = lighten(accent, 0.15f), bottom = darken(accent, 0.05f);
      d.add_rect({cx - 10, y + H - 3, 20, 3}, Rect{}, {top, top, bottom, bottom}, 1.5f, 0,
                 DrawMode::Shape, std::nullopt);
    }
    if (r.clicked) browser.tab = i;
  }

  // Read after the strip, so that a tab clicked just now is the one whose search, chips and
  // content are used from here on.
  const std::size_t tab = browser.tab;
  // Each tab keeps a scroll position of its own, and switching back returns to the same place.
  GridScroll& scroll = tab == browser::kMediaTab ? browser.media_scroll : browser.scroll[tab];

  // 3. The search row, with the import button on the Media tab.
  const float R = std::min(std::max(h - H, 0.0f), 44.0f);
  Rect field{x + 10, y + H + 10, w - 20, 28};
  if (tab == browser::kMediaTab) {
    if (ui.primary_button(kImportButton, {x + 10, y + H + 10, 88, 28}, "+ Import").clicked) {
      const auto paths =
          dialog::pick_open_paths("Import media", {"Media", std::string(kMediaPatterns)}, true);
      if (!paths.empty()) import_media(paths, false);
    }
    // The field starts 8 units after the 88-unit button, and its width leaves the same right
    // margin of 10 as on the other tabs.
    field = {x + 106, y + H + 10, w - 116, 28};
  }
  // The id includes the tab, so the editing state of one tab's search field is not taken over by
  // another's.
  const std::uint64_t field_id = child_id(kSearch, tab);
  if (ui.text_field(field_id, field, browser.search[tab]).changed) {
    // A changed query gives a different list, so it starts at the top. Setting both values jumps
    // there; setting the target alone would glide.
    scroll.shown = scroll.target = 0;
  }
  const bool editing = ui.text_edit && ui.text_edit->id == field_id;
  // The placeholder gives way as soon as the field is being edited, even while it is still empty.
  if (browser.search[tab].empty() && !editing) {
    const Color faint = th.color(Theme::text_faint);
    ui.icon({field.x + 6, field.y, 16, 28}, kGlyphSearch, 12, faint);
    ui.draw().text(ui.text_system, {field.x + 26, field.y, field.w - 30, 28}, face::regular,
                   th.small_font_size + 0.5f, faint, "Search " + lower_ascii(tabs[tab].label), 0);
  }

  // 4. The chips.
  float top = y + H + R;
  if (!tabs[tab].chips.empty()) {
    const auto chips = tabs[tab].chips;
    std::vector<float> widths;
    for (const auto label : chips) {
      // The centred label gets 11 units of room on either side.
      widths.push_back(text_width(ui, face::medium, th.small_font_size + 0.5f, label) + 22);
    }
    const auto rects = browser::chip_rects(widths, x + 10, top + 6, x + w - 10);
    const std::uint64_t base = child_id(kChips, tab);
    for (std::size_t j = 0; j < rects.size(); ++j) {
      const std::uint64_t id = child_id(base, j);
      const Response r = ui.interact(id, rects[j]);
      const float a = ui.animate_bool(id, r.hovered);
      if (r.hovered) ui.cursor = CursorKind::Hand;
      const bool selected = browser.chip[tab] == j;
      DrawList& d = ui.draw();
      d.fill_rounded(rects[j], 12,
                     selected
                         ? th.color(Theme::accent)
                         : lerp_color(th.color(Theme::widget), th.color(Theme::widget_hover), a));
      const Color ink = selected ? th.color(Theme::on_accent)
                                 : lerp_color(th.color(Theme::text_dim), th.color(Theme::text), a);
      d.text(ui.text_system, rects[j], face::medium, th.small_font_size + 0.5f, ink, chips[j], 1);
      if (r.clicked) {
        browser.chip[tab] = j;
        // The other chip shows a different list, so the old position would mean nothing in it.
        scroll.shown = scroll.target = 0;
      }
    }
    // The last chip lies in the lowest row, so its bottom plus 8 clears the wrapped rows too. The
    // list is not empty here, as the chips were tested above.
    top = rects.back().y + 24 + 8;
  }

  // 5. The content area: wheel, clamp and easing, then the grid inside
  // the clip rectangle.
  const Rect area{x, top, w, std::max(y + h - top, 0.0f)};
  const bool empty_state = tab == browser::kMediaTab && project.media.empty();
  // The wheel is left alone when a popup is open, when Ctrl is held or when the media list is
  // empty.
  if (!empty_state && area.contains(ui.pointer) && ui.wheel.y != 0 && !ui.popup_open && !ui.ctrl) {
    browser::wheel_scroll(scroll, ui.wheel.y);
    // Clearing the wheel marks it as used, so that nothing handled later in the frame scrolls by
    // it as well.
    ui.wheel = {};
  }
  // Easing comes before the grid because the tile positions are computed from the shown offset. On
  // the item tabs the content height it clamps against is the one stored by the previous drawing.
  if (browser::ease_scroll(scroll, area.h, ui.dt)) ui.repaint = true;
  ui.draw().push_clip(area);
  if (tab == browser::kMediaTab) {
    browser_media_grid(ui, area, scroll);
  } else {
    browser_item_grid(ui, area, tab, scroll, device, queue, renderer);
  }
  ui.draw().pop_clip();
  // The menu comes after the clip is popped, so it can extend beyond the content area.
  if (tab == browser::kMediaTab) browser_media_menu(ui);
  if (empty_state) return;

  // 6. The scrollbar, in bar pixels.
  const float V = std::max(area.h - (tab == browser::kMediaTab ? 16.0f : 8.0f), 0.0f);
  // Converts content units to bar pixels. For an item tab with an area height of 308, V is 300 and
  // k is 304 / 300, so a content height of 600 becomes 608 and an offset of 150 becomes 152.
  const float k = (area.h - 4) / std::max(V, 1.0f);
  const float max = std::max(scroll.content_height - V, 0.0f);
  float offset = scroll.shown * k;
  if (ui.scrollbar(child_id(kScrollbar, tab), {x + w - 8, top + 2, 6, area.h - 4}, offset,
                   scroll.content_height * k)) {
    // A dragged bar sets both values, so the content follows at once without easing. The small
    // lower bound keeps the division valid when the area is too low for a bar.
    scroll.shown = scroll.target = std::clamp(offset / std::max(k, 0.0001f), 0.0f, max);
  } else {
    // The grid may just have stored a smaller content height, so both values are brought back into
    // range before the next frame.
    scroll.shown = std::min(scroll.shown, max);
    scroll.target = std::min(scroll.target, max);
  }
}

}  // namespace zinvo
