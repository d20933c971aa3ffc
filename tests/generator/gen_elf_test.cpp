// User instruction files: ELF objects made with objcopy at test time from
// known bytes give exactly those instructions (word 0 first); short, missing
// and corrupted sections give the format errors without reading outside the
// file.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "gen_util.h"

namespace {

// Builds small x86-64 objects with objcopy, puts them in a core's ELF buffer and checks what
// Inst_File_Chk makes of them. Tests write instructions as 64-bit values with word 0 in the upper
// half; bytes_of() turns these into file bytes, object() wraps them in a section, load() fills
// elfobj_buff and copied() reads back what arrived in Mkinst_b. load() must come before check(),
// which passes on just the core and card numbers. The corruption tests patch the byte vector
// between object() and load().
constexpr uint64_t word_of(uint32_t w0, uint32_t w1) { return uint64_t{w0} << 32 | w1; }

// Reads an n-byte little-endian number, starting from its highest byte: the bytes 34 12 give
// 0x1234. at() throws when an offset lies outside the vector, so a wrong offset in a test fails
// instead of reading stray memory.
uint64_t le(const std::vector<uint8_t>& b, size_t at, int n) {
  uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | b.at(at + static_cast<size_t>(i));
  return v;
}
// The inverse of le(). It overwrites n bytes in place and never grows the vector; bits of v above
// 8 * n are dropped.
void put_le(std::vector<uint8_t>& b, size_t at, int n, uint64_t v) {
  for (int i = 0; i < n; ++i) b.at(at + static_cast<size_t>(i)) = static_cast<uint8_t>(v >> (8 * i));
}

class GenElf : public GenCase {
 protected:
  void SetUp() override {
    GenCase::SetUp();
    // The skip returns from SetUp at once, so dir_ stays empty and TearDown has no directory to
    // remove.
    if (std::system("objcopy --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "objcopy not found";
    // mkdtemp writes the final name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/gen_elf_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    params({"fixpsa"}, {"stc_dt=yes"});
  }
  void TearDown() override {
    // Without the test for an empty name, a skipped or failed SetUp would still run the remove
    // command, with no path behind it.
    if (!dir_.empty()) std::system(("rm -rf " + dir_).c_str());
    GenCase::TearDown();
  }
  std::string write_bin(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string p = dir_ + "/" + name;
    // The stream is a temporary that is destroyed at the end of this statement, so the file is
    // flushed and closed before objcopy opens it.
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                             static_cast<std::streamsize>(bytes.size()));
    return p;
  }
  // Lowest byte first, so word 1 precedes word 0 in the file: word_of(0x44123456, 0xdeadbeef)
  // becomes ef be ad de 56 34 12 44. The reader has to swap the halves to deliver word 0 first.
  static std::vector<uint8_t> bytes_of(const std::vector<uint64_t>& words) {
    std::vector<uint8_t> b;
    for (uint64_t w : words)
      for (int i = 0; i < 8; ++i) b.push_back(static_cast<uint8_t>(w >> (8 * i)));
    return b;
  }
  // An object whose only code section, ".text", holds `bytes` (which may be
  // empty); with `before`, a section ".textx" of 8 bytes comes first.
  std::vector<uint8_t> object(const std::vector<uint8_t>& bytes, bool before = false) {
    const std::string out = dir_ + "/o.o";
    // As an instruction these bytes read 0x3f332211 0xddccbbaa, which matches no word used in the
    // tests, so taking the wrong section shows up in the comparison.
    const std::string seed = write_bin("seed.bin", {0xaa, 0xbb, 0xcc, 0xdd, 0x11, 0x22, 0x33, 0x3f});
    std::string cmd;
    // This case is tested first and wins even when `bytes` is empty. The seed becomes ".textx",
    // and the real code is then added as a further section.
    if (before) {
      const std::string code = write_bin("code.bin", bytes);
      cmd = "objcopy -I binary -O elf64-x86-64 --rename-section .data=.textx " + seed + " " + dir_ +
            "/x.o && objcopy --add-section .text=" + code + " " + dir_ + "/x.o " + out;
    } else if (bytes.empty()) {
      // Two steps: ".text" is first made with the 8 seed bytes and then updated to hold none,
      // which leaves a section header with size 0.
      const std::string empty = write_bin("empty.bin", {});
      cmd = "objcopy -I binary -O elf64-x86-64 --rename-section .data=.text " + seed + " " + dir_ +
            "/s.o && objcopy --update-section .text=" + empty + " " + dir_ + "/s.o " + out;
    } else {
      const std::string code = write_bin("code.bin", bytes);
      cmd = "objcopy -I binary -O elf64-x86-64 --rename-section .data=.text " + code + " " + out;
    }
    // A failed command is reported but does not stop the test; the bytes returned are then
    // whatever o.o holds. Each call overwrites o.o, which does no harm to earlier results because
    // they are copies in memory.
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::ifstream in(out, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  }
  static void load(int core, const std::vector<uint8_t>& file) {
    // Clearing first keeps headers of an earlier, longer object from showing behind a short one.
    // Bytes beyond ELFOBJ_BYTES are cut off.
    std::memset(elfobj_buff[core], 0, ELFOBJ_BYTES);
    std::memcpy(elfobj_buff[core], file.data(), std::min<size_t>(file.size(), ELFOBJ_BYTES));
  }
  // Takes card before core, the reverse of check(). The length comes from inst_no, so it is
  // meaningful only after a check() that returned 0.
  static std::vector<Insn> copied(int card, int core) {
    std::vector<Insn> v(static_cast<size_t>(xyzd_multi[core].inst_no));
    std::memcpy(v.data(), Mkinst_b[card][core], v.size() * 8);
    return v;
  }
  // The file offset of section header i, read the way the format lays it out.
  static size_t shdr(const std::vector<uint8_t>& f, unsigned i) {
    // The table offset is at byte 40 of the file header and the size of one entry at byte 58. Both
    // are read anew on each call, so patching either field moves every later result.
    return static_cast<size_t>(le(f, 40, 8) + i * le(f, 58, 2));
  }
  static unsigned index_of(const std::vector<uint8_t>& f, const char* name) {
    // Bytes 62 and 60 hold the index of the section with the names and the number of sections.
    // Within a section header, the name offset is at 0, the file offset at 24 and the size at 32.
    const size_t str = shdr(f, static_cast<unsigned>(le(f, 62, 2)));
    const size_t base = static_cast<size_t>(le(f, str + 24, 8));
    for (unsigned i = 0; i < le(f, 60, 2); ++i)
      if (std::strcmp(reinterpret_cast<const char*>(f.data()) + base + le(f, shdr(f, i), 4), name) == 0) return i;
    // No section has this name. Callers must not pass the value on to shdr().
    return ~0u;
  }
  int check(int core, int card) {
    // The result is dropped, so that said() looks at lines printed by the call below and not at
    // older ones.
    take_lines();
    // The card goes in the upper 16 bits: check(5, 2) passes 0x20005.
    return Inst_File_Chk(core | card << 16);
  }
  bool said(const std::string& text) {
    for (const std::string& l : take_lines())
      if (l.find(text) != std::string::npos) return true;
    return false;
  }

  std::string dir_;
};

TEST_F(GenElf, KnownWordsComeOutExactlyWithWordZeroFirst) {
  const std::vector<uint64_t> words = {word_of(0x44123456, 0xdeadbeef), word_of(0x4089aa00, 0x00000001),
                                       word_of(0x81020304, 0x80706050), word_of(0x01000000, 0xffffffff)};
  load(5, object(bytes_of(words)));
  // Both numbers are non-zero and differ, so swapped indexes would be noticed: the count is looked
  // up at 2 * 32 + 5 = 69.
  const int card = 2, core = 5;
  ASSERT_EQ(check(core, card), 0);
  const std::vector<Insn> p = copied(card, core);
  ASSERT_EQ(p.size(), words.size());
  for (size_t i = 0; i < words.size(); ++i) {
    EXPECT_EQ(p[i].w0, static_cast<uint32_t>(words[i] >> 32)) << i;
    EXPECT_EQ(p[i].w1, static_cast<uint32_t>(words[i])) << i;
  }
  // The count is three more than the number of instructions copied: 4 + 3 here, and 5 and 3 in the
  // next two tests.
  EXPECT_EQ(check_inst_cnt[card * 32 + core], 7);
  EXPECT_EQ(ptr_inst[core], reinterpret_cast<uint32_t*>(Mkinst_b[card][core]));
  EXPECT_EQ(instf_monc[core], 1);
  EXPECT_EQ(vec_ratio[core], 0xff);
  EXPECT_EQ(cr_exist_flg[core], 1);
  EXPECT_EQ(xyzd_multi[core].brnch_bytes, 0);
  // The statistics are indexed by the top byte of word 0, and each of the four opcodes occurs
  // once.
  for (uint8_t op : {0x44, 0x40, 0x81, 0x01}) EXPECT_EQ(St_dat[card][core][op].lo, 1u) << int(op);
}

TEST_F(GenElf, MonitorCallEndsTheCopy) {
  const std::vector<uint64_t> words = {word_of(0x45000000, 7), word_of(0x3f000000, 0), word_of(0x82000000, 9)};
  load(0, object(bytes_of(words)));
  ASSERT_EQ(check(0, 0), 0);
  const std::vector<Insn> p = copied(0, 0);
  // The 0x3f instruction itself is copied; the one behind it is not.
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[1].w0, 0x3f000000u);
  EXPECT_EQ(check_inst_cnt[0], 5);
  EXPECT_EQ(vec_ratio[0], 0);  // the vector instruction after the MONC is not read
  EXPECT_EQ(St_dat[0][0][0x3f].lo, 1u);
}

TEST_F(GenElf, EmptyCodeSectionIsAProgramWithoutInstructions) {
  load(3, object({}));
  // Set beforehand, so the 0 expected below must have been written by the check.
  vec_ratio[3] = 0xff;
  ASSERT_EQ(check(3, 1), 0);
  EXPECT_EQ(xyzd_multi[3].inst_no, 0);
  EXPECT_EQ(check_inst_cnt[32 + 3], 3);
  EXPECT_EQ(vec_ratio[3], 0);
  EXPECT_EQ(instf_monc[3], 1);
}

TEST_F(GenElf, TwelveByteSectionIsAFormatError) {
  std::vector<uint8_t> b = bytes_of({word_of(0x44000000, 1)});
  // 8 + 4 bytes: one whole instruction and half of another.
  for (uint8_t v : {0x10, 0x20, 0x30, 0x40}) b.push_back(v);
  load(0, object(b));
  EXPECT_EQ(check(0, 0), 1);
  EXPECT_TRUE(said("INSTRUCTION FILE FORMAT ERROR."));
  EXPECT_EQ(instf_monc[0], 0);
}

TEST_F(GenElf, OnlyTheSectionNamedExactlyTextCounts) {
  const std::vector<uint64_t> words = {word_of(0x46010203, 0x0a0b0c0d)};
  load(0, object(bytes_of(words), true));
  ASSERT_EQ(check(0, 0), 0);
  const std::vector<Insn> p = copied(0, 0);
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0].w0, 0x46010203u);
  EXPECT_EQ(p[0].w1, 0x0a0b0c0du);

  std::vector<uint8_t> f = object(bytes_of(words));
  // Patches the shared name table instead of the header, so the section keeps its data and size
  // and loses just its name.
  const size_t name = shdr(f, index_of(f, ".text"));
  const size_t str = static_cast<size_t>(le(f, shdr(f, static_cast<unsigned>(le(f, 62, 2))) + 24, 8));
  f.at(str + le(f, name, 4) + 4) = 'x';  // ".text" becomes ".texx"
  load(0, f);
  EXPECT_EQ(check(0, 0), 1);
  EXPECT_TRUE(said("INSTRUCTION FILE FORMAT ERROR (NOT FOUND .TEXT SECTION)."));
}

// Both failures return 1 and differ in their text alone. The full stop directly after ERROR in the
// FORMAT text keeps it from matching the NOT_FOUND line, where a space and a bracket follow.
enum Outcome { TAKEN, NOT_FOUND, FORMAT };
struct Corrupt {
  // Serves as label and as selector: the test body compares it with its own strings, so the two
  // spellings must agree.
  const char* what;
  Outcome out;
};

class GenElfCorrupt : public GenElf, public ::testing::WithParamInterface<Corrupt> {};

// Offsets and sizes taken from the file never lead outside the bytes read.
TEST_P(GenElfCorrupt, CorruptedOffsetsGiveTheFormatError) {
  const Corrupt& c = GetParam();
  std::vector<uint8_t> f = object(bytes_of({word_of(0x44000000, 1), word_of(0x45000000, 2)}));
  const unsigned ti = index_of(f, ".text");
  ASSERT_NE(ti, ~0u);
  // Both header offsets are worked out while the file is intact; once the fields at 40, 58 or 62
  // are patched, shdr() would point elsewhere.
  const size_t text = shdr(f, ti);
  const size_t str = shdr(f, static_cast<unsigned>(le(f, 62, 2)));
  const std::string w = c.what;
  if (w == "shoff huge") put_le(f, 40, 8, ~0ull);
  // Leaves 16 bytes for a header, too few to reach its size field.
  if (w == "shoff at end") put_le(f, 40, 8, ELFOBJ_BYTES - 16);
  // The table starts 64 bytes below 2^64, so adding one 64-byte entry gives 0, which looks like a
  // valid offset.
  if (w == "shoff wraps") put_le(f, 40, 8, ~0ull - 0x3f);
  if (w == "entry size 0") put_le(f, 58, 2, 0);
  // The size field ends at byte 40 of a header, so 39 is one byte too short.
  if (w == "entry size 39") put_le(f, 58, 2, 39);
  if (w == "entry size huge") put_le(f, 58, 2, 0xffff);
  // The walk ends at the first ".text"; headers after it are never read.
  if (w == "count huge") put_le(f, 60, 2, 0xffff);
  if (w == "count huge without text") {
    put_le(f, 60, 2, 0xffff);
    // ".text" becomes ".Text". With no match to end the walk, the reader has to stop at the end of
    // the buffer despite the count of 65535.
    f.at(static_cast<size_t>(le(f, str + 24, 8) + le(f, text, 4)) + 1) = 'T';
  }
  if (w == "count 0") put_le(f, 60, 2, 0);
  if (w == "names index huge") put_le(f, 62, 2, 0xffff);
  if (w == "names offset huge") put_le(f, str + 24, 8, 0xfffffffffffff000ull);
  if (w == "names size huge") put_le(f, str + 32, 8, ~0ull);
  if (w == "names past end") put_le(f, str + 24, 8, ELFOBJ_BYTES - 2);
  if (w == "name offset huge") put_le(f, text, 4, 0xffffffffu);
  // Adding the 16 bytes of code wraps round to 8, so a plain comparison of the sum with the buffer
  // size would let this through.
  if (w == "text offset huge") put_le(f, text + 24, 8, 0xfffffffffffffff8ull);
  if (w == "text size huge") put_le(f, text + 32, 8, ~0ull);
  if (w == "text past end") {
    // The end is 8 bytes beyond the buffer although the start lies inside it.
    put_le(f, text + 24, 8, ELFOBJ_BYTES - 8);
    put_le(f, text + 32, 8, 16);
  }
  if (w == "text size 65536") put_le(f, text + 32, 8, ELFOBJ_BYTES);
  // The file header survives with its old table offset, but load() leaves zeros from byte 100 on.
  if (w == "truncated") f.resize(100);
  load(7, f);
  if (c.out == TAKEN) {
    ASSERT_EQ(check(7, 0), 0);
    EXPECT_EQ(xyzd_multi[7].inst_no, 2);
    return;
  }
  EXPECT_EQ(check(7, 0), 1);
  EXPECT_TRUE(said(c.out == NOT_FOUND ? "INSTRUCTION FILE FORMAT ERROR (NOT FOUND .TEXT SECTION)."
                                      : "INSTRUCTION FILE FORMAT ERROR."));
}

INSTANTIATE_TEST_SUITE_P(
    Fields, GenElfCorrupt,
    ::testing::Values(Corrupt{"shoff huge", NOT_FOUND}, Corrupt{"shoff at end", NOT_FOUND}, Corrupt{"shoff wraps", NOT_FOUND},
                      Corrupt{"entry size 0", NOT_FOUND}, Corrupt{"entry size 39", NOT_FOUND},
                      Corrupt{"entry size huge", NOT_FOUND}, Corrupt{"count huge", TAKEN},
                      Corrupt{"count huge without text", NOT_FOUND}, Corrupt{"count 0", NOT_FOUND},
                      Corrupt{"names index huge", NOT_FOUND}, Corrupt{"names offset huge", NOT_FOUND},
                      Corrupt{"names size huge", NOT_FOUND}, Corrupt{"names past end", NOT_FOUND},
                      Corrupt{"name offset huge", NOT_FOUND}, Corrupt{"text offset huge", FORMAT},
                      Corrupt{"text size huge", FORMAT}, Corrupt{"text past end", FORMAT},
                      Corrupt{"text size 65536", FORMAT}, Corrupt{"truncated", NOT_FOUND}));

}  // namespace
