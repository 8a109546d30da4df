// Field kinds: tables of routines that give a field its behaviour.
//
// The kit calls, for a field of the kind: enter when the field becomes current while its form
// runs, leave_check before the field stops being current (false keeps it current), key for every
// key the form's special-key handler declined, load to fill the field from its variable, store
// to write it back, and draw to paint it (the kit owns the screen; the kind only knows what its
// field shows). Routines act on their form through the moves below, which take effect when the
// routine returns.
#pragma once

#include "kit/keys.h"

namespace kit {

struct Form;
struct Field;

struct FieldKind {
  void (*enter)(Form& form, Field& field);
  bool (*leave_check)(Form& form, Field& field);
  void (*key)(Form& form, Field& field, KeyCode key);
  void (*load)(Form& form, Field& field);
  void (*store)(Form& form, Field& field);
  // Paints the field at screen position (row, col) into the kit's cell model.
  void (*draw)(Form& form, Field& field, int row, int col);
  bool takes_keys;  // false: the kind runs everything in enter (embedded forms)
};

extern const FieldKind* const string_field;
extern const FieldKind* const long_field;
extern const FieldKind* const embedded_form_field;
extern const FieldKind* const menubar_item_field;
extern const FieldKind* const list_choice_field;
extern const FieldKind* const grid_choice_field;
extern const FieldKind* const text_area_field;

// Directions for finding another field of a form.
enum class Toward { kNext, kPrev, kFirst, kLast, kUp, kDown, kLeft, kRight };

// The nearest unprotected field from field `from` in that direction, or -1. Up, Down, Left and
// Right look at positions: the nearest field strictly on that side.
int form_find_field(const Form& form, int from, Toward toward);
// Makes another field current once the key routine returns (after the leave check).
void form_go_to(Form& form, int number);
// Leaves the form with this exit code once the routine returns.
void form_leave(Form& form, int exit_code);

// Attribute in which a field is painted: the current-field attribute for the current field of a
// running form, else the field attribute.
uint8_t field_paint_attr(const Form& form, const Field& field);
// True when the field is current in the innermost running form (it shows the cursor).
bool field_has_cursor(const Form& form, const Field& field);

}  // namespace kit
