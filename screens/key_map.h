// The key map of the menu bar: one table from a key to the command it raises.
//
// While the menu bar runs, its key handler (key_handlers.h) looks every key up here and raises
// the key's command; a key the map does not hold goes on to the menu bar. Keys with a character
// are never in the map: the menu bar itself needs its hot letters (A chooses Answer, S Score,
// F Find),
// Enter, Down and Esc, and a text area never sees the map at all.
#pragma once

#include <iterator>
#include <optional>

#include "kit/keys.h"
#include "screens/commands.h"

namespace screens {

struct KeyBinding {
  kit::KeyCode key;
  Command command;
};

inline constexpr KeyBinding kKeyMap[] = {
    {kit::kKeyF1, Command::kHelp},    {kit::kKeyF2, Command::kModify},
    {kit::kKeyF3, Command::kAbout},   {kit::kKeyHome, Command::kFirst},
    {kit::kKeyEnd, Command::kLast},   {kit::kKeyPgUp, Command::kPrev},
    {kit::kKeyPgDn, Command::kNext},  {kit::kKeyIns, Command::kAdd},
    {kit::kKeyDel, Command::kDelete}, {kit::kKeyF4, Command::kFind},
};

// A key with a character would take a hot letter, Enter or Esc away from the menu bar, and a
// second binding of a key would never be reached.
constexpr bool key_map_is_sound() {
  for (const KeyBinding* a = std::begin(kKeyMap); a != std::end(kKeyMap); ++a) {
    if ((a->key & 0xFFu) != 0) return false;  // the low byte is the key's character
    for (const KeyBinding* b = a + 1; b != std::end(kKeyMap); ++b) {
      if (a->key == b->key) return false;
    }
  }
  return true;
}
static_assert(key_map_is_sound(), "the key map binds function keys only, each once");

// The command `key` raises, or none.
constexpr std::optional<Command> command_for_key(kit::KeyCode key) {
  for (const KeyBinding& binding : kKeyMap) {
    if (binding.key == key) return binding.command;
  }
  return std::nullopt;
}

}  // namespace screens
