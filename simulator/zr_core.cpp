/*
 * Sets up the register areas of one core and gives numbered access to them. The four areas are
 * either slices of two mapped spaces or blocks allocated here; the accessors reach them through
 * the same pointers either way. Accesses to communication registers go through a CRD word of the
 * core to a register of the node. The constructor leaves node null, so node must be set before
 * open_window, before PSW or SAR is written through set_sreg, and before a communication register
 * is reached.
 */
#include "zr_core.h"

#include <cstring>

#include "zr_node.h"
#include "zr_util.h"

using namespace zrspace;

Core::Core(int id, uint64_t s2_base, uint64_t s4_base)
    : space2_base(s2_base), core_id(id), core_mutex(&core_mutex_storage_),
      run_cond(&run_cond_storage_) {
  // A nonzero s2_base selects both mapped spaces; s4_base is not tested on its own. The areas of
  // core 2 begin two strides past each base.
  if (space2_base != 0) {
    const uint64_t c = static_cast<uint64_t>(id);
    user_area = reinterpret_cast<user_reg_pre_t*>(s2_base + c * CORE_STRIDE2);
    system_area = reinterpret_cast<system_protect_reg_pre_t*>(s2_base + c * CORE_STRIDE2 + SYSTEM_OFFSET2);
    exs_page = reinterpret_cast<user_reg_nonpre_t*>(s4_base + c * CORE_STRIDE4);
    sys60_area = reinterpret_cast<system_protect_reg_nonpre_t*>(s4_base + c * CORE_STRIDE4 + SYS60_OFFSET4);
  } else {
    user_area = zr_alloc_area<user_reg_pre_t>();
    system_area = zr_alloc_area<system_protect_reg_pre_t>();
    exs_page = zr_alloc_area<user_reg_nonpre_t>();
    sys60_area = zr_alloc_area<system_protect_reg_nonpre_t>();
  }
  // Needs all four area pointers, so it comes after both branches. Mapped areas are wiped as well
  // when a Core is made over them.
  clear_svr(0);
  sys60_area->JIDR = 0;
}

bool Core::open_window(PageWindow& window, uint64_t address, bool write) {
  uint64_t card;
  enum_page_size_t size;
  // Fails for a thread that is not this core's runner, so only the runner ever fills a window.
  if (!remembered_clean(address, write, &card, &size)) return false;
  Memory* memory = node->memory;
  const uint64_t base = card & ~(Page::SIZE - 1);
  // The whole page must lie in range and below the memory end, because a later hit in the window
  // checks neither. With 64 KiB pages, card address 0x12345678 gives base 0x12340000.
  if (!memory->in_range(base, Page::SIZE) || base + Page::SIZE > node->memory_end) return false;
  Page* page = page_of(memory, card);
  if (!page) {
    if (!write) return false;  // nothing written there yet: reads take the common way
    page = memory->get_or_make_page((base & Memory::ADDRESS_MASK) >> Memory::PAGE_SHIFT);
  }
  // Assigned only on success: a refused call leaves the window's previous page in place.
  window = {address & ~(Page::SIZE - 1), base, page, &memory->mutex};
  return true;
}

Core::~Core() {
  // The same test as in the constructor: only areas allocated there are freed, mapped ones are
  // left alone.
  if (space2_base == 0) {
    zr_free_area(user_area);
    zr_free_area(system_area);
    zr_free_area(exs_page);
    zr_free_area(sys60_area);
  }
}

void Core::clear_svr(char flag) {
  zr_clear_area(user_area, sizeof *user_area);
  zr_clear_area(exs_page, sizeof *exs_page);
  zr_clear_area(system_area, sizeof *system_area);
  zr_clear_area(sys60_area, sizeof *sys60_area);
  // Compared with the number 1, so the character '1' still gives all ones.
  const uint64_t vm0 = flag == 1 ? 0 : ~0ULL;
  for (uint64_t& w : user_area->VM[0]) w = vm0;
  psw_mask = ~0ULL;
  exs_mask = ~0ULL;
  exs_init = 0;
}

uint64_t Core::get_sreg(kx_s_regs n) const {
  const user_reg_pre_t& u = *user_area;
  switch (n) {
    case KX_USRCC: return u.USRCC;
    case KX_PMMR: return u.PMMR;
    case KX_PSW: return u.PSW;
    case KX_EXS: return exs_page->EXS;
    case KX_IC: return u.IC;
    case KX_ICE: return u.ICE;
    case KX_VIXR: return u.VIXR;
    case KX_VL: return u.VL;
    case KX_PVL32: return u.PVL32;
    case KX_PVL16: return u.PVL16;
    case KX_SAR: return u.SAR;
    default: break;
  }
  // The index is the distance from the first enumerator of the group, so the enumerators must stay
  // consecutive.
  if (n >= KX_PMC00 && n <= KX_PMC20) return u.PMC[n - KX_PMC00];
  if (n >= KX_PMCR0 && n <= KX_PMCR3) return u.PMCR[n - KX_PMCR0];
  if (n >= KX_SR00 && n <= KX_SR63) return u.SR[n - KX_SR00];
  return 0;
}

int Core::set_sreg(kx_s_regs n, uint64_t value) {
  user_reg_pre_t& u = *user_area;
  switch (n) {
    case KX_USRCC: u.USRCC = value; return 0;
    case KX_PMMR: u.PMMR = value; return 0;
    // Bits outside the node's user mask are stored as zero, not kept from the old value.
    case KX_PSW: u.PSW = value & node->user_mask->PSW; return 0;
    case KX_EXS: exs_page->EXS = value; return 0;
    case KX_IC: u.IC = value; return 0;
    case KX_ICE: u.ICE = value; return 0;
    case KX_VIXR: u.VIXR = value; return 0;
    case KX_VL: u.VL = value; return 0;
    case KX_PVL32: u.PVL32 = value; return 0;
    case KX_PVL16: u.PVL16 = value; return 0;
    case KX_SAR: u.SAR = value & node->user_mask->SAR; return 0;
    default: break;
  }
  if (n >= KX_PMC00 && n <= KX_PMC20) {
    // A counter written with its 60-bit overflow bit keeps it as bit 63.
    if (value & (1ULL << 60)) value = (value & ~(1ULL << 60)) | (1ULL << 63);
    u.PMC[n - KX_PMC00] = value;
  } else if (n >= KX_PMCR0 && n <= KX_PMCR3) {
    u.PMCR[n - KX_PMCR0] = value;
  } else if (n >= KX_SR00 && n <= KX_SR63) {
    u.SR[n - KX_SR00] = value;
  }
  return 0;
}

bool Core::get_vmr(int m, int i) const {
  // Tested before the element number, so without a mask even an element out of range counts as
  // enabled.
  if (m < 0) return true;  // no mask
  if (m > 15 || i < 0 || i > 255) return false;
  // Element 0 is the most significant bit of word 0. Element 70 is in word 1, shifted down by 63 -
  // 6 = 57.
  return (user_area->VM[m][i / 64] >> (63 - i % 64)) & 1;
}

void Core::set_vmr(int m, int i, bool v) {
  if (m <= 0 || m > 15 || i < 0 || i > 255) return;  // VM00 stays all ones
  const uint64_t bit = 1ULL << (63 - i % 64);
  uint64_t& w = user_area->VM[m][i / 64];
  w = v ? (w | bit) : (w & ~bit);
}

uint64_t Core::get_vreg(kx_v_regs kind, int a, int b) const {
  if (kind == KX_VR) {
    if (a < 0 || a > 63 || b < 0 || b > 255) return 0;
    return user_area->VR[a][b];
  }
  // Here b picks one of four 64-bit words, while set_vreg takes b as an element number for the
  // same kind.
  if (kind == KX_VMR) {
    if (a < 0 || a > 15 || b < 0 || b > 3) return 0;
    return user_area->VM[a][b];
  }
  output_log("Error: Unimplemented SVR\n");
  return 0;
}

int Core::set_vreg(kx_v_regs kind, uint64_t value, int a, int b, int m) {
  if (kind == KX_VR) {
    if (a < 0 || a > 63 || b < 0 || b > 255) return 0;
    // VR00 to VR03 share bit 47 and VR60 to VR63 bit 32. The flag is set before the mask is looked
    // at, so a masked-off element marks its group too.
    user_area->PSW |= 1ULL << (47 - a / 4);  // modified flag of the register group
    if (get_vmr(m, b)) user_area->VR[a][b] = value;
  } else if (kind == KX_VMR) {
    set_vmr(a, b, value != 0);
  } else {
    output_log("Error: Unimplemented SVR\n");
  }
  return 0;
}

uint64_t Core::get_sys_reg(kx_sys_regs n) const {
  return (n >= KX_CRD0 && n <= KX_CRD3) ? system_area->CRD[n] : 0;
}

int Core::set_sys_reg(kx_sys_regs n, uint64_t value) {
  if (n >= KX_CRD0 && n <= KX_CRD3) system_area->CRD[n] = value;
  return 0;
}

exe_except_t Core::get_comreg_val(uint64_t address, uint64_t* out) const {
  // Address bits 6-5 pick the CRD, whose bit 63 must be set; its low five bits pick a block of 32
  // registers. Address 0x45 uses CRD 2 at offset 5, so a CRD ending in 3 leads to register 3 * 32
  // + 5 = 101. On failure out is left unwritten.
  const uint64_t crd = system_area->CRD[(address >> 5) & 3];
  if (!(crd >> 63)) return zrexc::MEM_ACCESS;
  *out = node->get_cr(static_cast<int>((crd & 0x1F) * 32 + (address & 0x1F)));
  return 0;
}

exe_except_t Core::set_comreg_val(uint64_t address, uint64_t value) {
  const uint64_t crd = system_area->CRD[(address >> 5) & 3];
  // The same mapping as for a read; a CRD with bit 63 clear ends the store before the node is
  // touched.
  if (!(crd >> 63)) return zrexc::MEM_ACCESS;
  node->set_cr(static_cast<int>((crd & 0x1F) * 32 + (address & 0x1F)), value);
  return 0;
}

void Core::show_exception(exe_except_t word, std::string& text) { text = show_exception_text(word); }
