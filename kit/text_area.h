// Text areas: a form whose single field is a text_area_field filling the whole form.
//
// The field kind owns one TextEditor per area, feeds it the keys its form's special-key handler
// declined, draws what the editor reports (text in the field attribute, a marked block in the
// current-field attribute) and serves it as its EditorHost: the tone is the bell, messages go to
// the message line of the area (message_line_border), and the search form is a small box at
// screen row 10, column 20. The text is bound to the field's variable only once text_set_limit
// has been called: then the area loads at most `limit` bytes from it (never reading past
// limit + 1 bytes) and writes back the text with its NUL on every leaving of its form, Esc too.
//
// REQUIRES: the variable of a bound area holds at least limit + 1 bytes.
// All text_ operations take the area's form; a form without a text area is a fatal stop.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kit/keys.h"

namespace kit {

struct Form;

void text_set_limit(Form* area, size_t max_bytes);
void text_set_line_width(Form* area, int columns);
void text_set_tab_width(Form* area, int columns);
// Moves the cursor by rows and columns inside the text; it never leaves the area.
void text_move_cursor(Form* area, int rows, int columns);
// The kit's own keys of a text area: Esc leaves it with 0x460C, a pseudo-key (0x460D-0x4611)
// with that code as exit code; returns 1 for those, 0 for every other key.
int16_t text_default_keys(Form* area, KeyCode key);

}  // namespace kit
