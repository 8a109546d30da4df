#include <gtest/gtest.h>
#include "screens/dialogs.h"
TEST(Dialogs, Placeholder) {}
