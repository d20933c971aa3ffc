// A failure met while a test captures standard output is printed into the
// capture and lost with it, and the run then shows a failed test without its
// reason.  Such failures are written to standard error as well, which no test
// captures.  Compiled into every test program (not into the support library,
// whose unreferenced objects the linker would leave out).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>

namespace {

class CapturedFailures : public testing::EmptyTestEventListener {
 public:
  CapturedFailures() { known_ = fstat(1, &stdout_) == 0; }

  void OnTestPartResult(const testing::TestPartResult& result) override {
    if (!result.failed()) return;
    struct stat now {};
    if (known_ && fstat(1, &now) == 0 && now.st_dev == stdout_.st_dev && now.st_ino == stdout_.st_ino)
      return;  // standard output is where it was: the failure is shown there
    std::fprintf(stderr, "%s:%d: Failure, met while standard output was captured\n%s\n",
                 result.file_name() ? result.file_name() : "unknown file", result.line_number(),
                 result.message());
    std::fflush(stderr);
  }

 private:
  struct stat stdout_ {};
  bool known_ = false;
};

const bool registered = [] {
  testing::UnitTest::GetInstance()->listeners().Append(new CapturedFailures);
  return true;
}();

}  // namespace
