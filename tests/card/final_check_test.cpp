// The card layer's plain Device checks a card through the card layer's own
// register windows.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <unistd.h>

#include "card_fixture.h"
#include "kx_device.h"

namespace {

class CardCheck : public cardtest::CardLayer {};

// Register values are set through the card windows and compared with a list file twice. The first
// pass matches and returns 1; then STM becomes 9 where the list expects 0, so the second returns 0
// and prints the value.
TEST_F(CardCheck, PlainDeviceReadsThroughTheCardWindows) {
  char tmpl[] = "/tmp/cardcheckXXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  // The list is opened by a relative name, so the test works inside its own directory.
  ASSERT_EQ(chdir(tmpl), 0);
  write_svr_FPGA("PSW", 0x1234, 2, 1, 0);
  // The temporary stream closes at the end of the statement, so the file is complete before it is
  // read.
  std::ofstream("eif_sig.dat") << "PSW2,201000,1234\nSTM,80200000,0\n";
  cardtest::begin_capture();
  char name[] = "eif_sig.dat";
  const int good = dev->final_check(name, 1);
  write_svr_FPGA("STM", 9, 0, 1, 0);
  const int bad = dev->final_check(name, 1);
  const std::string out = cardtest::end_capture();
  EXPECT_EQ(good, 1);
  EXPECT_EQ(bad, 0);
  EXPECT_NE(out.find(": STM(00200000) 0000000000000009 at WQ_Para.\n"), std::string::npos) << out;
  EXPECT_EQ(dev->bar[2][1], nullptr) << "the plain Device maps no windows of its own";
  (void)!chdir(old);
  std::system((std::string("rm -rf ") + tmpl).c_str());
}

}  // namespace
