// The kit's display-wide operations: the push-back slot, the tone, trailing blanks, the screen
// size, and the fatal stop when there is no display.
#include <cstring>
#include <string>

#include "kit/form.h"
#include "kit/kit_errors.h"
#include "kit/menu.h"
#include "kit/tests/kit_fixture.h"

namespace kit::testing {
namespace {

TEST(StripTrailingBlanksTest, RemovesOnlyTrailingSpaces) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"TEST101", "TEST101"}, {"ABC    ", "ABC"}, {"       ", ""}, {"", ""},
      {" A B ", " A B"},      {"A\t ", "A\t"},
  };
  for (const Case& c : cases) {
    char buffer[16];
    std::strcpy(buffer, c.in);
    strip_trailing_blanks(buffer);
    EXPECT_STREQ(buffer, c.out) << '"' << c.in << '"';
  }
  strip_trailing_blanks(nullptr);
}

class KitContextTest : public KitTest {};

TEST_F(KitContextTest, ThePushedKeyComesBeforeTheKeyboardAndTheSlotHoldsOne) {
  screen.add_key(0x1E61);
  push_key(0x1111);
  push_key(0x2222);  // replaces the first
  EXPECT_EQ(kit.read_key(), 0x2222);
  EXPECT_EQ(kit.read_key(), 0x1E61);
  EXPECT_EQ(screen.extra_reads(), 0);
}

TEST_F(KitContextTest, ScreenSizeAndTone) {
  EXPECT_EQ(screen_rows(), 25);
  EXPECT_EQ(screen_cols(), 80);
  speaker_tone(1500, 1);
  EXPECT_EQ(screen.bells(), 1);
}

TEST_F(KitContextTest, AKitOfItsOwnPerTest) {
  // A second kit over another screen becomes current and gives the first back when it goes.
  {
    MemoryTerminal other(10, 40);
    Kit inner(other);
    EXPECT_EQ(screen_cols(), 40);
    Menu* menu = menu_create();
    menu_printf(menu, "inner");
    form_repaint(form_create(menu), 15);
    EXPECT_EQ(other.row_text(0).substr(0, 5), "inner");
  }
  EXPECT_EQ(screen_cols(), 80);
  EXPECT_EQ(Kit::current(), &kit);
}

// A fatal stop is a failed run: it must not end with status 0.
TEST(KitDeathTest, NoDisplayIsAFatalStop) {
  EXPECT_EXIT(screen_rows(), ::testing::ExitedWithCode(kKitFatalStatus),
              "^Screen kit: Error Number 4: no terminal to draw on\\.\n$");
  // Without a terminal (TERM unset, no TTY) the display cannot be opened.
  EXPECT_EXIT(
      {
        unsetenv("TERM");
        display_open();
      },
      ::testing::ExitedWithCode(kKitFatalStatus),
      "^Screen kit: Error Number 4: no terminal to draw on\\.\n$");
}

}  // namespace
}  // namespace kit::testing
