// State dumps as one-unit function-test files with ATB, DMAATB and PCIATB side files.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "zr_core.h"
#include "zr_node.h"
#include "zr_util.h"

namespace {
// Memory words are compared with this pattern to tell unwritten rows: dump_memory leaves out a
// 32-byte row only when all four of its words equal it.
constexpr uint64_t UNWRITTEN = 0x0101010101010101ULL;

// The %llx conversions need unsigned long long, while uint64_t may be plain unsigned long on a
// 64-bit platform.
unsigned long long ull(uint64_t v) { return static_cast<unsigned long long>(v); }

// Reads go through card memory like any other reader; the word of the read is dropped.
uint64_t read_word(Node& node, uint64_t address) {
  uint64_t v = 0;
  node.memory->read(address, &v, 8, zrmode::ABSOLUTE, nullptr, nullptr, &node);
  return v;
}

// True when every byte of [from, to) lies in one 64 KiB page that was never
// made and every read there would succeed: such rows all read as never written.
bool untouched(Node& node, uint64_t from, uint64_t to) {
  Memory& m = *node.memory;
  // The bound `to` is exclusive, so the last byte, to - 1, is the one tested. A false result only
  // sends the caller to the row-by-row reads.
  if (to - 1 >= node.memory_end) return false;
  if (m.start != Memory::NO_RANGE && !(m.start <= from && to - 1 <= m.end)) return false;
  // Only the page holding `from` is looked up, so the caller must pass a range that does not cross
  // a page boundary.
  return m.find_page((from & Memory::ADDRESS_MASK) >> Memory::PAGE_SHIFT) == nullptr;
}
}  // namespace

// Keys are indented by ten spaces here; the core dump puts two more in front of its keys because
// its section nests one level deeper.
void dump_svr_sub(std::FILE* file, const char* key, uint64_t value) {
  std::fprintf(file, "          %s: %016llx \n", key, ull(value));
}

// A slash is looked for only when the path has no backslash: "out/run1" gives "run1", a name
// without separator comes back whole, and a path ending in its separator gives an empty string.
std::string GetFileName(const std::string& path) {
  std::string::size_type pos = path.rfind('\\');
  if (pos == std::string::npos) pos = path.rfind('/');
  return pos == std::string::npos ? path : path.substr(pos + 1);
}

void Node::dump_node_svr(std::FILE* f) {
  const system_common_reg_nonpre_t& r = *node_reg_area;
  char key[32];
  dump_svr_sub(f, "STM", r.STM);
  dump_svr_sub(f, "SYNC", r.SYNC);
  dump_svr_sub(f, "TPHBP", r.TPHBP);
  for (int n = 0; n < 16; ++n) {
    std::snprintf(key, sizeof key, "TPHT%02d", n);
    dump_svr_sub(f, key, r.TPHT[n]);
  }
  dump_svr_sub(f, "PCIRCVSYC", r.PCIRCVSYC);
  // The pair is written when either word is nonzero, so a control register that is all zero leaves
  // no entry.
  if (r.DMACTLP[0] || r.DMACTLP[1]) {
    std::fprintf(f, "          P_DMA_CTL:\n");
    for (uint64_t w : r.DMACTLP) std::fprintf(f, "            - %016llx\n", ull(w));
  }
  for (int n = 0; n < 128; ++n) {
    const uint64_t* w = r.DMADESP[n].word;
    // A descriptor is left out only if all four words are zero; the index in the key keeps the
    // remaining ones identifiable.
    if (!(w[0] | w[1] | w[2] | w[3])) continue;
    std::fprintf(f, "          P_DMA_DSCR_%03d:\n", n);
    for (int i = 0; i < 4; ++i) std::fprintf(f, "            - %016llx\n", ull(w[i]));
  }
  for (int n = 0; n < 1024; ++n) {
    std::snprintf(key, sizeof key, "CR%04d", n);
    dump_svr_sub(f, key, get_cr(n));
  }
}

// Collects the registers of one core from its user, EXS, system and sys60 areas. The leading
// spaces inside the keys are part of the YAML nesting and must stay.
void Core::dump_core_svr(std::FILE* f) {
  const user_reg_pre_t& u = *user_area;
  char key[32];
  dump_svr_sub(f, "  USRCC", u.USRCC);
  for (int n = 0; n < 21; ++n) {
    std::snprintf(key, sizeof key, "  PMC%02d", n);
    dump_svr_sub(f, key, u.PMC[n]);
  }
  dump_svr_sub(f, "  PSW", u.PSW);
  dump_svr_sub(f, "  EXS", exs_page->EXS);
  dump_svr_sub(f, "  IC", u.IC);
  dump_svr_sub(f, "  ICE", u.ICE);
  dump_svr_sub(f, "  VIXR", u.VIXR);
  dump_svr_sub(f, "  VL", u.VL);
  dump_svr_sub(f, "  SAR", u.SAR);
  dump_svr_sub(f, "  PMMR", u.PMMR);
  for (int n = 0; n < 4; ++n) {
    std::snprintf(key, sizeof key, "  PMCR%01d", n);
    dump_svr_sub(f, key, u.PMCR[n]);
  }
  for (int n = 0; n < 64; ++n) {
    std::snprintf(key, sizeof key, "  SR%02d", n);
    dump_svr_sub(f, key, u.SR[n]);
  }
  for (int m = 0; m < 16; ++m)
    for (int b = 0; b < 256; ++b) {
      std::snprintf(key, sizeof key, "  VM%02d_%03d", m, b);
      // Each mask bit gets a line of its own, as a full 64-bit 0 or 1, which makes 16 * 256 = 4096
      // lines.
      dump_svr_sub(f, key, get_vmr(m, b) ? 1 : 0);
    }
  for (int v = 0; v < 64; ++v)
    for (int e = 0; e < 256; ++e) {
      std::snprintf(key, sizeof key, "  VR%02d_%03d", v, e);
      dump_svr_sub(f, key, u.VR[v][e]);
    }
  for (int n = 0; n < 4; ++n) {
    std::snprintf(key, sizeof key, "  CRD%02d", n);
    dump_svr_sub(f, key, system_area->CRD[n]);
  }
  dump_svr_sub(f, "  JIDR", sys60_area->JIDR);
  dump_svr_sub(f, "  DIDR", sys60_area->DIDR);
}

// Dumps the card memory that core 0's ATB maps, as blocks of consecutive written rows. A block
// carries one address at its head and its byte count at its end.
void Node::dump_memory(std::FILE* f) {
  std::fprintf(f, "\n      P_KXMEM:\n");
  std::fprintf(f, "          INIT:\n");
  // Without a core there is no ATB to walk; the section header is already written by then.
  if (core_count == 0) return;
  const system_protect_reg_pre_t& atb = *cores[0]->system_area;
  // Both tables are indexed by the directory's page class: 4 KiB, 2 MiB and 64 MiB. Each mask
  // drops the offset bits of its class and everything above bit 47.
  static constexpr uint64_t masks[3] = {0xfffffffff000ULL, 0xffffffe00000ULL, 0xfffffc000000ULL};
  static constexpr uint64_t sizes[3] = {0x1000, 0x200000, 0x4000000};
  std::vector<uint64_t> pages;
  for (int d = 0; d < 32; ++d) {
    const uint64_t dir = atb.ATBD[d];
    if (!(dir & 1)) continue;
    const int cls = static_cast<int>((dir >> 1) & 3);
    if (cls > 2) continue;  // no translation ever uses such a directory
    pages.clear();
    for (int j = 0; j < 256; ++j) {
      const uint64_t entry = atb.ATB[d][j];
      // Bit 0 works the other way round here than in a directory: a set bit skips the entry,
      // whereas a directory needs it set.
      if ((entry & 1) || ((entry >> 9) & 7) == 2) continue;
      const uint64_t page = entry & masks[cls];
      // Several entries may map the same page, which is dumped once per directory; the list is
      // cleared for the next directory.
      if (std::find(pages.begin(), pages.end(), page) != pages.end()) continue;
      pages.push_back(page);

      bool open = false;
      uint64_t count = 0;
      // The size can only follow the data, since the row count is unknown when a block starts.
      // Calling this with no block open writes nothing.
      auto close = [&] {
        if (open) std::fprintf(f, "              size: %016llx\n", ull(count));
        open = false;
      };
      const uint64_t end = page + sizes[cls];
      uint64_t row = page;
      while (row < end) {
        // Stretches of never-made pages read as unwritten rows; skip them whole.
        const uint64_t stretch_end = std::min(end, (row | (Page::SIZE - 1)) + 1);
        // Stretches end at memory page boundaries, as untouched() requires: a 2 MiB page is walked
        // in 32 stretches of 64 KiB, a 4 KiB page in one.
        if (untouched(*this, row, stretch_end)) {
          // Rows carry no address of their own, so a gap must end the block or later rows would
          // seem to follow directly.
          close();
          row = stretch_end;
          continue;
        }
        for (; row < stretch_end; row += 32) {
          uint64_t w[4];
          for (int k = 0; k < 4; ++k) w[k] = read_word(*this, row + 8 * k);
          const bool written = w[0] != UNWRITTEN || w[1] != UNWRITTEN || w[2] != UNWRITTEN || w[3] != UNWRITTEN;
          if (!written) {
            close();
            continue;
          }
          // An open block carries on across a stretch boundary, so adjacent written stretches
          // share one header.
          if (!open) {
            std::fprintf(f, "\n            - addr: %016llx\n", ull(row));
            std::fprintf(f, "              byte: 8\n");
            std::fprintf(f, "              endian: big\n");
            std::fprintf(f, "              data:\n");
            open = true;
            count = 0;
          }
          std::fprintf(f, "                - %016llx_%016llx_%016llx_%016llx_\n", ull(w[0]), ull(w[1]), ull(w[2]),
                       ull(w[3]));
          // The size counts bytes, not rows: two rows give 0x40.
          count += 32;
        }
      }
      // Ends a block that reaches the end of the page, because the next entry's page may lie
      // anywhere.
      close();
    }
  }
}

// Directory 0 is listed even when it is zero; any other zero directory is skipped together with
// its entries.
void Core::dump_atb(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (!f) return;
  for (int d = 0; d < 32; ++d) {
    const uint64_t dir = system_area->ATBD[d];
    if (dir == 0 && d != 0) continue;
    std::fprintf(f, "%02x :\n", d);
    std::fprintf(f, "  DATA: %016llx\n", ull(dir));
    std::fprintf(f, "  PSPT: \n");
    for (int j = 0; j < 256; ++j)
      if (const uint64_t entry = system_area->ATB[d][j]) std::fprintf(f, "    %02x: %016llx\n", j, ull(entry));
  }
  std::fclose(f);
}

void Node::dump_dmaatb(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (!f) return;
  // Indexed by bits 11-9 of the entry. Each string also supplies the newline that the entry's own
  // output leaves out.
  static const char* const comments[8] = {" #  KX Reg2\n", "\n", " #  VH memory\n", "\n",
                                          " #  KX Reg4\n", " #  KX CR\n", " #  KX memory\n", "\n"};
  for (int d = 0; d < 32; ++d) {
    const uint64_t dir = common_area->DMAATBD[d];
    if (dir == 0) continue;
    std::fprintf(f, "%02x :\n", d);
    std::fprintf(f, "  DATA: %016llx\n", ull(dir));
    std::fprintf(f, "  PSPT: \n");
    for (int j = 0; j < 256; ++j) {
      const uint64_t entry = common_area->DMAATB[d][j];
      if (!entry) continue;
      std::fprintf(f, "    %02x: %016llx ", j, ull(entry));
      std::fputs(comments[(entry >> 9) & 7], f);
    }
  }
  std::fclose(f);
}

void Node::dump_pciatb(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (!f) return;
  std::fprintf(f, "page_size: 1              # page size 0..2MB/1..64MB\n");
  // 4096 words from the start of the area: the entries and the words after them.
  const uint64_t* words = reinterpret_cast<const uint64_t*>(common_area);
  // Covers 4096 * 8 = 32 KiB, so common_area must be at least that large; the index runs from 000
  // to fff.
  for (int n = 0; n < 4096; ++n) std::fprintf(f, "%03x: %016llx \n", n, ull(words[n]));
  std::fclose(f);
}

// With base "out/run1" the main file is out/run1.yaml, but it refers to run1_atb.yaml and
// run1_dmaatb.yaml without the directory, so the files must stay together. The chosen core is
// written as L_CORE0 whatever its number.
void Node::dump_yaml(const std::string& base, int core) {
  if (core < 0 || core >= static_cast<int>(core_count)) {
    output_log("@@@ ERROR no such core: %d %s:%s(%d) @@@\n", core, __func__, __FILE__, __LINE__);
    return;
  }
  const std::string name = GetFileName(base);
  std::printf("%s\n", name.c_str());
  std::FILE* f = std::fopen((base + ".yaml").c_str(), "w");
  if (!f) return;
  std::fprintf(f, "-\n");
  std::fprintf(f, "  FT_NAME: FT00000_U000\n");
  std::fprintf(f, "  FT_MODE: 0033_1003_0003_0003\n");
  std::fprintf(f, "  NODE_RUN_MODE: SINGLE_NODE_PARA\n");
  std::fprintf(f, "  CORE_RUN_MODE: SINGLE_CORE_SERI\n");
  std::fprintf(f, "  SCENARIO:\n");
  std::fprintf(f, "    L_NODE0:\n");
  std::fprintf(f, "      DMAATB_FILE:\n");
  std::fprintf(f, "        - %s_dmaatb.yaml\n", name.c_str());
  std::fprintf(f, "      NODE_SVR:\n");
  std::fprintf(f, "        INIT:\n");
  dump_node_svr(f);
  std::fprintf(f, "      L_CORE0:\n");
  std::fprintf(f, "        ATB_FILE:\n");
  std::fprintf(f, "          - %s_atb.yaml\n", name.c_str());
  std::fprintf(f, "        CORE_SVR:\n");
  std::fprintf(f, "          INIT:\n");
  cores[core]->dump_core_svr(f);
  // The order of these calls is the document structure: the P_KXMEM heading sits at the level of
  // L_CORE0, so it has to come after the core's registers are complete.
  dump_memory(f);
  cores[core]->dump_atb(base + "_atb.yaml");
  dump_dmaatb(base + "_dmaatb.yaml");
  dump_pciatb(base + "_pciatb.yaml");
  std::fclose(f);
}
