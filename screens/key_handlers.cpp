#include "screens/key_handlers.h"

#include "app/commands.h"
#include "app/drill.h"
#include "screens/dialogs.h"
#include "kit/kit.h"
#include "kit/text_area.h"
#include "screens/main_screen.h"

namespace screens {

int16_t command_keys(kit::Form*, kit::KeyCode key) {
  // Keys with a character (letters, Enter, Esc, Tab, Backspace) belong to the menu bar.
  if ((key & 0xFFu) != 0) return 0;
  switch (key) {
    case kit::kKeyF1: show_help(); return 1;
    case kit::kKeyF2: app::cmd_modify(); return 1;
    case kit::kKeyF3: show_about(); return 1;
    case kit::kKeyHome: app::cmd_first(); return 1;
    case kit::kKeyPgUp: app::cmd_prev(); return 1;
    case kit::kKeyEnd: app::cmd_last(); return 1;
    case kit::kKeyPgDn: app::cmd_next(); return 1;
    case kit::kKeyIns: app::cmd_add(); return 1;
    case kit::kKeyDel: app::cmd_delete(); return 1;
    default: return 0;  // Left, Right and Down move on the bar; the rest it ignores
  }
}

int16_t text_area_keys(kit::Form* form, kit::KeyCode key) {
  switch (key) {
    case kit::kKeyShiftTab:
      // Leaving upwards lets the main form find the nearest open area above.
      if (app::answer_mode == 0 && form != main_screen.question_area) kit::push_key(kit::key_up_out);
      return 1;
    case kit::kKeyTab:
      if (app::answer_mode == 0 && form != main_screen.answer_area) kit::push_key(kit::key_next_field);
      return 1;
    case kit::kKeyUp:
      kit::text_move_cursor(form, -1, 0);
      return 1;
    case kit::kKeyDown:
      kit::text_move_cursor(form, +1, 0);
      return 1;
    case kit::kKeyEnd:
      // The area is left with its own exit code, which is nonzero; the main form passes it on.
      kit::form_set_exit_flag(form);
      return 1;
    default:
      return kit::text_default_keys(form, key);
  }
}

}  // namespace screens
