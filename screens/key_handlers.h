// The special-key handlers of the main screen.
//
// command_keys is the menu bar's handler: a key of the key map (key_map.h) raises its command
// (raise_command, main_screen.h) and is handled; every other key is left to the menu bar, whose
// hot letters A and S choose Answer and Score.
//
// text_area_keys is the handler of the question, response and answer areas: Tab and Shift-Tab
// move to the next and previous open area (or do nothing in the answer and question area, and
// nothing at all while the response area runs alone), Up and Down move the cursor one line
// without leaving the area, End leaves the area and with it the run of the main form, and every
// other key goes to the kit's own keys of a text area and then to the text editor; while the
// main form is only viewed (view_main_form), keys that would change a text give a tone instead.
//
// Neither handler keeps state. REQUIRES: text_area_keys is installed only on the areas of
// screens::main_screen.
#pragma once

#include <cstdint>

#include "kit/form.h"
#include "kit/keys.h"

namespace screens {

int16_t command_keys(kit::Form* form, kit::KeyCode key);
int16_t text_area_keys(kit::Form* form, kit::KeyCode key);

}  // namespace screens
