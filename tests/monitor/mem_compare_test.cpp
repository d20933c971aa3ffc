// Memory comparison: the dump lines of whole and partial words, the byte
// widths, the byte-order label, the error-information modes, the per-core
// slice, logical and host addresses, and entries that cannot be compared.
#include "compare_fixture.h"

namespace {

// Known words are put into the Ref and Imp nodes, an EXPD section is compared, and both the
// verdict (1 pass, 0 fail) and the dump text are checked. ACTUAL lines show Imp and EXPECT lines
// show Ref: the expected values come from Ref's memory, while the data list supplies the
// comparators. Most tests use the fixture's mem helper; those that need the console output call
// compare_mem directly. Later tests add address translation, per-core slices, host pages and
// entries that must fail without a usable comparison.
const char* const kHeader = "--- Node1 P_KXMEM result ---\n";

class MemCompare : public CompareTest {};

// Neither an INIT list alone nor an empty section gives anything to compare; not even the header
// is written.
TEST_F(MemCompare, SectionWithoutExpdPassesAndWritesNothing) {
  std::string text;
  EXPECT_EQ(mem("P_KXMEM:\n  INIT: [{addr: '0', size: '8', byte: '8', data: ['1']}]\n", "P_KXMEM", &text), 1);
  EXPECT_EQ(text, "");
  EXPECT_EQ(mem("{}", "P_KXMEM", &text), 1);
  EXPECT_EQ(text, "");
}

// Each 8-byte word is read in units of `byte` bytes, each unit little-endian, and the first unit
// is printed leftmost. With byte 4, memory word 0x2222222211111111 prints as 1111111122222222.
// Bytes past the size print as zero and are not compared: with size 0c the third unit, 33333333,
// fills the upper half of word two, so the differing 0x99999999 behind it does no harm.
TEST_F(MemCompare, TheLinesOfEachCase) {
  const struct Case {
    const char* what;
    // One entry of the EXPD list in YAML; its addr and size are hexadecimal, so size 10 means two
    // words.
    const char* entry;
    uint64_t ref_words[4];  // at 0x1000.. (8-byte values as memory holds them)
    uint64_t imp_words[4];
    // These are the error-information modes, and 0 is the default: ES keeps only failing lines, EN
    // drops the dump, and ET writes it in full.
    uint64_t flag_bits;
    int result;
    // The header is expected in every case, even where ES or EN leaves nothing after it.
    const char* text;  // after the header
  } cases[] = {
      {"size 0: the title alone", "{addr: '0x1000', size: '0', byte: '8', data: []}", {}, {}, 0, 1,
       "\n   KX MEM DATA   : ADDRESS 1000\n"},
      {"two whole words pass", "{addr: '1000', size: '10', byte: '8', data: ['1']}", {1, 2}, {1, 2}, 0, 1,
       "\n   KX MEM DATA   : ADDRESS 1000\n"
       "     ACTUAL(0000): 0000000000000001  0000000000000002 \n"
       "     EXPECT(0000): 0000000000000001  0000000000000002 \n\n"},
      {"a failing word is starred and its line BAD", "{addr: '1000', size: '10', byte: '8', data: ['1']}",
       {1, 2}, {1, 3}, 0, 0,
       "\n   KX MEM DATA   : ADDRESS 1000\n"
       "     ACTUAL(0000): 0000000000000001  0000000000000003*    BAD\n"
       "     EXPECT(0000): 0000000000000001  0000000000000002 \n\n"},
      {"byte 4, size 0c: the second word keeps its upper 4 bytes",
       "{addr: '1000', size: '0c', byte: '4', data: ['1']}",
       {0x2222222211111111ULL, 0x4444444433333333ULL}, {0x2222222211111111ULL, 0x9999999933333333ULL}, 0, 1,
       "\n   KX MEM DATA   : ADDRESS 1000\n"
       "     ACTUAL(0000): 1111111122222222  3333333300000000 \n"
       "     EXPECT(0000): 1111111122222222  3333333300000000 \n\n"},
      {"byte 2: four reads, the first one highest", "{addr: '1000', size: '8', byte: '2', data: ['1']}",
       {0x4444333322221111ULL}, {0x4444333322221111ULL}, 0, 1,
       "\n   KX MEM DATA   : ADDRESS 1000\n"
       "     ACTUAL(0000): 1111222233334444 \n"
       "     EXPECT(0000): 1111222233334444 \n\n"},
      {"byte 1, size 3: the first three bytes", "{addr: '1000', size: '3', byte: '1', data: ['1']}",
       {0x8877665544332211ULL}, {0x0077665500332211ULL}, 0, 1,
       "\n   KX MEM DATA   : ADDRESS 1000\n"
       "     ACTUAL(0000): 1122330000000000 \n"
       "     EXPECT(0000): 1122330000000000 \n\n"},
      {"a 4BU comparator passes a difference in the lower half",
       "{addr: '1000', size: '8', byte: '8', data: ['0000000500000001;==,ufix,4BU']}", {0x500000001ULL},
       {0x5000000FFULL}, 0, 1,
       "\n   KX MEM DATA   : ADDRESS 1000\n"
       "     ACTUAL(0000): 00000005000000ff \n"
       "     EXPECT(0000): 0000000500000001 \n\n"},
      {"little endian prints memory order", "{addr: '1000', size: '8', byte: '8', endian: little, data: ['0']}",
       {0x7766554433221100ULL}, {0x7766554433221100ULL}, 0, 1,
       "\n   KX MEM DATA   : ADDRESS 1000  (Little Endian)\n"
       "     ACTUAL(0000): 0011223344556677 \n"
       "     EXPECT(0000): 0011223344556677 \n\n"},
      {"ES: an entry without failures writes nothing", "{addr: '1000', size: '8', byte: '8', data: ['1']}", {1},
       {1}, ftflag::ERR_INFO_ES, 1, ""},
      {"ES: only the failing line", "{addr: '1000', size: '28', byte: '8', data: ['1']}", {1, 2, 3, 4}, {1, 2, 3, 4},
       ftflag::ERR_INFO_ES, 0,
       "\n   KX MEM DATA   : ADDRESS 1000\n"
       "     ACTUAL(0020): 0101010101010101*    BAD\n"
       "     EXPECT(0020): 0000000000000005 \n\n"},
      {"EN: nothing but the header", "{addr: '1000', size: '8', byte: '8', data: ['1']}", {1}, {2},
       ftflag::ERR_INFO_EN, 0, ""},
      {"ET writes like the default", "{addr: '1000', size: '8', byte: '8', data: ['1']}", {1}, {1},
       ftflag::ERR_INFO_ET, 1,
       "\n   KX MEM DATA   : ADDRESS 1000\n"
       "     ACTUAL(0000): 0000000000000001 \n"
       "     EXPECT(0000): 0000000000000001 \n\n"},
      {"a fill entry is compared over its size", "{addr: '<1000>', size: '10', byte: '8', data: ['7']}", {7, 7},
       {7, 6}, 0, 0,
       "\n   KX MEM DATA   : ADDRESS 1000\n"
       "     ACTUAL(0000): 0000000000000007  0000000000000006*    BAD\n"
       "     EXPECT(0000): 0000000000000007  0000000000000007 \n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Without this, words and flags of the case before would remain; the later cases reuse address
    // 0x1000.
    SetUp();  // fresh nodes and flags for every case
    for (int w = 0; w < 4; ++w) {
      // A pair of zeros means that the word is left unwritten, not that 0 is stored. Such a word
      // reads as 01 in each byte.
      if (c.ref_words[w] || c.imp_words[w]) {
        put(ref_.get(), 0x1000 + 8 * w, c.ref_words[w]);
        put(imp_.get(), 0x1000 + 8 * w, c.imp_words[w]);
      }
    }
    // Size 28 covers five words, one more than the table holds. The fifth lies at 0x1020, where
    // Ref gets 5 and Imp keeps the 0101010101010101 of unwritten memory, so only the line at
    // offset 0020 fails.
    if (std::string(c.what) == "ES: only the failing line") put(ref_.get(), 0x1020, 5);  // imp: never written
    // The assignment replaces the whole flag word, so NO_HUGE_PAGES has to be given again along
    // with the bits of the case.
    mon.flags = c.flag_bits | ftflag::NO_HUGE_PAGES;
    std::string text;
    EXPECT_EQ(mem(std::string("P_KXMEM:\n  EXPD: [") + c.entry + "]\n", "P_KXMEM", &text), c.result);
    EXPECT_EQ(text, kHeader + std::string(c.text));
  }
}

// Size 48 is 72 bytes or nine words, printed as 4, 4 and 1. The offsets in brackets are
// hexadecimal byte offsets from the entry's address, so they step by 20.
TEST_F(MemCompare, FourWordsALineAndAShortLastLine) {
  for (int w = 0; w < 9; ++w) put_both(0x2000 + 8 * w, w + 1);
  std::string text;
  EXPECT_EQ(mem("P_KXMEM:\n  EXPD: [{addr: '2000', size: '48', byte: '8', data: ['1']}]\n", "P_KXMEM", &text), 1);
  EXPECT_EQ(text, std::string(kHeader) +
                      "\n   KX MEM DATA   : ADDRESS 2000\n"
                      "     ACTUAL(0000): 0000000000000001  0000000000000002  0000000000000003  0000000000000004 \n"
                      "     EXPECT(0000): 0000000000000001  0000000000000002  0000000000000003  0000000000000004 \n\n"
                      "     ACTUAL(0020): 0000000000000005  0000000000000006  0000000000000007  0000000000000008 \n"
                      "     EXPECT(0020): 0000000000000005  0000000000000006  0000000000000007  0000000000000008 \n\n"
                      "     ACTUAL(0040): 0000000000000009 \n"
                      "     EXPECT(0040): 0000000000000009 \n\n");
}

TEST_F(MemCompare, WordsTakeTheirOwnComparatorsAndTheDefaultPastTheList) {
  // Item 1 (4 words) has no comparator, item 2 (4 words) "!=", word 8 the default.
  for (int w = 0; w < 9; ++w) put_both(0x3000 + 8 * w, 0x10);
  std::string text;
  EXPECT_EQ(mem("P_KXMEM:\n  EXPD:\n    - {addr: '3000', size: '48', byte: '8', data: ["
                "'0000000000000010_0000000000000010_0000000000000010_0000000000000010', "
                "'0000000000000010_0000000000000010_0000000000000010_0000000000000010;!=,ufix,8B']}\n",
                "P_KXMEM", &text),
            0);
  EXPECT_NE(text.find("     ACTUAL(0000): 0000000000000010  0000000000000010  0000000000000010  "
                      "0000000000000010 \n"),
            std::string::npos);
  // The star takes the place of one of the two blanks between words, so the columns stay aligned.
  EXPECT_NE(text.find("     ACTUAL(0020): 0000000000000010* 0000000000000010* 0000000000000010* "
                      "0000000000000010*    BAD\n"),
            std::string::npos);
  EXPECT_NE(text.find("     ACTUAL(0040): 0000000000000010 \n"), std::string::npos);
}

// The third entry names no byte order and still prints little-endian, because the setting of the
// second one stays in force. Moving or removing an entry can thus change how the later ones are
// printed; only the first starts from the plain order.
TEST_F(MemCompare, EndianCarriesOverFromTheEntryBefore) {
  put_both(0x1000, 0x0807060504030201ULL);
  put_both(0x2000, 0x0807060504030201ULL);
  put_both(0x3000, 0x0807060504030201ULL);
  std::string text;
  mem("P_KXMEM:\n  EXPD:\n"
      "    - {addr: '1000', size: '8', byte: '8', data: ['1']}\n"
      "    - {addr: '2000', size: '8', byte: '8', endian: little, data: ['1']}\n"
      "    - {addr: '3000', size: '8', byte: '8', data: ['1']}\n",
      "P_KXMEM", &text);
  EXPECT_EQ(text, std::string(kHeader) +
                      "\n   KX MEM DATA   : ADDRESS 1000\n"
                      "     ACTUAL(0000): 0807060504030201 \n     EXPECT(0000): 0807060504030201 \n\n"
                      "\n   KX MEM DATA   : ADDRESS 2000  (Little Endian)\n"
                      "     ACTUAL(0000): 0102030405060708 \n     EXPECT(0000): 0102030405060708 \n\n"
                      "\n   KX MEM DATA   : ADDRESS 3000  (Little Endian)\n"
                      "     ACTUAL(0000): 0102030405060708 \n     EXPECT(0000): 0102030405060708 \n\n");
}

// The pass does not come from the data value 1: both sides read 0101010101010101 and are equal. A
// verdict of 1 alone therefore does not prove that the intended address was read.
TEST_F(MemCompare, NeverWrittenBytesReadOneOnBothSides) {
  std::string text;
  EXPECT_EQ(mem("P_KXMEM:\n  EXPD: [{addr: '9000', size: '8', byte: '8', data: ['1']}]\n", "P_KXMEM", &text), 1);
  EXPECT_NE(text.find("ACTUAL(0000): 0101010101010101 \n"), std::string::npos);
}

TEST_F(MemCompare, LogicalAddressesGoThroughTheCoresAtb) {
  // Logical 2 MB block 0 of core 4 of the node under test is card block 5.
  kx_atb_dir_t dir{0x3};
  kx_atb_entry_t entries[256] = {};
  // Entry 0 points to block 5, which starts at 5 * 0x200000 = 0xA00000, so logical address 100
  // becomes card address a00100. The title line prints both.
  for (int e = 0; e < 256; ++e) entries[e].data = (e + 5) * 0x200000ULL | 0xC00;
  ASSERT_EQ(zrsim_update_atb(imp_->cores[4], &dir, entries, 0), 1);
  for (int w = 0; w < 8; ++w) {
    // Only the table of Imp's core 4 is filled in this test, yet Ref's words are found at the same
    // card address: one translation serves both nodes.
    put(ref_.get(), 0xA00100 + 8 * w, w);
    // Word 6 differs, so the star must appear on the third word of the second line, at offset
    // 0x30.
    put(imp_.get(), 0xA00100 + 8 * w, w == 6 ? 0x66 : w);
  }
  std::string text;
  EXPECT_EQ(mem("L_KXMEM:\n  EXPD: [{addr: '100', size: '40', byte: '8', data: ['1']}]\n", "L_KXMEM", &text, 4), 0);
  EXPECT_EQ(text, "--- Node1.Core4 L_KXMEM result ---\n"
                  "\n   KX MEM DATA   : ADDRESS 100 (a00100)\n"
                  "     ACTUAL(0000): 0000000000000000  0000000000000001  0000000000000002  0000000000000003 \n"
                  "     EXPECT(0000): 0000000000000000  0000000000000001  0000000000000002  0000000000000003 \n\n"
                  "     ACTUAL(0020): 0000000000000004  0000000000000005  0000000000000066* 0000000000000007     BAD\n"
                  "     EXPECT(0020): 0000000000000004  0000000000000005  0000000000000006  0000000000000007 \n\n");
}

// Core 3 has its slice at 3 * 0x10000000, so address 1000 is read at 0x30001000. Reading plain
// 0x1000 would also pass, since both nodes are unwritten there; the search for 42 in the dump is
// what proves that the slice was used.
TEST_F(MemCompare, ParallelSingleCoreModeReadsTheCoresSlice) {
  mon.set_flag(ftflag::PARALLEL_CORE);
  put(ref_.get(), 3 * 0x10000000ULL + 0x1000, 0x42);
  put(imp_.get(), 3 * 0x10000000ULL + 0x1000, 0x42);
  std::string text;
  EXPECT_EQ(mem("P_KXMEM:\n  EXPD: [{addr: '1000', size: '8', byte: '8', data: ['42']}]\n", "P_KXMEM", &text, 3), 1);
  EXPECT_NE(text.find("ACTUAL(0000): 0000000000000042 \n"), std::string::npos) << text;
  EXPECT_NE(text.find("ADDRESS 1000\n"), std::string::npos);  // the address as written
}

TEST_F(MemCompare, HostMemoryThroughEachNodesDmaatb) {
  // An ASSERT inside a lambda leaves only the lambda, so the test itself goes on after a failure
  // here.
  quiet([&] {
    ASSERT_EQ(mon.init_dmaatb(ref_.get()), 1);
    ASSERT_EQ(mon.init_dmaatb(imp_.get()), 1);
  });
  // Directory 0x1E of each node holds its own host page at DMA 0xF90000000000.
  auto page_of = [](Node* n) {
    // The mask drops the top 16 and the low 12 bits of the table entry, which leaves the
    // page-aligned host address. The pointer can be used only until free_dma.
    return reinterpret_cast<uint8_t*>(n->common_area->DMAATB[0x1E][0] & 0x0000FFFFFFFFF000ULL);
  };
  uint8_t* rp = page_of(ref_.get());
  uint8_t* ip = page_of(imp_.get());
  // With one shared page the 0xEE below would reach both sides and no mismatch could appear.
  ASSERT_NE(rp, ip);
  // Bytes 10 to 16 are alike and the last is 17 on Ref but EE on Imp. The second read takes 14 15
  // 16 ee from memory and prints ee161514, so the differing byte comes first in the lower half.
  for (int i = 0; i < 8; ++i) {
    rp[0x10 + i] = static_cast<uint8_t>(0x10 + i);
    ip[0x10 + i] = static_cast<uint8_t>(i == 7 ? 0xEE : 0x10 + i);
  }
  std::string text;
  // byte 4: two reads of 4 little-endian bytes each, the first one upper.
  EXPECT_EQ(mem("L_VHMEM:\n  EXPD: [{addr: 'F900_0000_0010', size: '8', byte: '4', data: ['1']}]\n", "L_VHMEM",
                &text),
            0);
  EXPECT_EQ(text, "--- Node1 L_VHMEM result ---\n"
                  "\n   VH MEM DATA   : ADDRESS f90000000010\n"
                  "     ACTUAL(0000): 13121110ee161514*    BAD\n"
                  "     EXPECT(0000): 1312111017161514 \n\n");
  // No directory for the address: nothing can be checked there, so the entry fails.
  EXPECT_EQ(mem("L_VHMEM:\n  EXPD: [{addr: 'A000_0000_0000', size: '8', byte: '8', data: ['1']}]\n", "L_VHMEM",
                &text),
            0);
  // There are no words to dump for such an entry, so the report carries a BAD line of its own in
  // their place.
  EXPECT_NE(text.find("L_VHMEM entry 0 has DMA addresses that lead to no monitor host page    BAD"), std::string::npos)
      << text;
  // The release comes after the last comparison, because both comparisons look their addresses up
  // in these tables.
  quiet([&] {
    util.free_dma(ref_.get());
    util.free_dma(imp_.get());
  });
}

TEST_F(MemCompare, EntriesThatCannotBeComparedFailTheUnit) {
  // The entries have, in turn, no address, a width of 3, a size of 6 that is not a multiple of the
  // width 4, and a width of 0.
  const char* const entries[] = {
      "{size: '8', byte: '8', data: ['1']}",
      "{addr: '1000', size: '8', byte: '3', data: ['1']}",
      "{addr: '1000', size: '6', byte: '4', data: ['1']}",
      "{addr: '1000', size: '8', byte: '0', data: ['1']}",
  };
  // Memory is equal on both nodes, so a failure can come only from the entry itself.
  put_both(0x1000, 1);
  for (const char* e : entries) {
    SCOPED_TRACE(e);
    std::string text;
    const std::string section = std::string("P_KXMEM:\n  EXPD: [") + e + "]\n";
    const std::string said = stdout_of([&] {
      std::ostringstream out;
      EXPECT_EQ(mon.compare_mem(ref_.get(), imp_.get(), YAML::Load(section), "P_KXMEM", out, 0), 0);
      text = out.str();
    });
    // The reason goes to the console and the BAD mark to the result text, so both are captured and
    // checked separately.
    EXPECT_NE(said.find("DRK: [Error] P_KXMEM EXPD entry 0"), std::string::npos) << said;
    EXPECT_NE(text.find("BAD"), std::string::npos);
  }
}

// The values in memory agree on both nodes, so the failing cases fail because of their addresses.
// An entry's end is exclusive: 1000 with size 10 runs to 1010 and overlaps an entry at 1008, while
// with size 8 it ends at 1008 and the two are merely adjacent. Logical 4000_0000 is 1 GB, above
// the mapped 512 MB.
TEST_F(MemCompare, ExpectedValuesThatCannotBeCheckedFail) {
  // Core 4 maps logical 0-512 MB onto the same card addresses, nothing above.
  quiet([&] { mon.init_core_atb(imp_.get(), 4); });
  put_both(0x1000, 1);
  put_both(0x1008, 2);
  const struct {
    const char* what;
    const char* section;
    const char* name;
    int result;
    const char* said;  // the error line, "" for none
  } cases[] = {
      {"outside card memory", "P_KXMEM:\n  EXPD: [{addr: 'F_0000_0000_0000', size: '8', byte: '8', data: ['1']}]\n",
       "P_KXMEM", 0, "DRK: [Error] P_KXMEM EXPD entry 0 lies outside card memory; it fails."},
      {"an address that fails its translation",
       "L_KXMEM:\n  EXPD: [{addr: '4000_0000', size: '8', byte: '8', data: ['1']}]\n", "L_KXMEM", 0,
       "DRK: [Error] L_KXMEM EXPD entry 0 failed to ATB address transtion"},
      {"overlapping entries",
       "P_KXMEM:\n  EXPD: [{addr: '1000', size: '10', byte: '8', data: ['1']}, {addr: '1008', size: '8', byte: '8', "
       "data: ['2']}]\n",
       "P_KXMEM", 0, "DRK: [Error] P_KXMEM EXPD entry 1 overlaps entry 0 (1000..1010)"},
      {"adjacent entries do not overlap",
       "P_KXMEM:\n  EXPD: [{addr: '1000', size: '8', byte: '8', data: ['1']}, {addr: '1008', size: '8', byte: '8', "
       "data: ['2']}]\n",
       "P_KXMEM", 1, ""},
      {"a translated address inside the map",
       "L_KXMEM:\n  EXPD: [{addr: '1000', size: '10', byte: '8', data: ['1']}]\n", "L_KXMEM", 1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string text;
    // The start value is neither verdict, so a comparison that never returned one would show up.
    int r = -1;
    const std::string said = stdout_of([&] {
      std::ostringstream out;
      r = mon.compare_mem(ref_.get(), imp_.get(), YAML::Load(c.section), c.name, out, 4);
      text = out.str();
    });
    EXPECT_EQ(r, c.result) << said << text;
    if (*c.said) {
      EXPECT_NE(said.find(c.said), std::string::npos) << said;
      EXPECT_NE(text.find("BAD"), std::string::npos) << text;
    } else {
      // For the passing cases the verdict is not enough: the console must also stay free of error
      // lines.
      EXPECT_EQ(said.find("[Error]"), std::string::npos) << said;
    }
  }
}

// The trace line appears even for an empty section and goes to the console, not into the result
// text. The exact match also demands that nothing else is printed.
TEST_F(MemCompare, TraceLineNamesSectionCardAndCore) {
  const std::string said = stdout_of([&] {
    std::ostringstream out;
    mon.compare_mem(ref_.get(), imp_.get(), YAML::Load("{}"), "L_KXMEM", out, 4);
  });
  EXPECT_EQ(said, "-- compare_mem(L_KXMEM, kx1:core4) --\n");
}

}  // namespace
