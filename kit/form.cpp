/*
 * Builds forms on top of menus, runs them and draws them. form_run is the centre: it loads the
 * fields, then gives one field after another a turn in run_field, which hands keys to the special
 * handler and the field's kind. The kinds answer by changing state in the Form: form_go_to records
 * a target and form_leave ends the run, and the loops act on both once the key is handled.
 * Loading, storing and drawing walk the menu's fields and reach live embedded forms too. Positions
 * of such forms are worked out from the parent at each use, so nothing needs updating when a
 * parent moves.
 */
#include "kit/form.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "kit/field_kind.h"
#include "kit/kit.h"
#include "kit/kit_errors.h"
#include "kit/menu.h"
#include "kit/menubar.h"

namespace kit {
namespace {

// Borders are told apart by address, not by id: a copy of one of these would match neither
// box_border nor message_line_border.
constexpr Border kBox{1};
constexpr Border kMessageLine{2};

// The Form* functions below, form_destroy aside, get their form through this check; those taking a
// Form& rely on their caller for a valid one.
Form& checked(Form* form) {
  return *Kit::get().check(form);
}

// Does no range check; the number must already be known to lie in 0 to field_count - 1.
Field& field_at(Form& form, int number) {
  return *form.menu->fields[static_cast<size_t>(number)];
}

int field_count(const Form& form) {
  return static_cast<int>(form.menu->fields.size());
}

// Tests the range before indexing, so any number may be passed, including -1 for "no field".
bool enterable(const Form& form, int number) {
  return number >= 0 && number < field_count(form) &&
         !form.menu->fields[static_cast<size_t>(number)]->protect;
}

// The first enterable field from `from` on, wrapping around; -1 when there is none.
int first_enterable_from(const Form& form, int from) {
  const int count = field_count(form);
  for (int i = 0; i < count; ++i) {
    // With 4 fields and from = 2 the order tried is 2, 3, 0, 1.
    const int number = (from + i) % count;
    if (enterable(form, number)) return number;
  }
  return -1;
}

// The box lies just outside the given area: top 5 with 3 rows puts the horizontal lines on rows 4
// and 8.
void draw_box(Kit& kit, int top, int left, int rows, int cols, uint8_t attr) {
  const int above = top - 1, below = top + rows, before = left - 1, after = left + cols;
  kit.put(above, before, U'┌', attr);
  kit.put(above, after, U'┐', attr);
  kit.put(below, before, U'└', attr);
  kit.put(below, after, U'┘', attr);
  for (int col = left; col < after; ++col) {
    kit.put(above, col, U'─', attr);
    kit.put(below, col, U'─', attr);
  }
  for (int row = top; row < below; ++row) {
    kit.put(row, before, U'│', attr);
    kit.put(row, after, U'│', attr);
  }
}

// Runs one field's turn: from entering it until it asks for another field or the form is left.
void run_field(Kit& kit, Form& form, int number) {
  Field& field = field_at(form, number);
  // Clears the request of the previous turn; left in place, it would end this turn before a key is
  // read.
  form.target = -1;
  if (field.kind->enter != nullptr) field.kind->enter(form, field);
  if (!field.kind->takes_keys) {
    // Naming the field itself as target means "stay": form_run sees no move and gives the field
    // another turn.
    if (!form.leaving && form.target < 0) form.target = number;
    return;
  }
  // The test of current ends the turn when a handler changes it directly, as form_goto_first does;
  // form_run then goes on with the new field, without a leave check.
  while (!form.leaving && form.target < 0 && form.current == number) {
    kit.refresh();
    const KeyCode key = kit.read_key();
    const bool handled = form.special != nullptr && form.special(&form, key) != 0;
    // Leaving and the exit flag are tested again because the special handler may have set them
    // even though it returned 0; the field must not see that key then.
    if (!handled && !form.leaving && !form.exit_flag && field.kind->key != nullptr) {
      field.kind->key(form, field, key);
    }
    if (form.exit_flag && !form.leaving) {
      form.leaving = true;
      // Field numbers count from 0, so leaving from field 0 gives 1, and 0 stays free for a run in
      // which nothing could be entered.
      if (!form.exit_code_set) form.exit_code = form.current + 1;
    }
  }
}

}  // namespace

const Border* const box_border = &kBox;
const Border* const message_line_border = &kMessageLine;

Form::Form() = default;
Form::~Form() = default;

Form* form_create(Menu* menu) {
  Kit& kit = Kit::get();
  kit.check(menu);
  // A menu belongs to one form at most, since the form owns it; a second form on it is a fatal
  // stop.
  if (menu->form != nullptr) kit_fatal(kKitErrorNoObject);
  const Extent extent = menu_extent(*menu);
  Form* form = kit.new_form(menu);
  // The size starts as the menu's extent, held between 1 and the screen size. The inner max keeps
  // the upper bound from falling below the lower one, which std::clamp does not allow.
  form->height = std::clamp(extent.rows, 1, std::max(kit.rows(), 1));
  form->width = std::clamp(extent.cols, 1, std::max(kit.cols(), 1));
  form->current = 0;
  return form;
}

int form_height(Form* form) {
  return checked(form).height;
}
int form_width(Form* form) {
  return checked(form).width;
}
// Unlike in form_create, the screen size sets no upper limit here.
void form_set_height(Form* form, int rows) {
  checked(form).height = std::max(rows, 1);
}
void form_set_width(Form* form, int cols) {
  checked(form).width = std::max(cols, 1);
}

void form_place(Form* form, int row, int col) {
  Form& f = checked(form);
  f.row = row;
  f.col = col;
}

void form_set_colours(Form* form, uint8_t field_attr, uint8_t text_attr, uint8_t current_attr) {
  Form& f = checked(form);
  f.field_attr = field_attr;
  f.text_attr = text_attr;
  f.current_attr = current_attr;
}

void form_set_border(Form* form, const Border* border) {
  Form& f = checked(form);
  f.border = border;
  // A copy, so colours set later do not reach the border; call form_set_colours first.
  f.border_attr = f.text_attr;
}

void form_set_cursor_style(Form* form, int style) {
  checked(form).cursor_style = style;
}
void form_set_special(Form* form, SpecialHandler handler) {
  checked(form).special = handler;
}
void form_set_live(Form* form, bool live) {
  checked(form).live = live;
}

void form_repaint(Form* form, int what) {
  (void)what;
  Form& f = checked(form);
  form_load_fields(f, true);
  f.kit->show(f);
  f.kit->refresh();
}

void form_goto_first(Form* form) {
  Form& f = checked(form);
  const int first = first_enterable_from(f, 0);
  // Without an enterable field current falls back to 0, which may be protected; form_run searches
  // again before it enters anything.
  f.current = first >= 0 ? first : 0;
}

// Protecting the field whose turn is running does not end that turn; the mark counts when a field
// is next chosen.
void field_set_protected(Form* form, int number, bool on) {
  Form& f = checked(form);
  if (number < 0 || number >= field_count(f)) kit_fatal(kKitErrorNoObject);
  field_at(f, number).protect = on;
}

void form_set_title_mark(Form* form, int row, int col, int cols, uint8_t attr) {
  checked(form).title_mark = {row, col, std::max(cols, 0), attr};
}

// Has an effect only during a run, because form_run clears the flag when it starts and again when
// it ends.
void form_set_exit_flag(Form* form) {
  checked(form).exit_flag = true;
}

int form_run(Form* form) {
  Form& f = checked(form);
  Kit& kit = *f.kit;
  form_load_fields(f, false);
  kit.show(f);
  kit.enter_run(f);
  ++f.running;
  f.leaving = false;
  f.exit_flag = false;
  f.exit_code_set = false;
  f.exit_code = 0;
  // Starts at the field where the last run stopped, or at the next enterable one if that has
  // become protected.
  const int start = field_count(f) == 0 ? -1 : first_enterable_from(f, f.current);
  if (start < 0) {
    f.leaving = true;  // nothing can be entered: the form is left at once
  } else {
    f.current = start;
  }
  while (!f.leaving) {
    const int number = f.current;
    run_field(kit, f, number);
    if (f.leaving) break;
    const int target = f.target;
    // A target that is out of range, protected or refused by leave_check leaves current alone, so
    // the same field gets a new turn and its enter is called again.
    if (target >= 0 && target != number && enterable(f, target)) {
      Field& field = field_at(f, number);
      if (field.kind->leave_check == nullptr || field.kind->leave_check(f, field)) {
        f.current = target;
      }
    }
  }
  form_store_fields(f);
  --f.running;
  kit.leave_run();
  f.exit_flag = false;
  kit.refresh();
  return f.exit_code;
}

void form_destroy(Form* form) {
  Kit& kit = Kit::get();
  kit.destroy_form(form);
  kit.refresh();
}

// Returns -1 when there is no such field. Next and previous do not wrap around. The geometric
// moves index the menu with from, so it must be a valid field number there.
int form_find_field(const Form& form, int from, Toward toward) {
  const int count = field_count(form);
  switch (toward) {
    case Toward::kNext:
      for (int n = from + 1; n < count; ++n) {
        if (enterable(form, n)) return n;
      }
      return -1;
    case Toward::kPrev:
      for (int n = from - 1; n >= 0; --n) {
        if (enterable(form, n)) return n;
      }
      return -1;
    case Toward::kFirst:
      return first_enterable_from(form, 0) >= 0 ? first_enterable_from(form, 0) : -1;
    case Toward::kLast:
      for (int n = count - 1; n >= 0; --n) {
        if (enterable(form, n)) return n;
      }
      return -1;
    default:
      break;
  }
  // Geometric moves: the nearest field strictly on that side, nearness counted along the move
  // plus twice the distance across it, so that a field in line wins over one off to the side.
  const Field& here = *form.menu->fields[static_cast<size_t>(from)];
  int best = -1;
  long best_score = LONG_MAX;
  for (int n = 0; n < count; ++n) {
    if (n == from || !enterable(form, n)) continue;
    const Field& there = *form.menu->fields[static_cast<size_t>(n)];
    const int drow = there.row - here.row;
    const int dcol = there.col - here.col;
    long along = 0, across = 0;
    switch (toward) {
      case Toward::kUp:
        along = -drow;
        across = std::abs(dcol);
        break;
      case Toward::kDown:
        along = drow;
        across = std::abs(dcol);
        break;
      case Toward::kLeft:
        along = -dcol;
        across = std::abs(drow);
        break;
      case Toward::kRight:
        along = dcol;
        across = std::abs(drow);
        break;
      default:
        break;
    }
    if (along <= 0) continue;
    // Moving down from (5, 10), a field at (7, 10) scores 2 and one at (6, 12) scores 1 + 2 * 2 =
    // 5, so the one in line wins. On equal scores the lower number stays.
    const long score = along + 2 * across;
    if (score < best_score) {
      best_score = score;
      best = n;
    }
  }
  return best;
}

// Only records the wish; form_run makes the move after the turn, if the target is enterable and
// the field's leave check agrees.
void form_go_to(Form& form, int number) {
  form.target = number;
}

void form_leave(Form& form, int exit_code) {
  form.leaving = true;
  form.exit_code = exit_code;
  form.exit_code_set = true;
}

uint8_t field_paint_attr(const Form& form, const Field& field) {
  const bool highlighted =
      form.current == field.number && (form.running > 0 || form.bar != nullptr);
  return highlighted ? form.current_attr : form.field_attr;
}

bool field_has_cursor(const Form& form, const Field& field) {
  return form.kit->active() == &form && form.current == field.number && !form.leaving;
}

// If no form up the chain has a message line, the text ends up in the outermost form, where it is
// not drawn.
void form_show_message(Form& form, std::string_view text) {
  Form* target = &form;
  while (target->border != message_line_border && target->parent != nullptr)
    target = target->parent;
  target->message = std::string(text);
}

// For a live embedded form its own row is ignored: a parent at row 3 with the embedding field at
// row 4 gives 7.
int form_screen_row(const Form& form) {
  if (form.live && form.parent != nullptr) {
    return form_screen_row(*form.parent) + field_at(*form.parent, form.parent_field).row;
  }
  return form.row;
}

int form_screen_col(const Form& form) {
  if (form.live && form.parent != nullptr) {
    return form_screen_col(*form.parent) + field_at(*form.parent, form.parent_field).col;
  }
  return form.col;
}

void form_draw(Form& form) {
  Kit& kit = *form.kit;
  form_load_fields(form, false);
  const int top = form_screen_row(form);
  const int left = form_screen_col(form);
  const Kit::Rect outer = kit.clip();
  if (form.border == box_border) {
    // The box lies outside the content area, so it needs a wider clip than the content does.
    kit.set_clip({0, 0, kit.rows(), kit.cols()});
    draw_box(kit, top, left, form.height, form.width, form.border_attr);
  }
  kit.set_clip({top, left, form.height, form.width});
  for (int row = 0; row < form.height; ++row) {
    for (int col = 0; col < form.width; ++col) kit.put(top + row, left + col, U' ', form.text_attr);
  }
  for (const MenuCell& cell : form.menu->cells) {
    // Attribute 0 in a cell stands for the form's text attribute.
    kit.put(top + cell.row, left + cell.col, cell.ch, cell.attr != 0 ? cell.attr : form.text_attr);
  }
  const Kit::Rect content = kit.clip();
  for (const auto& field : form.menu->fields) {
    if (field->kind->draw != nullptr)
      field->kind->draw(form, *field, top + field->row, left + field->col);
    // Undoes any clip the field's draw has left behind, so that it cannot cut off the next field.
    kit.set_clip(content);
  }
  // The title mark may lie above the content area, so the caller's clip must be back before it is
  // drawn.
  kit.set_clip(outer);
  if (const Form::TitleMark& mark = form.title_mark; form.running > 0) {
    for (int col = 0; col < mark.cols; ++col) {
      kit.put_attr(top + mark.row, left + mark.col + col, mark.attr);
    }
  }
}

void form_draw_message_lines(Form& form) {
  Kit& kit = *form.kit;
  const int row = kit.rows() - 1;
  // Blank lines first, then texts, so that a blank line of one form does not hide the message
  // of another.
  auto visit = [](Form& f, auto& self, auto&& action) -> void {
    action(f);
    for (const auto& field : f.menu->fields) {
      if (field->embedded != nullptr && field->embedded->live) self(*field->embedded, self, action);
    }
  };
  visit(form, visit, [&](Form& f) {
    if (f.border != message_line_border) return;
    for (int col = 0; col < kit.cols(); ++col) kit.put(row, col, U' ', f.border_attr);
  });
  visit(form, visit, [&](Form& f) {
    if (f.border == message_line_border && !f.message.empty())
      kit.put_text(row, 0, f.message, f.border_attr);
  });
}

void form_load_fields(Form& form, bool all) {
  for (const auto& field : form.menu->fields) {
    if (all || !field->loaded) {
      // Set before the call, so that a form_load_fields with all = false made from within load
      // does not load this field again.
      field->loaded = true;
      if (field->kind->load != nullptr) field->kind->load(form, *field);
    }
    if (field->embedded != nullptr && field->embedded->live)
      form_load_fields(*field->embedded, all);
  }
}

void form_store_fields(Form& form) {
  for (const auto& field : form.menu->fields) {
    // A field that was never loaded is skipped, as it has nothing taken from its variable to write
    // back.
    if (field->loaded && field->kind->store != nullptr) field->kind->store(form, *field);
    if (field->embedded != nullptr && field->embedded->live) form_store_fields(*field->embedded);
  }
}

}  // namespace kit
