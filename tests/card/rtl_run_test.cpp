// The RTL-simulator run over the default entry points, on a simulated card's
// windows.
#include "card_run_fixture.h"

using namespace runtest;

namespace {

// Each test opens its own card with build and then goes through rtl, which leaves the printed text
// in out for the searches that follow; a further call overwrites it.
class RtlRun : public CardRun {
 protected:
  int rtl(unsigned long long limit, std::FILE* result) {
    std::vector<int> none;
    const YAML::Node unit;
    ::testing::internal::CaptureStdout();
    // The result stream may be null, as in the stopped-card test, while the clock-limit test
    // passes a temporary file to read the verdict back.
    const int r = rtlsim_do_sim(imp[0].get(), 0, unit, "", result, 0, limit, none, nullptr);
    out = ::testing::internal::GetCapturedStdout();
    return r;
  }
};

TEST_F(RtlRun, ClockLimitDecidesTheReadBack) {
  WQ_data_acc_mode = 0;
  const bool saved = card_xdmg_not_compare;
  card_xdmg_not_compare = true;  // the default entry points never report a stop
  struct Case {
    unsigned long long limit;
    int result;
    bool read_back;
  };
  // Reaching the limit is not enough for a read-back: all three limits report a forced stop and
  // TIMEOUT, yet only 3 returns 1 and dumps the card.
  const Case cases[] = {{3, 1, true}, {4, 0, false}, {0, 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    build({0}, 1);
    std::FILE* result = std::tmpfile();
    EXPECT_EQ(rtl(c.limit, result), c.result);
    EXPECT_NE(out.find("IES: Sim stopped forcibly at clock limit (" + std::to_string(c.limit) + ")"),
              std::string::npos);
    EXPECT_NE(out.find("IES: clock_count/clock_limit = " + std::to_string(c.limit) + "/" + std::to_string(c.limit)),
              std::string::npos);
    EXPECT_EQ(count(out, "\"FPGA ==> ZRSIM\""), c.read_back ? 2 + CORES : 0) << "DMA, each core, node";
    std::rewind(result);
    char buf[64] = {};
    // The 19 bytes are a newline, the 17 characters of the verdict and a newline. Reading at most
    // 63 into the zeroed buffer keeps it terminated for the string comparison.
    EXPECT_EQ(std::fread(buf, 1, sizeof buf - 1, result), 19u);
    EXPECT_STREQ(buf, "\n<RESULT: TIMEOUT>\n");
    std::fclose(result);
    close_cards();
  }
  // The flag is a global that other tests see; the checks above are EXPECT, so a failed one still
  // reaches this restore.
  card_xdmg_not_compare = saved;
}

TEST_F(RtlRun, StoppedCardPassesTheHealthCheckAndIsReadBack) {
  WQ_data_acc_mode = 0;
  const bool saved = card_xdmg_not_compare;
  card_xdmg_not_compare = false;
  build({0}, 2);
  // Nothing starts the cores in the RTL run's entry points: the card's cores
  // stay as the clear left them, stopped.
  EXPECT_EQ(rtl(100, nullptr), 1);
  // A count of 0 out of 100 shows that the stop was found before the clock had advanced.
  EXPECT_NE(out.find("IES: clock_count/clock_limit = 0/100"), std::string::npos);
  EXPECT_NE(out.find("IES: Sim stopped normaly"), std::string::npos);
  EXPECT_EQ(count(out, "OK!\n"), CORES);
  EXPECT_NE(out.find("IES: Health check OK"), std::string::npos);
  EXPECT_NE(out.find("IES: Node0.DMA finished"), std::string::npos);
  // The low two bits of EXS read 01 for a stopped core; 11 would be a stop still pending.
  EXPECT_EQ(imp[0]->cores[0]->exs_page->EXS & 3, 1u) << "read back from the card";
  card_xdmg_not_compare = saved;
}

}  // namespace
