// Set-up loads before vector loads and stores: every element of the prepared
// access stays inside the data area, or starts at the far region for a
// long-distance access; the table blocks; the page counts; DLD far addresses.
#include <set>

#include "gen_util.h"
#include "wq_small.h"

namespace {

// Runs the generator for set-up loads one call at a time and checks the words it writes and the
// table entries it leaves behind. prepare() lays out three slots, then lds(0) and lds(1) form a
// pair: the first load addresses the distance table, the second the start-address table, both at
// the index the counter held before the pair. The tests read that entry back and redo the address
// arithmetic themselves. Counters and tables are globals that carry over between calls, so a test
// reads the index before it calls lds().
uint64_t u64(DATA8B d) { return (static_cast<uint64_t>(d.hi) << 32) | d.lo; }
// Copies the entry as two 32-bit words instead of reading one uint64_t, so that u64() can join hi
// and lo whatever the byte order of the host.
DATA8B entry(const uint64_t* t) {
  DATA8B d;
  std::memcpy(&d, t, 8);
  return d;
}

class GenSetupLoad : public GenCase {
 protected:
  // Core 0, slots 0 and 1 the set-up loads, slot 2 the tested instruction.
  void prepare(uint8_t target) {
    XYZD_MULTI& s = xyzd_multi[0];
    for (int i = 0; i < 2; ++i) {
      s.slot_op[i] = 0x01;
      bf_af_flg_tbl[0][i] = 0x30;
    }
    s.slot_op[2] = target;
    bf_af_flg_tbl[0][2] = 0xff;
    s.acc_tbl = acc_add_tbl[0][0];
    own_kx_glb = 0;
  }
  // Rewinds the write position and the access table before generating, so each call overwrites the
  // previous instruction at the start of the buffer. The table counters are left alone, which lets
  // the tables fill over many calls.
  Insn lds(int slot) {
    XYZD_MULTI& s = xyzd_multi[0];
    s.inst_wp = reinterpret_cast<uint32_t*>(Mkinst_b[0][0]);
    s.inst_bytes = 0;
    s.acc_off = 0;
    s.inst_no = slot;
    op_rx_003(0x01, 0x01000000u, 0);
    Insn i;
    std::memcpy(&i, Mkinst_b[0][0], 8);
    return i;
  }
};

struct Target {
  uint8_t op;
  const char* sz;
  int vl;
};
class GenVectorSetup : public GenSetupLoad, public ::testing::WithParamInterface<Target> {};

TEST_P(GenVectorSetup, EveryElementStaysInsideTheAreaOrStartsAtTheFarRegion) {
  const Target& c = GetParam();
  params({"ldstva"}, {std::string("dat_sz=") + c.sz, "vlr_in=l" + std::to_string(c.vl), "cmb_no=10"});
  new_case(0x5151u + c.op);
  prepare(c.op);
  const bool load = c.op < 0x90 || (c.op >= 0xc1 && c.op <= 0xc3);
  const bool two_d = (c.op >= 0xc1 && c.op <= 0xc3) || (c.op >= 0xd1 && c.op <= 0xd3);
  // Bytes per element, needed for the end check: with 64kb an 8-byte element may start no later
  // than 65536 - 8 = 65528.
  const uint64_t esize = (c.op == 0x81 || c.op == 0xc1 || c.op == 0x91 || c.op == 0xd1) ? 8
                         : (c.op == 0x80 || c.op == 0x90)                            ? 2
                                                                                     : 4;
  const uint64_t size = dat_sz_bytes();
  // Table addresses are absolute; subtracting the initial S6 for a load or S4 for a store turns
  // them into offsets into the data area.
  const uint64_t base = u64(InitialApRegDataArea[0].sreg[load ? 6 : 4]);
  const uint64_t* dist = load ? get_vld_dist_ptr(0) : get_vst_dist_ptr(0);
  const uint64_t* top = load ? get_vld_topadrs_ptr(0) : get_vst_topadrs_ptr(0);
  int32_t* count = load ? vld_count : vst_count;
  count[0] = 0;
  int far = 0, near = 0, negative = 0;
  for (int pair = 0; pair < 300; ++pair) {
    const int n = count[0];
    const Insn a = lds(0);
    ASSERT_EQ(a.w0, 0x01190088u);
    // Entries are 8 bytes, so the third pair (n = 2) of a load must use displacement 0x24010 for
    // the distance and 0x10 for the start address.
    ASSERT_EQ(a.w1, (load ? 0x24000u : 0x36000u) + 8u * n);
    ASSERT_EQ(xyzd_multi[0].setup_flg[5], 1);
    const Insn b = lds(1);
    ASSERT_EQ(b.w0, 0x011a0088u);
    ASSERT_EQ(b.w1, (load ? 0u : 0x12000u) + 8u * n);
    ASSERT_EQ(count[0], n + 1);
    const uint64_t e = u64(entry(dist + n));
    const uint64_t t = u64(entry(top + n));
    const uint8_t lflg = load ? long_dist_flg_vld[0] : long_dist_flg_vst[0];
    // A far access gets no element check. Its start must equal the far address, or the far end
    // when setup_flg[6] is set, and that flag must agree with the sign of the distance.
    if (lflg == 0xff) {
      ++far;
      const bool neg = xyzd_multi[0].setup_flg[6] != 0;
      const DATA8B f = load ? (neg ? vld_long_access_ends[0] : vld_long_access_adrs[0])
                            : (neg ? vst_long_access_ends[0] : vst_long_access_adrs[0]);
      ASSERT_EQ(t, u64(f));
      ASSERT_EQ(static_cast<int64_t>(e) < 0, neg) << std::hex << e;
      continue;
    }
    ++near;
    const uint64_t vl = static_cast<uint64_t>(c.vl);
    for (uint64_t k = 0; k < (vl == 0 ? 1 : vl); ++k) {
      int64_t off;
      if (two_d) {
        // The low 16 bits hold the signed inner stride and the bits above them the outer one:
        // 0x800008 means 128 and 8, so element 17 (row 1, column 1) lies at 128 + 8 = 136. An
        // inner field of 0xfff8 is -8.
        const int64_t inner = (e & 0x8000) ? static_cast<int64_t>(e & 0xffff) - 0x10000 : static_cast<int64_t>(e & 0xffff);
        const int64_t outer = static_cast<int64_t>(e) >> 16;
        off = static_cast<int64_t>(k >> 4) * outer + static_cast<int64_t>(k & 15) * inner;
        if (inner < 0 || outer < 0) ++negative;
      } else {
        off = static_cast<int64_t>(k) * static_cast<int64_t>(e);
        if (static_cast<int64_t>(e) < 0) ++negative;
      }
      // A start below the base wraps in the unsigned subtraction and turns negative in the cast,
      // so the first assertion catches it before the unsigned comparison.
      const int64_t addr = static_cast<int64_t>(t - base) + off;
      ASSERT_GE(addr, 0) << "pair " << pair << " element " << k << std::hex << " stride " << e << " start " << t - base;
      ASSERT_LE(static_cast<uint64_t>(addr) + esize, size)
          << "pair " << pair << " element " << k << std::hex << " stride " << e << " start " << t - base;
    }
  }
  // Both kinds must have occurred, otherwise one branch of the loop would have gone unchecked.
  EXPECT_GT(far, 0);
  EXPECT_GT(near, 0);
  if (std::string(c.sz) != "128b") {
    EXPECT_GT(negative, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Targets, GenVectorSetup,
    ::testing::Values(Target{0x81, "64kb", 8}, Target{0x81, "64kb", 256}, Target{0x80, "64kb", 100},
                      Target{0x82, "1kb", 17}, Target{0x83, "16kb", 64}, Target{0xc1, "64kb", 100},
                      Target{0xc2, "16kb", 40}, Target{0xc1, "1kb", 12}, Target{0x91, "8mb", 256},
                      Target{0x90, "1kb", 8}, Target{0x93, "256kb", 200}, Target{0xd1, "64kb", 256},
                      Target{0xd3, "16kb", 33}, Target{0x81, "128b", 8}, Target{0x92, "128b", 20},
                      // Up to 8 elements the two-dimensional strides have no outer part.
                      Target{0xd2, "1kb", 8}, Target{0xd1, "1kb", 1}, Target{0xc3, "1kb", 4},
                      Target{0xc1, "16kb", 5}, Target{0xd3, "256kb", 8}, Target{0xd2, "64kb", 16}));

TEST_F(GenSetupLoad, LongDistanceOnlyWithLngextAndItsPageCounts) {
  params({"ldstva"}, {"lngext=yes", "vlr_in=l20", "cmb_no=10"});
  new_case(61);
  prepare(0x81);
  for (int pair = 0; pair < 50; ++pair) {
    lds(0);
    lds(1);
    ASSERT_EQ(long_dist_flg_vld[0], 0xff);
  }
  // The 1000 values must yield exactly these six page counts: a missing count fails as well as a
  // foreign one.
  std::set<uint32_t> pages;
  for (uint32_t r = 0; r < 1000; ++r) pages.insert(GetLongDistancePages(r));
  EXPECT_EQ(pages, (std::set<uint32_t>{1, 2, 4, 8, 16, 32}));
  params({"ldstva"}, {"lngext=no"});
  for (uint32_t r = 0; r < 100; ++r) EXPECT_EQ(GetLongDistancePages(r), 4u);
}

TEST_F(GenSetupLoad, NamedCoreSwapsTableBlocksWithTheMaster) {
  params({"ldstva"}, {"agn_ap=3", "cmb_no=10"});
  ASSERT_EQ(Parameter.agn_ap, 3);
  new_case(62);
  prepare(0x81);
  uint64_t* dist = get_vld_dist_ptr(0);
  std::memset(dist, 0, 32 * 9216 * 8);
  vld_count[0] = 0;
  bool in3 = false;
  for (int pair = 0; pair < 20; ++pair) {
    lds(0);
    lds(1);
    // One non-zero distance in block 3 shows that the writes went there; block 0, zeroed above,
    // must stay zero for every pair.
    in3 = in3 || u64(entry(dist + 3 * 9216 + pair)) != 0;
    EXPECT_EQ(u64(entry(dist + pair)), 0u);
  }
  EXPECT_TRUE(in3);
}

TEST_F(GenSetupLoad, DldFarAddressesLieInTheCoresPageSpaces) {
  params({"ldstsa"}, {"dld_md=spcl", "hal_md=yes", "cmb_no=10"});
  new_case(63);
  prepare(0x09);
  dld_count[0] = 0;
  int far = 0;
  for (int k = 0; k < 200; ++k) {
    // Read before the call, because the load uses the entry that the counter names at that point.
    const int n = dld_count[0];
    const Insn i = lds(0);
    if (dld_test_flg[0] != 2) continue;
    ++far;
    ASSERT_EQ(i.w0, 0x01190000u);
    ASSERT_EQ(i.w1, inst_d_area[0].offset + 0x48000u + 8u * n);
    DATA8B e;
    std::memcpy(&e, dld_access_adrs[0] + 8 * n, 8);
    const uint64_t a = u64(e);
    // Bits 30 and up are the number of a 1 GiB page, which must be one of the two DLD spaces of
    // core 0.
    const uint64_t p = a >> 30;
    EXPECT_TRUE(p == ps_info.dld_ps[0][0] || p == ps_info.dld_ps[0][1]) << std::hex << a;
    EXPECT_EQ(a & 0x3fffff, 0u) << "a multiple of 4 MiB";
    DATA8B m;
    std::memcpy(&m, InstMiscData[0] + 0x48000 + 8 * n, 8);
    EXPECT_EQ(u64(m), a);
  }
  EXPECT_GT(far, 20);
}

TEST_F(GenSetupLoad, FullTablesAreNotWrittenPast) {
  params({"ldstva"}, {"cmb_no=10"});
  new_case(64);
  prepare(0x81);
  uint64_t* dist = get_vld_dist_ptr(0);
  uint64_t* top = get_vld_topadrs_ptr(0);
  dist[9216] = top[9216] = 0x5a5a5a5a5a5a5a5aull;  // block 1, entry 0
  // Index 9216 is one past the last entry of block 0, so a write here would hit the markers in
  // block 1. The counter still advances, to 9217.
  vld_count[0] = 9216;
  lds(0);
  lds(1);
  EXPECT_EQ(dist[9216], 0x5a5a5a5a5a5a5a5aull);
  EXPECT_EQ(top[9216], 0x5a5a5a5a5a5a5a5aull);
  EXPECT_EQ(vld_count[0], 9217);
  // A full access table keeps its last entry.
  XYZD_MULTI& s = xyzd_multi[0];
  s.acc_off = static_cast<int32_t>(ACC_TBL_BYTES);
  s.word0 = 0x01300084;
  rx_adr(0);
  EXPECT_EQ(s.acc_off, static_cast<int32_t>(ACC_TBL_BYTES));
}

}  // namespace
