// Core ATB, DMAATB and PCIATB translation and the table loads.
#include <cstring>

#include "zr_core.h"
#include "zr_node.h"
#include "zr_util.h"

using namespace zrexc;

namespace {
// Per page-size class: tag mask, page-offset width (the entry index is the
// 8 bits above the offset) and frame mask of the entry.
struct SizeClass {
  // Each tag mask begins just above the offset and the 8 index bits: for 2 MB pages, 21 + 8 = 29
  // low bits are clear. One directory therefore spans 256 pages, 512 MB in that class. Address
  // bits 48 and up are not compared.
  uint64_t tag_mask;
  int offset_bits;
  uint64_t frame_mask;
};
// Indexed by the page-size code, so the rows must stay in the order of enum_page_size_t.
constexpr SizeClass size_classes[4] = {
    {0xfffffff00000ULL, 12, 0xfffffffff000ULL},
    {0xffffe0000000ULL, 21, 0xffffffe00000ULL},
    {0xfffc00000000ULL, 26, 0xfffffc000000ULL},
    {0xfff000000000ULL, 28, 0xfffff0000000ULL},
};
constexpr uint64_t ENTRY_MISSING = 1;
constexpr uint64_t ENTRY_PROTECTED = 4;

// With 2 MB pages, 0x40200000 >> 21 is 0x201, and its low 8 bits select entry 1.
inline uint64_t entry_index(uint64_t address, int cls) {
  return (address >> size_classes[cls].offset_bits) & 0xFF;
}
// The frame mask drops the entry's flag bits: entry 0x600004 and address 0x40200010 in the 2 MB
// class give 0x600010.
inline uint64_t frame_and_offset(uint64_t entry, uint64_t address, int cls) {
  const SizeClass& sc = size_classes[cls];
  return (entry & sc.frame_mask) | (address & ((1ULL << sc.offset_bits) - 1));
}
}  // namespace

// The XOR leaves zero bits where directory and address agree, so a zero result under the tag mask
// is a hit. The page-size code is returned as the answer, with PAGE_NONE for no match.
enum_page_size_t Core::hitATBDirectory(const kx_atb_dir_t* dir, uint64_t address) const {
  const uint64_t d = dir->data;
  if (!(d & 1)) return PAGE_NONE;
  const int cls = static_cast<int>((d >> 1) & 3);
  if (cls != PAGE_2M && cls != PAGE_64M) return PAGE_NONE;  // the core ATB knows only these
  return ((d ^ address) & size_classes[cls].tag_mask) == 0 ? static_cast<enum_page_size_t>(cls)
                                                            : PAGE_NONE;
}

// Exceptions are added to *e, and the returned address alone does not show failure: a missing
// space returns the input address, a missing page returns 0, and protection or capacity errors
// still return the translated address.
uint64_t Core::addressTranslation(uint64_t address, bool write, exe_except_t* e,
                                  enum_page_size_t* page_size) {
  const bool runner = zr_runner() == this;
  // The key is the 2 MB page number plus 1, so it is never 0. Address 0x40000010 gives 0x200 + 1 =
  // 0x201. Pages whose keys share a slot displace one another, which is why the full key is
  // compared.
  const uint64_t key = ((address >> 21) & 0x7FFFFFFULL) + 1;
  Translation& remembered = translations_[key % TRANSLATIONS];
  if (runner && remembered.key == key) {
    *page_size = remembered.size;
    // Protection and capacity are tested again on each remembered hit, since the access may now be
    // a write and its offset may differ.
    const uint64_t result = remembered.base | (address & 0x1FFFFFULL);
    if (write && remembered.protect) *e |= add_excep(*e, MEM_PROTECTION);
    if (result >= node->memory_end) *e |= add_excep(*e, SUB_OVER_CAPACITY);
    return result;
  }
  // Same test as hitATBDirectory, unrolled over the valid bit and the two
  // classes the core ATB knows; the lowest-numbered match wins.
  const uint64_t* dirs = system_area->ATBD;
  int hit = -1;
  enum_page_size_t cls = PAGE_NONE;
  for (int d = 0; d < 32; ++d) {
    const uint64_t w = dirs[d];
    // Takes the valid bit and the two class bits together: a valid 2 MB directory gives 3, a valid
    // 64 MB one gives 5.
    const uint64_t low = w & 7;
    if (low == ((PAGE_2M << 1) | 1)) {
      if (((w ^ address) & size_classes[PAGE_2M].tag_mask) == 0) {
        hit = d;
        cls = PAGE_2M;
        break;
      }
    } else if (low == ((PAGE_64M << 1) | 1)) {
      if (((w ^ address) & size_classes[PAGE_64M].tag_mask) == 0) {
        hit = d;
        cls = PAGE_64M;
        break;
      }
    }
  }
  *page_size = cls;
  if (hit < 0) {
    *e |= add_excep(*e, MISSING_SPACE);
    return address;
  }
  const uint64_t entry = system_area->ATB[hit][entry_index(address, cls)];
  const uint64_t result = frame_and_offset(entry, address, cls);
  // Tested before the translation is remembered, so a missing page is looked up afresh on each
  // access.
  if (entry & ENTRY_MISSING) {
    *e |= add_excep(*e, MISSING_PAGE);
    return 0;
  }
  // The base is kept per 2 MB even inside a 64 MB page, so address bits 21-25 must go into it.
  // With frame 0x4000000 and address 0x4345678 the base is 0x4200000, and the low 21 bits,
  // 0x145678, are added on each use.
  if (runner) remembered = {key, frame_and_offset(entry, address & ~0x1FFFFFULL, cls), cls,
                            (entry & ENTRY_PROTECTED) != 0};
  if (write && (entry & ENTRY_PROTECTED)) *e |= add_excep(*e, MEM_PROTECTION);
  if (result >= node->memory_end) *e |= add_excep(*e, SUB_OVER_CAPACITY);
  return result;
}

// Replaces one directory and all 256 of its entries, keeping only the bits the node's system mask
// allows. Refused arguments leave the table unchanged.
int Core::update_atb(const kx_atb_dir_t* dir, const kx_atb_entry_t* entries, int index) {
  if (index < 0 || index >= 32 || !dir || !entries) return 0;
  const system_protect_reg_pre_t& mask = *node->system_mask;
  // Remembered translations are keyed by address alone, so without this they would go on answering
  // from the old table.
  flush_translations();
  system_area->ATBD[index] = dir->data & mask.ATBD[index];
  for (int i = 0; i < 256; ++i)
    system_area->ATB[index][i] = entries[i].data & mask.ATB[index][i];
  return 1;
}

// Accepts all four page sizes, but the directory's jid must match too. The jid sits in bits 12-19,
// below the lowest tag bit (20), so it never disturbs the tag comparison.
enum_page_size_t Node::hitDMAATBDirectory(uint8_t jid, const kx_atb_dir_t* dir,
                                          uint64_t address) const {
  const uint64_t d = dir->data;
  if (!(d & 1)) return PAGE_NONE;
  const int cls = static_cast<int>((d >> 1) & 3);
  if (((d ^ address) & size_classes[cls].tag_mask) == 0 && ((d >> 12) & 0xFF) == jid)
    return static_cast<enum_page_size_t>(cls);
  return PAGE_NONE;
}

// The first matching directory wins. When none matches, the address comes back unchanged and
// neither *space nor *page_size is written. page_size may be null, space may not.
uint64_t Node::addressTranslation(uint8_t jid, uint64_t address, bool write, exe_except_t* e,
                                  uint32_t* space, enum_page_size_t* page_size) {
  const kx_atb_dir_t* dirs = reinterpret_cast<const kx_atb_dir_t*>(common_area->DMAATBD);
  int hit = -1;
  enum_page_size_t cls = PAGE_NONE;
  for (int d = 0; d < 256; ++d) {
    cls = hitDMAATBDirectory(jid, &dirs[d], address);
    if (cls != PAGE_NONE) {
      hit = d;
      break;
    }
  }
  if (hit < 0) {
    *e |= add_excep(*e, MISSING_SPACE);
    return address;
  }
  if (page_size) *page_size = cls;
  const uint64_t entry = common_area->DMAATB[hit][entry_index(address, cls)];
  const uint64_t result = frame_and_offset(entry, address, cls);
  // The space code lies in bits 9-11, below the smallest page frame, so it never leaks into the
  // translated address.
  const uint32_t code = static_cast<uint32_t>((entry >> 9) & 7);
  *space = code;  // written first, so callers learn the space of a missing page too
  if (entry & ENTRY_MISSING) {
    *e |= add_excep(*e, MISSING_PAGE);
    return 0;
  }
  if (write && (entry & ENTRY_PROTECTED)) *e |= add_excep(*e, MEM_PROTECTION);
  // Codes 1, 3 and 7 have no address space assigned. Only card memory is measured against
  // memory_end.
  if (code == 1 || code == 3 || code == 7)
    *e |= add_excep(*e, MEM_ACCESS);
  else if (code == KX_MEMORY_ADDRESS_SPACE && result >= memory_end)
    *e |= add_excep(*e, SUB_OVER_CAPACITY);
  // Unlike the core's translation, any exception gives 0, including one already in *e on entry.
  return *e ? 0 : result;
}

uint64_t Node::addressTranslationPCIATB(uint64_t address, bool /*write*/,
                                        exe_except_t* /*e*/) const {
  // Bit 0 of PCIATBA selects 64 MB pages, otherwise 2 MB. Both use 11 index bits, and higher
  // address bits are ignored. No exception is raised on this path.
  if (common_area->PCIATBA & 1) {
    const uint64_t k = (address >> 26) & 0x7FF;
    return (common_area->PCIATB[k] & 0xfffffc000000ULL) | (address & 0x3ffffffULL);
  }
  // Address 0x600010 uses entry 3 and keeps offset 0x10.
  const uint64_t k = (address >> 21) & 0x7FF;
  return (common_area->PCIATB[k] & 0xffffffe00000ULL) | (address & 0x1fffffULL);
}

// No flush is needed as in Core::update_atb, because the node's translation searches the tables on
// every call.
int Node::update_dmaatb(const kx_atb_dir_t* dir, const kx_atb_entry_t* entries, int index) {
  if (index < 0 || index >= 256 || !dir || !entries) return 0;
  common_area->DMAATBD[index] = dir->data & common_mask->DMAATBD[index];
  for (int i = 0; i < 256; ++i)
    common_area->DMAATB[index][i] = entries[i].data & common_mask->DMAATB[index][i];
  return 1;
}

int Node::update_pciatb(const kx_pciatb_entry_t* /*entry*/, int /*index*/) {
  // The PCIATB is filled by writing the node common area directly.
  return 1;
}

namespace {
// Masks both directory words with the tag mask of the OR of their classes;
// the core check compares class 3 words whole.
template <int Count>
exe_except_t check_overlap(const uint64_t* dirs, bool whole_word_for_class3, bool dmaatb) {
  exe_except_t result = 0;
  // Starting j above i visits each pair once. The scan goes on after a hit so that every
  // overlapping pair is logged.
  for (int i = 0; i < Count; ++i) {
    if (!(dirs[i] & 1)) continue;
    for (int j = i + 1; j < Count; ++j) {
      if (!(dirs[j] & 1)) continue;
      // A 4 KB and a 2 MB directory give 0 | 1 = 1, so that pair is compared by the 2 MB tag.
      const int cls = static_cast<int>(((dirs[i] | dirs[j]) >> 1) & 3);
      const uint64_t mask = (cls == 3 && whole_word_for_class3) ? ~0ULL : size_classes[cls].tag_mask;
      const uint64_t a = dirs[i] & mask;
      if (a != (dirs[j] & mask)) continue;
      result |= MEM_ACCESS;
      if (dmaatb)
        output_log("QFM: [Error] Specified DMAATB Dir overlapped. Dir[%d] vs Dir[%d] %016llx\n", i, j,
                   static_cast<unsigned long long>(a));
      else
        output_log("DRK: [Error] Specified ATB Dir overlapped. Dir[%d] vs Dir[%d]\n", i, j);
    }
  }
  return result;
}
}  // namespace

// Returns 0 when no two valid directories clash, otherwise MEM_ACCESS; the tables are only read.
exe_except_t Core::check_atb_integrity() const {
  return check_overlap<32>(system_area->ATBD, true, false);
}

exe_except_t Node::check_dmaatb_integrity() const {
  return check_overlap<256>(common_area->DMAATBD, false, true);
}
