#include "screens/key_handlers.h"

#include <optional>

#include "kit/kit.h"
#include "kit/text_area.h"
#include "screens/key_map.h"
#include "screens/main_screen.h"

namespace screens {
namespace {

// What a special-key handler answers the form.
constexpr int16_t kKeyHandled = 1;
constexpr int16_t kKeyPassedOn = 0;
constexpr int kViewToneDivisor = 1500;  // the tone of a key refused
constexpr int kViewToneHundredths = 1;

// The keys that only move the cursor of a text area, or leave it: what a viewed area takes.
bool moves_only(kit::KeyCode key) {
  switch (key) {
    case kit::kKeyLeft:
    case kit::kKeyRight:
    case kit::kKeyHome:
    case kit::kKeyPgUp:
    case kit::kKeyPgDn:
    case kit::kKeyCtrlLeft:
    case kit::kKeyCtrlRight:
    case kit::kKeyCtrlHome:
    case kit::kKeyCtrlEnd:
    case kit::kKeyCtrlPgUp:
    case kit::kKeyCtrlPgDn:
    case kit::kKeyEsc:
      return true;
    default:
      return false;
  }
}

}  // namespace

int16_t command_keys(kit::Form*, kit::KeyCode key) {
  const std::optional<Command> command = command_for_key(key);
  // Left, Right and Down move on the bar, letters and Enter choose, Esc leaves it.
  if (!command) return kKeyPassedOn;
  raise_command(*command);
  return kKeyHandled;
}

int16_t text_area_keys(kit::Form* form, kit::KeyCode key) {
  const bool held = main_screen.response_alone;
  switch (key) {
    case kit::kKeyShiftTab:
      // Leaving upwards lets the main form find the nearest open area above.
      if (!held && form != main_screen.question_area) kit::push_key(kit::key_up_out);
      return kKeyHandled;
    case kit::kKeyTab:
      if (!held && form != main_screen.answer_area) kit::push_key(kit::key_next_field);
      return kKeyHandled;
    case kit::kKeyUp:
      kit::text_move_cursor(form, -1, 0);
      return kKeyHandled;
    case kit::kKeyDown:
      kit::text_move_cursor(form, +1, 0);
      return kKeyHandled;
    case kit::kKeyEnd:
      // The area is left with its own exit code, which is nonzero; the main form passes it on.
      kit::form_set_exit_flag(form);
      return kKeyHandled;
    default:
      // While the areas are only viewed, a key that would change their text is swallowed.
      if (main_screen.viewing && !moves_only(key)) {
        kit::speaker_tone(kViewToneDivisor, kViewToneHundredths);
        return kKeyHandled;
      }
      return kit::text_default_keys(form, key);
  }
}

}  // namespace screens
