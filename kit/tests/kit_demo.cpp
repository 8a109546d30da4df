// A small program over the ncursesw backend, for the terminal test under tmux: a prompt in a
// box, then a box that shows what was typed, with a shaded title row and a message line where
// F5 followed by a key shows that key's code. With an argument, the typed text is also written
// to that file at the end.
#include <cstdio>
#include <cstring>

#include "kit/field_kind.h"
#include "kit/form.h"
#include "kit/kit.h"
#include "kit/menu.h"

using namespace kit;

namespace {

Form* g_title = nullptr;

int16_t show_keys(Form*, KeyCode key) {
  // F5 shows the code of the next key in the title row, to check the key translation.
  static bool armed = false;
  if (key == kKeyF5) {
    armed = true;
    return 1;
  }
  if (armed) {
    armed = false;
    char text[32];
    std::snprintf(text, sizeof text, "key %04X", key);
    form_show_message(*g_title, text);
    form_repaint(g_title, 15);
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  display_open();
  Menu* title = menu_create();
  menu_printf(title, "@a[0x1F]@[8,\xB1] Kit demo @[8,\xB1]");
  menu_flush(title);
  Form* title_form = form_create(title);
  form_set_colours(title_form, 0x1F, 0x17, 0x70);
  form_set_border(title_form, message_line_border);
  form_repaint(title_form, 15);
  g_title = title_form;

  char name[21] = "TEST101";
  Menu* menu = menu_create();
  menu_printf(menu, "Enter Name\n@f[@[20,#]]", name, string_field);
  menu_flush(menu);
  Form* form = form_create(menu);
  form_place(form, screen_rows() / 2 - 2, 30);
  form_set_colours(form, 0x4F, 0x47, 0x70);
  form_set_border(form, box_border);
  form_set_cursor_style(form, 2);
  form_set_special(form, show_keys);
  form_repaint(form, 15);
  form_run(form);
  form_destroy(form);

  Menu* result = menu_create();
  menu_printf(result, "Got: %s \n\n", name);
  menu_printf(result, "@p[2,0]@f{ok}[   Ok   ]", nullptr, list_choice_field);
  menu_flush(result);
  Form* box = form_create(result);
  form_place(box, 5, 5);
  form_set_height(box, 3);
  form_set_width(box, 20);
  form_set_colours(box, 0x67, 0x67, 0x70);
  form_set_border(box, box_border);
  form_repaint(box, 15);
  form_run(box);
  form_destroy(box);
  form_destroy(title_form);
  display_close();
  std::printf("demo done: %s\n", name);
  if (argc > 1) {
    if (FILE* out = std::fopen(argv[1], "w")) {
      std::fputs(name, out);
      std::fclose(out);
    }
  }
  return 0;
}
