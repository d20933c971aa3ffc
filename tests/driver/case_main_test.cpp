// One test case on a simulated card: verdicts, the result lines, the
// per-core limits the reference runs with, the case names.
#include "case_main_fixture.h"

#include "parm_set.h"

using namespace casetest;

namespace {

TEST_F(CaseMain, GoodCaseOnOneCardIsZeroAndOk) {
  start({0, 1});
  const int r = run_case(0x1234);
  EXPECT_EQ(r, 0) << out.substr(out.size() > 4000 ? out.size() - 4000 : 0);
  EXPECT_EQ(count(out, "<RESULT: OK>\n"), 1);
  EXPECT_EQ(count(out, "<RESULT: NG>"), 0);
  EXPECT_EQ(exc_run_chkgrp, 1);
  EXPECT_EQ(Chk_judge, 'G');
}

}  // namespace
