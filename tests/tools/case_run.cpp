// One simulator-side case end to end; see case_run.h.
#include "case_run.h"

#include <chrono>
#include <cstdlib>
#include <sys/mman.h>
#include <cstring>
#include <mutex>
#include <thread>

#include "kx_simcard.h"
#include "kxdl.h"
#include "wq_card_run.h"
#include "wq_target.h"
#include "layout_fixture.h"
#include "parm_rand.h"
#include "parm_set.h"
#include "wq_check.h"
#include "wq_driver.h"
#include "wq_gen.h"
#include "wq_imp_api.h"
#include "wq_init_data.h"
#include "wq_case.h"
#include "wq_dma.h"
#include "wq_parm_read.h"
#include "wq_inst.h"
#include "wq_parm.h"
#include "wq_rand.h"
#include "zr_except.h"
#include "zr_node.h"

#include <yaml-cpp/yaml.h>

namespace {

Node* g_ref;
Node* g_imp;
Node* g_ref1;  // card 1 of a two-card run
Node* g_imp1;
int g_cores = 0;
bool g_real = false;
bool g_reverse = false;

// The card stand-in's stop: the state a card reports after a monitor call.
void card_stop(kx_core core) { core->exs_page->EXS = (core->exs_page->EXS & ~3ULL) | 1; }

void make_nodes() {
  if (g_ref != nullptr) return;
  g_ref = zrsim_kx_init(18, "Ref", 0, 0);
  g_imp = zrsim_kx_init(18, "Exp", 0, 0);
  for (Node* n : {g_ref, g_imp}) {
    n->card = 0;
    n->memory_end = 0x2400000000ULL;
    n->node_list = {0};
    n->node_dma = {0};
    n->peers[0] = n;
  }
  ref_n[0] = g_ref;
  imp_n[0] = g_imp;
}

void make_card1_nodes() {
  if (g_ref1 != nullptr) return;
  g_ref1 = zrsim_kx_init(18, "Ref", 0, 0);
  g_imp1 = zrsim_kx_init(18, "Exp", 0, 0);
  for (Node* n : {g_ref1, g_imp1}) {
    n->card = 1;
    n->memory_end = 0x2400000000ULL;
    n->node_list = {1};
    n->node_dma = {1};
    n->peers[1] = n;
  }
  ref_n[1] = g_ref1;
  imp_n[1] = g_imp1;
}

// Virtual = card address over the whole card memory: 64 MiB pages, nine
// directories of 16 GiB.
void map_identity(Core* core) {
  for (uint64_t d = 0; d < 9; ++d) {
    kx_atb_dir_t dir{(static_cast<uint64_t>(PAGE_64M) << 1) | 1 | (d << 34)};
    kx_atb_entry_t entries[256];
    for (uint64_t j = 0; j < 256; ++j) entries[j].data = (d << 34) | (j << 26);
    core->update_atb(&dir, entries, static_cast<int>(d));
  }
}

void set_area(TEST_AREA_ADRS& a, uint64_t at) { a = TEST_AREA_ADRS{data8b_of(at), 0}; }

// Empties a node between cases: memory, every register image, stop states.
void empty(Node* n) {
  n->refresh_mem();
  for (uint32_t c = 0; c < n->core_count; ++c) {
    Core* k = n->cores[c];
    std::lock_guard<CoreMutex> lock(*k->core_mutex);
    k->clear_svr(0);
    k->exs_page->EXS = 1;
    k->inst_limit = 0;
  }
  std::lock_guard<std::mutex> lock(n->node_mutex);
  std::memset(n->common_area, 0, sizeof *n->common_area);
  std::memset(n->node_reg_area, 0, sizeof *n->node_reg_area);
}

double since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

Node* case_ref_node() {
  make_nodes();
  return g_ref;
}
Node* case_imp_node() {
  make_nodes();
  return g_imp;
}

namespace {
// The driver's order for one case on the case's own layout.
bool generate_real(const CaseConfig& c, std::string* why) {
  gen_state_reset();
  xyzd_state_reset();
  layout_fixture_reset();
  for (TEST_AREA_ADRS* t : {inst_area, bran_area, vldvst_d_area, fix_d_area, flt_d_area, rnd_d_area, lvect_d_area,
                            br_ex_d_area, vstvsc_d_area, inst_d_area, abs_vldvst_d_area})
    std::memset(t, 0, 32 * sizeof(TEST_AREA_ADRS));
  test_area_forget_switches();
  def_set();
  for (const std::string& l : c.lines) parm_set(l.c_str());
  // The defaults come back every case here (once per parameter file in the
  // driver): the host map is made again, so the huge-page fallback applies
  // to this case's parameters too.
  Make_DMA_Data_reset();
  unsigned char err[8] = {};
  parm_test(err);
  const uint64_t total = 0x61a0000ull + 64ull * static_cast<uint32_t>(Parameter.dat_sz_byte);
  total_test_sz = data8b_of(total);
  exc_new_seed = c.seed;
  exc_run_chkgrp = 1;
  nohp = 1;
  dmadat_offs = Parameter.dmaofs_byte;
  dmadat_size = Parameter.dmasiz_byte;
  hma_test_sz = 0x200000;
  node_list = {0};
  node_dma = {0};
  parm_rand();
  wq_rand_seed();
  test_area_set();
  test_space_set();
  Set_TestCR_Area();
  Make_JID_Data();
  g_cores = 18;
  for (int k = 0; k < 18; ++k)
    if (Test_ap_info[0].flags[k] == 0xff) {
      Set_ATB_dir(k);
      Set_ATB(k);
    }
  First_Data_Make();
  own_kx_glb = 0;
  for (int k = 0; k < 18; ++k) {
    if (Test_ap_info[0].flags[k] != 0xff) continue;
    Sub_Inst_Rang(k);
    Xyzd_Main(k);
  }
  First_Data_Make2();
  kx_padr_mem_ofs = data8b_value(dma_d_area.adrs);
  wq_load_src = wq_load_src_default();
  (void)why;
  return true;
}
}  // namespace

bool case_generate(const CaseConfig& c, std::string* why) {
  make_nodes();
  g_real = c.real;
  g_reverse = c.reverse_imp;
  if (c.real) {
    try {
      return generate_real(c, why);
    } catch (...) {
      if (why != nullptr) *why = "the case could not be made";
      return false;
    }
  }
  gen_state_reset();
  xyzd_state_reset();
  layout_fixture_reset();
  def_set();
  for (const std::string& l : c.lines) parm_set(l.c_str());
  unsigned char err[8] = {};
  parm_test(err);
  exc_new_seed = c.seed;
  parm_rand();
  wq_rand_seed();
  layout_fixture_case();
  g_cores = c.cores < 1 ? 1 : c.cores > 18 ? 18 : c.cores;
  std::memset(&Test_ap_info[0], 0, sizeof Test_ap_info[0]);
  std::memset(&Ap_info[0], 0, sizeof Ap_info[0]);
  for (int k = 0; k < g_cores; ++k) Test_ap_info[0].flags[k] = Ap_info[0].flags[k] = 0xff;
  Test_ap_info[0].count = Ap_info[0].count = g_cores;
  ap_count = g_cores;
  node_list = {0};
  node_dma = {0};
  nd_first = 0;
  own_kx_glb = 0;
  for (int k = 0; k < g_cores; ++k) {
    const uint64_t off = static_cast<uint64_t>(k) * 0x1000000ULL;
    set_area(inst_area[k], kFixProgram + off);
    set_area(bran_area[k], kFixBranch + off);
    set_area(br_ex_d_area[k], 0x100600000ULL + off);
    set_area(fix_d_area[k], kFixFixData + off);
    set_area(flt_d_area[k], kFixFltData + off);
    set_area(vldvst_d_area[k], 0x100a80000ULL + off);
    set_area(rnd_d_area[k], 0x100b00000ULL + off);
    set_area(lvect_d_area[k], 0x100c00000ULL + off);
    set_area(vstvsc_d_area[k], 0x100f00000ULL + off);
    Advf_save_adrs[k].vst_save_adrs = data8b_of(0x100a82000ULL + off);
    Advn_save_adrs[k].info_save_adrs = br_ex_d_area[k].adrs;
    Test_cr_info[k] = {static_cast<uint32_t>(0x80 + 0x20 * k), static_cast<uint32_t>(0xa0 + 0x20 * k),
                       static_cast<uint32_t>(k & 3)};
    try {
      Sub_Inst_Rang(k);
      Xyzd_Main(k);
    } catch (...) {
      if (why != nullptr) *why = "generator ended the case for core " + std::to_string(k);
      return false;
    }
  }
  dmadat_size = 0;
  hma_test_sz = 0;
  // The fixture makes no memory data, descriptors or system registers.
  std::memset(&wq_load_src, 0, sizeof wq_load_src);
  wq_load_src.cancel_vldmd = 1;
  return true;
}

void case_empty(Node* node) { empty(node); }

void case_load(Node* node, const char* side) {
  wq_if_load_node(node, side, 0);
  node->core_list.clear();
  if (g_real) {
    for (int k = 0; k < g_cores; ++k)
      if (Test_ap_info[0].flags[k] == 0xff) node->core_list.push_back(k);
    return;
  }
  for (int k = 0; k < g_cores; ++k) {
    Core* core = node->cores[k];
    map_identity(core);
    core->user_area->IC = data8b_value(inst_area[k].adrs);
  }
  node->core_list.clear();
  for (int k = 0; k < g_cores; ++k) node->core_list.push_back(k);
}

void case_run_imp() {
  std::vector<int> one(1);
  for (int i = 0; i < g_cores; ++i) {
    const int k = g_reverse ? g_cores - 1 - i : i;
    if (Test_ap_info[0].flags[k] != 0xff) continue;
    Core* core = g_imp->cores[k];
    zrsim_register_exception_handler_x(core, card_stop);
    core->exs_page->EXS = 0xe2;
    one[0] = k;
    zrsim_do_sim_single(g_imp, static_cast<unsigned>(k), YAML::Node(), "", nullptr, 2, 0,
                        one, nullptr);
  }
}

namespace {
bool cores_stopped(int card) {
  for (int k = 0; k < g_cores; ++k)
    if (Test_ap_info[0].flags[k] == 0xff && gCoreStopFlag[card * 18 + k] == 0) return false;
  return true;
}

// Whether an engine of the node has its run bit set.
bool engine_running(Node* n) {
  std::lock_guard<std::mutex> lock(n->node_mutex);
  const system_common_reg_nonpre_t& r = *n->node_reg_area;
  if (r.DMACTLP[0] & 1) return true;
  for (uint32_t c = 0; c < n->core_count; ++c)
    for (int e = 0; e < 2; ++e)
      if (r.DMACTL_PACK[c].DMACTL[e][0] & 1) return true;
  return false;
}
}  // namespace

namespace {
void run_ref_node(Node* ref, Node* imp, int card, CaseResult* r, bool card_run = false) {
  std::vector<int> cores;
  std::memset(gCoreStopFlag, 0, sizeof gCoreStopFlag);
  gDMAStopFlag[card] = 0;
  for (int k = 0; k < g_cores; ++k) {
    if (Test_ap_info[0].flags[k] != 0xff) continue;
    Core* core = ref->cores[k];
    std::lock_guard<CoreMutex> lock(*core->core_mutex);
    const uint64_t done = imp->cores[k]->user_area->PMC[0];
    core->inst_limit = done > 0 ? done : 1;
    core->exs_page->EXS = 0;
    gCoreStopFlag[card * 18 + k] = core->still;
    cores.push_back(k);
  }
  zrsim_do_sim_multi(ref, 0, YAML::Node(), "", nullptr, 0, 0, cores, nullptr);
  int stopped = 0;
  for (int poll = 0; poll < 100000 && !stopped; ++poll) {
    is_stopped_ZRSIM(ref, &stopped);
    if (stopped || !cores_stopped(card) || engine_running(ref)) {
      if (!stopped) std::this_thread::sleep_for(std::chrono::microseconds(200));
      continue;
    }
    // Every core stopped and no engine runs: a descriptor still marked to
    // execute lies in a ring whose engine is off and can never run, so
    // polling on would only wait out the limit (the ring compares as it is).
    break;
  }
  // As the driver: 10 ms more after the poll.  The poll counts a core whose
  // stop is still pending (EXS low bits 3) as stopped; its thread completes
  // the stop right after, which the compare must not race with.
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  for (int k = 0; k < g_cores; ++k)
    for (int wait = 0; wait < 1000 && Test_ap_info[0].flags[k] == 0xff; ++wait) {
      {
        std::lock_guard<CoreMutex> lock(*ref->cores[k]->core_mutex);
        if ((ref->cores[k]->exs_page->EXS & 3) != 3) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  {
    // The pass over the engines that every single-thread run of the
    // implementation side ends with; the reference's DMA thread makes it only
    // when it wakes, which may come after the last poll.
    std::lock_guard<std::mutex> lock(ref->node_mutex);
    ref->dma_execute();
    // And the close the driver gives the reference's DMA controls, as the
    // card run stops the card's engines before they are read back.
    if (card_run) wq_dma_close(ref, 0);
  }
  if (r == nullptr) return;
  for (int k = 0; k < g_cores; ++k) {
    if (Test_ap_info[0].flags[k] != 0xff) continue;
    Core* core = ref->cores[k];
    std::lock_guard<CoreMutex> lock(*core->core_mutex);
    const uint64_t exs = core->exs_page->EXS;
    const uint64_t other = exs & 0xffffffff80000000ULL & ~zrexc::MONC;
    if ((exs & zrexc::MONC) && other == 0) {
      ++r->ref_monc;
    } else {
      ++r->ref_unexpected;
      char line[160];
      std::snprintf(line, sizeof line, "core %d EXS %016llx IC %016llx PMC00 %llu\n", k,
                    static_cast<unsigned long long>(exs), static_cast<unsigned long long>(core->user_area->IC),
                    static_cast<unsigned long long>(core->user_area->PMC[0]));
      r->detail += line;
    }
  }
}

}  // namespace

void case_run_ref(CaseResult* r) { run_ref_node(g_ref, g_imp, 0, r); }

void case_perturb(CasePerturb p, int core) {
  switch (p) {
    case CasePerturb::none: break;
    case CasePerturb::reg_bit: g_imp->cores[core]->user_area->SR[40] ^= 1ULL << 9; break;
    case CasePerturb::mem_word: {
      const uint64_t a = data8b_value(fix_d_area[core].adrs) + 8;
      uint64_t v = 0;
      zrsim_memory_load8b(g_imp->memory, a, &v);
      zrsim_memory_store8b(g_imp->memory, a, v ^ 0x100);
      break;
    }
    case CasePerturb::ring: g_imp->node_reg_area->DMADES[2 * core][3].word[1] ^= 0x40; break;
    case CasePerturb::exs_bit: {
      // Equal words in which the reference shows an exception.
      std::lock_guard<CoreMutex> lock(*g_ref->cores[core]->core_mutex);
      g_ref->cores[core]->exs_page->EXS |= zrexc::INEXACT;
      g_imp->cores[core]->exs_page->EXS |= zrexc::INEXACT;
      break;
    }
  }
}

void case_compare(CaseResult* r) {
  Err_chk_md = 'C';
  eqchk_main(g_ref, g_imp, g_imp, 0);
  if (r != nullptr) {
    r->chk = Chk;
    r->cores.assign(Eq_Chk_tbl, Eq_Chk_tbl + g_cores);
  }
}

CaseResult case_once(const CaseConfig& c, CasePerturb p, int core, CaseTimes* t) {
  CaseResult r;
  std::string why;
  flg_clear();  // at the start of the case, as the driver does
  auto t0 = std::chrono::steady_clock::now();
  r.generated = case_generate(c, &why);
  if (!r.generated) {
    r.detail = why;
    return r;
  }
  if (t) t->generate += since(t0);
  t0 = std::chrono::steady_clock::now();
  empty(g_imp);
  empty(g_ref);
  if (t) t->empty += since(t0);
  t0 = std::chrono::steady_clock::now();
  case_load(g_imp, "imp");
  case_load(g_ref, "ref");
  if (t) t->load += since(t0);
  t0 = std::chrono::steady_clock::now();
  case_run_imp();
  if (t) t->imp_run += since(t0);
  t0 = std::chrono::steady_clock::now();
  case_run_ref(&r);
  if (t) t->ref_run += since(t0);
  case_perturb(p, core);
  t0 = std::chrono::steady_clock::now();
  case_compare(&r);
  if (t) t->compare += since(t0);
  return r;
}

// ---- the implementation side on simulated cards ----------------------------

namespace {

constexpr uint64_t HOST_PAGE = 0x10000;
constexpr int HOST_PAGES = 128;
uint8_t* g_host = nullptr;
int g_open = 0;  // cards open
Node* g_card_set = nullptr;

bool in_host(int, uint64_t a, uint64_t n) {
  const uint64_t b = reinterpret_cast<uint64_t>(g_host);
  return g_host != nullptr && a >= b && n <= HOST_PAGES * HOST_PAGE && a - b <= HOST_PAGES * HOST_PAGE - n;
}

// Opens cards 0 .. n-1 as the driver does.  The case makes no host image,
// so the transfers through the card's DMA engine bounce through pages of
// the runner's own, which the simulated cards reach.
bool open_cards(int n) {
  if (g_open == n) return true;
  case_cards_close();
  if (g_host == nullptr) {
    void* m = ::mmap(nullptr, HOST_PAGES * HOST_PAGE, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (m == MAP_FAILED) return false;
    g_host = static_cast<uint8_t*>(m);
  }
  kxsim_set_pinned_query(in_host);
  g_card_set = zrsim_kx_init(0, "Exp", 0, 0);
  g_card_set->node_list.clear();
  for (int c = 0; c < n; ++c) {
    char path[32];
    std::snprintf(path, sizeof path, "/dev/kxslot%d", c);
    wq_gFD[c] = kxdl_open_kx(path, -1);
    if (wq_gFD[c] == nullptr) return false;
    sync_flg[c] = sync_b01[c] = 0;
    g_card_set->node_list.push_back(c);
  }
  set_pciatb(0, -1, 0);
  if (preset_bars(g_card_set) != 1) return false;
  g_open = n;
  return true;
}

void bounce_pages() {
  // The read-back refreshes the host image from the map's pages once per
  // case: the image's part they cover must be there.
  if (dma_vh_area_imp != nullptr && dma_vh_adr_imp[0] != 0)
    wq_dma_host_commit(dma_vh_area_imp + dma_vh_adr_imp[1], HOST_PAGES * HOST_PAGE);
  wq_dma_vh_map_imp.count = HOST_PAGES;
  wq_dma_vh_map_imp.page_size = HOST_PAGE;
  wq_dma_vh_map_imp.total = HOST_PAGES * HOST_PAGE;
  for (int i = 0; i < HOST_PAGES; ++i)
    wq_dma_vh_map_imp.vaddr[i] = wq_dma_vh_map_imp.dma[i] = reinterpret_cast<uint64_t>(g_host) + i * HOST_PAGE;
  // The pages hold the case's host image, as the driver's pinned pages do.
  if (dma_vh_area_imp != nullptr && dma_vh_adr_imp[0] != 0) wq_dma_vh_map_ini();
}

void mix(uint64_t& h, uint64_t v) {
  h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
}

void mix_range(uint64_t& h, Node* n, uint64_t at, uint64_t size) {
  for (uint64_t o = 0; o < size; o += 8) {
    uint64_t v = 0;
    zrsim_memory_load8b(n->memory, at + o, &v);
    mix(h, v);
  }
}

}  // namespace

void case_cards_close() {
  if (g_open == 0) return;
  unmap_bars(g_card_set);
  for (int c : g_card_set->node_list) {
    kxdl_close_kx(wq_gFD[c]);
    wq_gFD[c] = nullptr;
    gMM_bar01[c] = gMM_bar2[c] = gMM_bar3[c] = nullptr;
  }
  delete g_card_set;
  g_card_set = nullptr;
  kxsim_reset();
  kxsim_set_pinned_query(nullptr);
  wq_dma_vh_map_imp.count = 0;
  g_open = 0;
}

Node* case_imp_node_of(int card) {
  make_nodes();
  if (card == 1) make_card1_nodes();
  return card == 0 ? g_imp : card == 1 ? g_imp1 : nullptr;
}

uint64_t case_digest(Node* n) {
  uint64_t h = 0;
  for (int k : n->core_list) {
    const Core* c = n->cores[k];
    const user_reg_pre_t& u = *c->user_area;
    for (uint64_t v : u.SR) mix(h, v);
    for (const auto& r : u.VR)
      for (uint64_t v : r) mix(h, v);
    for (const auto& m : u.VM)
      for (uint64_t v : m) mix(h, v);
    for (uint64_t v : u.PMC) mix(h, v);
    for (uint64_t v : {u.IC, u.PSW, u.VL, u.PVL32, u.VIXR, u.SAR, u.PMMR, c->exs_page->EXS}) mix(h, v);
    const uint64_t dsz = static_cast<uint32_t>(Parameter.dat_sz_byte);
    mix_range(h, n, data8b_value(fix_d_area[k].adrs), dsz);
    mix_range(h, n, data8b_value(flt_d_area[k].adrs), dsz);
    mix_range(h, n, data8b_value(vldvst_d_area[k].adrs), 0x2000);
    mix_range(h, n, data8b_value(vstvsc_d_area[k].adrs), 0x10000);
  }
  for (int i = 0; i < 1024; ++i) mix(h, n->get_cr(i));
  return h;
}

CardResult case_once_cards(const CaseConfig& c, const CardConfig& k, CaseTimes* t) {
  CardResult out;
  const int cards = k.cards < 1 ? 1 : k.cards > 2 ? 2 : k.cards;
  flg_clear();
  // The harness's images leave parts of the test areas unwritten, which a
  // card keeps from the case before: every case gets new cards.
  case_cards_close();
  if (!open_cards(cards)) {
    out.c[0].detail = "the simulated cards could not be opened";
    return out;
  }
  auto t0 = std::chrono::steady_clock::now();
  std::string why;
  out.c[0].generated = case_generate(c, &why);
  if (!out.c[0].generated) {
    out.c[0].detail = why;
    return out;
  }
  if (t) t->generate += since(t0);
  if (cards == 2) {
    make_card1_nodes();
    Test_ap_info[1] = Test_ap_info[0];
    Ap_info[1] = Ap_info[0];
  }
  Node* imps[2] = {g_imp, g_imp1};
  Node* refs[2] = {g_ref, g_ref1};
  t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < cards; ++i) {
    empty(imps[i]);
    empty(refs[i]);
    case_load(imps[i], "imp");
    case_load(refs[i], "ref");
  }
  if (t) t->load += since(t0);
  bounce_pages();
  std::vector<int> list;
  for (int i = 0; i < cards; ++i) list.push_back(i);
  for (int i = 0; i < cards; ++i) {
    // The start state the card is to take, as the single-thread run sets it.
    for (int k2 = 0; k2 < g_cores; ++k2)
      if (Test_ap_info[0].flags[k2] == 0xff) imps[i]->cores[k2]->exs_page->EXS = 0xe2;
    imps[i]->node_list = list;
    for (int j = 0; j < cards; ++j) imps[i]->peers[j] = imps[j];
    imp_n[i] = imps[i];
  }
  const uint64_t saved_mode = WQ_data_acc_mode;
  WQ_data_acc_mode = k.mode;
  const bool own_polls = std::getenv("WQ_force_FPGA_wait") == nullptr;
  if (own_polls) ::setenv("WQ_force_FPGA_wait", std::to_string(k.polls).c_str(), 1);
  // A fixed sleep per stop poll, so the polls span the run whatever the machine's load.
  const bool own_sleep = std::getenv("WQ_usleep_mode") == nullptr;
  if (own_sleep) ::setenv("WQ_usleep_mode", "200", 1);

  fpga_do_sim_reset();
  memory_copy_from_sim_WQ_reset();
  svr_translation_forget();
  if (!k.faults.empty()) kxsim_set_faults(k.faults.c_str());
  t0 = std::chrono::steady_clock::now();
  std::vector<int> none;
  out.run = fpga_do_sim(g_imp, 0, YAML::Node(), "", nullptr, 0, 0, none, nullptr);
  if (t) t->imp_run += since(t0);
  kxsim_clear_faults();
  if (own_polls) ::unsetenv("WQ_force_FPGA_wait");
  if (own_sleep) ::unsetenv("WQ_usleep_mode");

  WQ_data_acc_mode = saved_mode;
  for (int i = 0; i < cards; ++i) {
    imps[i]->node_list = {i};
    for (int j = 0; j < 8; ++j) imps[i]->peers[j] = j == i ? imps[i] : nullptr;
  }
  t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < cards; ++i) run_ref_node(refs[i], imps[i], i, &out.c[i], true);
  if (t) t->ref_run += since(t0);
  t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < cards; ++i) {
    out.c[i].generated = true;
    if (i > 0) flg_clear();
    Err_chk_md = 'C';
    eqchk_main(refs[i], imps[i], imps[i], i);
    out.c[i].chk = Chk;
    out.c[i].cores.assign(Eq_Chk_tbl, Eq_Chk_tbl + g_cores);
    // The next card's compare clears the tables: each card keeps its own list.
    char line[40];
    for (int e = 0; e < FLG_TBL_SIZE; ++e)
      if (Flg_tbl[e] != 'O' && Flg_tbl[e] != ' ') {
        std::snprintf(line, sizeof line, "  Flg_tbl %03x %c\n", e, Flg_tbl[e]);
        out.c[i].entries += line;
      }
    for (int e = 0; e < FLG_STBL_SIZE; ++e)
      if (Flg_stbl[e] != 'O') {
        std::snprintf(line, sizeof line, "  Flg_stbl %03x %c\n", e, Flg_stbl[e]);
        out.c[i].entries += line;
      }
  }
  if (t) t->compare += since(t0);
  return out;
}
