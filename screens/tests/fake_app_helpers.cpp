/*
 * Links the screens to recording versions of the app's commands and supplies the app's shared
 * variables. A command passes its name to one helper, which logs it in fake_app.calls, runs the
 * test's action if one is set, and returns 0.
 */
#include "app/commands.h"
#include "app/drill.h"
#include "screens/tests/fake_app.h"

namespace screens::testing {
FakeApp fake_app;
namespace {
int record(const char* name) {
  fake_app.calls.emplace_back(name);
  if (fake_app.action) fake_app.action(name);
  return 0;
}
}  // namespace
}  // namespace screens::testing

namespace app {

// FakeApp::reset() leaves these three alone, so values a test writes here carry over.
int16_t answer_mode = 0;
int32_t correct_count = 0, attempted_count = 0;

int cmd_first() { return screens::testing::record("first"); }
int cmd_last() { return screens::testing::record("last"); }
int cmd_next() { return screens::testing::record("next"); }
int cmd_prev() { return screens::testing::record("prev"); }
int cmd_add() { return screens::testing::record("add"); }
int cmd_modify() { return screens::testing::record("modify"); }
int cmd_delete() { return screens::testing::record("delete"); }
int cmd_answer() { return screens::testing::record("answer"); }
int cmd_score() { return screens::testing::record("score"); }

}  // namespace app
