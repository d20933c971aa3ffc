// LHM and SHM operands: displacements in the core's halves of its slice,
// the write-combining run shape, the register-window candidates with their
// weights, the per-core rewrite and the three consistency stops.
#include <map>
#include <set>

#include "gen_util.h"

namespace {

// Drives op_rr_hma for LHM (0x21) and SHM (0x31) and checks the operands it draws. start() sets a
// core's output position, make() generates one instruction and returns it split into this struct,
// and the tests then check ranges, alignment and register numbers. HMA_MODE picks the address
// source: modes 0 and 1 use card memory, modes 2 and 3 use windows of wq_dma_kxr_map. The
// candidate tables keep the map seen at the first call, so regions must be added before the first
// make() and op_rr_hma_reset() separates one setup from the next.
struct Hm {
  uint8_t op, x, y, z;
  uint32_t disp;
};

class GenHm : public GenCase {
 protected:
  void SetUp() override {
    GenCase::SetUp();
    for (const char* v : {"WQ_hma_SHM_Write_Combining_Ry", "WQ_hma_SHM_Write_Combining_D", "WQ_hma_dump"})
      unsetenv(v);
    // Drops tables built from another test's map; the switches are removed from the environment
    // first, so none set outside the test takes effect.
    op_rr_hma_reset();
    params({"fixpsa"}, {"cmb_no=200", "flt_md=8b"});
    new_case(991);
    for (int c = 0; c < 32; ++c) {
      XYZD_MULTI& s = xyzd_multi[c];
      // The three masks cover the register fields of word 0 at the positions that make() later
      // splits into x, y and z.
      s.fix_mask_x = s.flt_mask_x = 0xf0000;
      s.fix_mask_y = s.flt_mask_y = 0xf00;
      s.fix_mask_z = s.flt_mask_z = 0xf;
    }
    start(0);
  }
  void TearDown() override {
    op_rr_hma_reset();
    for (const char* v : {"WQ_hma_SHM_Write_Combining_Ry", "WQ_hma_SHM_Write_Combining_D", "WQ_hma_dump"})
      unsetenv(v);
    GenCase::TearDown();
  }
  static void start(int core) {
    XYZD_MULTI& s = xyzd_multi[core];
    s.inst_wp = reinterpret_cast<uint32_t*>(Mkinst_b[0][core] + 0x100);
    // Must agree with the offset of 0x100 used for the write pointer above.
    s.inst_bytes = 0x100;
    s.inst_no = 3;
    // Zero marks an instruction outside any write-combining run. The run tests set this entry for
    // the inst_no they use.
    s.slot_shm[3] = 0;
    s.acc_tbl = acc_add_tbl[0][core];
    s.acc_off = 0;
  }
  static Hm make(uint8_t op, int core = 0) {
    XYZD_MULTI& s = xyzd_multi[core];
    const int32_t before = s.inst_bytes;
    op_rr_hma(op, static_cast<uint32_t>(op) << 24, core);
    // One instruction is two 32-bit words, and the pointer has moved past it, so it is read back
    // from 8 bytes before inst_wp.
    EXPECT_EQ(s.inst_bytes - before, 8);
    uint32_t w[2];
    std::memcpy(w, reinterpret_cast<uint8_t*>(s.inst_wp) - 8, 8);
    EXPECT_EQ(s.word1, w[1]);
    EXPECT_EQ(s.acc_disp, w[1]);
    return {static_cast<uint8_t>(w[0] >> 24), static_cast<uint8_t>(w[0] >> 16), static_cast<uint8_t>(w[0] >> 8),
            static_cast<uint8_t>(w[0]), w[1]};
  }
  // Appends to the map. The position of a region is the number that hmakxr_tbl_set puts in its
  // lists, so the order of calls matters to the weight test.
  static void add_region(const char* name, uint64_t start, uint64_t size, int32_t flags) {
    wq_dma_kxr_entry_t& e = wq_dma_kxr_map.entry[wq_dma_kxr_map.count++];
    std::snprintf(e.name, sizeof(e.name), "%s", name);
    e.start = start;
    e.size = size;
    e.flags = flags;
  }
  // A register-area map with every kind of region the generator meets.
  static void standard_map() {
    // Flag 1 admits loads and 2 admits stores. Flag 4 marks registers that exist per core, whose
    // addresses are rewritten with the core number.
    add_region("core_regs", 0x0, 0x2000, 4);
    add_region("ro", 0x4000, 0x200, 1);
    add_region("wo", 0x8000, 0x1000, 2);
    add_region("noacc", 0xa000, 0x1000, 0);
    add_region("mid", 0x100000, 0x1000, 3);
    add_region("b23", 0x2000000, 0x100000, 3);
    add_region("tiny", 0x2100000, 4, 3);
    add_region("b4_core", 0x2200000, 0x1000, 4);
    add_region("gap", 0x2300000, 0x1000, 3);
    add_region("b4", 0x2400000, 0x10000, 3);
  }
  // Size codes 0, 1, 2 and 3 stand for alignment to 1, 2, 4 and 8 bytes; the codes 4 to 7 seen
  // inside a run also need 8.
  static uint32_t align_of(uint8_t y) { return y == 1 ? 2 : y == 2 ? 4 : y >= 3 ? 8 : 1; }
};

// The two ranges meet, so together they accept registers 32 to 63.
bool data_reg(uint8_t x) { return (x >= 32 && x <= 47) || (x >= 48 && x <= 63); }

// In mode 0 the loads read the lower 32 KiB of the core's 64 KiB slice and
// the stores write the upper 32 KiB; mode 1 uses the whole slice.
TEST_F(GenHm, CardMemoryModesKeepEachCoreInItsSliceAndHalves) {
  for (int mode : {0, 1}) {
    for (int core : {0, 1, 7, 17}) {
      HMA_MODE[core] = mode;
      start(core);
      std::set<uint8_t> ys;
      for (int i = 0; i < 400; ++i) {
        for (uint8_t op : {uint8_t{0x21}, uint8_t{0x31}}) {
          const Hm h = make(op, core);
          ASSERT_EQ(h.op, op);
          EXPECT_EQ(h.z, 0x8d);
          EXPECT_TRUE(data_reg(h.x & 0x7f)) << int(h.x);
          EXPECT_FALSE(h.x & 0x80);
          ASSERT_LE(h.y, 3);
          ys.insert(h.y);
          EXPECT_EQ(h.disp % align_of(h.y), 0u) << h.disp;
          // A slice is 64 KiB, so core 17 owns 0x110000 to 0x11ffff.
          const uint32_t lo = static_cast<uint32_t>(core) << 16;
          ASSERT_GE(h.disp, lo);
          ASSERT_LT(h.disp, lo + 0x10000);
          if (mode == 0) {
            if (op == 0x21)
              EXPECT_LT(h.disp, lo + 0x8000);
            else
              EXPECT_GE(h.disp, lo + 0x8000);
          }
        }
      }
      // Guards against a generator that keeps to one size code and passes the alignment checks
      // that way.
      EXPECT_EQ(ys.size(), 4u);
    }
  }
}

TEST_F(GenHm, SizeCodeAlignsTheDisplacementAndCodeZeroLeavesItUnaligned) {
  HMA_MODE[0] = 1;
  std::map<uint8_t, uint32_t> low_bits;
  for (int i = 0; i < 800; ++i) {
    const Hm h = make(0x21);
    // Collecting the bits with OR shows both sides: a bit that must be clear never appears, and
    // each bit that may be set appears at least once. Code 1, for example, has to end at 6.
    low_bits[h.y] |= h.disp & 7;
  }
  EXPECT_EQ(low_bits[0], 7u);
  EXPECT_EQ(low_bits[1], 6u);
  EXPECT_EQ(low_bits[2], 4u);
  EXPECT_EQ(low_bits[3], 0u);
}

struct RunCase {
  int mode;
  int core;
  int len;
};
// The slot marks drive these runs: 1, 2 and so on for the leading stores and 0xff for the last. A
// run of 8 is marked 1 to 7, then 0xff.
class GenHmRun : public GenHm, public ::testing::WithParamInterface<RunCase> {};

TEST_P(GenHmRun, WriteCombiningRunWithoutTriggersIsConsecutive) {
  const RunCase& c = GetParam();
  // With both percentages at 0, no store of the run has its size replaced or its displacement
  // moved, so the exact sequence can be checked.
  setenv("WQ_hma_SHM_Write_Combining_Ry", "0", 1);
  setenv("WQ_hma_SHM_Write_Combining_D", "0", 1);
  HMA_MODE[c.core] = c.mode;
  XYZD_MULTI& s = xyzd_multi[c.core];
  start(c.core);
  for (int rep = 0; rep < 30; ++rep) {
    uint32_t first = 0;
    for (int k = 0; k < c.len; ++k) {
      s.inst_no = 10 + k;
      s.slot_shm[s.inst_no] = k == c.len - 1 ? 0xff : static_cast<uint8_t>(k + 1);
      const Hm h = make(0x31, c.core);
      EXPECT_EQ(h.z, 0x8d);
      EXPECT_EQ(h.disp % 8, 0u);
      const uint32_t base = static_cast<uint32_t>(c.core) << 16;
      if (k == 0) {
        first = h.disp;
        // 128 bytes hold 16 stores of 8 bytes, so even the longest run, whose last store is at
        // first + 120, stays within one aligned block and within the slice.
        EXPECT_EQ((h.disp - base) % 128, 0u) << std::hex << h.disp;
        if (c.mode == 0) {
          EXPECT_GE(h.disp - base, 0x8000u);
        }
      } else {
        EXPECT_EQ(h.disp, first + 8u * static_cast<uint32_t>(k)) << k;
      }
      EXPECT_LT(h.disp - base, 0x10000u);
      // The last store of a run carries the ordinary 8-byte code 3; the earlier ones carry 4 to 7.
      if (k == c.len - 1)
        EXPECT_EQ(h.y, 3);
      else
        EXPECT_TRUE(h.y >= 4 && h.y <= 7) << int(h.y);
    }
  }
}
INSTANTIATE_TEST_SUITE_P(Runs, GenHmRun,
                         ::testing::Values(RunCase{1, 0, 16}, RunCase{1, 5, 8}, RunCase{0, 3, 16},
                                           RunCase{0, 17, 8}));

TEST_F(GenHm, WriteCombiningTriggersReplaceTheSizeOrMoveTheDisplacement) {
  setenv("WQ_hma_SHM_Write_Combining_Ry", "100", 1);
  setenv("WQ_hma_SHM_Write_Combining_D", "0", 1);
  HMA_MODE[0] = 1;
  XYZD_MULTI& s = xyzd_multi[0];
  std::set<uint8_t> ys;
  for (int k = 0; k < 200; ++k) {
    s.inst_no = 10;
    // Marks run from 1 to 15 and never reach 0xff, so without the trigger each store would have a
    // code of 4 to 7.
    s.slot_shm[10] = static_cast<uint8_t>(1 + k % 15);
    const Hm h = make(0x31);
    ASSERT_LE(h.y, 3);
    ys.insert(h.y);
    EXPECT_EQ(h.disp % align_of(h.y), 0u);
  }
  EXPECT_EQ(ys.size(), 4u);

  // The reset comes before the percentages are exchanged, so the second half starts from a fresh
  // state.
  op_rr_hma_reset();
  setenv("WQ_hma_SHM_Write_Combining_Ry", "0", 1);
  setenv("WQ_hma_SHM_Write_Combining_D", "100", 1);
  int moved = 0;
  for (int rep = 0; rep < 50; ++rep) {
    s.inst_no = 10;
    s.slot_shm[10] = 1;
    const uint32_t first = make(0x31).disp;
    s.inst_no = 11;
    s.slot_shm[11] = 2;
    const uint32_t second = make(0x31).disp;
    // The run's position advances by 8 whatever the move of the first.
    if (second != first + 8) ++moved;
    EXPECT_EQ(second % 8, 0u);
  }
  // Not all 50, because a moved displacement can by chance still be 8 below the second one.
  EXPECT_GT(moved, 40);
}

TEST_F(GenHm, CandidateWeightsFollowTheRegionSizes) {
  standard_map();
  struct W {
    uint8_t op;
    int mode;
    std::map<int32_t, int> want;
  };
  // The keys are positions in standard_map() and the values say how often each is listed. Mode 3
  // draws on regions below 1 MiB and on the one at 0x2000000, mode 2 on 0x2200000 and 0x2400000.
  // Regions 3, 4, 6 and 8 appear in no list.
  const W cases[] = {
      {0x21, 3, {{0, 16}, {1, 64}, {5, 256}}},
      {0x31, 3, {{0, 16}, {2, 128}, {5, 256}}},
      {0x21, 2, {{7, 128}, {9, 128}}},
      {0x31, 2, {{7, 128}, {9, 128}}},
      {0x22, 3, {}},
  };
  for (const W& c : cases) {
    std::vector<int32_t> list;
    hmakxr_tbl_set(list, c.op, c.mode);
    std::map<int32_t, int> got;
    for (int32_t e : list) ++got[e];
    EXPECT_EQ(got, c.want) << int(c.op) << " mode " << c.mode;
  }
  // 0x200 bytes weigh 64, 0x1000 bytes 128, 1 MiB is capped at 256, 4 bytes 0.
  wq_dma_kxr_map.count = 0;
  add_region("a", 0x0, 0x200, 3);
  add_region("b", 0x1000, 0x1000, 3);
  add_region("c", 0x2000000, 0x100000, 3);
  add_region("d", 0x2100000, 4, 3);
  std::vector<int32_t> list;
  hmakxr_tbl_set(list, 0x21, 3);
  std::map<int32_t, int> got;
  for (int32_t e : list) ++got[e];
  EXPECT_EQ(got, (std::map<int32_t, int>{{0, 64}, {1, 128}, {2, 256}}));
}

// The address is passed by reference and may come back changed. In core_regs it gets core * 0x2000
// + 0x10000 added, so 0x0123 on core 5 becomes 0x1a123. A store with bits 3 and 4 both clear also
// gets 0x18: 0x0120 does, 0x0128 does not. The 0x22 case shows that the rewrite happens even when
// the opcode is then refused.
TEST_F(GenHm, AddressCheckAcceptsRewritesOrRefuses) {
  standard_map();
  struct C {
    uint8_t op;
    uint32_t a;
    int core;
    bool ok;
    uint32_t out;
  };
  const C cases[] = {
      {0x21, 0x4010, 0, true, 0x4010},   {0x31, 0x4010, 0, false, 0x4010},
      {0x31, 0x8008, 0, true, 0x8008},   {0x21, 0x8008, 0, false, 0x8008},
      {0x21, 0xa000, 0, false, 0xa000},  {0x21, 0x3000000, 0, false, 0x3000000},
      {0x21, 0x0123, 5, true, 0x0123 + (5u << 13) + 0x10000},
      {0x31, 0x0120, 5, true, 0x0120 + (5u << 13) + 0x10000 + 0x18},
      {0x31, 0x0128, 3, true, 0x0128 + (3u << 13) + 0x10000},
      {0x21, 0x1fff, 31, true, 0x1fff + (31u << 13) + 0x10000},
      {0x22, 0x0040, 2, false, 0x0040 + (2u << 13) + 0x10000},
  };
  for (const C& c : cases) {
    uint32_t a = c.a;
    EXPECT_EQ(CheckKxrAddress(c.op, a, c.core), c.ok) << std::hex << c.a;
    EXPECT_EQ(a, c.out) << std::hex << c.a;
  }
}

TEST_F(GenHm, RegisterModesTakeAddressesFromTheirWindows) {
  standard_map();
  for (int mode : {3, 2}) {
    for (int core : {0, 4, 17}) {
      HMA_MODE[core] = mode;
      start(core);
      // Collects the windows reached, so the comparison after the loop proves that each one is
      // used as well as that nothing else is.
      std::set<std::string> hit;
      for (int i = 0; i < 600; ++i) {
        for (uint8_t op : {uint8_t{0x21}, uint8_t{0x31}}) {
          const Hm h = make(op, core);
          EXPECT_EQ(h.z, 0x8d);
          if (op == 0x21) {
            // Loads from registers have a fixed x, while stores use a data register and the 8-byte
            // size.
            EXPECT_EQ(h.x, 0x1e);
          } else {
            EXPECT_EQ(h.y, 3);
            EXPECT_EQ(h.disp % 8, 0u);
            EXPECT_TRUE(data_reg(h.x));
          }
          EXPECT_EQ(h.disp % align_of(h.y), 0u);
          const uint32_t d = h.disp, cu = static_cast<uint32_t>(core);
          if (mode == 3) {
            // Regions below 1 MiB exist once per core, 1 MiB apart.
            const uint32_t e = d - (cu << 20);
            if (d >= 0x2000000 && d < 0x2100000) {
              hit.insert("b23");
            } else if (op == 0x21 && e >= 0x4000 && e < 0x4200) {
              hit.insert("ro");
            } else if (op == 0x31 && e >= 0x8000 && e < 0x9000) {
              hit.insert("wo");
            } else {
              // What remains must be a rewritten per-core address. On core 4 the base is 0x418000;
              // taking off 4 MiB and 0x10000 leaves 0x8000, which is 4 when shifted by 13. An
              // address from a forbidden region such as noacc would wrap below zero here and fail.
              const uint32_t pc = e - 0x10000;
              ASSERT_EQ(pc >> 13, cu) << std::hex << d;
              if (op == 0x31) {
                EXPECT_NE(pc & 0x18, 0u);
              }
              hit.insert("core");
            }
          } else {
            // Mode 2 addresses count from 0x2200000, so the region at 0x2400000 appears at
            // 0x200000.
            if (d >= 0x200000 && d < 0x210000) {
              hit.insert("b4");
            } else {
              // Here the copies for the cores are 64 KiB apart, not 1 MiB as in mode 3.
              const uint32_t pc = d - (cu << 16) - 0x10000;
              ASSERT_EQ(pc >> 13, cu) << std::hex << d;
              if (op == 0x31) {
                EXPECT_NE(pc & 0x18, 0u);
              }
              hit.insert("core");
            }
          }
        }
      }
      if (mode == 3)
        EXPECT_EQ(hit, (std::set<std::string>{"b23", "ro", "wo", "core"}));
      else
        EXPECT_EQ(hit, (std::set<std::string>{"b4", "core"}));
    }
  }
}

TEST_F(GenHm, DumpSwitchPrintsEveryAcceptedAddress) {
  standard_map();
  setenv("WQ_hma_dump", "1", 1);
  testing::internal::CaptureStdout();
  uint32_t a = 0x4010;
  EXPECT_TRUE(CheckKxrAddress(0x21, a, 0));
  a = 0x0120;
  EXPECT_TRUE(CheckKxrAddress(0x31, a, 1));
  std::fflush(stdout);
  // Every dump line starts a line of its own.
  const std::string out = std::string(1, '\n').append(testing::internal::GetCapturedStdout());
  // The second line shows the address after the rewrite: 0x0120 + 0x2000 + 0x10000 + 0x18 =
  // 0x12138.
  EXPECT_NE(out.find("\nLHM\t0x00004010\tro\nSHM\t0x00012138\tcore_regs\n"), std::string::npos) << out;
}

struct StopCase {
  const char* what;
  int mode;
  uint8_t op;
  // An empty text matches any output, so for that case the exit status alone counts.
  const char* text;
};
class GenHmStop : public GenHm, public ::testing::WithParamInterface<StopCase> {};

TEST_P(GenHmStop, ConsistencyStopsPrintTheirLineAndEndWithStatusOne) {
  const StopCase& c = GetParam();
  const std::string what = c.what;
  if (what == "long") {
    // Together these regions ask for more than 1024 list entries. The stop is expected even in
    // mode 0, which takes no address from the lists.
    for (int i = 0; i < 9; ++i) add_region("r", 0x10000u * static_cast<uint32_t>(i), 0x10000, 3);
  } else if (what == "window") {
    // Runs from 0xff000 to 0x101000, across the 1 MiB limit of the window, so half of its
    // addresses lie outside.
    add_region("straddle", 0xff000, 0x2000, 3);
  } else if (what == "refused") {
    // Flags 4 and 2 without 1: the region is drawn for loads, but the address check then refuses
    // it.
    add_region("odd", 0x4000, 0x1000, 6);
  }
  HMA_MODE[0] = c.mode;
  testing::internal::CaptureStdout();
  // Stays at -1 if none of the 200 calls ends the program, which fails the status check below.
  int status = -1;
  try {
    for (int i = 0; i < 200; ++i) make(c.op);
  } catch (const WqExit& e) {
    status = e.status;
  }
  std::fflush(stdout);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(status, 1);
  EXPECT_NE(out.find(c.text), std::string::npos) << out;
}
INSTANTIATE_TEST_SUITE_P(
    Stops, GenHmStop,
    ::testing::Values(
        StopCase{"long", 0, 0x21,
                 "@@@ WQ ERROR hma_vxx_tbl_XXX.size()=1025 : size of array element is too large. "
                 "hmakxr_tbl_set:XYZD_RR("},
        StopCase{"window", 3, 0x21, "@@@ WQ ERROR data!=data_tbl : op_code=0x21 data=0x0000000000"},
        StopCase{"refused", 3, 0x21, "@@@ WQ ERROR CheckKxrAddress() : op_code=0x21 data=0x0000000000004"},
        StopCase{"empty", 2, 0x31, ""}));

TEST_F(GenHm, EmptyCandidateTableEndsThroughTheRangedDraw) {
  // SetUp adds no regions, so the table for this mode has no entry and the draw is asked for a
  // range of size 0.
  HMA_MODE[0] = 2;
  int status = -1;
  try {
    make(0x31);
  } catch (const WqExit& e) {
    status = e.status;
  }
  EXPECT_EQ(status, 1);
  EXPECT_NE(log().find("@@@ ERROR Arithmetic exception (max-min+1) = 0"), std::string::npos);
}

TEST_F(GenHm, TablesKeepTheMapOfTheFirstCall) {
  standard_map();
  HMA_MODE[0] = 2;
  make(0x21);
  // Counted from 0x2200000 this region would start at 0x300000, just above the limit checked in
  // the next line.
  add_region("late", 0x2500000, 0x10000, 3);  // a later map change is not seen
  for (int i = 0; i < 400; ++i) EXPECT_LT(make(0x21).disp, 0x300000u);
}

}  // namespace
