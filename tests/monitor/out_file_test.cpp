// Result files and merged result files with something planted at their
// names: the run gives a line naming the file and ends as its error end
// does, the planted file is left as it was, and a FIFO never blocks.
#include <signal.h>
#include <unistd.h>

#include "../device/hostile_files.h"
#include "catalog_fixture.h"

namespace {

using hostile::Kind;

class PlantedOutput : public CatalogTest, public ::testing::WithParamInterface<Kind> {};

TEST_P(PlantedOutput, ResultFileEndsTheRunWithItsLine) {
  const Kind k = GetParam();
  if (!hostile::Plant::possible(k)) GTEST_SKIP() << "needs root";
  make_refs({0});
  hostile::Plant plant(k, "FT00001_U001_n0.res");
  ASSERT_TRUE(plant.ok());
  EXPECT_EXIT(
      {
        alarm(20);  // a writer that blocks on the FIFO ends the child here, not with status 1
        stdout_to_stderr();
        capture = false;
        run_file(unit("FT00001_U001", "  NODE_RUN_MODE: SINGLE_NODE_PARA\n  SCENARIO: {L_NODE0: {}}\n"));
      },
      ::testing::ExitedWithCode(1),
      std::string("DRK: \\[Error\\] FT00001_U001_n0.res ") + hostile::kind_reason(k) +
          "; the result file is not written.\n");
  EXPECT_EQ(plant.damage(), "");
}

TEST_P(PlantedOutput, MergedFileIsNotWrittenAndTheCardsFilesStay) {
  const Kind k = GetParam();
  if (!hostile::Plant::possible(k)) GTEST_SKIP() << "needs root";
  make_refs({0, 1});
  mon.active_cores = {{0, {0}}, {1, {0}}};
  mon.flags = ftflag::bit(5);
  mon.card_spec = "0,1";
  hostile::Plant plant(k, "FT00001_U001_n0,1.res");
  ASSERT_TRUE(plant.ok());
  alarm(20);
  run_file(unit("FT00001_U001", "  SCENARIO: {L_NODE0: {}, L_NODE1: {}}\n"));
  alarm(0);
  EXPECT_NE(last_out.find(std::string("DRK: [Error] result files of FT00001_U001 not merged: FT00001_U001_n0,1.res ") +
                          hostile::kind_reason(k) + "\n"),
            std::string::npos)
      << last_out;
  EXPECT_EQ(FtStatus.load(), 0);
  EXPECT_EQ(plant.damage(), "");
  // Nothing is lost: each card's file keeps its verdict.
  EXPECT_NE(read("FT00001_U001_n0.res").find("Node0.FT00001_U001 <RESULT: OK>"), std::string::npos);
  EXPECT_NE(read("FT00001_U001_n1.res").find("Node1.FT00001_U001 <RESULT: OK>"), std::string::npos);
}

TEST_P(PlantedOutput, PerCardLogIsRefusedWithItsLine) {
  const Kind k = GetParam();
  if (!hostile::Plant::possible(k)) GTEST_SKIP() << "needs root";
  hostile::Plant plant(k, "ft_kx3.log");
  ASSERT_TRUE(plant.ok());
  Util log_owner;
  log_owner.qf_log_dir = ".";
  alarm(20);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(log_owner.handle_qf_log(0, 3), nullptr);
  const std::string printed = ::testing::internal::GetCapturedStderr();
  alarm(0);
  EXPECT_EQ(printed, std::string("DRK: [Error] ./ft_kx3.log ") + hostile::kind_reason(k) +
                         "\nファイルのオープンに失敗しました．\n");
  EXPECT_EQ(plant.damage(), "");
}

INSTANTIATE_TEST_SUITE_P(Kinds, PlantedOutput,
                         ::testing::Values(Kind::Symlink, Kind::HardLink, Kind::Fifo, Kind::OtherOwner),
                         [](const ::testing::TestParamInfo<Kind>& i) { return hostile::kind_name(i.param); });

}  // namespace
