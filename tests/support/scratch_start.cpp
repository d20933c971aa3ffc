// The scratch directory is made, and its name put into the environment, when
// the tests start (their flags read, no test's thread yet running).  Compiled
// into every test program, like the failure report beside it.
#include <gtest/gtest.h>

#include "scratch_dir.h"

namespace {

class ScratchStart : public testing::EmptyTestEventListener {
  void OnTestProgramStart(const testing::UnitTest&) override { zrtest::scratch_dir(); }
};

const bool registered = [] {
  testing::UnitTest::GetInstance()->listeners().Append(new ScratchStart);
  return true;
}();

}  // namespace
