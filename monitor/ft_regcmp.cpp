// Register comparison: the registers of one core or of one node, expected
// image against the node under test, chosen by the control node's marks.
#include <cstring>
#include <map>

#include "ft_compare.h"
#include "ft_load.h"

using ftload::word;

namespace ftcmp {

// Extracts the 4-bit mode field of counter n, with field 0 in the top bits. Counters 16 and up
// reuse the fields from 0: n = 3 shifts by 48, and n = 17 uses field 1 and shifts by 56.
unsigned pmmr_field(uint64_t pmmr, int n) {
  const int f = n >= 16 ? n - 16 : n;
  return static_cast<unsigned>((pmmr >> (60 - 4 * f)) & 0xF);
}

// Decides whether counter n is compared under mode m when no mark names it, and whether its
// expected value must be taken as 0. The flag is written on every path, so the caller need not
// rely on its earlier value.
bool pmc_compared(int n, unsigned m, bool* zero_expected) {
  *zero_expected = false;
  // These counters are compared in every mode. Modes 4 to 7 and 9 to 15 expect 0, while 0 to 3 and
  // 8 keep the expected image's value.
  if (n <= 2 || n >= 16) {
    *zero_expected = (m & 0xC) != 0 && m != 8;
    return true;
  }
  // The remaining counters know only modes 0 to 3 and 8, and the rest are left out of the
  // comparison.
  if (m > 3 && m != 8) return false;
  // Per counter 3-15: the mode fields (bit m) under which it is compared.
  static const unsigned allowed[16] = {
      0, 0, 0,
      1u << 0,               // PMC03
      0,                     // PMC04
      1u << 8,               // PMC05
      1u << 0 | 1u << 8,     // PMC06
      0, 0,                  // PMC07, PMC08
      1u << 1 | 1u << 2,     // PMC09
      1u << 1,               // PMC10
      1u << 0 | 1u << 2,     // PMC11
      0,                     // PMC12
      1u << 0 | 1u << 2,     // PMC13
      0, 0,                  // PMC14, PMC15
  };
  // For n = 6 the entry is 0x101, so modes 0 and 8 give 1 and mode 1 gives 0.
  return (allowed[n] >> m) & 1;
}

}  // namespace ftcmp

namespace {

// The comparators written after ";" in an "EXPD" register section, by key;
// read once under the document's lock so that the compare never touches the
// shared document again.
std::map<std::string, std::string> comparators_of(Util& util, const YAML::Node& expd) {
  std::map<std::string, std::string> out;
  if (!expd || !expd.IsMap()) return out;
  for (const auto& kv : expd) {
    // Multi-word values such as DMA descriptors are sequences and are passed over, so they carry
    // no comparator.
    if (!kv.first.IsScalar() || !kv.second.IsScalar()) continue;
    const std::string c = util.make_comparator4SVR(kv.second.Scalar());
    // Only keys that have a comparator are stored, and a lookup of any other key yields the empty
    // string.
    if (!c.empty()) out[kv.first.Scalar()] = c;
  }
  return out;
}

// The control node of the node under test: its own link, else the card's.
Node* marker_of(FT_Monitor& mon, Node* actual) {
  if (actual->companion) return actual->companion;
  return ftload::cnt_of(mon, actual);
}

// A null area counts as unmarked, so callers can pass the areas of an absent control node. Bit 0
// is the mark of an EXPD load, and a word holding only 2 does not select the register.
bool marked(const void* area, uint64_t offset) { return area && (word(area, offset) & 1); }

// Gathers the verdict of a run of comparisons. It holds references, so the stream and the
// comparator map must outlive it.
struct Checker {
  Util& util;
  std::ostringstream& out;
  const std::map<std::string, std::string>& comparators;
  int result = 1;

  void check(const char* name, uint64_t expected, uint64_t actual, const std::string& comparator = {},
             uint64_t mask = ~0ULL, int flag = 1) {
    // The verdict is a product, so one 0 keeps it at 0 while later registers are still compared
    // and reported. The pointers lead to the by-value parameters, not to the register images.
    result *= util.compare_user_reg(name, &expected, &actual, out, comparator, mask, flag);
  }
  const std::string& comparator(const std::string& key) const {
    // Static because the function returns a reference, which must stay valid after the call.
    static const std::string none;
    auto it = comparators.find(key);
    return it == comparators.end() ? none : it->second;
  }
};

}  // namespace

// Compares one core's registers. A register is checked when the control node marks it, or across
// most groups when the forced mode is on and the section has no EXPD part. Returns 1 when no check
// failed, and 0 on a mismatch or when the core number does not exist in both nodes.
int FT_Monitor::compare_core_svr(Node* expected, Node* actual, int core, const YAML::Node& section,
                                 std::ostringstream& out) {
  util->output_mes("DRK: Comparing Node%d.Core%d SVR... \n", expected->card, core);
  char text[128];
  std::snprintf(text, sizeof text, "\n--- Node%d.Core%d SVR results shown below. ---\n", expected->card, core);
  out << text;
  // Must precede the use of cores[core] below. The heading is already in the output at this point.
  if (core < 0 || core >= static_cast<int>(expected->core_count) || core >= static_cast<int>(actual->core_count)) {
    util->output_err("DRK: [Error] core %d is not a core of the nodes compared.\n", core);
    return 0;
  }

  bool has_expd = false;
  std::map<std::string, std::string> comparators;
  {
    // The lock covers only the copying of the comparators, and the long comparison below runs
    // without it.
    std::lock_guard<std::recursive_mutex> yaml_lock(ft_yaml_mutex());
    if (section && section.IsMap()) {
      const YAML::Node svr = section["CORE_SVR"];
      if (svr && svr.IsMap() && svr["EXPD"]) {
        has_expd = true;
        comparators = comparators_of(*util, svr["EXPD"]);
      }
    }
  }
  // An EXPD part turns forcing off, so that only the registers it names are judged.
  const bool all = !has_expd && flag(ftcmp::FORCE_COMPARE);

  Core* e = expected->cores[core];
  Core* a = actual->cores[core];
  Node* mnode = marker_of(*this, actual);
  // The control node may have fewer cores than the nodes compared. Its areas then stay null and
  // nothing counts as marked.
  Core* m = mnode && core < static_cast<int>(mnode->core_count) ? mnode->cores[core] : nullptr;
  const void* mu = m ? m->user_area : nullptr;
  const void* mx = m ? m->exs_page : nullptr;
  const void* ms = m ? m->system_area : nullptr;
  const void* m60 = m ? m->sys60_area : nullptr;
  auto named_user = [&](uint64_t offset) { return marked(mu, offset); };
  Checker c{*util, out, comparators};
  // Not const, because a counter expected to be 0 is cleared in the expected image itself below.
  user_reg_pre_t* eu = e->user_area;
  const user_reg_pre_t* au = a->user_area;

  if (all || named_user(0x0)) c.check("USRCC", eu->USRCC, au->USRCC, c.comparator("USRCC"));
  for (int n = 0; n <= 20; ++n) {
    // A marked counter is compared whatever its mode field says, with the comparator from its key.
    // The key is built with two digits, so the lookup finds "PMC03" but not "PMC3".
    if (named_user(0x8 + 8 * n)) {
      char key[16];
      std::snprintf(key, sizeof key, "PMC%02d", n);
      c.check(key, eu->PMC[n], au->PMC[n], c.comparator(key));
    } else if (all) {
      bool zero = false;
      // The mode comes from the expected PMMR, not from the one the node under test ended with.
      if (!ftcmp::pmc_compared(n, ftcmp::pmmr_field(eu->PMMR, n), &zero)) continue;
      // This changes the expected image for good, so later readers of it also see 0.
      if (zero) eu->PMC[n] = 0;
      std::snprintf(text, sizeof text, "PMC[%02d]", n);
      c.check(text, eu->PMC[n], au->PMC[n]);
    }
  }
  if (all || named_user(0x1000)) c.check("PSW", eu->PSW, au->PSW, {}, a->psw_mask);
  // A marked EXS is compared with the default flag. In a forced run it is compared with flag 0
  // instead, and left out when the core's still field is set.
  if (marked(mx, 0x0)) c.check("EXS", e->exs_page->EXS, a->exs_page->EXS, {}, a->exs_mask);
  else if (all && !a->still) c.check("EXS", e->exs_page->EXS, a->exs_page->EXS, {}, a->exs_mask, 0);
  // Compared on every call, with or without a mark.
  c.check("IC", eu->IC, au->IC);
  struct Plain {
    const char* name;
    uint64_t offset;
  };
  static const Plain plains[] = {{"VIXR", 0x1020}, {"VL", 0x1028}, {"PVL32", 0x1060}, {"SAR", 0x1030},
                                 {"PMMR", 0x1038}};
  // The same offset serves the expected image, the actual image and the mark, so a row added to
  // the table needs only its name and offset.
  for (const Plain& p : plains)
    if (all || named_user(p.offset)) c.check(p.name, word(eu, p.offset), word(au, p.offset));
  for (int n = 0; n < 4; ++n)
    if (all || named_user(0x1040 + 8 * n)) {
      std::snprintf(text, sizeof text, "PMCR[%01d]", n);
      c.check(text, eu->PMCR[n], au->PMCR[n]);
    }
  for (int n = 0; n < 64; ++n)
    if (all || named_user(0x1400 + 8 * n)) {
      char key[16];
      std::snprintf(key, sizeof key, "SR%02d", n);
      std::snprintf(text, sizeof text, "SR[%02d]", n);
      c.check(text, eu->SR[n], au->SR[n], c.comparator(key));
    }
  for (int v = 0; v < 16; ++v)
    for (int w = 0; w < 4; ++w)
      if (all || (mu && word(mu, 0x1800 + 0x20 * v + 8 * w) != 0)) {
        std::snprintf(text, sizeof text, "VM[%02d][%02d]", v, w);
        c.check(text, eu->VM[v][w], au->VM[v][w]);
      }
  // Each of the 64 registers takes 256 words of 8 bytes, or 0x800. VR[01][002] therefore has its
  // mark at 0x40000 + 0x800 + 0x10 = 0x40810.
  for (int r = 0; r < 64; ++r)
    for (int i = 0; i < 256; ++i)
      if (all || named_user(0x40000 + 0x800 * r + 8 * i)) {
        std::snprintf(text, sizeof text, "VR[%02d][%03d]", r, i);
        c.check(text, eu->VR[r][i], au->VR[r][i]);
      }
  // Needs a mark even in a forced run.
  for (int n = 0; n < 4; ++n)
    if (marked(ms, 0x10100 + 8 * n)) {
      std::snprintf(text, sizeof text, "CRD[%d]", n);
      c.check(text, e->system_area->CRD[n], a->system_area->CRD[n]);
    }
  static const Plain sys60[] = {{"JIDR", 0x3020}, {"DIDR", 0x3028}, {"EXSRAR", 0x0}, {"HCR", 0x100}};
  // These offsets count from the start of sys60_area, so their marks are looked up in the control
  // core's area of that name and not in its user area.
  for (const Plain& p : sys60)
    if (all || marked(m60, p.offset)) c.check(p.name, word(e->sys60_area, p.offset), word(a->sys60_area, p.offset));
  if (all || named_user(0x1018)) c.check("ICE", eu->ICE, au->ICE);
  return c.result;
}

// Compares the node registers by marks alone, with no forced mode. Without a control node nothing
// is compared and the result is 1. The offsets must agree with those init_node_svr uses when it
// stores and marks, otherwise a loaded register goes unchecked.
int FT_Monitor::compare_node_svr(Node* expected, Node* actual, const YAML::Node& section, std::ostringstream& out) {
  util->output_mes("-- %s --\n", "compare_node_svr");
  std::map<std::string, std::string> comparators;
  {
    // The node's mutex is taken before the document's, and code that needs both must keep this
    // order to avoid a deadlock. Both are released before the registers are compared.
    std::lock_guard<std::mutex> ref_lock(expected->node_mutex);
    std::lock_guard<std::recursive_mutex> yaml_lock(ft_yaml_mutex());
    if (section && section.IsMap()) {
      const YAML::Node svr = section["NODE_SVR"];
      if (svr && svr.IsMap() && svr["EXPD"]) {
        char text[64];
        std::snprintf(text, sizeof text, "--- Node%d SVR results shown below. ---\n", expected->card);
        out << text;
        comparators = comparators_of(*util, svr["EXPD"]);
      }
    }
  }
  Node* mnode = marker_of(*this, actual);
  const void* mr = mnode ? mnode->node_reg_area : nullptr;
  const void* mc = mnode ? mnode->common_area : nullptr;
  const void* er = expected->node_reg_area;
  const void* ar = actual->node_reg_area;
  Checker c{*util, out, comparators};
  char text[64];
  // Reads both images at one offset, for registers that lie in the node register area.
  auto reg = [&](const char* name, uint64_t offset, const std::string& comparator = {}) {
    c.check(name, word(er, offset), word(ar, offset), comparator);
  };

  for (int core = 0; core < FT_MAX_CORES; ++core)
    for (int i = 0; i < 128; ++i)
      for (int g = 0; g < 2; ++g) {
        const uint64_t base = 0x10000 + 0x2000 * core + 0x1000 * g + 0x20 * i;
        // The first word's mark stands for the whole descriptor, since the loader accepts only
        // four texts and marks all four words. For core 2, E, descriptor 5 the base is 0x150A0.
        if (!marked(mr, base)) continue;
        for (int k = 0; k < 4; ++k) {
          std::snprintf(text, sizeof text, g == 0 ? "DMA_DSCR_H%02d_[%d][%d]" : "DMA_DSCR_E%02d_[%d][%d]", core, i, k);
          reg(text, base + 8 * k);
        }
      }
  for (int core = 0; core < FT_MAX_CORES; ++core)
    for (int g = 0; g < 2; ++g) {
      const uint64_t base = 0x50000 + 0x1000 * core + 0x10 * g;
      // As with descriptors, the mark of the first control word decides for both.
      if (!marked(mr, base)) continue;
      for (int k = 0; k < 2; ++k) {
        std::snprintf(text, sizeof text, g == 0 ? "DMA_CTL_H%02d_[%d]" : "DMA_CTL_E%02d_[%d]", core, k);
        reg(text, base + 8 * k);
      }
    }
  for (int core = 0; core < FT_MAX_CORES; ++core)
    for (int g = 0; g < 2; ++g) {
      const uint64_t offset = 0x50020 + 0x1000 * core + 8 * g;
      if (!marked(mr, offset)) continue;
      std::snprintf(text, sizeof text, g == 0 ? "DMA_JIDR_H%02d" : "DMA_JIDR_E%02d", core);
      reg(text, offset);
    }
  for (int d = 0; d < 128; ++d) {
    const uint64_t base = 0x8000 + 0x20 * d;
    if (!marked(mr, base)) continue;
    for (int k = 0; k < 4; ++k) {
      std::snprintf(text, sizeof text, "P_DMA_DSCR[%d][%d]", d, k);
      reg(text, base + 8 * k);
    }
  }
  if (marked(mr, 0xA000))
    for (int k = 0; k < 2; ++k) {
      std::snprintf(text, sizeof text, "P_DMA_CTL[%d]", k);
      reg(text, 0xA000 + 8 * k);
    }
  if (marked(mr, 0x8)) reg("SYNC", 0x8);
  if (marked(mr, 0x400)) reg("PCIRCVSYC", 0x400);
  if (marked(mr, 0x10)) reg("TPHBP", 0x10);
  for (int n = 0; n < 16; ++n)
    if (marked(mr, 0x80 + 8 * n)) {
      std::snprintf(text, sizeof text, "TPHT[%02d]", n);
      reg(text, 0x80 + 8 * n);
    }
  for (int i = 0; i < 1024; ++i)
    if (marked(mc, 0x100000 + 0x1000 * (i / 32) + 8 * (i % 32))) {
      std::snprintf(text, sizeof text, "P_CR[%04d]", i);
      // Values come from get_cr, the counterpart of the loader's set_cr, and only the mark is read
      // from the common area.
      c.check(text, expected->get_cr(i), actual->get_cr(i));
    }
  for (int n = 0; n < 256; ++n)
    if (marked(mr, 0x800 + 8 * n)) {
      std::snprintf(text, sizeof text, "CPMC%03d", n);
      // The printed name is also the comparator key, so a comparator is found only when the
      // section writes the number with three digits, as in CPMC005.
      reg(text, 0x800 + 8 * n, c.comparator(text));
    }
  for (int n = 0; n < 32; ++n)
    if (marked(mr, 0x1000 + 8 * n)) {
      std::snprintf(text, sizeof text, "CPMMR[%02d]", n);
      reg(text, 0x1000 + 8 * n);
    }
  struct Row {
    const char* format;
    uint64_t base;
    int count;
  };
  static const Row rows[] = {{"PCISYAR[%01d]", 0x70000, 4}, {"PCISYMR[%01d]", 0x70080, 4},
                             {"INTVEC[%01d]", 0x2000, 4},  {"PCIEXC[%03d]", 0x2400, 2}};
  // PCISYMR[2], for example, is read and marked at 0x70080 + 16 = 0x70090.
  for (const Row& r : rows)
    for (int n = 0; n < r.count; ++n)
      if (marked(mr, r.base + 8 * n)) {
        std::snprintf(text, sizeof text, r.format, n);
        reg(text, r.base + 8 * n);
      }
  if (marked(mr, 0x0)) reg("STM", 0x0, c.comparator("STM"));
  return c.result;
}
