#include <gtest/gtest.h>

#include "tests/dialog/app_harness.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  harness::InitGuiOnce();
  return RUN_ALL_TESTS();
}
