// Every unit test starts from the process state a run starts with, so that
// the shuffled order (ctest runs the tests with --gtest_shuffle) cannot make
// one test depend on what another left behind.
#include <gtest/gtest.h>

#include "support/diagnostics.h"
#include "support/location.h"

namespace {

class fresh_state : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override {
    // Reading input, or a test that sets it, leaves the last location behind;
    // a run starts without one, and diagnostics then carry none.
    current_location = {"", 0};
    // The program-name tests set other names; every expected line says "qz".
    invocation_name = "qz";
  }
};

const bool installed = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new fresh_state);
  return true;
}();

}  // namespace
