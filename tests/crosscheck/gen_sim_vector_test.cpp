// Generated vector instructions against the reference simulator: whatever
// the generator emits for the vector families must be a well-formed
// instruction, so running it with random register contents, any VL up to
// 256 and any PVL32 up to 512 never reports an illegal instruction format.
#include <cinttypes>
#include <cstdio>
#include <map>
#include <random>

#include "gen_util.h"
#include "vector_test_support.h"
#include "zr_decode.h"
#include "zr_except.h"

namespace {

struct SimConfig {
  const char* name;
  std::vector<const char*> groups;
  std::vector<std::string> extra;
};

const SimConfig kConfigs[] = {
    {"loads_stores", {"ldstva"}, {}},
    {"fixed_point", {"fixpva"}, {}},
    {"floating_point", {"fltpva"}, {"flt_md=8b"}},
    {"misc", {"miscva"}, {"lvl_md=md2", "vmall0=yes"}},
    {"gather_scatter", {"gtscva"}, {"vsc_md=md2"}},
    {"packed_forms", {"ldstva", "fixpva", "fltpva"}, {"pkv_md=yes", "pkvsht=yes", "div_md=yes", "cvs_md=yes"}},
    {"small_windows", {"ldstva", "fixpva", "fltpva", "miscva", "gtscva"}, {"vrg_no=1/16", "vmr_no=1/16"}},
    {"half_windows", {"ldstva", "fixpva", "fltpva", "miscva", "gtscva"}, {"vrg_no=1/2", "vmr_no=1/4", "flt_md=4b"}},
    {"small_data", {"ldstva", "gtscva"}, {"dat_sz=128b", "vld2bm=md1", "d256md=yes", "hug_md=yes"}},
};

void PrintTo(const SimConfig& c, std::ostream* os) { *os << c.name; }

// Opcodes of the vector formats: the upper half of the table and the two
// length instructions.
bool vector_family(uint8_t op) { return op >= 0x80 || op == 0x2e || op == 0x2f; }

class GenSimVector : public GenCase, public ::testing::WithParamInterface<SimConfig> {
 protected:
  // A clean generator state between cases; the run log and hooks stay.
  void fresh() {
    gen_state_reset();
    xyzd_state_reset();
    layout_fixture_reset();
    wq_log_fp = log_;
    printb_clock = [] { return kFixedNow; };
    wq_exit_hook = [](int status) { throw WqExit{status}; };
  }
  // Random contents for every register the instruction may read.
  void scramble(vtest::VecCore& vc, std::mt19937_64& rng) {
    user_reg_pre_t& u = vc.u;
    for (uint64_t& s : u.SR) s = rng();
    for (auto& m : u.VM)
      for (uint64_t& w : m) w = rng();
    u.VL = 1 + rng() % 256;
    u.PVL32 = 1 + rng() % 512;
    u.VIXR = rng() % 64;
  }
};

TEST_P(GenSimVector, GeneratedVectorInstructionsAreNeverIllegal) {
  const SimConfig& c = GetParam();
  vtest::VecCore vc;
  std::mt19937_64 rng(0x5eed);
  for (auto& v : vc.u.VR)
    for (uint64_t& e : v) e = rng();
  std::map<uint8_t, int> seen;
  int failures = 0;
  for (uint32_t seed = 1; seed <= 12; ++seed) {
    fresh();
    std::vector<std::string> extra = {"cmb_no=400"};
    extra.insert(extra.end(), c.extra.begin(), c.extra.end());
    for (const char* g : {"ldstsa", "fixpsa", "fltpsa", "ldstva", "fixpva", "fltpva", "miscva",
                          "brncha", "cntrla", "gtscva", "lsctsa", "lshmsa"})
      parm_set((std::string(g) + "=0").c_str());
    for (const char* g : c.groups) parm_set((std::string(g) + "=1").c_str());
    for (const std::string& l : extra) parm_set(l.c_str());
    unsigned char err[8];
    parm_test(err);
    new_case(seed * 0x9e3779b9u);
    ASSERT_NO_THROW(gen()) << c.name << " seed " << seed << "\n" << log();
    for (const Insn& in : program()) {
      const uint8_t op = static_cast<uint8_t>(in.w0 >> 24);
      if (!vector_family(op)) continue;
      ++seen[op];
      const uint64_t word = static_cast<uint64_t>(in.w0) << 32 | in.w1;
      for (int round = 0; round < 3; ++round) {
        scramble(vc, rng);
        const exe_except_t e = vc.exec(word);
        if ((e & zrexc::ILLEGAL_INST) && ++failures <= 20)
          ADD_FAILURE() << c.name << " seed " << seed << ": " << inst_type[op].mnemonic << " word "
                        << std::hex << word << " VL " << std::dec << vc.u.VL << " PVL32 "
                        << vc.u.PVL32 << " gives the illegal-format bit";
      }
    }
  }
  EXPECT_EQ(failures, 0);
  EXPECT_GE(seen.size(), 3u) << "the configuration generated almost no vector instructions";
}

INSTANTIATE_TEST_SUITE_P(Configs, GenSimVector, ::testing::ValuesIn(kConfigs),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
