// Key chords: parsing the stored text, the canonical stored text and the
// display text.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "zinvo/ui/input.hpp"

namespace zinvo {
namespace {

// Checks key chords as values: text is parsed into a chord, which is written back as canonical
// stored text and as display text. A table drives the accepted spellings through parse,
// config_text and display_text and back through parse, and a list of rejected texts follows. The
// helpers build the expected chords and leave the payload their kind does not use at 0, because
// equality and hashing skip that payload.
KeyChord chr(std::uint32_t code, bool ctrl = false, bool shift = false, bool alt = false) {
  return KeyChord{KeyKind::Char, 0, code, ctrl, shift, alt};
}
KeyChord named(KeyKind kind) { return KeyChord{kind, 0, 0, false, false, false}; }
KeyChord fkey(std::uint8_t n) { return KeyChord{KeyKind::Function, n, 0, false, false, false}; }

TEST(KeyChord, ParseConfigAndDisplayText) {
  struct Case {
    const char* text;
    KeyChord chord;
    const char* config;
    const char* display;
  };
  // Modifiers may come in any order, under aliases or repeated, but are stored as ctrl, shift,
  // alt. Plus is spelled out in stored text because "+" is the separator. Function numbers are
  // read as decimals, so "f007" becomes 7 and is stored as "f7", while a lone "f" is the letter.
  const Case cases[] = {
      {"Ctrl+Shift+Z", chr('z', true, true), "ctrl+shift+z", "Ctrl+Shift+Z"},
      {"shift+ctrl+z", chr('z', true, true), "ctrl+shift+z", "Ctrl+Shift+Z"},
      {"control+shift+z", chr('z', true, true), "ctrl+shift+z", "Ctrl+Shift+Z"},
      {"cmd+shift+z", chr('z', true, true), "ctrl+shift+z", "Ctrl+Shift+Z"},
      {"alt+shift+ctrl+alt+k", chr('k', true, true, true), "ctrl+shift+alt+k", "Ctrl+Shift+Alt+K"},
      {"option+x", chr('x', false, false, true), "alt+x", "Alt+X"},
      {"  alt+x\t\u00a0", chr('x', false, false, true), "alt+x", "Alt+X"},
      {"return", named(KeyKind::Enter), "enter", "Enter"},
      {"ENTER", named(KeyKind::Enter), "enter", "Enter"},
      {"escape", named(KeyKind::Escape), "esc", "Esc"},
      {"del", named(KeyKind::Delete), "delete", "Del"},
      {"ins", named(KeyKind::Insert), "insert", "Ins"},
      {"space", named(KeyKind::Space), "space", "Space"},
      {"backspace", named(KeyKind::Backspace), "backspace", "Backspace"},
      {"tab", named(KeyKind::Tab), "tab", "Tab"},
      {"left", named(KeyKind::Left), "left", "\u2190"},
      {"right", named(KeyKind::Right), "right", "\u2192"},
      {"up", named(KeyKind::Up), "up", "\u2191"},
      {"shift+down", KeyChord{KeyKind::Down, 0, 0, false, true, false}, "shift+down",
       "Shift+\u2193"},
      {"home", named(KeyKind::Home), "home", "Home"},
      {"end", named(KeyKind::End), "end", "End"},
      {"pageup", named(KeyKind::PageUp), "pageup", "PgUp"},
      {"pagedown", named(KeyKind::PageDown), "pagedown", "PgDn"},
      {"ctrl+plus", chr('+', true), "ctrl+plus", "Ctrl++"},
      {"=", chr('='), "=", "="},
      {"ctrl+-", chr('-', true), "ctrl+-", "Ctrl+-"},
      {"\\", chr('\\'), "\\", "\\"},
      {"ctrl+,", chr(',', true), "ctrl+,", "Ctrl+,"},
      {"F5", fkey(5), "f5", "F5"},
      {"f5", fkey(5), "f5", "F5"},
      {"f0", fkey(0), "f0", "F0"},
      {"f255", fkey(255), "f255", "F255"},
      {"f007", fkey(7), "f7", "F7"},
      {"f", chr('f'), "f", "F"},
      {"\u00e9", chr(0xE9), "\u00e9", "\u00c9"},
      {"\u00c9", chr(0xC9), "\u00c9", "\u00c9"},  // only ASCII letters are lower-cased
      {"\u00df", chr(0xDF), "\u00df", "SS"},
      {"alt+\u0149", chr(0x149, false, false, true), "alt+\u0149", "Alt+\u02bcN"},
      {"\u2192", chr(0x2192), "\u2192", "\u2192"},
  };
  for (const Case& c : cases) {
    const std::optional<KeyChord> got = KeyChord::parse(c.text);
    // Stops here on a failed parse, since the checks below dereference the result.
    ASSERT_TRUE(got) << c.text;
    EXPECT_EQ(*got, c.chord) << c.text;
    // All six fields: the unused payload stays 0.
    EXPECT_EQ(got->fn, c.chord.fn) << c.text;
    // Compared separately because == would accept a stray value in the unused payload.
    EXPECT_EQ(got->code, c.chord.code) << c.text;
    EXPECT_EQ(got->config_text(), c.config) << c.text;
    // Display text may be longer than the stored character: "ß" is shown upper-cased as "SS".
    EXPECT_EQ(got->display_text(), c.display) << c.text;
    // Stored text must parse back to the same chord, or a saved binding would change when it is
    // loaded.
    EXPECT_EQ(KeyChord::parse(got->config_text()), got) << c.text;
  }
}

TEST(KeyChord, TextsThatAreNoChord) {
  // Outer blanks are trimmed, but blanks inside are not, so "alt + x" fails. "ctrl++" fails
  // because the plus key must be spelled out, "f256" exceeds the 8-bit function number,
  // "shift+shift" has modifiers but no key, and the last two entries are malformed UTF-8.
  const char* texts[] = {"",     "   ",  "alt + x",     "ctrl ++s", "ctrl++", "+",       "ctrl+",
                         "+a",   "f256", "f-1",         "fx",       "meta+a", "super+a", "numpad1",
                         "ctrl", "ab",   "shift+shift", "f1000",    "\xff",   "a\xc3"};
  for (const char* t : texts) EXPECT_FALSE(KeyChord::parse(t)) << t;
}

TEST(KeyChord, IdentityAndHashIgnoreTheUnusedField) {
  // The 7 sits in the function number, which a character chord does not use.
  const KeyChord a{KeyKind::Char, 7, 'a', true, false, false};
  const KeyChord b{KeyKind::Char, 0, 'a', true, false, false};
  EXPECT_EQ(a, b);
  // Equal chords must hash alike, or a hash map keyed by chords could miss an entry it holds.
  EXPECT_EQ(std::hash<KeyChord>{}(a), std::hash<KeyChord>{}(b));
  // Modifiers, the function number and the kind itself do count towards identity.
  EXPECT_NE(chr('a'), chr('a', false, true));
  EXPECT_NE(fkey(1), fkey(2));
  EXPECT_NE(named(KeyKind::Home), named(KeyKind::End));
}

}  // namespace
}  // namespace zinvo
