// Whole unit runs on simulated cards: per card the monitor's three nodes and
// a result file, a unit built from small programs, the working directory a
// fresh temporary one (instruction logs land there).
#pragma once

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "ft_fixture.h"
#include "ft_run.h"
#include "kx_card_test_util.h"
#include "kx_device.h"
#include "kx_simcard.h"
#include "zr_core.h"
#include "zr_node.h"

namespace runtest {

constexpr uint64_t MEM = 0x1000000000ULL;  // a simulated card's memory
constexpr uint64_t BASE = 0x100000;        // program of logical core m at BASE + m x 0x1000

inline std::string hex16(uint64_t v) {
  char b[24];
  std::snprintf(b, sizeof b, "%016llx", static_cast<unsigned long long>(v));
  return b;
}

// Writes SR01 := value, then stops with MONC.
inline std::vector<uint64_t> sets_sr01(uint32_t value) { return {kxtest::lea(1, value), kxtest::monc()}; }
// A branch onto itself: never stops.
inline std::vector<uint64_t> spins(uint64_t at) {
  return {zrtest::inst_word(0x19, 0x0F, 0, 0, static_cast<uint32_t>(at))};
}

// One core section L_CORE<m> (or P_CORE<m>): its program at BASE + m x 0x1000
// (none when empty) and the expected SR01.
struct CoreSpec {
  std::string key;
  std::vector<uint64_t> program;
  std::string expd_sr01;  // empty: no EXPD
  std::string init_extra = {};  // more INIT registers, "KEY: 'v', " form
};

inline std::string core_text(const CoreSpec& c, uint64_t ic) {
  std::ostringstream o;
  o << "      " << c.key << ":\n";
  if (!c.program.empty()) {
    o << "        L_KXMEM_INST: [";
    for (size_t i = 0; i < c.program.size(); ++i) o << (i ? ", " : "") << "'" << hex16(c.program[i]) << "'";
    o << "]\n";
  }
  o << "        CORE_SVR:\n          INIT: {" << c.init_extra << "IC: '" << hex16(ic) << "'}\n";
  if (!c.expd_sr01.empty()) o << "          EXPD: {SR01: '" << c.expd_sr01 << "'}\n";
  return o.str();
}

// A unit of one or more node sections; `extra` goes at the unit's top level.
inline std::string unit_text(const std::string& name, const std::vector<std::vector<CoreSpec>>& nodes,
                             const std::string& extra = "") {
  std::ostringstream o;
  o << "- FT_NAME: " << name << "\n  FT_MODE: '0'\n" << extra << "  SCENARIO:\n";
  for (size_t n = 0; n < nodes.size(); ++n) {
    o << "    L_NODE" << n << ":\n";
    if (nodes[n].empty()) o << "      {}\n";
    for (size_t i = 0; i < nodes[n].size(); ++i) o << core_text(nodes[n][i], BASE + 0x1000 * i);
  }
  return o.str();
}

class RunTest : public FtTest {
 protected:
  static constexpr int CARDS = 2;
  std::unique_ptr<Node> ref_[CARDS], imp_[CARDS], cnt_[CARDS];
  std::string dir_, old_dir_;

  void SetUp() override {
    FtTest::SetUp();
    kxsim_clear_faults();
    char cwd[4096];
    old_dir_ = getcwd(cwd, sizeof cwd) ? cwd : ".";
    std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char& ch : test)
      if (ch == '/') ch = '_';
    dir_ = zrtest::scratch_dir() + "/ftrun_" + test;
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    for (int k = 0; k < CARDS; ++k) {
      ref_[k] = std::make_unique<Node>(18, "Ref", 0, 0);
      imp_[k] = std::make_unique<Node>(18, "Imp", 0, 0);
      cnt_[k] = std::make_unique<Node>(18, "Cnt", 0, 0);
      for (Node* n : {ref_[k].get(), imp_[k].get(), cnt_[k].get()}) {
        n->card = k;
        n->memory->allocate_fixed_mem(0, MEM);
      }
      ref_[k]->companion = imp_[k]->companion = cnt_[k].get();
      mon.ref[k] = ref_[k].get();
      mon.imp[k] = imp_[k].get();
      mon.cnt[k] = cnt_[k].get();
      mon.mem_size[k] = MEM;
      mon.active_cores[k] = {0, 1, 2, 3};
    }
    mon.pio_trans = true;
    mon.wait = 2;
    mon.interval_time = 1000;
    mon.set_flag(ftflag::NO_HUGE_PAGES);
  }

  void TearDown() override {
    for (int k = 0; k < CARDS; ++k) ft_stop_node_threads(ref_[k].get());
    for (int k = 0; k < CARDS; ++k) {
      ref_[k].reset();
      imp_[k].reset();
      cnt_[k].reset();
    }
    kxsim_clear_faults();
    kxsim_reset();
    for (auto& f : Device::pciatb_frame) f = ~0ULL;
    (void)chdir(old_dir_.c_str());
    std::filesystem::remove_all(dir_);
  }

  // Loads the unit as the running one; every card of `cards` runs `cores`
  // (logical numbers as given, or each core its own index in the list).
  YAML::Node load(const std::string& text) {
    mon.ft_yaml[0] = YAML::Load(text);
    mon.parse_slot = 0;
    mon.unit_index = 0;
    YAML::Node unit = mon.ft_yaml[0][0];
    mon.ft_name = unit["FT_NAME"].Scalar();
    for (int k = 0; k < CARDS; ++k) open_result(k);
    return unit;
  }

  void open_result(int k) {
    if (ref_[k]->node_log) std::fclose(ref_[k]->node_log);
    ref_[k]->node_log = std::fopen(result_path(k).c_str(), "w+");
  }
  std::string result_path(int k) const { return dir_ + "/" + mon.ft_name + "_n" + std::to_string(k) + ".res"; }
  std::string result(int k) const {
    if (ref_[k]->node_log) std::fflush(ref_[k]->node_log);
    std::ifstream in(result_path(k));
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  void run_on(int card, std::vector<int> cores, std::vector<int> logical = {}) {
    mon.unit_cores[card] = cores;
    mon.logical_node[card] = card;
    for (size_t i = 0; i < cores.size(); ++i)
      ref_[card]->logical_core[cores[i]] = logical.empty() ? static_cast<int>(i) : logical[i];
  }
  bool exists(const std::string& file) const { return std::filesystem::exists(dir_ + "/" + file); }
};

// Positions of every occurrence of `what` in `text`.
inline std::vector<size_t> positions(const std::string& text, const std::string& what) {
  std::vector<size_t> at;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) at.push_back(p);
  return at;
}

}  // namespace runtest
