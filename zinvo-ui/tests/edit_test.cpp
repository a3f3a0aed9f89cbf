// Text editing under scripted input: the text field's click, typing, commit
// and cancel; the slider entry's select-all rules; word deletion; undo; keys
// handed back to the application; and the multi-line text area.
#include <vector>

#include "widget_fixture.hpp"

namespace zinvo {
namespace {

using Edit = testing::WidgetFrames;

// Plays scripted input into the text widgets: move, press, type and key queue events, and the next
// frame runs the widgets on them. An active edit lives in the optional ui.text_edit, while the
// caller's string receives the edited text. Within a frame typed text is applied before the queued
// keys, whatever order the test queued them in, and many expected values depend on this. The
// single-line field and the multi-line area differ in what Enter, Escape and Ctrl+A do.
constexpr Rect kField{100, 100, 200, 26};
constexpr Vec2 kInField{150, 110};

std::vector<std::uint32_t> chars(std::string_view s) {
  std::vector<std::uint32_t> out;
  // Turns each byte into one code point, which is right for ASCII only. The unsigned type keeps
  // bytes above 0x7F from becoming huge values through sign extension.
  for (unsigned char c : s) out.push_back(c);
  return out;
}

TEST(WordStart, SkipsSpacesThenTheWord) {
  struct Case {
    const char* text;
    std::size_t cursor, want;
  };
  // In the first case the cursor moves back over two spaces from 14 to 12, then over "world" to 7.
  // With "a\tb" it stops at 2, because a tab ends a word just as a space does.
  for (const Case c : {Case{"hello  world  ", 14, 7}, Case{"hello  world", 12, 7},
                       Case{"hello", 5, 0}, Case{"   ", 3, 0}, Case{"", 0, 0}, Case{"a\tb", 3, 2},
                       Case{"one two", 4, 0}, Case{"x  y", 1, 0}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Ui::word_start(chars(c.text), c.cursor), c.want);
  }
  // Only U+0020 is skipped before the word: a tab ends it at once.
  EXPECT_EQ(Ui::word_start(chars("ab\t"), 3), 3u);
}

class Field : public Edit {
 protected:
  std::string text = "hello";
  // Overwritten by each call of the widget, so it describes the latest frame only.
  TextFieldResult res;
  void widgets() { res = ui.text_field(5, kField, text); }
  void step() {
    frame([this] { widgets(); });
  }
  // Press and release go into separate frames so the widget sees a full click. Afterwards the edit
  // is active with the caret at the end.
  void start() {
    move(kInField);
    press();
    step();
    release();
    step();
  }
};

TEST_F(Field, ClickPutsTheCaretAtTheEndAndTypingAppends) {
  start();
  ASSERT_TRUE(ui.text_edit);
  EXPECT_EQ(ui.text_edit->id, 5u);
  EXPECT_FALSE(ui.text_edit->select_all);
  EXPECT_EQ(ui.text_edit->cursor, 5u);
  type("!é");
  step();
  EXPECT_TRUE(res.changed);
  EXPECT_EQ(text, "hello!é");
  // The cursor counts code points: "é" takes two bytes in UTF-8 but moves the caret by one, so 5 +
  // 2 = 7.
  EXPECT_EQ(ui.text_edit->cursor, 7u);
  // Left moves the caret from 7 to 6, between "!" and "é", so Backspace removes the "!".
  key(KeyKind::Left);
  key(KeyKind::Backspace);
  step();
  EXPECT_EQ(text, "helloé");
}

TEST_F(Field, EnterCommitsInTheEditingLookThenDrawsIdle) {
  start();
  type("x");
  // The "x" is applied before Enter, so the committed text includes it.
  key(KeyKind::Enter);
  step();
  EXPECT_TRUE(res.committed);
  EXPECT_EQ(text, "hellox");
  EXPECT_FALSE(ui.text_edit);
  // This frame still shows the accent outline of the editing look.
  const auto outline = [&] {
    for (const UiVertex& v : ui.layers[0].vertices) {
      if (v.stroke > 0 && v.color == ui.theme.color(Theme::accent)) return true;
    }
    return false;
  };
  EXPECT_TRUE(outline());
  step();
  EXPECT_FALSE(outline());
}

TEST_F(Field, EscapeRestoresAndCtrlZUndoesAndCtrlASelectsAll) {
  start();
  type(" world");
  // One undo takes back the whole " world" typed in this frame, not just its last letter.
  key(KeyKind::Char, 'z', true);
  step();
  EXPECT_EQ(text, "hello");
  type("abc");
  key(KeyKind::Char, 'a', true);
  step();
  EXPECT_TRUE(ui.text_edit->select_all);
  type("Z");
  step();
  EXPECT_EQ(text, "Z");
  // Escape brings back the text from when the edit began, past the replacement by "Z".
  key(KeyKind::Escape);
  step();
  EXPECT_EQ(text, "hello");
  EXPECT_FALSE(res.committed);
  EXPECT_FALSE(ui.text_edit);
}

TEST_F(Field, CtrlBackspaceDeletesTheLastWordWithItsSpaces) {
  text = "hello  world  ";
  start();
  // Deletes from the caret at 14 back to the word start at 7, so the two spaces before the word
  // remain.
  key(KeyKind::Backspace, 0, true);
  step();
  EXPECT_EQ(text, "hello  ");
}

TEST_F(Field, TypedTextComesBeforeKeysAndUnknownKeysReachTheApp) {
  text.clear();
  start();
  type("ab");
  key(KeyKind::Tab);
  key(KeyKind::Backspace);
  key(KeyKind::Up);
  key(KeyKind::Char, 's', true);
  key(KeyKind::Down);
  std::vector<KeyChord> left;
  frame([&] {
    widgets();
    // Copied right after the field has run, so it holds what the field left unused. Of the five
    // keys only Backspace was consumed, and the rest keep their order.
    left = ui.keys;
  });
  EXPECT_EQ(text, "a");
  ASSERT_EQ(left.size(), 4u);
  EXPECT_EQ(left[0].kind, KeyKind::Tab);
  EXPECT_EQ(left[1].kind, KeyKind::Up);
  EXPECT_EQ(left[2].code, std::uint32_t('s'));
  EXPECT_EQ(left[3].kind, KeyKind::Down);
}

TEST_F(Field, APressOutsideCommitsAndStillReachesTheWidgetThere) {
  start();
  type("!");
  step();
  move({500, 500});
  press();
  // The button is drawn after the field in the same frame: the press ends the edit there without
  // being used up.
  Response other;
  frame([&] {
    widgets();
    other = ui.button(9, Rect{480, 480, 60, 30}, "B");
  });
  EXPECT_TRUE(res.committed);
  EXPECT_EQ(text, "hello!");
  EXPECT_FALSE(ui.text_edit);
  EXPECT_TRUE(other.pressed);
}

TEST_F(Edit, SelectAllRulesOfANumberEntry) {
  struct Case {
    const char* name;
    std::vector<KeyKind> keys;
    const char* typed;
    const char* want;
    bool still_all;
    std::size_t cursor;
  };
  const std::vector<Case> cases = {
      {"typing replaces", {}, "7", "7", false, 1},
      {"backspace clears", {KeyKind::Backspace}, "", "", false, 0},
      {"delete clears", {KeyKind::Delete}, "", "", false, 0},
      {"left drops the selection", {KeyKind::Left}, "", "42.5", false, 3},
      {"right drops the selection", {KeyKind::Right}, "", "42.5", false, 4},
      {"home keeps it", {KeyKind::Home}, "", "42.5", true, 0},
      {"end keeps it", {KeyKind::Home, KeyKind::End}, "", "42.5", true, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts with everything selected and the caret at the end, 4. That is why Left gives 3 and
    // Right stays at 4.
    ui.begin_text_edit(3, "42.5");
    for (KeyKind k : c.keys) key(k);
    type(c.typed);
    LineEditResult res;
    frame([&] { res = ui.line_edit(kField, true); });
    EXPECT_EQ(res.text, c.want);
    ASSERT_TRUE(ui.text_edit);
    EXPECT_EQ(ui.text_edit->select_all, c.still_all);
    EXPECT_EQ(ui.text_edit->cursor, c.cursor);
    ui.end_text_edit();
  }
  // Begun from a view, an empty text is not selected.
  ui.begin_text_edit_str(3, "");
  EXPECT_FALSE(ui.text_edit->select_all);
  ui.begin_text_edit_str(3, "x");
  EXPECT_TRUE(ui.text_edit->select_all);
}

TEST_F(Edit, LineEditWithoutAnEditReturnsNothing) {
  LineEditResult res;
  type("abc");
  frame([&] { res = ui.line_edit(kField, false); });
  EXPECT_EQ(res.text, "");
  EXPECT_FALSE(res.committed);
}

class Area : public Edit {
 protected:
  static constexpr Rect kArea{100, 100, 300, 120};
  // The lines start at 0, 16 and 22, and the text is 26 long; the cursor values below follow from
  // these offsets.
  std::string text = "first long line\nshort\nlast";
  bool changed = false;
  void step() {
    frame([this] { changed = ui.text_area(6, kArea, text); });
  }
  void start() {
    move({150, 150});
    press();
    step();
    release();
    step();
  }
  // 999 is beyond the end of the texts used here, so a missing edit fails the comparison instead
  // of reading an empty optional.
  std::size_t cursor() const { return ui.text_edit ? ui.text_edit->cursor : 999; }
};

TEST_F(Area, CaretMovesByLinesAndClampsToShorterLines) {
  start();
  EXPECT_EQ(cursor(), text.size());
  key(KeyKind::Up);
  step();
  EXPECT_EQ(cursor(), 20u);  // "short" starts at 16; column 4 of "last"
  key(KeyKind::Up);
  key(KeyKind::End);
  step();
  EXPECT_EQ(cursor(), 15u);  // end of the first line
  // Column 15 does not exist in "short", which has 5 letters, so the caret lands at 16 + 5 = 21.
  key(KeyKind::Down);
  step();
  EXPECT_EQ(cursor(), 21u);  // clamped to the end of "short"
  key(KeyKind::Home);
  step();
  EXPECT_EQ(cursor(), 16u);
  key(KeyKind::Down);
  key(KeyKind::Down);  // on the last line: nothing
  step();
  EXPECT_EQ(cursor(), 22u);
  key(KeyKind::Up);
  key(KeyKind::Up);
  key(KeyKind::Up);  // on the first line: nothing
  step();
  EXPECT_EQ(cursor(), 0u);
}

TEST_F(Area, EnterBreaksTheLineCtrlAMovesToTheEndAndCtrlEnterFinishes) {
  text = "ab";
  start();
  key(KeyKind::Left);
  key(KeyKind::Enter);
  // The text becomes "abx" with the caret at 3; Left then moves it to 2, and Enter breaks the line
  // there.
  type("\r\nx");  // line breaks in typed text are skipped
  step();
  EXPECT_TRUE(changed);
  EXPECT_EQ(text, "ab\nx");  // typed first, then the caret moves and breaks
  key(KeyKind::Home);
  key(KeyKind::Char, 'a', true);
  step();
  EXPECT_EQ(cursor(), 4u);
  EXPECT_FALSE(ui.text_edit->select_all);
  // A single undo removes both the line break and the "x". The "c" typed next lands after "ab", so
  // the caret is at the end again.
  key(KeyKind::Char, 'z', true);
  step();
  EXPECT_EQ(text, "ab");
  type("c");
  key(KeyKind::Enter, 0, true);
  step();
  EXPECT_EQ(text, "abc");
  EXPECT_FALSE(ui.text_edit);
}

TEST_F(Area, EscapeKeepsTheTypedText) {
  text = "one";
  start();
  type(" two");
  key(KeyKind::Backspace, 0, true);
  // Both typed pieces go in before the keys, giving "one two2". Ctrl+Backspace then deletes
  // "two2", and Escape ends the edit without restoring "one".
  type("2");
  key(KeyKind::Escape);
  step();
  EXPECT_EQ(text, "one ");
  EXPECT_FALSE(ui.text_edit);
}

}  // namespace
}  // namespace zinvo
