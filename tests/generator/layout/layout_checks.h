// The layout of a case, drawn the way the driver draws it, printed, and
// checked against invariants stated independently of the makers: where the
// test space may lie, how the areas tile it, what the DMA and host-memory
// areas, job numbers, communication-register pages, page spaces, directory
// words and page tables must look like.  Shared by layout_tests and
// layout_tool.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "layout_fixture.h"
#include "parm_rand.h"
#include "wq_case_layout.h"
#include "wq_driver.h"
#include "wq_gen.h"
#include "wq_inst.h"
#include "wq_layout.h"
#include "wq_parm.h"
#include "wq_parm_read.h"
#include "wq_rand.h"

namespace layout_check {

// The functions here share the generator's global tables: begin_file clears them and loads the
// parameters, run_case fills them for one case, and print and check only read them. begin_file
// therefore comes first, then run_case once per case, with print or check after the case they
// describe. What a case should contain is worked out again from Parameter, Ins_gp and the core
// flags, giving a list of expected areas with sizes that both print and check walk. Addresses are
// stored as two 32-bit halves and are joined to 64 bits before any arithmetic.
inline uint64_t v(DATA8B d) { return (static_cast<uint64_t>(d.hi) << 32) | d.lo; }

// The process state before a parameter file: every table of the layout
// cleared, the parameter file read, the driver's per-file values set.
inline void begin_file(const char* par, uint32_t seed) {
  gen_state_reset();
  xyzd_state_reset();
  layout_fixture_reset();
  // The loop sees only pointers, so sizeof cannot give the table length; each table must have at
  // least 32 entries.
  for (TEST_AREA_ADRS* t : {inst_area, bran_area, vldvst_d_area, fix_d_area, flt_d_area, rnd_d_area, lvect_d_area,
                            br_ex_d_area, vstvsc_d_area, inst_d_area, abs_vldvst_d_area})
    std::memset(t, 0, 32 * sizeof(TEST_AREA_ADRS));
  std::memset(test_jid_number, 0, sizeof(test_jid_number));
  std::memset(&ps_info, 0, sizeof(ps_info));
  std::memset(&atb_dir_info, 0, sizeof(atb_dir_info));
  std::memset(Test_cr_info, 0, sizeof(Test_cr_info));
  std::memset(InitialApRegDataArea, 0, sizeof(InitialApRegDataArea));
  std::memset(VldPag_md, 0, sizeof(VldPag_md));
  std::memset(VstPag_md, 0, sizeof(VstPag_md));
  // 'N' is the value check takes as no huge page. Zero would not do: check would expect a huge
  // page over the flt area.
  std::memset(RegHug_md2, 'N', sizeof(RegHug_md2));
  test_area_forget_switches();
  if (par != nullptr) {
    parm_read(par);
  } else {
    unsigned char err[8];
    parm_test(err);
  }
  // Needs the parameters already read. The sum equals 32 slots of the sizes listed in areas(), 32
  // * (0x30d000 + 2 * dat_sz_byte); with dat_sz_byte 0x1000 it is 0x61e0000. The unsigned cast and
  // the 64-bit factor keep the product from sign extension and 32-bit overflow.
  const uint64_t total = 0x61a0000ull + 64ull * static_cast<uint32_t>(Parameter.dat_sz_byte);
  total_test_sz = {static_cast<uint32_t>(total >> 32), static_cast<uint32_t>(total)};
  exc_new_seed = seed;
  exc_run_chkgrp = 0;
}

// Only the exact value 0xff on card nd_first counts; any other flag value leaves the core out of
// the page-table steps and checks.
inline bool under_test(int c) { return Test_ap_info[nd_first].flags[c] == 0xff; }

// One case: the per-case parameter draw, the seeds, then the layout steps
// in the driver's order; the page tables of every core under test.
inline void run_case() {
  // Raised before the other steps, so the first case after begin_file runs as number 1.
  ++exc_run_chkgrp;
  parm_rand();
  wq_rand_seed();
  test_area_set();
  test_space_set();
  Set_TestCR_Area();
  Make_JID_Data();
  for (int c = 0; c < 18; ++c) {
    // A core that is not under test keeps whatever its tables held before; print and check skip
    // those tables by the same test.
    if (!under_test(c)) continue;
    Set_ATB_dir(c);
    Set_ATB(c);
  }
}

inline bool yes(uint8_t x) { return x == pv::YES; }
// Ins_gp has one row for every eighth core, so cores 1, 9 and 17 share row 1. One nonzero entry
// among the four is enough to call for a vldvst area and far vector spaces.
inline bool vector_groups(int c) {
  const unsigned char* g = Ins_gp[c % 8];
  return g[3] || g[4] || g[5] || g[10];
}

// The slots that took areas in this case.
inline std::vector<int> included() {
  std::vector<int> out;
  for (int c = 0; c < 18; ++c) {
    // Any rcm_md other than NO takes in all slots, as does sm_ins when exc_sm is NO; otherwise
    // only cores under test count.
    const bool in = Parameter.rcm_md != pv::NO || (Parameter.exc_sm == pv::NO && yes(Parameter.sm_ins)) ||
                    under_test(c);
    if (!in) continue;
    out.push_back(c);
    // In sm_ins mode the list ends at the first slot that qualifies, which is slot 0 unless the
    // condition above depends on the core flags.
    if (yes(Parameter.sm_ins)) break;
  }
  return out;
}

// One expected area: address and offset are copied from the layout's tables, while the size is
// this header's own expectation.
struct Area {
  int core;
  const char* kind;
  uint64_t adrs;
  uint32_t offset;
  uint64_t size;
};

inline std::vector<Area> areas() {
  std::vector<Area> a;
  const uint64_t dat = static_cast<uint32_t>(Parameter.dat_sz_byte);
  for (int c : included()) {
    auto add = [&](const char* k, const TEST_AREA_ADRS& e, uint64_t size) { a.push_back({c, k, v(e.adrs), e.offset, size}); };
    add("inst", inst_area[c], 0x62800);
    if (!yes(Parameter.lop_cn)) add("bran", bran_area[c], 0xc5000);
    // Here rcm_md must be exactly YES, while included() accepts anything but NO, so a slot can be
    // taken in without a vldvst area.
    if (vector_groups(c) || yes(Parameter.rcm_md) || (Parameter.exc_sm == pv::NO && yes(Parameter.sm_ins)))
      add("vldvst", vldvst_d_area[c], 0x4000);
    add("fix", fix_d_area[c], dat);
    add("flt", flt_d_area[c], dat);
    add("rnd", rnd_d_area[c], 0x48000);
    // br_ex_d_area has to share this address, so it is not listed separately; a second entry would
    // be reported as an overlap.
    add("lvect", lvect_d_area[c], 0x21800 + 0x168000);
    add("vstvsc", vstvsc_d_area[c], 0x10000);
  }
  return a;
}

// The reproducibility test compares this text byte for byte, so it may hold only values that
// follow from the parameters and the seed.
inline void print(FILE* out, int case_no) {
  const uint64_t top = v(test_area_tp);
  std::fprintf(out, "case %d seed %08x top %016llx dmawr %016llx+%llx dma %016llx/%08x hma %016llx/%08x\n", case_no,
               exc_cur_seed, static_cast<unsigned long long>(top), static_cast<unsigned long long>(wq_dmawr_adr[0]),
               static_cast<unsigned long long>(wq_dmawr_siz[0]), static_cast<unsigned long long>(v(dma_d_area.adrs)),
               dma_d_area.offset, static_cast<unsigned long long>(v(hma_d_area.adrs)), hma_d_area.offset);
  for (const Area& a : areas())
    std::fprintf(out, "area %d %s %016llx %08x\n", a.core, a.kind, static_cast<unsigned long long>(a.adrs), a.offset);
  std::fprintf(out, "jid");
  for (int i = 0; i < 18; ++i) std::fprintf(out, " %02x", test_jid_number[i]);
  std::fprintf(out, "\n");
  for (int c = 0; c < 18; ++c)
    std::fprintf(out, "cr %d %03x %03x %u\n", c, Test_cr_info[c].cr_page, Test_cr_info[c].cr_page2, Test_cr_info[c].cr_mode);
  std::fprintf(out, "ps %u:", ps_info.ps_num);
  // The cap of 128 bounds the loop even if ps_num is larger.
  for (uint32_t i = 0; i < ps_info.ps_num && i < 128; ++i)
    std::fprintf(out, " %05x/%05x", ps_info.ps_number[i], ps_info.ps_number100[i]);
  std::fprintf(out, " dma %u:", ps_info.dma_ps_num);
  for (uint32_t i = 0; i < ps_info.dma_ps_num && i < 128; ++i) std::fprintf(out, " %05x", ps_info.dma_ps_number[i]);
  std::fprintf(out, "\n");
  for (int c = 0; c < 18; ++c) {
    if (!under_test(c)) continue;
    // A mode that is still zero prints as '-', which keeps NUL bytes out of the text.
    std::fprintf(out, "space %d vld %c %05x %05x %05x %05x vst %c %05x %05x %05x %05x huge %05x %c dld %05x %05x dirs %u\n",
                 c, VldPag_md[c] ? VldPag_md[c] : '-', ps_info.vld_ps[c][0], ps_info.vld_ps[c][1], ps_info.vld_ps[c][2],
                 ps_info.vld_ps[c][3], VstPag_md[c] ? VstPag_md[c] : '-', ps_info.vst_ps[c][0], ps_info.vst_ps[c][1],
                 ps_info.vst_ps[c][2], ps_info.vst_ps[c][3], ps_info.ps_huge[c], RegHug_md2[c], ps_info.dld_ps[c][0],
                 ps_info.dld_ps[c][1], ps_info.ps_dir_num[c]);
    std::fprintf(out, "dir %d", c);
    for (int s = 0; s < 32; ++s)
      std::fprintf(out, " %llx", static_cast<unsigned long long>(InitialApRegDataArea[c].ptno[s]));
    std::fprintf(out, "\n");
  }
}

// Every violation of the layout rules, one text each.
inline std::vector<std::string> check(bool first_case) {
  std::vector<std::string> bad;
  // The two values are appended in hex and default to 0. Tests search for the text in front of
  // them, so rewording a message can break a test.
  auto fail = [&](const std::string& what, uint64_t a = 0, uint64_t b = 0) {
    std::ostringstream s;
    s << what << std::hex << " (0x" << a << ", 0x" << b << ")";
    bad.push_back(s.str());
  };
  const uint64_t top = v(test_area_tp);
  const uint64_t total = v(total_test_sz);
  const bool agn = Parameter.agn_ap != pv::NONE;
  const bool sm = yes(Parameter.sm_ins);
  // Both sources are brought to MiB and then shifted to bytes: a memory value of 1024 gives
  // 0x40000000.
  const uint64_t mem = (agn && !sm ? static_cast<uint64_t>(Parameter.rmm_sz) * 1024 : static_cast<uint64_t>(Am_info[nd_first].memory)) << 20;

  // Where the test space starts.
  if (sm) {
    // ar_bnd counts KiB and must not be zero, since unit is a divisor; 64 gives 0x10000.
    const uint64_t unit = static_cast<uint64_t>(Parameter.ar_bnd) * 1024;
    if (top % unit != 0) fail("top is no multiple of ar_bnd KiB", top, unit);
    if (top < 0x100000) fail("top below 1 MiB", top);
  } else if (agn) {
    if (top < 0x10000000 || top >= 0x20000000) fail("agn_ap top outside [256 MiB, 512 MiB)", top);
    if (top % 0x4000 != 0) fail("top not 16 KiB aligned", top);
  } else {
    if (top % 0x4000 != 0) fail("top not 16 KiB aligned", top);
    if (top < 0x100000) fail("top below the 1 MiB offset", top);
    // Ending exactly at the end of the card memory is allowed.
    if (top + total > mem) fail("top + total_test_sz beyond the card memory", top + total, mem);
  }

  // The areas tile [top, end) without overlap, each offset its distance
  // from the top.
  std::vector<Area> a = areas();
  uint64_t end = top;
  for (const Area& x : a) {
    // The subtraction is 64-bit and unsigned while offset has 32 bits, so an area below the top
    // wraps to a huge distance and fails this rule as well as the next.
    if (x.adrs - top != x.offset) fail(std::string("offset of ") + x.kind + " is not adrs - top", x.adrs, x.offset);
    if (x.adrs < top) fail(std::string(x.kind) + " below the top", x.adrs, top);
    end = std::max(end, x.adrs + x.size);
    if (std::string(x.kind) == "vldvst" && x.adrs % 0x4000 != 0) fail("vldvst area not 16 KiB aligned", x.adrs);
  }
  // Once sorted by address, comparing neighbours is enough to find an overlap between any two
  // areas. Gaps pass, as the vldvst alignment can need them.
  std::sort(a.begin(), a.end(), [](const Area& p, const Area& q) { return p.adrs < q.adrs; });
  for (size_t i = 1; i < a.size(); ++i)
    if (a[i - 1].adrs + a[i - 1].size > a[i].adrs) fail(std::string(a[i - 1].kind) + " overlaps " + a[i].kind, a[i - 1].adrs, a[i].adrs);
  if (!agn && end > top + total) fail("areas beyond top + total_test_sz", end, top + total);
  // The window must end exactly where the highest area ends, so an area that is listed with the
  // wrong size can show up here too.
  if (wq_dmawr_adr[0] != top || wq_dmawr_siz[0] != end - top) fail("DMA write window", wq_dmawr_adr[0], wq_dmawr_siz[0]);
  for (int c : included()) {
    if (v(lvect_d_area[c].adrs) != v(br_ex_d_area[c].adrs) || lvect_d_area[c].offset != br_ex_d_area[c].offset)
      fail("lvect and br_ex differ", static_cast<uint64_t>(c));
    // With ocache the two data areas must touch, with no alignment gap between them.
    if (yes(Parameter.ocache) && v(flt_d_area[c].adrs) != v(fix_d_area[c].adrs) + static_cast<uint32_t>(Parameter.dat_sz_byte))
      fail("ocache: flt does not follow fix", v(fix_d_area[c].adrs), v(flt_d_area[c].adrs));
    if (v(Amabs_instp[c]) != v(inst_area[c].adrs)) fail("Amabs_instp", static_cast<uint64_t>(c));
    const TEST_RESULT_AREA& r = Advf_save_adrs[c];
    // The three sets must match byte for byte, so the address comparison below needs to look at
    // only one of them.
    if (std::memcmp(&r, &Advn_save_adrs[c], sizeof(r)) != 0 || std::memcmp(&r, &Swsim_save_adrs[c], sizeof(r)) != 0)
      fail("the three result sets differ", static_cast<uint64_t>(c));
    // Three results share the lvect area, at 0, 0x10000 and 0x20000 from its start.
    if (v(r.fix_save_adrs) != v(fix_d_area[c].adrs) || v(r.flt_save_adrs) != v(flt_d_area[c].adrs) ||
        v(r.abs_fix_save_adrs) != v(rnd_d_area[c].adrs) || v(r.fix_list_save_adrs) != v(lvect_d_area[c].adrs) ||
        v(r.flt_list_save_adrs) != v(lvect_d_area[c].adrs) + 0x10000 ||
        v(r.pspt_data_adrs) != v(lvect_d_area[c].adrs) + 0x20000 || v(r.vstvsc_save_adrs) != v(vstvsc_d_area[c].adrs))
      fail("a result address is not its area's address", static_cast<uint64_t>(c));
    if (v(Swsim_instp[c]) != v(inst_area[c].adrs)) fail("Swsim_instp", static_cast<uint64_t>(c));
  }

  // DMA and host-memory-access areas behind the test areas.
  const uint64_t d = v(dma_d_area.adrs);
  // d must be the first multiple of 256 MiB at or after end: an end of 0x12345678 gives
  // 0x20000000, and an end of exactly 0x20000000 gives the same.
  if (d % 0x10000000 != 0 || d < end || d >= end + 0x10000000) fail("dma_d_area not the next 256 MiB boundary", d, end);
  if (dma_d_area.offset != static_cast<uint32_t>(d - top)) fail("dma_d_area offset", dma_d_area.offset, d - top);
  if (v(hma_d_area.adrs) != d + 0x40000000 || hma_d_area.offset != dma_d_area.offset + 0x40000000u)
    fail("hma_d_area is not 1 GiB above dma_d_area", v(hma_d_area.adrs), d);

  // Job numbers.
  std::set<uint16_t> jid(test_jid_number, test_jid_number + 18);
  // The set drops duplicates, so 18 members mean 18 distinct numbers, and its last member is the
  // largest.
  if (jid.size() != 18) fail("job numbers not distinct", jid.size());
  if (*jid.rbegin() > 255) fail("job number above 255", *jid.rbegin());
  // Later cases may use 0, so the caller has to say which case is the first after begin_file.
  if (first_case && jid.count(0)) fail("job number 0 in the first case");

  // Communication-register pages (unless the cache test forces one page).
  if (std::getenv("WQ_cr_cache_test") == nullptr) {
    std::set<uint32_t> pages;
    for (int c = 0; c < 18; ++c) {
      const TEST_CR_INFO& t = Test_cr_info[c];
      pages.insert(t.cr_page);
      // Steps of 0x20 from 0x80 to 0x3e0 give 28 possible pages for 18 slots.
      if (t.cr_page % 0x20 != 0 || t.cr_page < 0x80 || t.cr_page > 0x3e0) fail("CR page", t.cr_page);
      if (t.cr_page2 != t.cr_page + 0x20) fail("second CR page", t.cr_page2);
      if (t.cr_mode > 3) fail("CR cache mode", t.cr_mode);
    }
    // Only first pages are compared, so a slot's second page may equal another slot's first. In
    // sm_ins mode even first pages may repeat.
    if (!sm && pages.size() != 18) fail("CR pages not distinct", pages.size());
  }

  // Page spaces of the test space and the DMA area.
  const uint32_t first = static_cast<uint32_t>(top >> 29), last = static_cast<uint32_t>((top + total) >> 29);
  if (ps_info.ps_num != last - first + 1) fail("ps_num", ps_info.ps_num, last - first + 1);
  for (uint32_t i = 0; i < ps_info.ps_num && i < 128; ++i) {
    if (ps_info.ps_number[i] != first + i) fail("ps_number", i, ps_info.ps_number[i]);
    // 0x800 spaces of 512 MiB place the twin 1 TiB above its space.
    if (!sm && ps_info.ps_number100[i] != first + i + 0x800) fail("upper twin", i, ps_info.ps_number100[i]);
  }
  // hma_d_area lies 1 GiB, or two spaces, above dma_d_area, so the run from one to the other takes
  // three spaces.
  if (ps_info.dma_ps_num != 3 || ps_info.dma_ps_number[0] != d >> 29 || ps_info.dma_ps_number100[0] != (d >> 29) + 0x800)
    fail("DMA spaces", ps_info.dma_ps_num, ps_info.dma_ps_number[0]);

  // Per core under test: far spaces, directory words and page tables.
  for (int c = 0; c < 18; ++c) {
    if (!under_test(c)) continue;
    const AP_INIT_REGS& img = InitialApRegDataArea[c];
    std::set<uint32_t> own;
    // Twins belong to the set too, so a far vector space may hit neither a space of the test area
    // nor its upper twin.
    for (uint32_t i = 0; i < ps_info.ps_num; ++i) own.insert(ps_info.ps_number[i]), own.insert(ps_info.ps_number100[i]);
    for (const uint32_t(*ps)[4] : {&ps_info.vld_ps[c], &ps_info.vst_ps[c]}) {
      const char mode = ps == &ps_info.vld_ps[c] ? VldPag_md[c] : VstPag_md[c];
      if (!vector_groups(c) && !yes(Parameter.rcm_md)) continue;
      for (int k = 1; k < 4; ++k)
        if ((*ps)[k] != (*ps)[0] + static_cast<uint32_t>(k)) fail("far vector spaces not consecutive", c, (*ps)[k]);
      // In mode 'H' a number counts 16 GiB units, each 32 of the 512 MiB spaces. Number 3 thus
      // covers spaces 96 to 223, and all 128 are compared with the test's own.
      const uint32_t s = mode == 'H' ? (*ps)[0] * 32 : (*ps)[0];
      const uint32_t len = mode == 'H' ? 128 : 4;
      if (s + len > 0xffff) fail("far vector spaces beyond 0xffff", c, s);
      for (uint32_t i = 0; i < len; ++i)
        if (own.count(s + i)) fail("far vector space hits the test space", c, s + i);
    }

    std::set<uint32_t> slots;
    // Each slot named by atb_dir_info passes through here once per core, which records it as used
    // and catches double use. The result is reduced modulo 32 so that a bad number is reported
    // without indexing outside the tables.
    auto slot = [&](uint32_t s) {
      if (s >= 32 || !slots.insert(s).second) fail("directory slot reused or out of range", c, s);
      return s % 32;
    };
    for (uint32_t i = 0; i < ps_info.ps_num; ++i) {
      const uint32_t lo = slot(atb_dir_info.ps_number[c][i]);
      const uint32_t hi = slot(atb_dir_info.ps_number100[c][i]);
      // Space 1 gives the word 0x20000003.
      if (img.ptno[lo] != ((static_cast<uint64_t>(ps_info.ps_number[i]) << 29) | 3)) fail("directory word of a space", c, img.ptno[lo]);
      if (img.ptno[hi] != ((static_cast<uint64_t>(ps_info.ps_number100[i]) << 29) | 3)) fail("directory word of a twin", c, img.ptno[hi]);
      for (int j = 0; j < 256; ++j) {
        // 256 entries of 2 MiB fill one space; entry 1 of space 1 must be 0x20200c00. The twin is
        // held to this same value, built from the lower space number, because both address ranges
        // must reach the same memory.
        const uint64_t want = ((static_cast<uint64_t>(ps_info.ps_number[i]) << 29) + static_cast<uint64_t>(j) * 0x200000) | 0xc00;
        // With byp_md on, bit 1 may be set or clear, so it is masked out.
        const uint64_t mask = yes(Parameter.byp_md) ? ~2ull : ~0ull;
        if ((img.atb[lo][j] & mask) != want) fail("large page entry", c, img.atb[lo][j]);
        if ((img.atb[hi][j] & mask) != want) fail("upper twin maps another frame", c, img.atb[hi][j]);
      }
    }
    if (vector_groups(c)) {
      for (int kind = 1; kind <= 2; ++kind)
        for (int k = 0; k < 4; ++k) {
          const uint32_t s = slot(kind == 1 ? atb_dir_info.vld_ps[c][k] : atb_dir_info.vst_ps[c][k]);
          const char mode = kind == 1 ? VldPag_md[c] : VstPag_md[c];
          const uint32_t space = kind == 1 ? ps_info.vld_ps[c][k] : ps_info.vst_ps[c][k];
          // Mode 'L' places the number at bit 29 and ends in 3, the other mode at bit 34 and ends
          // in 5: space 3 gives 0x60000003 or 0xc00000005.
          const uint64_t word = mode == 'L' ? (static_cast<uint64_t>(space) << 29) | 3 : (static_cast<uint64_t>(space) << 34) | 5;
          if (img.ptno[s] != word) fail("far vector directory word", c, img.ptno[s]);
          // In sm_ins mode the frames come from abs_vldvst_d_area, which nothing fills.
          const uint64_t base = sm ? v(abs_vldvst_d_area[c].adrs) : v(vldvst_d_area[c].adrs);
          // The eight blocks of 0x800 fill the 0x4000 of the vldvst area, vld first. For vst and k
          // = 2 the block is number 6, at base + 0x3000.
          const uint64_t block = base + static_cast<uint64_t>(kind == 1 ? k : k + 4) * 0x800;
          // The block address is rounded down to its page, 2 MiB in mode 'L' and 64 MiB otherwise,
          // and every filled entry must name that one frame.
          const uint64_t frame = block & (mode == 'L' ? ~0x1fffffull : ~0x3ffffffull);
          int mapped = 0;
          for (int j = 0; j < 256; ++j) {
            if (img.atb[s][j] == 0) continue;
            ++mapped;
            if (img.atb[s][j] != (frame | 0xc00)) fail("far vector page maps elsewhere", c, img.atb[s][j]);
          }
          // One of the 256 entries may stay empty.
          if (mapped < 255) fail("far vector table maps too few pages", c, static_cast<uint64_t>(mapped));
        }
    }
    if (yes(Parameter.hug_md) && RegHug_md2[c] != 'N') {
      const uint32_t s = slot(atb_dir_info.ps_huge[c]);
      if (img.ptno[s] != ((static_cast<uint64_t>(ps_info.ps_huge[c]) << 34) | 5)) fail("huge directory word", c, img.ptno[s]);
      const uint64_t a2 = v(RegHug_md2[c] == 'I' ? fix_d_area[c].adrs : flt_d_area[c].adrs);
      // Huge entries cover 64 MiB each, so bits 26 to 33 of the data address select the entry:
      // 0x14000000 uses entry 5. Bit 1 is ignored here whatever byp_md says.
      const uint64_t e = img.atb[s][(a2 >> 26) & 0xff] & ~2ull;
      if (e != ((a2 & ~0x3ffffffull) | 0xc00)) fail("huge page does not map the data area", c, e);
    }
    uint32_t reserved = 32;
    // Of the two far scalar spaces only the first gets a directory word. The second still goes
    // through slot(), so a clash with another user is found, and is then erased so that the last
    // loop tests its word like an unused one.
    if (Parameter.dld_md == pv::SPCL && Ins_gp[c % 8][0] != 0) {
      const uint32_t s1 = slot(atb_dir_info.dld_ps[c][0]);
      if (img.ptno[s1] != ((static_cast<uint64_t>(ps_info.dld_ps[c][0]) << 29) | 3)) fail("far scalar directory word", c, img.ptno[s1]);
      reserved = slot(atb_dir_info.dld_ps[c][1]);
      slots.erase(reserved);  // reserved only: its word stays the unused form
    }
    // Every other directory word is the unused form of its slot.
    for (uint32_t s = 0; s < 32; ++s)
      if (!slots.count(s) && img.ptno[s] != static_cast<uint64_t>(s % 8) * 0x20000000ull)
        fail("unused directory slot", c, img.ptno[s]);
  }
  return bad;
}

}  // namespace layout_check
