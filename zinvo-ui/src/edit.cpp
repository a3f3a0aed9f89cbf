// Text editing: the one edit in progress (Ui::text_edit), the single-line
// editor that text fields, slider entry and the colour picker's hex field
// run, and the multi-line text area. The editor takes the frame's keys and
// typed text and hands back the keys it does not understand, in order.
#include <algorithm>
#include <cmath>
#include <utility>

#include "widget_util.hpp"
#include "zinvo/ui/lib.hpp"

namespace zinvo {

using widget::col;

namespace {

using Chars = std::vector<std::uint32_t>;

// Editing works on one code point per element, so cursor positions and erase ranges count
// characters, not bytes. The UTF-8 buffer is decoded here at the start of a pass and rebuilt by
// to_string at its end.
Chars to_chars(std::string_view s) {
  Chars out;
  utf8::decode(s, out);
  return out;
}

std::string to_string(std::span<const std::uint32_t> chars) {
  std::string out;
  for (std::uint32_t c : chars) utf8::append(out, c);
  return out;
}

// Covers the C0 range, DEL and the C1 range, so tab and line feed count as controls and cannot
// enter a buffer as typed text.
bool is_control(std::uint32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

bool ctrl_char(const KeyChord& k, std::uint32_t c) {
  return k.kind == KeyKind::Char && k.ctrl && k.code == c;
}

// Deletes [from, to) and returns from.
std::size_t erase_range(Chars& chars, std::size_t from, std::size_t to) {
  // Needs from <= to <= chars.size(). The return value is the cursor after the deletion, which
  // callers erasing backwards assign straight to it.
  chars.erase(chars.begin() + std::ptrdiff_t(from), chars.begin() + std::ptrdiff_t(to));
  return from;
}

}  // namespace

// Replaces any edit already in progress without committing it. The cursor starts after the last
// character with everything selected, so the first typed character replaces the text unless the
// caller clears select_all.
void Ui::begin_text_edit(std::uint64_t id, std::string text) {
  TextEditState st;
  st.id = id;
  // Kept for Ctrl+Z, and for Escape in line_edit. The copy and the count must both come before the
  // move below empties text.
  st.start_text = text;
  st.cursor = utf8::count(text);
  st.buffer = std::move(text);
  st.select_all = true;
  text_edit = std::move(st);
  text_edit_touched = true;
}

void Ui::begin_text_edit_str(std::uint64_t id, std::string_view text) {
  begin_text_edit(id, std::string(text));
  // Empty text has nothing to select.
  text_edit->select_all = !text.empty();
}

void Ui::end_text_edit() { text_edit.reset(); }

// Skips spaces to the left, then the word before them: for "foo bar  " with the cursor at 9 it
// stops first at 7, then returns 4. Ctrl+Backspace deletes from there to the cursor.
std::size_t Ui::word_start(std::span<const std::uint32_t> chars, std::size_t cursor) {
  std::size_t i = std::min(cursor, chars.size());
  while (i > 0 && chars[i - 1] == 0x20) --i;
  while (i > 0 && !utf8::is_white_space(chars[i - 1])) --i;
  return i;
}

// Runs whichever edit is in progress, so the caller must first check that the id is its own. The
// text comes back every frame, while committed is set only by Enter or a press outside rect.
// Escape ends the edit and returns the starting text uncommitted, which lets a caller that copied
// earlier frames' text undo it.
LineEditResult Ui::line_edit(Rect rect, bool compact) {
  if (!text_edit) return {};
  TextEditState& st = *text_edit;

  // 1-2. Take the frame's input.
  const std::vector<KeyChord> frame_keys = std::exchange(keys, {});
  // Both queues are now empty, so keys pushed back below are exactly the ones this editor did not
  // use.
  const std::string frame_typed = std::exchange(typed, {});
  const bool outside = pressed[kPrimary] && !rect.contains(pointer);
  text_edit_touched = true;
  Chars chars = to_chars(st.buffer);
  std::size_t cur = std::min<std::size_t>(st.cursor, chars.size());

  // 3. Typed text comes before the keys of the same frame.
  for (std::uint32_t c : to_chars(frame_typed)) {
    // Tested before the selection, so a control character alone does not wipe selected text.
    if (is_control(c)) continue;
    // Only the first character replaces the selection; typing "ab" over a selected "xyz" leaves
    // "ab" with the cursor at 2.
    if (st.select_all) {
      chars.clear();
      cur = 0;
      st.select_all = false;
    }
    chars.insert(chars.begin() + std::ptrdiff_t(cur), c);
    ++cur;
  }

  // 4. Keys in arrival order.
  bool commit = false, cancel = false;
  const auto clear_all = [&] {
    chars.clear();
    cur = 0;
    st.select_all = false;
  };
  for (const KeyChord& k : frame_keys) {
    switch (k.kind) {
      case KeyKind::Enter:
        // The loop goes on, so keys that follow Enter in the same frame still change the committed
        // text.
        commit = true;
        break;
      case KeyKind::Escape:
        cancel = true;
        break;
      case KeyKind::Backspace:
        if (st.select_all) {
          clear_all();
        } else if (k.ctrl) {
          cur = erase_range(chars, word_start(chars, cur), cur);
        } else if (cur > 0) {
          cur = erase_range(chars, cur - 1, cur);
        }
        break;
      case KeyKind::Delete:
        if (st.select_all) {
          clear_all();
        } else if (cur < chars.size()) {
          erase_range(chars, cur, cur + 1);
        }
        break;
      case KeyKind::Left:
        st.select_all = false;
        // The position is unsigned, so stepping left from 0 would wrap round.
        cur = cur > 0 ? cur - 1 : 0;
        break;
      case KeyKind::Right:
        st.select_all = false;
        cur = std::min(cur + 1, chars.size());
        break;
      case KeyKind::Home:
        cur = 0;
        break;
      case KeyKind::End:
        cur = chars.size();
        break;
      default:
        if (ctrl_char(k, 'a')) {
          st.select_all = true;
        } else if (ctrl_char(k, 'z')) {
          // Goes back to the text the edit began with, not one step, and the edit stays open.
          chars = to_chars(st.start_text);
          cur = chars.size();
          st.select_all = false;
        } else {
          keys.push_back(k);
        }
    }
  }

  // 5-7.
  st.buffer = to_string(chars);
  st.cursor = cur;
  // Copied out because the reset below destroys st while the drawing still needs the flag.
  const bool select_all = st.select_all;
  // Checked before commit, so Escape wins when Enter or an outside press falls in the same frame.
  // The starting text has to be moved out before the reset frees it.
  if (cancel) {
    std::string start = std::move(st.start_text);
    text_edit.reset();
    return LineEditResult{std::move(start), false};
  }
  LineEditResult result{st.buffer, commit || outside};
  if (result.committed) text_edit.reset();  // `st` is gone from here on

  // 8. Drawn in its editing look even in the frame that commits.
  const std::size_t face = compact ? face::mono : face::regular;
  const float size = compact ? theme.small_font_size : theme.font_size;
  DrawList& dl = draw();
  dl.fill_rounded(rect, theme.radius, col(*this, Theme::field));
  dl.stroke_rect(rect, theme.radius, 1, col(*this, Theme::accent));
  const Rect tr{rect.x + 7, rect.y, std::max(rect.w - 14, 0.0f), rect.h};
  if (select_all && !result.text.empty()) {
    const float w = widget::text_width(*this, face, size, result.text);
    dl.fill_rect(Rect{tr.x - 1, rect.y + 4, w + 2, rect.h - 8},
                 with_alpha(col(*this, Theme::accent), 0.35f));
  }
  dl.push_clip(tr);
  dl.text(text_system, tr, face, size, col(*this, Theme::text), result.text, 0);
  // The caret toggles each time time * 2 passes a whole number: at 1.2 the floor is 2 and it
  // shows, at 1.6 it is 3 and it does not. A selection keeps it on.
  if (std::fmod(std::floor(time * 2), 2.0) == 0 || select_all) {
    // Measured with the same face and size as the drawn text, otherwise the caret would drift away
    // from the characters.
    const std::string before = to_string(std::span(chars).first(cur));
    const float x = tr.x + widget::text_width(*this, face, size, before);
    dl.fill_rect(Rect{x, rect.y + 5, 1, rect.h - 10}, col(*this, Theme::text));
  }
  dl.pop_clip();
  repaint = true;
  return result;
}

// While this id owns the edit, text follows the buffer every frame, so changed can be true long
// before committed. An Escape that restores different text reports changed without committed.
TextFieldResult Ui::text_field(std::uint64_t id, Rect rect, std::string& text) {
  if (text_edit && text_edit->id == id) {
    LineEditResult res = line_edit(rect, false);
    TextFieldResult out{false, res.committed};
    if (res.text != text) {
      text = std::move(res.text);
      out.changed = true;
    }
    return out;
  }
  const Response r = interact(id, rect);
  if (r.hovered) cursor = CursorKind::Text;
  const Color border = col(*this, Theme::border);
  draw().fill_rounded(rect, theme.radius, col(*this, Theme::field));
  draw().stroke_rect(rect, theme.radius, 1, r.hovered ? lighten(border, 0.10f) : border);
  draw().text(text_system, Rect{rect.x + 7, rect.y, std::max(rect.w - 14, 0.0f), rect.h},
              face::regular, theme.font_size, col(*this, Theme::text), text, 0);
  // The edit opens on the press, but this frame still shows the idle look; line_edit takes over at
  // the next call. Clearing select_all leaves a plain caret at the end of the text.
  if (r.pressed) {
    begin_text_edit(id, text);
    text_edit->select_all = false;
  }
  return {};
}

namespace {

// Start of the line holding position `cur` (just after the previous line feed).
std::size_t line_begin(const Chars& chars, std::size_t cur) {
  while (cur > 0 && chars[cur - 1] != '\n') --cur;
  return cur;
}

// End of the line holding `cur` (the next line feed, or the length).
std::size_t line_end(const Chars& chars, std::size_t cur) {
  while (cur < chars.size() && chars[cur] != '\n') ++cur;
  return cur;
}

}  // namespace

// Edits go into text as they happen, and the result is true only in frames that altered it.
// Ctrl+Enter, Escape and a press outside all end the edit and keep what was typed; unlike in
// line_edit, Escape does not revert.
bool Ui::text_area(std::uint64_t id, Rect rect, std::string& text) {
  const float lh = theme.font_size + 6;
  const auto draw_lines = [&](std::string_view body) {
    // Counts rows. The loop draws before it tests for the end, so an empty body gives one empty
    // row and a trailing line feed gives an extra one, where the caret can stand.
    std::size_t i = 0;
    for (std::size_t start = 0;; ++i) {
      const std::size_t nl = body.find('\n', start);
      const std::string_view line = body.substr(start, nl == body.npos ? body.npos : nl - start);
      draw().text(text_system,
                  Rect{rect.x + 8, rect.y + 6 + float(i) * lh, std::max(rect.w - 16, 0.0f), lh},
                  face::regular, theme.font_size, col(*this, Theme::text), line, 0);
      if (nl == body.npos) break;
      start = nl + 1;
    }
  };

  // 1-2.
  const bool editing = text_edit && text_edit->id == id;
  const Response r = interact(id, rect);
  if (r.hovered) cursor = CursorKind::Text;
  const Color border = col(*this, Theme::border);
  draw().fill_rounded(rect, theme.radius, col(*this, Theme::field));
  draw().stroke_rect(rect, theme.radius, 1,
                     editing     ? col(*this, Theme::accent)
                     : r.hovered ? lighten(border, 0.10f)
                                 : border);

  // 3. Idle.
  if (!editing) {
    if (r.pressed) {
      begin_text_edit(id, text);
      text_edit->select_all = false;
    }
    draw().push_clip(rect);
    draw_lines(text);
    draw().pop_clip();
    return false;
  }

  // 4-6. Editing.
  TextEditState& st = *text_edit;
  text_edit_touched = true;
  const std::vector<KeyChord> frame_keys = std::exchange(keys, {});
  const std::string frame_typed = std::exchange(typed, {});
  const bool outside = pressed[kPrimary] && !rect.contains(pointer);
  Chars chars = to_chars(st.buffer);
  std::size_t cur = std::min<std::size_t>(st.cursor, chars.size());
  for (std::uint32_t c : to_chars(frame_typed)) {
    if (c == '\n' || c == '\r' || is_control(c)) continue;
    chars.insert(chars.begin() + std::ptrdiff_t(cur), c);
    ++cur;
  }
  bool finish = false;
  for (const KeyChord& k : frame_keys) {
    switch (k.kind) {
      case KeyKind::Enter:
        if (k.ctrl) {
          finish = true;
        } else {
          chars.insert(chars.begin() + std::ptrdiff_t(cur), '\n');
          ++cur;
        }
        break;
      case KeyKind::Escape:
        finish = true;
        break;
      case KeyKind::Backspace:
        if (k.ctrl) {
          cur = erase_range(chars, word_start(chars, cur), cur);
        } else if (cur > 0) {
          cur = erase_range(chars, cur - 1, cur);
        }
        break;
      case KeyKind::Delete:
        if (cur < chars.size()) erase_range(chars, cur, cur + 1);
        break;
      case KeyKind::Left:
        st.select_all = false;
        cur = cur > 0 ? cur - 1 : 0;
        break;
      case KeyKind::Right:
        st.select_all = false;
        cur = std::min(cur + 1, chars.size());
        break;
      case KeyKind::Up: {
        // Keeps the column, limited to the length of the line above. In "ab\ncdef" with the cursor
        // at 6, the line begins at 3 and the column is 3; the line above has 2 characters, so the
        // cursor lands at 2. The column is not remembered between moves.
        const std::size_t begin = line_begin(chars, cur);
        if (begin == 0) break;  // first line
        const std::size_t prev_begin = line_begin(chars, begin - 1);
        cur = prev_begin + std::min(cur - begin, begin - 1 - prev_begin);
        break;
      }
      case KeyKind::Down: {
        // The mirror of Up: in "abcd\nef" with the cursor at 3, this line ends at 4 and the next
        // at 7, so the cursor becomes 5 + min(3, 2) = 7.
        const std::size_t end = line_end(chars, cur);
        if (end == chars.size()) break;  // last line
        const std::size_t next_end = line_end(chars, end + 1);
        cur = end + 1 + std::min(cur - line_begin(chars, cur), next_end - end - 1);
        break;
      }
      case KeyKind::Home:
        cur = line_begin(chars, cur);
        break;
      case KeyKind::End:
        cur = line_end(chars, cur);
        break;
      default:
        if (ctrl_char(k, 'a')) {
          cur = chars.size();
        } else if (ctrl_char(k, 'z')) {
          chars = to_chars(st.start_text);
          cur = chars.size();
        } else {
          keys.push_back(k);
        }
    }
  }

  // 7-8.
  st.buffer = to_string(chars);
  st.cursor = cur;
  bool changed = false;
  // Compared after all input is applied, so a character typed and erased in one frame reports no
  // change.
  if (st.buffer != text) {
    text = st.buffer;
    changed = true;
  }
  // st dangles after this reset; the drawing below relies only on text, chars and cur.
  if (finish || outside) text_edit.reset();

  // 9-11.
  draw().push_clip(rect);
  draw_lines(text);
  if (std::fmod(std::floor(time * 2), 2.0) == 0) {
    const std::size_t begin = line_begin(chars, cur);
    // The line feeds before the cursor give its row, matching the rows of draw_lines.
    const float line = float(std::count(chars.begin(), chars.begin() + std::ptrdiff_t(cur), '\n'));
    const std::string before = to_string(std::span(chars).subspan(begin, cur - begin));
    const float x = rect.x + 8 + widget::text_width(*this, face::regular, theme.font_size, before);
    // lh is the font size plus 6, so the caret is as tall as the font size, with 3 left free above
    // and below: at size 14 the row is 20 and the caret 14.
    draw().fill_rect(Rect{x, rect.y + 6 + line * lh + 3, 1, lh - 6}, col(*this, Theme::text));
  }
  draw().pop_clip();
  repaint = true;
  return changed;
}

}  // namespace zinvo
