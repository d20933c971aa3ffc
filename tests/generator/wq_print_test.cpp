// report lines.
#include <string>

#include "gen_test_util.h"

namespace {

// Adds a second temporary file, for the DMA log, beside the run log set up by GenTest. SetUp opens
// it but leaves printb_dma_fp alone, so a test that wants DMA output points the global at dma_
// itself, as Routing does.
class PrintTest : public GenTest {
 protected:
  void SetUp() override {
    GenTest::SetUp();
    dma_ = std::tmpfile();
    ASSERT_NE(dma_, nullptr);
  }
  // The global pointer is cleared before fclose so that it never refers to a closed stream. The
  // mode, the switch and the environment variable belong to the whole process and would otherwise
  // leak into later tests.
  void TearDown() override {
    printb_dma_fp = nullptr;
    std::fclose(dma_);
    WQ_mode = 0;
    printb_dma_SW = 0;
    unsetenv("WQ_DISP_TIME");
    GenTest::TearDown();
  }
  std::string dma() { return read_all(dma_); }
  FILE* dma_ = nullptr;
};

TEST_F(PrintTest, StampAndUpperCase) {
  printb("abc %d\n", 5);
  EXPECT_EQ(log(), "09:07 ABC 5\n");
}

TEST_F(PrintTest, LongStampWithDispTime) {
  setenv("WQ_DISP_TIME", "", 1);
  printb("abc %d\n", 5);
  EXPECT_EQ(log(), "20240131_090703 ABC 5\n");
}

TEST_F(PrintTest, LprintbHasNoStamp) {
  lprintb("%s\n", "file.par");
  lprintb("%s", "");
  EXPECT_EQ(log(), "FILE.PAR\n");
  printb("%s", "");
  EXPECT_EQ(log(), "FILE.PAR\n09:07 ");
}

TEST_F(PrintTest, Utf8PassesByteForByte) {
  lprintb("%s\n", "\xe6\x97\xa5\xe6\x9c\xac abc_x");
  EXPECT_EQ(log(), "\xe6\x97\xa5\xe6\x9c\xac ABC_X\n");
}

// Both readers return the file from its start, so the expected strings grow with each routed line.
// With WQ_mode bit 0 set, 0x11 sends a line to the DMA log, 2 to both logs, and 0 or 3 to the run
// log.
TEST_F(PrintTest, Routing) {
  printb_dma_fp = dma_;
  // WQ_mode bit 0 clear.
  printb_dma_SW = 0x11;
  lprintb("a\n");
  EXPECT_EQ(log(), "");
  EXPECT_EQ(dma(), "");
  printb_dma_SW = 2;
  lprintb("b\n");
  EXPECT_EQ(log(), "B\n");
  EXPECT_EQ(dma(), "");
  // WQ_mode bit 0 set.
  WQ_mode = 1;
  printb_dma_SW = 0x11;
  lprintb("c\n");
  EXPECT_EQ(dma(), "C\n");
  EXPECT_EQ(log(), "B\n");
  printb_dma_SW = 2;
  lprintb("d\n");
  EXPECT_EQ(dma(), "C\nD\n");
  EXPECT_EQ(log(), "B\nD\n");
  printb_dma_SW = 0;
  lprintb("e\n");
  printb_dma_SW = 3;
  lprintb("f\n");
  EXPECT_EQ(dma(), "C\nD\n");
  EXPECT_EQ(log(), "B\nD\nE\nF\n");
  // DMA log not open: a line routed to it alone is lost.
  printb_dma_fp = nullptr;
  printb_dma_SW = 1;
  lprintb("g\n");
  printb_dma_SW = 2;
  lprintb("h\n");
  EXPECT_EQ(log(), "B\nD\nE\nF\nH\n");
}

TEST_F(PrintTest, LongLinesAreWrittenWhole) {
  std::string text(5000, 'x');
  printb("%s|\n", text.c_str());
  EXPECT_EQ(log(), "09:07 " + std::string(5000, 'X') + "|\n");
}

TEST_F(PrintTest, NoRunLogDropsTheLine) {
  wq_log_fp = nullptr;
  printb("x\n");  // must not crash
  wq_log_fp = log_;
  EXPECT_EQ(log(), "");
}

}  // namespace
