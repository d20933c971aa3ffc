// Test support of the card run: implementation-side images of a small case
// built per seed (a short program per core, test-area data, vector and
// communication registers), the same case as a reference node run by the
// simulator itself, simulated cards opened and mapped as the driver does,
// pinned host pages as the host-memory map, and a per-resource digest of a
// node for comparing the two sides.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <sys/mman.h>
#include <vector>
#include <yaml-cpp/yaml.h>

#include "text_util.h"
#include "kx_simcard.h"
#include "kxdl.h"
#include "wq_card_run.h"
#include "wq_case_layout.h"
#include "wq_dma.h"
#include "wq_driver.h"
#include "wq_parm.h"
#include "wq_setenv.h"
#include "wq_target.h"
#include "wq_virt2phys.h"
#include "zr_node.h"
#include "zr_program.h"

namespace runtest {

using zrtest::inst_word;
constexpr uint32_t REG = 0x80;
constexpr int PAGES = 128;
constexpr uint64_t HOST_PAGE = 0x1000;

inline uint64_t program_base(int core) { return zrtest::PROGRAM_BASE + static_cast<uint64_t>(core) * 0x1000; }
// Data areas lie 1 MiB apart: core 0 at 0x400000, core 1 at 0x500000. A core uses 0x30000 bytes of
// its slot, so the areas of neighbouring cores do not overlap.
inline uint64_t data_base(int core) { return 0x400000 + static_cast<uint64_t>(core) * 0x100000; }

inline void set_area(TEST_AREA_ADRS& a, uint64_t address) {
  a.adrs.hi = static_cast<uint32_t>(address >> 32);
  a.adrs.lo = static_cast<uint32_t>(address);
}

// Reads the image directly, without the node's access path. A page the image does not hold reads
// as 0x0101010101010101 in each word, so two nodes that both lack a page compare equal. The
// address should be a multiple of 8, since the copy must not run past the end of the page.
inline uint64_t mem_word(Node* n, uint64_t a) {
  const Page* p = n->memory->find_page(a >> Memory::PAGE_SHIFT);
  uint64_t v = 0x0101010101010101ULL;
  if (p) std::memcpy(&v, p->data + (a & (Page::SIZE - 1)), 8);
  return v;
}

// Every compared resource of a node: name -> value.
inline std::map<std::string, uint64_t> digest(Node* n) {
  std::map<std::string, uint64_t> d;
  char name[48];
  for (int c : n->core_list) {
    const Core* k = n->cores[c];
    // Every format receives core, a and b in that order; printf ignores surplus arguments, so
    // "C%d.SR%02d" drops b. Names must stay unique, because a repeated name would overwrite the
    // earlier value in the map.
    auto put = [&](const char* fmt, int a, int b, uint64_t v) {
      std::snprintf(name, sizeof name, fmt, c, a, b);
      d[name] = v;
    };
    for (int r = 0; r < 64; ++r) put("C%d.SR%02d", r, 0, k->user_area->SR[r]);
    for (int r = 0; r < 21; ++r) put("C%d.PMC%02d", r, 0, k->user_area->PMC[r]);
    put("C%d.IC%d", 0, 0, k->user_area->IC);
    put("C%d.PSW%d", 0, 0, k->user_area->PSW);
    put("C%d.EXS%d", 0, 0, k->exs_page->EXS);
    for (int r = 0; r < 4; ++r)
      for (int e = 0; e < 256; ++e) put("C%d.VR%02d_%03d", r, e, k->user_area->VR[r][e]);
    // 0x30000 bytes reach from the core's data base to the end of its last test area, which starts
    // at 0x20000. Writes outside this range do not show up in a comparison.
    for (uint64_t o = 0; o < 0x10000 + 0x20000; o += 8) {
      std::snprintf(name, sizeof name, "M%llx", static_cast<unsigned long long>(data_base(c) + o));
      d[name] = mem_word(n, data_base(c) + o);
    }
  }
  for (int i = 0; i < 64; ++i) {
    std::snprintf(name, sizeof name, "CR%04d", i);
    d[name] = n->get_cr(i);
  }
  // Two channels per core, so four for a two-core node. Only the low four bits of word 0 are kept;
  // differences in the rest of a descriptor are ignored.
  for (int ch = 0; ch < 2 * static_cast<int>(n->core_count); ++ch)
    for (int e = 0; e < 128; ++e) {
      std::snprintf(name, sizeof name, "DMA%02d_%03d", ch, e);
      d[name] = n->node_reg_area->DMADES[ch][e].word[0] & 0xF;
    }
  return d;
}

// Names whose values differ.
inline std::vector<std::string> differences(const std::map<std::string, uint64_t>& a,
                                            const std::map<std::string, uint64_t>& b) {
  std::vector<std::string> out;
  // Walks the names of a only: a name missing from b counts as different, but one found only in b
  // is not reported. The tests pass the reference digest first.
  for (const auto& [k, v] : a) {
    auto it = b.find(k);
    if (it == b.end() || it->second != v) out.push_back(k);
  }
  return out;
}

// A test calls build, then run, then run_ref if it compares digests, and close_cards before it
// builds again. The driver works on process-wide globals, so SetUp gives them known values and
// TearDown restores the saved ones.
class CardRun : public ::testing::Test {
 protected:
  static constexpr int CORES = 2;

  void SetUp() override {
    saved_mode = WQ_data_acc_mode;
    saved_wait = WQ_data_acc_wait;
    ::setenv("WQ_force_FPGA_wait", "400", 1);
    ::setenv("WQ_usleep_mode", "200", 1);
    ::unsetenv("WQ_final_check");
    fpga_do_sim_reset();
    memory_copy_from_sim_WQ_reset();
    svr_translation_forget();
    kxsim_clear_faults();
    Parameter.dat_sz_byte = 0x100;
    // The offsets must agree with those make_side fills and with the range digest reads.
    for (int c = 0; c < 32; ++c) {
      set_area(fix_d_area[c], data_base(c));
      set_area(flt_d_area[c], data_base(c) + 0x1000);
      set_area(vldvst_d_area[c], data_base(c) + 0x4000);
      set_area(br_ex_d_area[c], data_base(c) + 0x8000);
      set_area(vstvsc_d_area[c], data_base(c) + 0x20000);
    }
    set_area(dma_d_area, 0x3000000);
    set_area(hma_d_area, 0x3100000);
    dmadat_size = 0x1000;
    hma_test_sz = 0x1000;
    wq_dmawr_adr[0] = 0;
    // One range of 64 MiB from address 0 covers both DMA areas, the higher of which ends at
    // 0x3101000. The other two ranges are empty.
    wq_dmawr_siz[0] = 0x4000000;
    wq_dmawr_adr[1] = wq_dmawr_adr[2] = wq_dmawr_siz[1] = wq_dmawr_siz[2] = 0;
    host = static_cast<uint8_t*>(::mmap(nullptr, PAGES * HOST_PAGE, PROT_READ | PROT_WRITE,
                                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(host, MAP_FAILED);
    // Writing to the pages makes them present before open_cards translates their addresses.
    std::memset(host, 0, PAGES * HOST_PAGE);
    log = std::tmpfile();
    saved_log = wq_log_fp;
    wq_log_fp = log;
  }

  void TearDown() override {
    // Must come before the munmap, as the cards still refer to the host pages. It does nothing if
    // the test has already closed them.
    close_cards();
    wq_dma_vh_map_imp.count = 0;
    ::munmap(host, PAGES * HOST_PAGE);
    // These are plain pointers to nodes that imp owned and close_cards has destroyed.
    for (int c = 0; c < 8; ++c) imp_n[c] = nullptr;
    WQ_data_acc_mode = saved_mode;
    WQ_data_acc_wait = saved_wait;
    wq_log_fp = saved_log;
    std::fclose(log);
    kxsim_clear_faults();
    ::unsetenv("WQ_force_FPGA_wait");
    ::unsetenv("WQ_usleep_mode");
    ::unsetenv("WQ_final_check");
    fpga_do_sim_reset();
  }

  // A card run that gives up after the given number of polls, 5 ms apart:
  // long enough for the cores that do end to have ended, also on a loaded
  // machine (the fixture's own 200 us polls are for runs that end).
  static void time_out_after(int polls) {
    ::setenv("WQ_force_FPGA_wait", std::to_string(polls).c_str(), 1);
    ::setenv("WQ_usleep_mode", "5000", 1);
  }

  void open_cards(const std::vector<int>& list) {
    cards = std::make_unique<Node>(0, "Exp", 0, 0);
    cards->node_list.assign(list.begin(), list.end());
    for (int c : list) {
      char path[32];
      std::snprintf(path, sizeof path, "/dev/kxslot%d", c);
      wq_gFD[c] = kxdl_open_kx(path, -1);
      ASSERT_NE(wq_gFD[c], nullptr);
      sync_flg[c] = sync_b01[c] = 0;
    }
    ::testing::internal::CaptureStdout();
    set_pciatb(0, -1, 0);
    const int mapped = preset_bars(cards.get());
    ::testing::internal::GetCapturedStdout();
    // Checked only after the capture has ended: a failed assertion returns at once, and a capture
    // left open would break the next one.
    ASSERT_EQ(mapped, 1);
    // The host-memory map: the pages pinned for every card in use.
    wq_dma_vh_map_imp.count = PAGES;
    wq_dma_vh_map_imp.page_size = HOST_PAGE;
    wq_dma_vh_map_imp.total = PAGES * HOST_PAGE;
    for (int i = 0; i < PAGES; ++i) {
      const uint64_t v = reinterpret_cast<uint64_t>(host + i * HOST_PAGE);
      wq_dma_vh_map_imp.vaddr[i] = v;
      // The page is translated once for each card, but there is one slot per page, so the address
      // obtained for the last card in the list stays.
      for (int c : list) wq_dma_vh_map_imp.dma[i] = virt2phys(v, wq_gFD[c], 0, c);
    }
  }

  void close_cards() {
    if (!cards) return;
    ::testing::internal::CaptureStdout();
    // Needs the card handles, so it runs before they are closed below.
    for (int c : cards->node_list) virt2phys(0, wq_gFD[c], 2, c);
    ::testing::internal::GetCapturedStdout();
    unmap_bars(cards.get());
    for (int c : cards->node_list) {
      kxdl_close_kx(wq_gFD[c]);
      wq_gFD[c] = nullptr;
      gMM_bar01[c] = gMM_bar2[c] = gMM_bar3[c] = nullptr;
    }
    // An empty pointer marks the cards as closed, so the list must not be needed after this.
    cards.reset();
    imp.clear();
    ref.clear();
    kxsim_reset();
  }

  // One side of the case (the same for every seed and side).
  std::unique_ptr<Node> make_side(int card, uint32_t seed, const char* mode) {
    auto n = zrtest::make_node(CORES, mode);
    n->card = card;
    // The generator depends on seed and card only, not on mode, so both sides of a card draw the
    // same values: seed 2 on card 1 starts from 1955. Any added or moved draw changes all later
    // values, on both sides alike.
    std::mt19937_64 rnd(seed * 977u + static_cast<uint32_t>(card));
    for (int c = 0; c < CORES; ++c) {
      n->core_list.push_back(c);
      Core* k = n->cores[c];
      const uint64_t d = data_base(c);
      // Masked to 31 bits, so the sign bit of the 32-bit operand is clear.
      const uint32_t r1 = static_cast<uint32_t>(rnd() & 0x7FFFFFFF), r3 = static_cast<uint32_t>(rnd() & 0x7FFFFFFF);
      zrtest::load_words(*n, program_base(c),
                         {inst_word(0x06, 1, 0, 0, r1), inst_word(0x06, 2, 0, 0, static_cast<uint32_t>(d)),
                          inst_word(0x11, 1, 0, REG | 2, 8), inst_word(0x06, 3, 0, 0, r3),
                          inst_word(0x11, 3, 0, REG | 2, 16), inst_word(0x06, 4, 0, 0, static_cast<uint32_t>(seed)),
                          inst_word(0x3F, 0, 0, 0)});
      k->set_sreg(KX_IC, program_base(c));
      k->exs_page->EXS = 0xE2;  // start state
      // Starts at 0x18, leaving out the first three words, which include offsets 8 and 16 used by
      // the program above.
      for (uint64_t o = 0x18; o < 0x100; o += 8) zrtest::load_words(*n, d + o, {rnd()});
      for (uint64_t o = 0; o < 0x100; o += 8) zrtest::load_words(*n, d + 0x1000 + o, {rnd()});
      // One word per 0x400 bytes, 16 in all; the words between keep what the image holds by
      // default.
      for (uint64_t o = 0; o < 0x4000; o += 0x400) zrtest::load_words(*n, d + 0x4000 + o, {rnd()});
      for (uint64_t o = 0; o < 0x10000; o += 0x1000) zrtest::load_words(*n, d + 0x20000 + o, {rnd()});
      k->user_area->SR[10] = rnd();
      for (int e = 0; e < 256; ++e) k->user_area->VR[1][e] = rnd();
      k->user_area->VM[3][1] = rnd();
    }
    for (int i = 0; i < 64; ++i) n->set_cr(i, rnd());
    return n;
  }

  void build(const std::vector<int>& list, uint32_t seed) {
    open_cards(list);
    for (int c : list) {
      imp[c] = make_side(c, seed, "Exp");
      ref[c] = make_side(c, seed, "Ref");
    }
    for (int c : list) {
      imp_n[c] = imp[c].get();
      imp[c]->node_list.assign(list.begin(), list.end());
      // Needs a second loop: every card's node must exist before its pointer is handed to the
      // others.
      for (int p : list) imp[c]->peers[p] = imp[p].get();
    }
  }

  // The card run of the case; stdout captured into `out`.
  int run() {
    std::vector<int> none;
    const YAML::Node unit;
    ::testing::internal::CaptureStdout();
    // The node of the first listed card leads the run. If the call throws, the capture stays open
    // and out keeps its old text; the test must then fetch the output itself.
    const int r = fpga_do_sim(imp[cards->node_list.front()].get(), 0, unit, "", nullptr, 0, 0, none, nullptr);
    std::fflush(stdout);
    out = ::testing::internal::GetCapturedStdout();
    return r;
  }

  // The reference side: the simulator runs each core in this thread.
  void run_ref() {
    for (auto& [c, n] : ref)
      for (int k : n->core_list) {
        n->execute_sim(k);
        // What the driver's exception handler does on a reference core.
        n->cores[k]->exs_page->EXS = (n->cores[k]->exs_page->EXS & ~3ULL) | 1;
      }
  }

  std::string run_log() { return testtext::read_all(log); }

  std::unique_ptr<Node> cards;
  // Keyed by card number, not by position in the list.
  std::map<int, std::unique_ptr<Node>> imp, ref;
  std::string out;
  uint8_t* host = nullptr;
  std::FILE* log = nullptr;
  std::FILE* saved_log = nullptr;
  uint64_t saved_mode = 0, saved_wait = 0;
};

inline int count(const std::string& text, const std::string& what) {
  int n = 0;
  // Moves on by one character, so overlapping matches count: "aa" occurs twice in "aaa".
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

}  // namespace runtest
