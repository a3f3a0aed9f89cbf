// Building the key map from its three layers, lookup and shortcut texts.
#include "zinvo/app/keymap.hpp"

#include <algorithm>

namespace zinvo {

namespace keymap {

namespace {
template <class Text>
std::vector<KeyChord> parse_all(std::span<const Text> texts) {
  std::vector<KeyChord> out;
  out.reserve(texts.size());
  for (const Text& t : texts)
    if (auto c = KeyChord::parse(t)) out.push_back(*c);
  return out;
}
}  // namespace

std::vector<KeyChord> parse_chord_list(std::span<const std::string_view> texts) {
  return parse_all(texts);
}
std::vector<KeyChord> parse_chord_list(std::span<const std::string> texts) {
  return parse_all(texts);
}

}  // namespace keymap

Keymap Keymap::build(std::uint64_t preset, const KeyBindings& user) {
  Keymap km;
  // 1. Built-in layer.
  for (const BindingRow& row : actions::default_bindings())
    km.by_action[row.action] = keymap::parse_chord_list(row.chords);
  // 2. Preset layer: a row's chords leave every command's list, then the row
  // replaces its command's entry.
  for (const BindingRow& row : actions::preset_bindings(preset)) {
    std::vector<KeyChord> chords = keymap::parse_chord_list(row.chords);
    if (!chords.empty()) {
      for (auto& [action, list] : km.by_action)
        std::erase_if(list, [&](const KeyChord& c) {
          return std::find(chords.begin(), chords.end(), c) != chords.end();
        });
    }
    km.by_action[row.action] = std::move(chords);
  }
  // 3. User layer: whole entries replaced, chords not taken from others.
  for (const auto& [id, texts] : user) {
    if (auto action = actions::from_id(id)) km.by_action[*action] = keymap::parse_chord_list(texts);
  }
  // 4. Chord index, lowest action number first (by_action is ordered by it).
  for (const auto& [action, list] : km.by_action)
    for (const KeyChord& c : list) km.by_chord.try_emplace(c, action);
  // 5. Each list keeps only the chords that run its own command.
  for (auto& [action, list] : km.by_action)
    std::erase_if(list, [&, a = action](const KeyChord& c) { return km.by_chord.at(c) != a; });
  return km;
}

std::optional<Action> Keymap::lookup(const KeyChord& chord) const {
  const auto it = by_chord.find(chord);
  if (it == by_chord.end()) return std::nullopt;
  return it->second;
}

std::string Keymap::shortcut_label(Action a) const {
  const auto it = by_action.find(a);
  if (it == by_action.end() || it->second.empty()) return {};
  return it->second.front().display_text();
}

}  // namespace zinvo
