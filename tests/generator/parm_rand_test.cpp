// the per-case draws in their fixed order.
#include <cstring>
#include <vector>

#include "gen_test_util.h"
#include "parm_rand.h"
#include "wq_inst.h"
#include "wq_rand.h"

namespace {

// The values v of draws 1..n of the private stream from `seed`.
std::vector<int> stream(uint32_t seed, int n) {
  // The entry at index 0 is a filler, so v[n] is the nth draw and the indexes in the tests read as
  // draw numbers.
  std::vector<int> v(1, 0);  // 1-based
  uint32_t r = seed;
  for (int i = 0; i < n; ++i) {
    // The product is formed in 64 bits and cut to its low 32. Seed 0 does not stick at 0: its
    // first state is 0x7fffffff, which gives the draw 65535.
    r = static_cast<uint32_t>((static_cast<uint64_t>(r) * 0x80000005ull + 0x7fffffffull));
    v.push_back(static_cast<int>((r >> 8) & 0xffff));
  }
  return v;
}

// The arguments sit where a result changes. For cmb_no, 50256 is the largest value kept, 50257
// wraps to 0 and is lifted to 20, and 65535 gives 65535 - 50257 = 15278. The yes/no pairs are
// neighbours on the two sides of a switch from 1 to 2.
TEST(Mappers, Values) {
  EXPECT_EQ(ran_ins_gp(21), 10);
  EXPECT_EQ(ran_reg_no(4), 0x35);
  EXPECT_EQ(ran_reg_no(5), 0x13);
  EXPECT_EQ(ran_cmb_no(19), 39);
  EXPECT_EQ(ran_cmb_no(50256), 50256);
  EXPECT_EQ(ran_cmb_no(50257), 20);
  EXPECT_EQ(ran_cmb_no(65535), 15278);
  EXPECT_EQ(ran_flt_md(3), 0x62);
  EXPECT_EQ(ran_ie3_md(0), 0x2b);
  EXPECT_EQ(ran_yes_no(2), 1);
  EXPECT_EQ(ran_yes_no(3), 2);
  EXPECT_EQ(ran_yes_no2(12), 1);
  EXPECT_EQ(ran_yes_no2(13), 2);
  EXPECT_EQ(ran_yes_no3(22), 1);
  EXPECT_EQ(ran_yes_no3(23), 2);
}

TEST_F(GenTest, VlrInMapper) {
  EXPECT_EQ(ran_vlr_in(256), 256);
  EXPECT_EQ(ran_vlr_in(257), 0);
}

TEST_F(GenTest, NothingMarkedChangesNothing) {
  exc_new_seed = 0x1234;
  PARAMETER before;
  std::memcpy(&before, &Parameter, sizeof(before));
  unsigned char gp[32][13];
  std::memcpy(gp, Ins_gp, sizeof(gp));
  parm_rand();
  EXPECT_EQ(std::memcmp(&before, &Parameter, sizeof(before)), 0);
  EXPECT_EQ(std::memcmp(gp, Ins_gp, sizeof(gp)), 0);
  EXPECT_EQ(exc_new_seed, 0x1234u);
  EXPECT_EQ(test_inst_tbl[0x01].weight[0], 1);  // parm_test ran
}

// Nothing but cmb_no is marked, yet its value comes from draw 7. The six draws before it are made
// and thrown away, so marking another parameter does not shift this one.
TEST_F(GenTest, CmbNoIsTheSeventhDraw) {
  set("cmb_no=ran");
  for (uint32_t seed : {0u, 1u, 0xabcdef01u}) {
    exc_new_seed = seed;
    parm_rand();
    std::vector<int> v = stream(seed, 7);
    int m = v[7] % 50257;
    EXPECT_EQ(Parameter.cmb_no, m < 20 ? m + 20 : m) << seed;
    EXPECT_GE(Parameter.cmb_no, 20);
  }
}

TEST_F(GenTest, LeadingAndTrailingOrder) {
  set("par_ap=ran");
  set("flt_md=rand");
  set("vrg_no=ran");
  set("vmr_no=ran");
  for (const char* kw : {"pkv_md=ran", "pkvsht=ran", "div_md=ran", "smirmd=ran", "mrv3md=ran",
                         "shm_md=ran", "cvs_md=ran"})
    set(kw);
  const uint32_t seed = 0x00c0ffee;
  exc_new_seed = seed;
  parm_rand();
  // 15 leading draws, 8 cores with 13 groups each, and 7 trailing draws.
  std::vector<int> v = stream(seed, 15 + 104 + 7);
  const PARAMETER& p = Parameter;
  EXPECT_EQ(p.flt_md, ran_flt_md(v[1]));
  EXPECT_EQ(p.vlr_in, v[2] % 257);
  EXPECT_EQ(p.ie3_md, ran_ie3_md(v[3]));
  EXPECT_EQ(p.reg_no, ran_reg_no(v[4]));
  EXPECT_EQ(p.vrg_no, ran_reg_no(v[5]));
  EXPECT_EQ(p.vmr_no, ran_reg_no(v[6]));
  EXPECT_EQ(p.cmb_no, ran_cmb_no(v[7]));
  EXPECT_EQ(p.lop_cn, ran_yes_no(v[8]));
  EXPECT_EQ(p.int_mk, ran_yes_no(v[9]));
  EXPECT_EQ(p.vgt_mk, ran_yes_no(v[10]));
  EXPECT_EQ(p.distap, ran_yes_no(v[11]));
  EXPECT_EQ(p.tim_ex, ran_yes_no(v[12]));
  EXPECT_EQ(p.brt_ex, ran_yes_no2(v[13]));
  EXPECT_EQ(p.adv_of, ran_yes_no3(v[14]));
  EXPECT_EQ(p.stp_ex, ran_yes_no3(v[15]));
  // Groups: core c group g is draw 16 + 13c + g in the first pass; groups
  // lscts, lshms, mass are not marked and keep their weights.
  bool all_cores_have = true;
  for (int c = 0; c < 8; ++c) {
    for (int g = 0; g < 13; ++g) {
      // Core 2, group 3 takes draw 16 + 26 + 3 = 45. Groups 9, 11 and 12 are not marked, but they
      // use up their draws all the same, or the indexes of the groups after them would move.
      int want = (g == 9 || g == 11 || g == 12) ? 0 : ran_ins_gp(v[16 + 13 * c + g]);
      EXPECT_EQ(Ins_gp[c][g], want) << c << "/" << g;
    }
  }
  ASSERT_TRUE(all_cores_have);
  // Holds for a single pass over the groups. A second pass would push the trailing draws back by
  // another 104.
  const int t = 15 + 104;
  EXPECT_EQ(p.pkv_md, ran_yes_no(v[t + 1]));
  EXPECT_EQ(p.pkvsht, ran_yes_no(v[t + 2]));
  EXPECT_EQ(p.div_md, ran_yes_no(v[t + 3]));
  EXPECT_EQ(p.smirmd, ran_yes_no(v[t + 4]));
  EXPECT_EQ(p.mrv3md, ran_yes_no(v[t + 5]));
  EXPECT_EQ(p.shm_md, ran_yes_no(v[t + 6]));
  EXPECT_EQ(p.cvs_md, ran_yes_no(v[t + 7]));
  EXPECT_EQ(exc_new_seed, seed);  // the cell itself is not changed
}

TEST_F(GenTest, SmInsCopiesTheFirstDrawnCore) {
  set("rcm_md=no");
  set("sm_ins=yes");
  for (int c = 0; c < 8; ++c)
    for (int g = 0; g < 13; ++g) Set_data[sd_group(c, g)] = 'R';
  set("pkv_md=ran");
  const uint32_t seed = 0x1234;
  exc_new_seed = seed;
  parm_rand();
  // With sm_ins one core is drawn and copied to the rest, so the groups use 13 draws instead of
  // 104 and pkv_md moves up to draw 29.
  std::vector<int> v = stream(seed, 15 + 13 + 1);
  for (int g = 0; g < 13; ++g) {
    EXPECT_EQ(Ins_gp[0][g], ran_ins_gp(v[16 + g])) << g;
    for (int c = 1; c < 8; ++c) EXPECT_EQ(Ins_gp[c][g], Ins_gp[0][g]) << c << "/" << g;
  }
  EXPECT_EQ(Parameter.pkv_md, ran_yes_no(v[15 + 13 + 1]));
}

TEST_F(GenTest, EmptyCoreRepeatsGroupDrawsOnly) {
  // Core 0 has only lscts, drawn: weight 0 (v mod 11 = 0) empties the core
  // and the group draws run again from where the stream stands.
  for (int g = 0; g < 13; ++g) Ins_gp[0][g] = 0;
  Set_data[sd_group(0, 9)] = 'R';
  set("cmb_no=ran");
  uint32_t seed = 0;
  std::vector<int> v;
  // Looks for a seed where draw 25 gives weight 0 and draw 129, the same group one pass later,
  // does not. The loop starts at 1 so that 0 can mean "none found".
  for (uint32_t s = 1; s < 100000; ++s) {
    v = stream(s, 15 + 2 * 104);
    if (v[16 + 9] % 11 == 0 && v[16 + 104 + 9] % 11 != 0) {
      seed = s;
      break;
    }
  }
  ASSERT_NE(seed, 0u);
  exc_new_seed = seed;
  parm_rand();
  EXPECT_EQ(Ins_gp[0][9], ran_ins_gp(v[16 + 104 + 9]));
  EXPECT_EQ(Parameter.cmb_no, ran_cmb_no(v[7]));  // leading parameters drawn once
  unsigned char err[8];
  parm_test(err);
  EXPECT_EQ(err[0], 0);
}

TEST_F(GenTest, HopelessCoreEndsThroughExitPVQ) {
  // The zeros are fixed weights, so repeating the draws changes nothing for core 3. The limit on
  // repeats is what ends the run here instead of an endless loop.
  for (int g = 0; g < 13; ++g) Ins_gp[3][g] = 0;  // no mark 'R': no draw can help
  try {
    parm_rand();
    FAIL() << "parm_rand returned";
  } catch (const WqExit& e) {
    EXPECT_EQ(e.status, 1);
  }
  EXPECT_EQ(exit_PVQ_calls, 1);
  EXPECT_NE(log().find("@@@ ERROR PARM_RAND: CORE3 HAS NO TEST INSTRUCTION AFTER 10000 DRAWS"),
            std::string::npos);
}

TEST_F(GenTest, SameSeedSameParametersSameDraws) {
  set("par_ap=ran");
  set("flt_md=rand");
  set("shm_md=ran");
  PARAMETER p1;
  unsigned char gp1[32][13];
  uint16_t w1[256][8];
  // Both runs start from the same seed, with a run from seed 99 in between. A value that the
  // second run failed to write again would keep the result of seed 99 and show up in the
  // comparison.
  for (int run = 0; run < 2; ++run) {
    exc_new_seed = 0x5eed5eed;
    parm_rand();
    if (run == 0) {
      std::memcpy(&p1, &Parameter, sizeof(p1));
      std::memcpy(gp1, Ins_gp, sizeof(gp1));
      for (int op = 0; op < 256; ++op) std::memcpy(w1[op], test_inst_tbl[op].weight, 16);
      // Scramble what the draws overwrite.
      exc_new_seed = 99;
      parm_rand();
    }
  }
  EXPECT_EQ(std::memcmp(&p1, &Parameter, sizeof(p1)), 0);
  EXPECT_EQ(std::memcmp(gp1, Ins_gp, sizeof(gp1)), 0);
  for (int op = 0; op < 256; ++op) EXPECT_EQ(std::memcmp(w1[op], test_inst_tbl[op].weight, 16), 0);
}

TEST_F(GenTest, ParApRanWithoutVectorUnit) {
  Vpu_info[8] = 0;
  def_set();
  // Put in after def_set, so the 0 found in group 3 below comes from par_ap=ran itself.
  for (int c = 0; c < 8; ++c) Ins_gp[c][3] = 5;
  set("par_ap=ran");
  for (int c = 0; c < 8; ++c) {
    for (int g : {3, 4, 5, 6, 10}) {
      EXPECT_EQ(Ins_gp[c][g], 0);
      EXPECT_EQ(Set_data[sd_group(c, g)], 'D');
    }
    for (int g : {0, 1, 2, 7, 8}) EXPECT_EQ(Set_data[sd_group(c, g)], 'R');
  }
}

}  // namespace
