// The key map: which command a key chord runs and which chords each command
// shows, built from the built-in bindings, an optional preset and the user's
// own bindings.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "zinvo/app/actions.hpp"
#include "zinvo/app/prefs.hpp"
#include "zinvo/ui/input.hpp"

namespace zinvo {

struct Keymap {
  // The command each chord runs (chord identity: kind, modifiers and the
  // key's character or number).
  std::unordered_map<KeyChord, Action> by_chord;
  // The chords of each command, first one shown; a command may have no entry
  // or an empty list, and then has no key.
  std::map<Action, std::vector<KeyChord>> by_action;

  // Built-in layer, then preset 1 or 2 (any other value: none), whose rows
  // take their chords away from every other command, then the user's entries,
  // each replacing its command's chords (ids that name no command and texts
  // that do not parse are skipped). A chord claimed twice runs the command
  // with the lowest number.
  static Keymap build(std::uint64_t preset, const KeyBindings& user);

  std::optional<Action> lookup(const KeyChord& chord) const;
  // The display text of the command's first chord; empty when it has none.
  std::string shortcut_label(Action a) const;
};

// What the key map was built from.
struct KeymapSource {
  std::uint64_t preset = 0;
  KeyBindings keys;
};

namespace keymap {

// The chords of the texts that parse, in order.
std::vector<KeyChord> parse_chord_list(std::span<const std::string_view> texts);
std::vector<KeyChord> parse_chord_list(std::span<const std::string> texts);

}  // namespace keymap
}  // namespace zinvo
