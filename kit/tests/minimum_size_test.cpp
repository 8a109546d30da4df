// The kit's answer to a resize: the program's resize hook, and the notice that replaces the
// forms while the screen is below the minimum size the program asked for.
#include "kit/field_kind.h"
#include "kit/form.h"
#include "kit/menu.h"
#include "kit/tests/kit_fixture.h"

namespace kit::testing {
namespace {

int g_hook_calls = 0;
int g_rows_seen = 0;

class MinimumSizeTest : public KitTest {
 protected:
  MinimumSizeTest() {
    g_hook_calls = 0;
    g_rows_seen = 0;
    Menu* menu = menu_create();
    menu_printf(menu, "form text @f[###]", value, string_field);
    form = form_create(menu);
    form_repaint(form, 15);
  }
  Form* form = nullptr;
  char value[4] = "";
};

TEST_F(MinimumSizeTest, TheHookSeesEveryNewSizeBeforeTheScreenIsDrawn) {
  kit.set_resize_hook([] {
    ++g_hook_calls;
    g_rows_seen = screen_rows();
    form_place(Kit::get().active(), screen_rows() - 1, 0);  // follows the bottom row
  });
  screen.add_resize(30, 80);
  screen.add_check([&] {
    EXPECT_EQ(g_hook_calls, 1);
    EXPECT_EQ(g_rows_seen, 30);
    EXPECT_EQ(text(29, 0, 9), "form text");
  });
  screen.add_resize(12, 40);
  screen.add_key(kKeyEsc);
  form_run(form);
  EXPECT_EQ(g_hook_calls, 2);
  EXPECT_EQ(text(11, 0, 9), "form text");
}

TEST_F(MinimumSizeTest, BelowTheMinimumOnlyTheNoticeShowsAndOnlyEscGetsThrough) {
  kit.set_minimum_size(24, 80, "too small");
  EXPECT_FALSE(kit.below_minimum_size());
  screen.add_resize(20, 79);  // one column short is short enough
  screen.add_check([&] {
    EXPECT_EQ(text(10, 35, 9), "too small");
    EXPECT_EQ(text(0, 0, 9), "         ");
    EXPECT_TRUE(attr_run(10, 35, 9, 0x07));
  });
  type("ab");
  screen.add_key(kKeyEnter);
  screen.add_key(kKeyEsc);  // the only key that reaches the form
  screen.add_check([&] { EXPECT_EQ(screen.pending_events(), 0u); });
  EXPECT_EQ(form_run(form), 0);
  EXPECT_STREQ(value, "");  // neither the letters nor Enter reached the field
  EXPECT_EQ(screen.extra_reads(), 0);
}

TEST_F(MinimumSizeTest, ANoticeWiderThanTheScreenStartsInColumnZero) {
  kit.set_minimum_size(24, 80, "a notice that is wider than the screen");
  screen.add_resize(5, 20);
  screen.add_check([&] { EXPECT_EQ(text(2), "a notice that is wid"); });
  screen.add_key(kKeyEsc);
  form_run(form);
}

}  // namespace
}  // namespace kit::testing
