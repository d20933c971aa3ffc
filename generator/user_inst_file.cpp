// User instruction file: a core's program taken from the ".text" section of a
// 64-bit little-endian ELF object instead of being generated.  Every offset
// and size comes from the file, so each is checked against the bytes read
// before it is used.
#include <cstdio>
#include <cstring>

#include "wq_driver.h"
#include "wq_gen.h"
#include "wq_parm_read.h"
#include "wq_print.h"

uint8_t instf_monc[32];

namespace {

constexpr uint8_t MONC = 0x3f;
constexpr uint64_t SHDR_MIN = 40;  // bytes of a section header that are read

uint64_t get_le(const uint8_t* p, int n) {
  uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

// True when [off, off + len) lies inside the buffer.
bool inside(uint64_t off, uint64_t len) { return off <= ELFOBJ_BYTES && len <= ELFOBJ_BYTES - off; }

struct Section {
  uint64_t off, size;
  uint32_t name;
};

class Elf {
 public:
  explicit Elf(const uint8_t* b) : b_(b) {
    shoff_ = get_le(b + 40, 8);
    shentsize_ = get_le(b + 58, 2);
    shnum_ = get_le(b + 60, 2);
    shstrndx_ = get_le(b + 62, 2);
  }
  uint64_t count() const { return shnum_; }
  // Section header i, or false when it does not lie inside the file.
  bool section(uint64_t i, Section* s) const {
    if (i >= shnum_ || shentsize_ < SHDR_MIN) return false;
    if (shoff_ > ELFOBJ_BYTES || i > (ELFOBJ_BYTES - shoff_) / shentsize_) return false;
    const uint64_t at = shoff_ + i * shentsize_;
    if (!inside(at, SHDR_MIN)) return false;
    s->name = static_cast<uint32_t>(get_le(b_ + at, 4));
    s->off = get_le(b_ + at + 24, 8);
    s->size = get_le(b_ + at + 32, 8);
    return true;
  }
  // The index of the first section named exactly ".text", or -1.
  long long find_text() const {
    Section str;
    if (!section(shstrndx_, &str) || !inside(str.off, str.size)) return -1;
    static const char want[] = ".text";  // with its string end
    for (uint64_t i = 0; i < shnum_; ++i) {
      Section s;
      if (!section(i, &s)) return -1;
      if (s.name >= str.size || str.size - s.name < sizeof(want)) continue;
      if (std::memcmp(b_ + str.off + s.name, want, sizeof(want)) == 0) return static_cast<long long>(i);
    }
    return -1;
  }

 private:
  const uint8_t* b_;
  uint64_t shoff_, shentsize_, shnum_, shstrndx_;
};

}  // namespace

int Inst_File_Chk(int arg) {
  const int core = arg & 0x1f;
  const int card = (arg >> 16) & 0xf;
  if (card > 7) {
    printb("instruction file format error.\n");
    return 1;
  }
  const uint8_t* buf = elfobj_buff[core];
  const Elf elf(buf);

  // 1. The code section.
  const long long ti = elf.find_text();
  Section text{};
  if (ti < 0 || !elf.section(static_cast<uint64_t>(ti), &text)) {
    printb("instruction file format error (not found .text section).\n");
    return 1;
  }

  // 2. Values the loader reads for a generated program.
  vec_ratio[core] = 0;
  lve_lvx_flg[core] = 0;
  instf_monc[core] = 0;
  uint8_t* prog = Mkinst_b[card][core];

  // 3, 4. Copy, word 0 (bytes 4-7) first.
  int32_t n = 0;
  if (text.size != 0) {
    if (!inside(text.off, text.size)) {
      printb("instruction file format error.\n");
      return 1;
    }
    const uint8_t* code = buf + text.off;
    uint64_t off = 0;
    while (off < text.size) {
      // An instruction that runs past the end of the section is not read.
      if (text.size - off < 8) {
        printb("instruction file format error.\n");
        return 1;
      }
      const uint8_t op = code[off + 7];
      const uint64_t len = mass_inst_len[op] != 0 ? mass_inst_len[op] : 8;
      uint8_t* to = prog + static_cast<size_t>(n) * 8;
      std::memcpy(to, code + off + 4, 4);
      std::memcpy(to + 4, code + off, 4);
      sti_dat(card, core, op);
      ++n;
      if (op == MONC) break;
      if (op >= 0x80)
        vec_ratio[core] = 0xff;
      else if (op == 0x40 || op == 0x41 || op == 0x50 || op == 0x51)
        cr_exist_flg[core] = 1;
      off += len;
    }
  }

  // 6. Publish.
  XYZD_MULTI& s = xyzd_multi[core];
  check_inst_cnt[card * 32 + core] = n + 3;
  s.inst_no = n;
  s.brnch_bytes = 0;
  ptr_inst[core] = reinterpret_cast<uint32_t*>(prog);
  vld_count[core] = 0;
  br_cnt_apx[core] = 0;
  vst_count[core] = 0;
  send_exist_flg[core] = 0;
  ret_exist_flg[core] = 0;
  instf_monc[core] = 1;
  return 0;
}
