// Popups: the frame of a free-form popup, popup menus (which flip upwards
// near the bottom edge and scroll when taller than the screen), dropdown
// lists and grid dropdowns. One popup is open at a time (Ui::popup_open and
// popup_id); it draws on the top layer and registers its rect every frame so
// the widgets under it stop reacting.
#include <algorithm>
#include <cmath>

#include "widget_util.hpp"
#include "zinvo/ui/lib.hpp"

namespace zinvo {

using widget::col;
using widget::LayerScope;

namespace {

// Closing clears only popup_open and leaves popup_id as it was, so both have to be tested.
bool is_open(const Ui& ui, std::uint64_t id) { return ui.popup_open && ui.popup_id == id; }

constexpr float kMenuRow = 25;
constexpr float kMenuSeparator = 9;
constexpr float kSwatchStep = 22;
constexpr float kWheelStep = 40;  // logical pixels per wheel notch

bool is_separator(const MenuItem& item) { return item.label == "-"; }

}  // namespace

// On true the layer stays at kLayerTop, so that the caller's contents land above the frame; the
// caller has to put the layer back. On false nothing has changed.
bool Ui::popup(std::uint64_t id, Rect rect) {
  if (!is_open(*this, id)) return false;
  popup_rect = rect;
  // Ui::end_frame closes an open popup that was not touched during the frame, unless it was opened
  // in that same frame.
  popup_touched = true;
  layer = kLayerTop;
  DrawList& dl = draw();
  dl.fill_rounded(Rect{rect.x - 1, rect.y - 1, rect.w + 2, rect.h + 2}, 8,
                  col(*this, Theme::popup_border));
  dl.fill_rounded(rect, 8, col(*this, Theme::popup_fill));
  return true;
}

// Draws whether or not `id` is the open popup, so the caller decides when to call it. The pick
// holds the index into `items`, separators counted; for a swatch row, picked_swatch also tells
// which colour.
MenuPick Ui::popup_menu(std::uint64_t id, float x, float y, std::span<const MenuItem> items,
                        std::optional<Rect> anchor) {
  // 1-2. Size.
  float w = 190, h = 8;
  // The height starts with 4 pixels of padding above and below the rows: three rows and one
  // separator make 8 + 75 + 9 = 92.
  for (const MenuItem& item : items) {
    if (is_separator(item)) {
      h += kMenuSeparator;
      continue;
    }
    h += kMenuRow;
    const float label_w = widget::text_width(*this, face::regular, theme.font_size, item.label);
    const float short_w =
        widget::text_width(*this, face::regular, theme.small_font_size, item.shortcut);
    w = std::max(w, label_w + short_w + 70);
    if (item.swatches) {
      w = std::max(w, label_w + 24 + 20 + kSwatchStep * float(item.swatches->size()) + 16);
    }
  }
  // Leaves 4 pixels free above and below; what does not fit is reached by scrolling.
  const float vh = std::min(h, screen.h - 8);

  // 3. Kept on the screen: shifted left, opened upwards from the point.
  if (x + w > screen.right() - 4) x = screen.right() - 4 - w;
  // With the screen bottom at 600, a menu 100 high at y = 550 would end at 650, past 596, so it
  // opens at 450. If there is too little room above, it starts at 4.
  if (y + vh > screen.bottom() - 4) y = std::max(y - vh, 4.0f);
  const Rect menu{x, y, w, vh};

  // 4-5. Scrolling.
  if (list_scroll_id != id) {
    // list_scroll is shared by the menus and dropdown lists; list_scroll_id tells whose offset it
    // holds, and a new owner starts at the top.
    list_scroll_id = id;
    list_scroll = 0;
  }
  const float overflow = h - vh;
  if (overflow > 0 && menu.contains(pointer) && wheel.y != 0) {
    list_scroll -= kWheelStep * wheel.y;
    // The wheel is used up here, so whatever reads it later in the frame does not scroll too.
    wheel.y = 0;
  }
  // Clamped on each call, since the items or the screen may have changed size since the last one.
  list_scroll = std::clamp(list_scroll, 0.0f, std::max(overflow, 0.0f));

  // 6-8. Frame.
  popup_rect = menu;
  // The id test keeps this menu from marking some other open popup as still drawn.
  if (is_open(*this, id)) popup_touched = true;
  MenuPick pick;
  {
    // Rows must be tested on the top layer: on the lower ones Ui::interact treats the popup's own
    // rect as blocking.
    LayerScope top(*this, kLayerTop);
    DrawList& dl = draw();
    dl.fill_rounded(Rect{x - 1, y - 1, w + 2, vh + 2}, 6, col(*this, Theme::popup_border));
    dl.fill_rounded(menu, 6, col(*this, Theme::popup_fill));
    // Ui::interact tests the current clip as well, so a row scrolled out of the menu can be
    // neither hovered nor clicked.
    dl.push_clip(Rect{x, y + 2, w, std::max(vh - 4, 0.0f)});

    // 9-12. Rows.
    float ty = y + 4 - list_scroll;
    for (std::size_t index = 0; index < items.size(); ++index) {
      const MenuItem& item = items[index];
      if (is_separator(item)) {
        dl.fill_rect(Rect{x + 8, ty + 4, w - 16, 1}, col(*this, Theme::border));
        ty += kMenuSeparator;
        continue;
      }
      if (item.swatches) {
        const std::vector<Color>& sw = *item.swatches;
        dl.text(text_system, Rect{x + 28, ty, 80, kMenuRow}, face::regular, theme.font_size,
                col(*this, Theme::text), item.label, 0);
        const float k = float(sw.size());
        for (std::size_t j = 0; j < sw.size(); ++j) {
          // The last circle ends 12 pixels from the right edge. With w = 190 and three swatches
          // they start at x + 118, 140 and 162, and 162 + 16 = 178.
          const float sx = x + w - 12 - kSwatchStep * k + 6 + kSwatchStep * float(j);
          const Rect hit{sx - 3, ty + 1.5f, 22, 22};
          // Ids stay distinct while a row has at most 64 swatches and the menu fewer than 1000
          // items; plain rows use index + 1.
          const Response r = interact(child_id(id, 1000 + 64 * index + j), hit);
          const bool current = item.current_swatch == j;
          if (r.hovered || current) {
            // Two discs make the ring: 22 pixels wide, then 19 in the popup's colour, which leaves
            // a rim of 1.5 around the swatch.
            dl.fill_rounded(hit, 11, col(*this, current ? Theme::text : Theme::text_faint));
            dl.fill_rounded(Rect{sx - 1.5f, ty + 3, 19, 19}, 9.5f, col(*this, Theme::popup_fill));
          }
          const Rect box{sx, ty + 4.5f, 16, 16};
          if (sw[j] >> 24 != 0) {
            dl.fill_rounded(box, 8, sw[j]);
          } else {  // no colour: an empty circle
            dl.fill_rounded(box, 8, col(*this, Theme::text_faint));
            dl.fill_rounded(Rect{sx + 1.5f, ty + 6, 13, 13}, 6.5f, col(*this, Theme::popup_fill));
          }
          if (r.hovered) cursor = CursorKind::Hand;
          if (r.clicked && !pick.picked) {
            picked_swatch = j;
            popup_open = false;
            pick = MenuPick{true, index};
          }
        }
        ty += kMenuRow;
        continue;
      }
      const Rect row{x + 4, ty, w - 8, kMenuRow};
      // Disabled rows are tested too. A click on one picks nothing, and the menu stays open
      // because the pointer is inside it.
      const Response r = interact(child_id(id, index + 1), row);
      Color label_c = col(*this, item.enabled ? Theme::text : Theme::text_faint);
      Color short_c = col(*this, Theme::text_faint);
      if (r.hovered && item.enabled) {
        dl.fill_rounded(row, 4, col(*this, Theme::accent));
        label_c = short_c = col(*this, Theme::on_accent);
      } else if (r.hovered) {
        label_c = short_c = col(*this, Theme::text_faint);
      }
      if (item.checked) icon(Rect{x + 7, ty, 16, kMenuRow}, icon::check, 12, label_c);
      dl.text(text_system, Rect{x + 28, ty, w - 38, kMenuRow}, face::regular, theme.font_size,
              label_c, item.label, 0);
      dl.text(text_system, Rect{x + 4, ty, w - 18, kMenuRow}, face::regular, theme.small_font_size,
              short_c, item.shortcut, 2);
      if (r.clicked && item.enabled && !pick.picked) {
        popup_open = false;
        pick = MenuPick{true, index};
      }
      ty += kMenuRow;
    }
    dl.pop_clip();

    // 13-14. Scroll arrows.
    if (overflow > 0) {
      // An arrow shows only when more than one pixel is hidden on its side. The strips call no
      // interact, so the rows beneath them still take clicks.
      if (list_scroll > 1) {
        const Rect strip{x + 1, y, w - 2, 18};
        dl.fill_rounded(strip, 6, col(*this, Theme::popup_fill));
        icon(strip, icon::chevron_up, 12, col(*this, Theme::text_faint));
      }
      if (list_scroll < overflow - 1) {
        const Rect strip{x + 1, y + vh - 18, w - 2, 18};
        dl.fill_rounded(strip, 6, col(*this, Theme::popup_fill));
        icon(strip, icon::chevron_down, 12, col(*this, Theme::text_faint));
      }
    }
  }  // 15. layer restored

  // 16-18. Closing.
  const bool inside = menu.contains(pointer) || (anchor && anchor->contains(pointer));
  // popup_just_opened spares the menu from the press that opened it. Presses on the anchor are
  // left to its own widget, which could not toggle the menu if it were already closed here.
  if (!inside && (pressed[kPrimary] || pressed[kSecondary]) && !pick.picked && !popup_just_opened) {
    popup_open = false;
  }
  popup_just_opened = false;
  // Escape is only looked for and stays in the queue, unlike in dropdown, which removes it with
  // take_key.
  if (std::ranges::any_of(keys, [](const KeyChord& k) { return k.kind == KeyKind::Escape; })) {
    popup_open = false;
  }
  return pick;
}

namespace {

// The field of a dropdown: label and chevron over an already filled rect.
void dropdown_field(Ui& ui, Rect rect, std::size_t index, std::span<const std::string> items) {
  // An index outside the items leaves the field without a label; the chevron is still drawn.
  if (index < items.size()) {
    ui.draw().text(ui.text_system, Rect{rect.x + 8, rect.y, rect.w - 26, rect.h}, face::regular,
                   ui.theme.font_size, col(ui, Theme::text), items[index], 0);
  }
  ui.icon(Rect{rect.x + rect.w - 20, rect.y, 16, rect.h}, icon::chevron_down, 12,
          col(ui, Theme::text_dim));
}

}  // namespace

// Returns true in the frame a row is clicked, even if it was already the selected one; `index` is
// written only then.
bool Ui::dropdown(std::uint64_t id, Rect rect, std::size_t& index,
                  std::span<const std::string> items) {
  // 1-3. The field, toggled by a click.
  const Response r = interact(id, rect);
  if (r.hovered) cursor = CursorKind::Hand;
  bool open = is_open(*this, id);
  const float t = animate_bool(id, r.hovered || open);
  draw().fill_rounded(rect, theme.radius,
                      lerp_color(col(*this, Theme::widget), col(*this, Theme::widget_hover), t));
  dropdown_field(*this, rect, index, items);
  if (r.clicked) {
    // `open` is about this id alone, so a click here while another popup is open takes popup_id
    // over instead of closing.
    open = !open;
    popup_open = open;
    popup_id = id;
    // Forgetting the owner makes the scroll code below centre the selected row again at each
    // opening.
    list_scroll_id = 0;
    if (!open) return false;
  } else if (!open) {
    return false;
  }

  // 4. Below the field when it fits, else above, else on the roomier side.
  const float n = float(items.size());
  // Rows are 24 high with 3 pixels of padding at each end: ten items need 246.
  const float full = 24 * n + 6;
  const float below = rect.bottom() + 2;
  const float room_below = screen.bottom() - 4 - below;
  float list_y = below, list_h = full;
  if (room_below < full) {
    // With a screen from 0 to 600, a field from 400 to 424 and ten items, room below is 596 - 426
    // = 170, less than 246. Above there are 398 - 4 = 394, so the list starts at 398 - 246 = 152.
    const float room_above = (rect.y - 2) - (screen.y + 4);
    if (room_above >= full) {
      list_y = rect.y - 2 - full;
    } else if (room_below >= room_above) {
      list_h = room_below;
    } else {
      list_h = room_above;
      list_y = rect.y - 2 - room_above;
    }
  }
  const float lw = std::max(rect.w, 140.0f);
  const Rect list{rect.x, list_y, lw, list_h};

  // 5. Scroll: the selected row centred on the first frame, then the wheel.
  const float max = std::max(full - list_h, 0.0f);
  if (list_scroll_id != id) {
    // Row 20 of 50 in a list 300 high gives 20.5 * 24 - 150 = 342, within the maximum of 1206 -
    // 300 = 906. Rows near either end are held by the clamp.
    list_scroll = std::clamp((float(index) + 0.5f) * 24 - list_h / 2, 0.0f, max);
    list_scroll_id = id;
  }
  if (max > 0 && list.contains(pointer) && wheel.y != 0) {
    list_scroll = std::clamp(list_scroll - kWheelStep * wheel.y, 0.0f, max);
    wheel.y = 0;
  }

  // 6-8. The list.
  popup_rect = list;
  popup_touched = true;
  bool changed = false;
  {
    LayerScope top(*this, kLayerTop);
    DrawList& dl = draw();
    dl.fill_rounded(Rect{list.x - 1, list.y - 1, lw + 2, list_h + 2}, 5,
                    col(*this, Theme::popup_border));
    dl.fill_rounded(list, 5, col(*this, Theme::popup_fill));
    dl.push_clip(Rect{list.x, list.y + 2, lw, std::max(list_h - 4, 0.0f)});
    for (std::size_t i = 0; i < items.size(); ++i) {
      const Rect row{list.x + 3, list.y + 3 + 24 * float(i) - list_scroll, lw - 6, 24};
      // Rows wholly outside the list are skipped, with no drawing and no hit test.
      if (row.bottom() <= list.y || row.y >= list.bottom()) continue;
      const Response rr = interact(child_id(id, i + 1), row);
      Color ink = col(*this, Theme::text);
      if (rr.hovered) {
        dl.fill_rounded(row, 3, with_alpha(col(*this, Theme::accent), 0.9f));
        ink = col(*this, Theme::on_accent);
      }
      if (i == index) icon(Rect{row.x + 2, row.y, 16, 24}, icon::check, 12, ink);
      dl.text(text_system, Rect{row.x + 22, row.y, lw - 30, 24}, face::regular, theme.font_size,
              ink, items[i], 0);
      if (rr.clicked && !changed) {
        index = i;
        popup_open = false;
        changed = true;
      }
    }
    dl.pop_clip();
  }

  // 9-10. A press outside list and field, or Escape, closes it.
  if (pressed[kPrimary] && !list.contains(pointer) && !rect.contains(pointer)) popup_open = false;
  // take_key removes the Escape it finds, so code that reads the keys later does not act on it
  // again. It passes over chords with Ctrl or Shift.
  if (take_key(KeyKind::Escape)) popup_open = false;
  return changed;
}

bool Ui::grid_dropdown(std::uint64_t id, Rect rect, std::size_t& index,
                       std::span<const std::string> items, std::size_t columns) {
  // Zero columns would divide by zero when the rows are counted.
  columns = std::max<std::size_t>(columns, 1);
  // 1-2. The field (no fade), toggled by a click.
  const Response r = interact(id, rect);
  if (r.hovered) cursor = CursorKind::Hand;
  bool open = is_open(*this, id);
  draw().fill_rounded(rect, theme.radius,
                      col(*this, r.hovered || open ? Theme::widget_hover : Theme::widget));
  dropdown_field(*this, rect, index, items);
  if (r.clicked) {
    open = !open;
    popup_open = open;
    popup_id = id;
    popup_just_opened = true;
    if (!open) return false;
  } else if (!open) {
    return false;
  }

  // 3. Placement.
  const std::size_t rows = (items.size() + columns - 1) / columns;
  // Cells are 118 by 30 with gaps of 4. Three columns make 374: 6 before the first cell, 362 of
  // cells and gaps, 6 after.
  const float gw = float(columns) * 122 + 8, gh = float(rows) * 34 + 8;
  float x = rect.x, y = rect.bottom() + 3;
  if (x + gw > screen.right() - 4) x = std::max(screen.right() - 4 - gw, 4.0f);
  // Opens above the field when the bottom is too near. The grid has no scrolling, so its full
  // height is used wherever it lands.
  if (y + gh > screen.bottom() - 4) y = std::max(rect.y - gh - 3, 4.0f);
  const Rect grid{x, y, gw, gh};

  // 4-5. Frame and cells.
  popup_rect = grid;
  popup_touched = true;
  bool changed = false;
  {
    LayerScope top(*this, kLayerTop);
    DrawList& dl = draw();
    dl.fill_rounded(Rect{x - 1, y - 1, gw + 2, gh + 2}, 7, col(*this, Theme::popup_border));
    dl.fill_rounded(grid, 7, col(*this, Theme::popup_fill));
    for (std::size_t i = 0; i < items.size(); ++i) {
      // Items fill row by row: with three columns, item 5 is in column 2 of row 1, at x + 250 and
      // y + 40.
      const float cx = x + 6 + 122 * float(i % columns), cy = y + 6 + 34 * float(i / columns);
      const Rect cell{cx, cy, 118, 30};
      const Response cr = interact(child_id(id, i + 1), cell);
      const bool selected = i == index;
      dl.fill_rounded(cell, 5,
                      col(*this, cr.hovered ? Theme::accent
                                 : selected ? Theme::widget_active
                                            : Theme::widget));
      dl.text(text_system, cell, selected ? face::medium : face::regular,
              theme.small_font_size + 0.5f, col(*this, cr.hovered ? Theme::on_accent : Theme::text),
              items[i], 1);
      if (cr.clicked && !changed) {
        index = i;
        popup_open = false;
        changed = true;
      }
    }
  }

  // 6.
  if (pressed[kPrimary] && !grid.contains(pointer) && !rect.contains(pointer) &&
      !popup_just_opened) {
    popup_open = false;
  }
  // The flag covers a single call, so from the next frame on a press outside closes the grid.
  popup_just_opened = false;
  return changed;
}

}  // namespace zinvo
