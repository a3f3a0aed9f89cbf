// The shell's pure rules: the command line, key translation into the Ui, the
// loop's waiting, the saved geometry, the title and the icon.
#include <gtest/gtest.h>

#include "zinvo/app/main.hpp"

namespace zinvo {
namespace {

using Words = std::vector<std::string>;

// The count comes from the word after the first --autoquit, and a bad word there is final: "x"
// followed by a good "--autoquit 9" still gives no count. 4294967295 is the largest value
// accepted, and one more is refused instead of wrapping to 0.
TEST(CommandLine, AutoquitCountTakesAnOptionalPlusAndDigitsUpTo32Bits) {
  struct Case {
    Words words;
    // 0 and nullopt are different answers: "0" is a valid count, while nullopt covers both a
    // missing option and a word that does not parse.
    std::optional<std::uint32_t> count;
  };
  const Case cases[] = {
      {{"--autoquit", "5"}, 5},
      {{"--autoquit", "+5"}, 5},
      {{"--autoquit", "0"}, 0},
      {{"--autoquit", "4294967295"}, 4294967295u},
      {{"--autoquit", "-5"}, std::nullopt},
      {{"--autoquit", "5x"}, std::nullopt},
      {{"--autoquit", " 5"}, std::nullopt},
      {{"--autoquit", "4294967296"}, std::nullopt},
      {{"--autoquit", "99999999999999999999"}, std::nullopt},
      {{"--autoquit", "+"}, std::nullopt},
      {{"--autoquit", "-"}, std::nullopt},
      {{"--autoquit", "++5"}, std::nullopt},
      {{"--autoquit", ""}, std::nullopt},
      {{"--autoquit"}, std::nullopt},
      {{"a.mp4"}, std::nullopt},
      {{"--autoquit", "7", "--autoquit", "9"}, 7},  // the first one counts
      {{"--autoquit", "x", "--autoquit", "9"}, std::nullopt},
      {{"--AUTOQUIT", "5"}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    EXPECT_EQ(autoquit_count(c.words), c.count);
  }
}

// The next word is taken as it stands, so "--size" becomes the path when it follows --shot, and an
// empty word gives an empty path. The default name is used when --shot ends the command line;
// nullopt means that no word matches --shot exactly, case included.
TEST(CommandLine, ShotPathIsTheWordAfterTheFirstShot) {
  struct Case {
    Words words;
    std::optional<std::string> path;
  };
  const Case cases[] = {
      {{"--shot"}, "zinvo-shot.png"},
      {{"--shot", "out.png"}, "out.png"},
      {{"--shot", "--size", "800x600"}, "--size"},
      {{"--shot", ""}, ""},
      {{"--autoquit", "5", "--shot", "a.png"}, "a.png"},
      {{"--shot", "a.png", "--shot", "b.png"}, "a.png"},
      {{"--autoquit", "5"}, std::nullopt},
      {{"--Shot", "a.png"}, std::nullopt},
      {{"--shots"}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    EXPECT_EQ(shot_path(c.words), c.path);
  }
}

// A key press as the event loop delivers it: the event's modifiers, the
// chord key, then the text SDL sends after it.
struct Press {
  SDL_Keycode key;
  SDL_Scancode scancode;
  // The table fills these by position as ctrl, shift, alt, so "false, true, false" is Shift alone.
  // Reordering them would still compile and would quietly change the cases.
  bool ctrl = false, shift = false, alt = false;
  const char* text = "";
};

// The modifiers must go in first: key_down takes none as arguments, yet the cases expect them in
// the chord it records.
void deliver(Ui& ui, const Press& p) {
  input::modifiers(ui, p.ctrl, p.shift, p.alt);
  // A key with no chord skips key_down, but its text is still delivered below.
  if (auto chord = chord_key(p.key, p.scancode)) {
    input::key_down(ui, chord->kind, chord->code, chord->fn, false);
  }
  input::text_typed(ui, p.text);
}

// The chord names the key and the text names what was typed, so Shift+A gives 'a' with shift set
// and the text "A". A non-ASCII keycode falls back to the key's position: 0xe9 on the 2 key gives
// the chord '2' and the text "é". Ctrl suppresses the text, as with Ctrl+Shift+1, while Alt lets
// it through.
TEST(KeyTranslation, PressesBecomeChordsAndText) {
  struct Case {
    const char* name;
    Press press;
    // nullopt means that the press must leave ui.keys empty, as for F13 or a lone Shift.
    std::optional<KeyChord> chord;
    std::string text;
    // Set for plain Space alone; with Ctrl+Shift or with Alt, Space is recorded as a chord and
    // does not count as held.
    bool space_held = false;
  };
  // The second field is the function key number, 12 for F12, so it stays 0 for characters.
  auto ch = [](char c, bool ctrl = false, bool shift = false, bool alt = false) {
    return KeyChord{KeyKind::Char, 0, static_cast<std::uint32_t>(c), ctrl, shift, alt};
  };
  const Case cases[] = {
      {"Shift+A", {SDLK_a, SDL_SCANCODE_A, false, true, false, "A"}, ch('a', false, true), "A"},
      {"Ctrl+Shift+1", {SDLK_1, SDL_SCANCODE_1, true, true, false, "!"}, ch('1', true, true), ""},
      {"é on Digit2", {0xe9, SDL_SCANCODE_2, false, false, false, "é"}, ch('2'), "é"},
      {"ß on Minus", {0xdf, SDL_SCANCODE_MINUS}, ch('-'), ""},
      {"non-ASCII on IntlBackslash", {0xe0, SDL_SCANCODE_NONUSBACKSLASH}, std::nullopt, ""},
      {"numpad 1", {SDLK_KP_1, SDL_SCANCODE_KP_1, false, false, false, "1"}, ch('1'), "1"},
      {"numpad 0", {SDLK_KP_0, SDL_SCANCODE_KP_0}, ch('0'), ""},
      {"numpad +", {SDLK_KP_PLUS, SDL_SCANCODE_KP_PLUS}, ch('+'), ""},
      {"numpad *", {SDLK_KP_MULTIPLY, SDL_SCANCODE_KP_MULTIPLY}, std::nullopt, ""},
      {"Alt+x keeps its text",
       {SDLK_x, SDL_SCANCODE_X, false, false, true, "x"},
       ch('x', false, false, true),
       "x"},
      {"Space",
       {SDLK_SPACE, SDL_SCANCODE_SPACE, false, false, false, " "},
       KeyChord{KeyKind::Space},
       " ",
       true},
      {"Ctrl+Shift+Space",
       {SDLK_SPACE, SDL_SCANCODE_SPACE, true, true},
       KeyChord{KeyKind::Space, 0, 0, true, true, false},
       "",
       false},
      {"Alt+Space",
       {SDLK_SPACE, SDL_SCANCODE_SPACE, false, false, true},
       KeyChord{KeyKind::Space, 0, 0, false, false, true},
       "",
       false},
      {"Enter", {SDLK_RETURN, SDL_SCANCODE_RETURN}, KeyChord{KeyKind::Enter}, ""},
      {"numpad Enter", {SDLK_KP_ENTER, SDL_SCANCODE_KP_ENTER}, KeyChord{KeyKind::Enter}, ""},
      {"Escape", {SDLK_ESCAPE, SDL_SCANCODE_ESCAPE}, KeyChord{KeyKind::Escape}, ""},
      {"Delete", {SDLK_DELETE, SDL_SCANCODE_DELETE}, KeyChord{KeyKind::Delete}, ""},
      {"PageDown", {SDLK_PAGEDOWN, SDL_SCANCODE_PAGEDOWN}, KeyChord{KeyKind::PageDown}, ""},
      {"F1", {SDLK_F1, SDL_SCANCODE_F1}, KeyChord{KeyKind::Function, 1}, ""},
      {"F12", {SDLK_F12, SDL_SCANCODE_F12}, KeyChord{KeyKind::Function, 12}, ""},
      {"F13", {SDLK_F13, SDL_SCANCODE_F13}, std::nullopt, ""},
      {"left Shift", {SDLK_LSHIFT, SDL_SCANCODE_LSHIFT, false, true}, std::nullopt, ""},
      {"media play", {SDLK_AUDIOPLAY, SDL_SCANCODE_AUDIOPLAY}, std::nullopt, ""},
      {"unidentified", {SDLK_UNKNOWN, SDL_SCANCODE_UNKNOWN}, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh Ui for each case, since keys and typed text accumulate until a frame clears them and
    // the checks below expect one press.
    Ui ui;
    deliver(ui, c.press);
    if (c.chord) {
      // Must be fatal, because keys[0] is read next.
      ASSERT_EQ(ui.keys.size(), 1u);
      EXPECT_EQ(ui.keys[0], *c.chord);
      EXPECT_EQ(ui.keys[0].kind, c.chord->kind);
    } else {
      EXPECT_TRUE(ui.keys.empty());
    }
    EXPECT_EQ(ui.typed, c.text);
    EXPECT_EQ(ui.space_held, c.space_held);
  }
}

// The benchmark overrides idle, and idle in turn overrides occlusion. A busy window polls up to
// and including 500 ms; from 501 ms, or when occluded, it drops to the slow wait, and this limit
// holds for the benchmark too.
TEST(LoopRules, WaitRuleSleepsWhenIdleAndPollsWhileFramesFlow) {
  struct Case {
    bool idle, benchmark;
    std::uint64_t ms;
    bool occluded;
    LoopWait wait;
  };
  const LoopWait sleep{false, 250, false}, poll{true, 0, true}, slow{false, 100, true};
  const Case cases[] = {
      {true, false, 0, false, sleep},   {true, false, 9000, true, sleep},
      {true, true, 0, false, poll},     {false, false, 0, false, poll},
      {false, false, 500, false, poll}, {false, false, 501, false, slow},
      {false, false, 0, true, slow},    {true, true, 501, false, slow},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.idle << c.benchmark << " " << c.ms << c.occluded);
    EXPECT_EQ(wait_rule(c.idle, c.benchmark, c.ms, c.occluded), c.wait);
  }
}

TEST(LoopRules, TheIdleWaitEndsWhenTheAutosaveIsDue) {
  // The timer's next firing: one interval after its last check, 0 once
  // passed, none while it is off.
  EXPECT_EQ(autosave_due_in(100, 70, 1), std::optional<double>{30});
  // 0 + 60 - 100 is -40, which is reported as 0.
  EXPECT_EQ(autosave_due_in(100, 0, 1), std::optional<double>{0});
  EXPECT_EQ(autosave_due_in(100, 90, 9), std::optional<double>{590});  // above 4: 10 minutes
  EXPECT_EQ(autosave_due_in(100, 90, 0), std::nullopt);
  struct Case {
    LoopWait wait;
    std::optional<double> due_in;
    // The due time is in seconds and the wait in milliseconds; the shorter one wins, so 0.2 s cuts
    // 250 to 200 and 0.25 s changes nothing. An overdue time gives 0, the redraw flag is kept, and
    // a polling wait is left alone.
    LoopWait shortened;
  };
  const LoopWait sleep{false, 250, false}, poll{true, 0, true}, slow{false, 100, true};
  const Case cases[] = {
      {sleep, std::nullopt, sleep},          {sleep, 30.0, sleep},
      {sleep, 0.25, sleep},                  {sleep, 0.2, {false, 200, false}},
      {sleep, 0.0104, {false, 11, false}},  // rounded up: the wait never ends early
      {sleep, 0.0, {false, 0, false}},       {sleep, -3.0, {false, 0, false}},
      {slow, 0.05, {false, 50, true}},       {poll, 0.0, poll},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.wait.ms << " " << c.due_in.value_or(-99));
    EXPECT_EQ(autosave_wait(c.wait, c.due_in), c.shortened);
  }
}

// The wait is what remains of 250 ms: 249 leaves 1. From 250 on the result is a poll with 0, so a
// late turn such as 9000 cannot take the subtraction below zero.
TEST(LoopRules, ARunningExportRedrawsEvery250MsAndWaitsInBetween) {
  const std::pair<std::uint64_t, LoopWait> cases[] = {
      {0, {false, 250, true}},  {1, {false, 249, true}},   {249, {false, 1, true}},
      {250, {true, 0, true}},   {251, {true, 0, true}},    {9000, {true, 0, true}},
  };
  for (const auto& [ms, wait] : cases) {
    SCOPED_TRACE(ms);
    EXPECT_EQ(export_wait_rule(ms), wait);
  }
}

// The point tested is (x + 60, y + 20), and it must lie on one of the displays; the size must be
// at least 400 x 300. The case with x = 2147483647 requires that adding 60 does not wrap round to
// a position that passes.
TEST(LoopRules, SavedGeometryNeedsItsTitleBarOnADisplayAndAUsableSize) {
  // The right display covers x 1920 to 3199 and y -200 to 823; the far edges are exclusive.
  const DisplayBounds left{0, 0, 1920, 1080}, right{1920, -200, 1280, 1024};
  const std::vector<DisplayBounds> two{left, right};
  struct Case {
    WindowGeometry saved;
    bool usable;
  };
  const Case cases[] = {
      {{100, 100, 1200, 800}, true},       {{100, 100, 399, 800}, false},
      {{100, 100, 1200, 299}, false},      {{100, 100, 400, 300}, true},
      {{-60, -20, 1200, 800}, true},     // (0, 0): the first pixel
      {{-61, 100, 1200, 800}, false},    // x + 60 left of every display
      {{1860, 100, 1200, 800}, true},    // (1920, 120) on the right display
      {{1860, -220, 1200, 800}, true},   // (1920, -200)
      {{1000, -221, 1200, 800}, false},  // above the left display
      {{3140, 100, 1200, 800}, false},   // x + 60 = 3200: just past the right one
      {{100, 1060, 1200, 800}, false},   // y + 20 = 1080: below the left one
      {{2147483647, 0, 1200, 800}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.saved.x << "," << c.saved.y << " " << c.saved.width << "x" << c.saved.height);
    EXPECT_EQ(saved_geometry_usable(c.saved, two), c.usable);
  }
  // With no displays, even a geometry that passes above is refused.
  EXPECT_FALSE(saved_geometry_usable({100, 100, 1200, 800}, {}));
}

TEST(LoopRules, TitleCarriesTheDirtyMark) {
  EXPECT_EQ(window_title("Untitled", false), "Untitled \u2014 Zinvo");
  EXPECT_EQ(window_title("Untitled", true), "Untitled \u2022 \u2014 Zinvo");
}

TEST(LoopRules, IconIsAnAmberRoundedSquareWithADarkPlayTriangle) {
  const std::vector<std::uint8_t> px = window_icon_pixels();
  // Fatal, because the lookups below index the buffer unchecked.
  ASSERT_EQ(px.size(), 64u * 64u * 4u);
  // Rows run top to bottom with four bytes a pixel, so at(8, 32) starts at byte (32 * 64 + 8) * 4
  // = 8224.
  auto at = [&](int x, int y) { return &px[static_cast<std::size_t>(y * 64 + x) * 4]; };
  EXPECT_EQ(at(0, 0)[3], 0);  // transparent corners
  EXPECT_EQ(at(63, 63)[3], 0);
  // Halfway down near the left edge: clear of the rounded corners and left of the triangle.
  const std::uint8_t* amber = at(8, 32);
  EXPECT_EQ((std::array{amber[0], amber[1], amber[2], amber[3]}),
            (std::array<std::uint8_t, 4>{0xe8, 0xa3, 0x3d, 255}));
  const std::uint8_t* play = at(32, 32);
  EXPECT_EQ((std::array{play[0], play[1], play[2], play[3]}),
            (std::array<std::uint8_t, 4>{0x1a, 0x13, 0x07, 255}));
  // Anti-aliased: the rounded corner has partly covered pixels.
  bool partial = false;
  // Walks the diagonal in from the top-left corner; one pixel with alpha strictly between 0 and
  // 255 is enough, so the exact corner radius is not fixed here.
  for (int i = 0; i < 12; ++i) partial |= at(i, i)[3] > 0 && at(i, i)[3] < 255;
  EXPECT_TRUE(partial);
}

}  // namespace
}  // namespace zinvo
