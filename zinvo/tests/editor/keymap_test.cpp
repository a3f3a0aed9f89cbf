// The key map's three layers, chord lists, tooltips and the palette's
// matching over the action table.
#include "zinvo/app/keymap.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "zinvo/app/actions.hpp"

namespace zinvo {
namespace {

// Checks how the built-in keys, a preset number and the user's own entries combine into one key
// map, and how tooltips and the palette's search read that map and the action table. The helpers
// turn chord texts into parsed chords, so the tests compare keys and not spellings. Keymap::build
// gives two views, by chord and by action, and expect_consistent holds them to each other in both
// directions. A text that does not parse fails its test but stands as a default chord, so the
// remaining checks still run.
KeyChord chord(std::string_view text) {
  auto c = KeyChord::parse(text);
  EXPECT_TRUE(c) << text;
  return c.value_or(KeyChord{});
}

std::vector<KeyChord> chords(std::initializer_list<std::string_view> texts) {
  std::vector<KeyChord> out;
  for (auto t : texts) out.push_back(chord(t));
  return out;
}

// An action absent from the map and one with an empty list both come back as an empty list, so the
// tests cannot tell the two apart.
std::vector<KeyChord> list_of(const Keymap& km, Action a) {
  auto it = km.by_action.find(a);
  return it == km.by_action.end() ? std::vector<KeyChord>{} : it->second;
}

// Every listed chord runs its own command, and every chord is listed.
void expect_consistent(const Keymap& km) {
  // A chord listed under two commands fails here, since lookup can return just one of them. The
  // same chord twice in one list passes.
  for (const auto& [action, list] : km.by_action)
    for (const KeyChord& c : list) EXPECT_EQ(km.lookup(c), action) << actions::id(action);
  for (const auto& [c, action] : km.by_chord) {
    const auto list = list_of(km, action);
    EXPECT_NE(std::find(list.begin(), list.end(), c), list.end()) << c.config_text();
  }
}

TEST(Keymap, BuiltInLayer) {
  const Keymap km = Keymap::build(0, {});
  EXPECT_EQ(km.by_chord.size(), 82u);
  std::size_t with_keys = 0;
  // Adds one for each non-empty list, so an action present with no chords is not counted as having
  // keys.
  for (const auto& [a, list] : km.by_action) with_keys += !list.empty();
  EXPECT_EQ(with_keys, 67u);
  expect_consistent(km);
  EXPECT_EQ(km.shortcut_label(Action::Settings), "Ctrl+,");
  EXPECT_EQ(km.shortcut_label(Action::Redo), "Ctrl+Shift+Z");
  EXPECT_EQ(km.shortcut_label(Action::About), "");
  EXPECT_EQ(km.shortcut_label(Action::StepBack), "\u2190");
  EXPECT_EQ(list_of(km, Action::ZoomIn), chords({"=", "ctrl+=", "plus"}));
  // The key map of any value but 1 and 2 is the built-in one.
  for (std::uint64_t p : {3u, 4u, 255u}) {
    const Keymap other = Keymap::build(p, {});
    EXPECT_EQ(other.by_chord, km.by_chord);
    EXPECT_EQ(other.by_action, km.by_action);
  }
}

TEST(Keymap, PresetsAndUserBindings) {
  using None = std::nullopt_t;
  // An empty action means the chord must run nothing.
  struct Runs {
    const char* chord;
    std::optional<Action> action;
  };
  // The whole list is compared, so order and repeats count, and an empty list means the command
  // must have no key left.
  struct Lists {
    Action action;
    std::vector<const char*> chords;
  };
  struct Case {
    const char* name;
    std::uint64_t preset;
    KeyBindings user;
    std::vector<Runs> runs;
    std::vector<Lists> lists;
  };
  const None none = std::nullopt;
  // A clash is not settled in the user's favour. With "stop" set to space, PlayPause keeps space
  // and Stop ends with no chord; since the user's entry also replaced Stop's built-in row, k then
  // runs nothing. Likewise "undo" set to just "bogus" leaves an empty list, and ctrl+z does not
  // come back.
  const Case cases[] = {
      {"built-in",
       0,
       {},
       {{"ctrl+d", Action::Duplicate},
        {"space", Action::PlayPause},
        {"shift+z", Action::ZoomFit},
        {"\\", Action::ZoomFit},
        {"s", Action::Split},
        {"ctrl+shift+k", none}},
       {{Action::About, {}}, {Action::Split, {"s", "ctrl+b", "ctrl+k"}}}},
      {"preset 1",
       1,
       {},
       {{"ctrl+d", Action::Dissolve},
        {"s", Action::Snapping},
        {"n", none},
        {"ctrl+e", none},
        {"ctrl+m", Action::Export},
        {"ctrl+b", none},
        {"shift+f", none},
        {"shift+z", none},
        {"alt+shift+left", Action::NudgeLeftBig}},
       {{Action::Duplicate, {}},
        {Action::Freeze, {}},
        {Action::Split, {"ctrl+k"}},
        {Action::ZoomFit, {"\\"}},
        {Action::Export, {"ctrl+m"}},
        {Action::ZoomOut, {"-"}},
        {Action::Snapping, {"s"}}}},
      {"preset 2",
       2,
       {},
       {{"backspace", Action::Delete},
        {"delete", Action::RippleDelete},
        {"shift+delete", none},
        {";", none},
        {"'", none},
        {"d", Action::ToggleEnabled},
        {"ctrl+\\", Action::Split},
        {"s", none},
        {"\\", none}},
       {{Action::RippleDelete, {"delete", "shift+backspace"}},
        {Action::Delete, {"backspace"}},
        {Action::Lift, {}},
        {Action::Extract, {}},
        {Action::Split, {"ctrl+b", "ctrl+\\"}},
        {Action::ToolBlade, {"b"}},
        {Action::ZoomFit, {"shift+z"}}}},
      {"user entry loses to a lower action number",
       0,
       {{"stop", {"space"}}},
       {{"space", Action::PlayPause}, {"k", none}},
       {{Action::Stop, {}}, {Action::PlayPause, {"space"}}}},
      {"user texts that do not parse are dropped",
       0,
       {{"join_clips", {"ctrl+j", "ctrl + j"}}},
       {{"ctrl+j", Action::JoinClips}},
       {{Action::JoinClips, {"ctrl+j"}}}},
      {"user ids match exactly",
       0,
       {{"Stop", {"x"}}, {"stop ", {"x"}}, {"bogus", {"k"}}},
       {{"x", Action::ClearInOut}, {"k", Action::Stop}},
       {}},
      {"an empty user entry removes built-in and preset keys",
       2,
       {{"split", {}}, {"undo", {"bogus"}}},
       {{"s", none}, {"ctrl+b", none}, {"ctrl+z", none}},
       {{Action::Split, {}}, {Action::Undo, {}}}},
      {"a user chord listed twice",
       0,
       {{"marker", {"m", "m"}}},
       {{"m", Action::Marker}},
       {{Action::Marker, {"m", "m"}}}},
      {"user entries replace a preset's rows and take no chords away",
       1,
       {{"duplicate", {"ctrl+d", "ctrl+shift+d"}}, {"about", {"f1"}}},
       {{"ctrl+d", Action::Duplicate},
        {"ctrl+shift+d", Action::Duplicate},
        {"f1", Action::Shortcuts}},
       {{Action::Dissolve, {}},
        {Action::About, {}},
        {Action::Duplicate, {"ctrl+d", "ctrl+shift+d"}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Keymap km = Keymap::build(c.preset, c.user);
    // The rows below name only a few chords and actions, so this check covers the rest of each
    // map.
    expect_consistent(km);
    for (const Runs& r : c.runs) EXPECT_EQ(km.lookup(chord(r.chord)), r.action) << r.chord;
    for (const Lists& l : c.lists) {
      std::vector<KeyChord> want;
      for (const char* t : l.chords) want.push_back(chord(t));
      EXPECT_EQ(list_of(km, l.action), want) << actions::id(l.action);
    }
  }
  // The label follows the preset: its row replaces the built-in one, so Export shows Ctrl+M and
  // ctrl+e is free.
  const Keymap p1 = Keymap::build(1, {});
  EXPECT_EQ(p1.shortcut_label(Action::Export), "Ctrl+M");
}

TEST(Keymap, ParseChordList) {
  const std::vector<std::string> texts = {"ctrl+s", "bogus", "ctrl+shift+s"};
  // The text that does not parse is skipped without ending the list, and the others keep their
  // order.
  EXPECT_EQ(keymap::parse_chord_list(texts), chords({"ctrl+s", "ctrl+shift+s"}));
  EXPECT_TRUE(keymap::parse_chord_list(std::vector<std::string>{"", "x+y"}).empty());
}

TEST(Actions, TableAndTooltips) {
  // A fatal check, because a changed table size would make the positions tested below misleading.
  ASSERT_EQ(actions::all().size(), 81u);
  for (std::size_t i = 0; i < actions::all().size(); ++i) {
    const Action a = actions::all()[i];
    // An action's number is its place in the table. The palette test depends on this when it casts
    // plain integers to actions.
    EXPECT_EQ(static_cast<std::size_t>(a), i);
    // Going from action to id and back also proves the ids unique, as a shared id could lead back
    // to only one of its actions.
    EXPECT_EQ(actions::from_id(actions::id(a)), a);
  }
  EXPECT_EQ(actions::id(Action::ExportStill), "export_still");
  EXPECT_EQ(actions::label(Action::OpenProject), "Open Project\u2026");
  EXPECT_EQ(actions::label(Action::Lift), "Lift In\u2013Out");
  EXPECT_EQ(actions::category_name(actions::category(Action::ClearMarkers)), "Marks & Markers");
  EXPECT_EQ(actions::category_name(actions::category(Action::About)), "Help");
  EXPECT_EQ(actions::from_id("Split"), std::nullopt);

  const Keymap km = Keymap::build(0, {});
  // Split has three chords, s, ctrl+b and ctrl+k, and the tooltip shows just the first.
  EXPECT_EQ(actions::tooltip_with_shortcut(km, "Split at playhead", Action::Split),
            "Split at playhead (S)");
  // With no chord bound the text stays as it is, without empty brackets.
  EXPECT_EQ(actions::tooltip_with_shortcut(km, "Join", Action::JoinClips), "Join");
  const Keymap bound = Keymap::build(0, {{"join_clips", {"ctrl+shift+k"}}});
  EXPECT_EQ(actions::tooltip_with_shortcut(bound, "Join", Action::JoinClips),
            "Join (Ctrl+Shift+K)");
}

// Collects matches until the first empty result. The typed text is lower-cased here, before the
// search, which is how "MARKS & " can give the same result as "marks". The search state points at
// the key map, so the map must outlive the loop.
std::vector<Action> palette(const Keymap& km, std::string_view typed) {
  const std::string query = actions::lower_case(typed);
  actions::PaletteMatches it{0, query, &km};
  std::vector<Action> out;
  while (auto a = actions::palette_next_match(it)) out.push_back(*a);
  return out;
}

TEST(Actions, PaletteMatching) {
  const Keymap km = Keymap::build(0, {});
  std::vector<Action> everything;
  // The palette does not offer itself, which is also why the query "palette" finds nothing.
  for (Action a : actions::all())
    if (a != Action::Palette) everything.push_back(a);
  std::vector<Action> marks;
  // These are table positions, so adding or moving an action before or within 40 to 47 means
  // changing this range.
  for (int n = 40; n <= 47; ++n) marks.push_back(static_cast<Action>(n));
  using A = Action;
  struct Case {
    const char* query;
    std::vector<Action> want;
  };
  // Words match in any order, as "fit zoom" shows, and blanks around them, Unicode ones included,
  // are ignored. Shortcuts match on part of their label: "ctrl+s" finds Redo because
  // "ctrl+shift+z" begins with it.
  const Case cases[] = {
      {"", everything},
      {" \t\u3000", everything},
      {"marks", marks},
      {"MARKS & ", marks},
      {"view", {A::Fullscreen, A::SafeAreas, A::Thirds, A::AspectFrame}},
      {"fit zoom", {A::ZoomFit}},
      {"ZOOM in", {A::ZoomIn, A::ZoomOut, A::ZoomFit}},
      {"ctrl+s",
       {A::Save, A::SaveAs, A::ExportStill, A::Redo, A::Deselect, A::SelectForward, A::PlayInOut,
        A::LinkedSelection}},
      {"help ", {A::Shortcuts, A::About}},
      {"zinvo help\u00a0", {A::About}},
      {"\u2190", {A::StepBack, A::JumpBack}},
      {"shift+\u2190", {A::JumpBack}},
      {"palette", {}},
      {"nothing like this", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(palette(km, c.query), c.want) << c.query;
  // The shortcut searched is the key map's own.
  const Keymap p1 = Keymap::build(1, {});
  // The same query gives a different command under each map, so a search tied to the built-in keys
  // would fail here.
  EXPECT_EQ(palette(p1, "ctrl+d"), std::vector<Action>{A::Dissolve});
  EXPECT_EQ(palette(km, "ctrl+d"), std::vector<Action>{A::Duplicate});
  // Full case mapping, not just ASCII.
  EXPECT_EQ(actions::lower_case("\u00c9T\u00c9 \u0130"), "\u00e9t\u00e9 i\u0307");
}

}  // namespace
}  // namespace zinvo
