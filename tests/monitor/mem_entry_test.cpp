// Memory entries of a unit: value-wise and byte-wise forms, fills, increments,
// the carried-over endian, the per-core slice, host pages through the DMAATB
// and instruction words.
#include <vector>

#include "load_fixture.h"
#include "text_util.h"

using testtext::count_of;

namespace {

// Feeds short YAML entry lists to write_mem_common and reads the unit's memory back to see which
// bytes landed where. write() parses and stores with the output hushed, then bytes() and word8()
// read by absolute address; a test that checks a message calls write_mem_common itself under
// stdout_of. The logical sections L_KXMEM and L_VHMEM need init_core_atb or init_dmaatb to run
// first. A byte that no entry touched reads 1, which is how the tests see where a write stopped.
class MemEntryTest : public LoadTest {
 protected:
  // Reads one byte per call, so the result shows address order and does not depend on how a wider
  // read is put together.
  std::vector<uint8_t> bytes(uint64_t address, size_t n) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i < n; ++i) {
      uint64_t v = 0;
      enum_page_size_t ps = PAGE_2M;
      imp_->memory->read(address + i, &v, 1, zrmode::ABSOLUTE, &ps, nullptr, imp_.get());
      out.push_back(static_cast<uint8_t>(v));
    }
    return out;
  }
  // Reads eight bytes in one call, lowest address in the lowest byte, so a value-wise 8-byte entry
  // comes back as the number it was written as.
  uint64_t word8(uint64_t address) {
    uint64_t v = 0;
    enum_page_size_t ps = PAGE_2M;
    imp_->memory->read(address, &v, 8, zrmode::ABSOLUTE, &ps, nullptr, imp_.get());
    return v;
  }
  void write(const std::string& yaml, const char* section = "P_KXMEM", int core = 0) {
    const YAML::Node entries = YAML::Load(yaml);
    quiet([&] { mon.write_mem_common(imp_.get(), entries, section, core, nullptr, 0); });
  }
};

TEST_F(MemEntryTest, ValueWiseStoresEachValueLittleEndian) {
  // With no endian key the 16 digits are one number, so its lowest byte 0x77 lands at 0x1000 and
  // 0x00 at 0x1007.
  write("- {addr: '0x1000', size: '8', byte: '8', data: ['00112233_44556677']}\n");
  EXPECT_EQ(bytes(0x1000, 8), (std::vector<uint8_t>{0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11, 0x00}));
}

TEST_F(MemEntryTest, ByteWiseStoresDigitsInAddressOrder) {
  // Here "little" selects the byte-wise form: digit pairs go out from the left, 00 to 0x1000 and
  // 77 to 0x1007.
  write("- {addr: '0x1000', size: '8', byte: '8', endian: little, data: ['00112233_44556677']}\n");
  EXPECT_EQ(bytes(0x1000, 8), (std::vector<uint8_t>{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77}));
}

TEST_F(MemEntryTest, EndianCarriesOverToTheNextEntry) {
  // The second entry names no endian and takes "little" from the first, so 0304 is stored as 03,
  // 04. The third sets "big", which is the value-wise form: 0x0506 in two bytes gives 06, 05.
  write("- {addr: '0x1000', size: '2', byte: '8', endian: little, data: ['0102']}\n"
        "- {addr: '0x2000', size: '2', byte: '8', data: ['0304']}\n"
        "- {addr: '0x3000', size: '2', byte: '2', endian: big, data: ['0506']}\n");
  EXPECT_EQ(bytes(0x2000, 2), (std::vector<uint8_t>{0x03, 0x04}));
  EXPECT_EQ(bytes(0x3000, 2), (std::vector<uint8_t>{0x06, 0x05}));
}

TEST_F(MemEntryTest, ItemsAreCutIntoGroupsAndShortGroupsKeepFullWidth) {
  // Size 0 lets the data give the length. Byte 8 means groups of 16 digits, so the first item
  // fills 0x1000 to 0x101F, and '123' still takes eight bytes, 0x1020 to 0x1027.
  write("- {addr: '0x1000', size: '0', byte: '8', data: ['0000000000000001_0000000000000002_"
        "0000000000000003_0000000000000004', '123']}\n");
  for (int i = 0; i < 4; ++i) EXPECT_EQ(word8(0x1000 + 8 * i), uint64_t(i + 1));
  EXPECT_EQ(word8(0x1020), 0x123u);  // the next item continues at the next address
  EXPECT_EQ(bytes(0x1028, 1)[0], 0x01u);  // nothing written past it (unwritten bytes read 1)
}

TEST_F(MemEntryTest, FillWithIncrementStopsAtSize) {
  // Angle brackets round the address make the entry a fill, and the size is hexadecimal: 0x40
  // bytes at 8 each are eight words, 0 to 7.
  write("- {addr: '<0x2000>', size: '40', byte: '8', incmode: '1', data: ['0']}\n");
  for (int i = 0; i < 8; ++i) EXPECT_EQ(word8(0x2000 + 8 * i), uint64_t(i));
  // A ninth word would hold 8, so a 1 here shows that the fill ended at 0x2040.
  EXPECT_EQ(bytes(0x2040, 1)[0], 0x01u);
}

TEST_F(MemEntryTest, FillRestartsItsItemWithoutResettingTheCount) {
  // The two groups repeat over 0x10 bytes while the count runs on: 0x10+0, 0x20+1, 0x10+2, 0x20+3.
  // A count reset with the item would give 0x10 again in the third word.
  write("- {addr: '<0x2000>', size: '10', byte: '4', incmode: '1', data: ['00000010_00000020']}\n");
  const uint32_t expected[4] = {0x10, 0x21, 0x12, 0x23};
  // The words are four bytes wide but word8 reads eight, so the upper half, which belongs to the
  // next word, is masked off.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(word8(0x2000 + 4 * i) & 0xFFFFFFFF, expected[i]) << i;
}

TEST_F(MemEntryTest, DecrementAndAPlusSign) {
  // The signed step is added once per word: 0x10, 0x10-2, 0x10-4.
  write("- {addr: '0x1000', size: '0', byte: '8', incmode: '-2', data: ['0000000000000010_0000000000000010_"
        "0000000000000010']}\n"
        "- {addr: '0x2000', size: '0', byte: '8', incmode: '+1', data: ['0000000000000005_0000000000000005']}\n");
  EXPECT_EQ(word8(0x1000), 0x10u);
  EXPECT_EQ(word8(0x1008), 0xEu);
  EXPECT_EQ(word8(0x1010), 0xCu);
  EXPECT_EQ(word8(0x2008), 5u);  // "+1" reads as no increment
}

TEST_F(MemEntryTest, LongItemsAreReadWhole) {
  // 48 groups of 16 digits: far past what an 8-bit read position could reach.
  std::string item;
  // Each number is padded to exactly 16 digits, one group of byte 8, so the item is 768 digits
  // with no separator and word i must read i+1.
  for (int i = 0; i < 48; ++i) {
    char g[17];
    std::snprintf(g, sizeof g, "%016x", i + 1);
    item += g;
  }
  write("- {addr: '0x4000', size: '0', byte: '8', data: ['" + item + "']}\n");
  for (int i = 0; i < 48; ++i) EXPECT_EQ(word8(0x4000 + 8 * i), uint64_t(i + 1)) << i;
  EXPECT_EQ(bytes(0x4000 + 48 * 8, 1)[0], 0x01u);
}

TEST_F(MemEntryTest, SingleCoreParallelModeGivesEachCoreItsSlice) {
  // In this mode a P_KXMEM address counts from the core's own slice of 0x10000000 bytes, so core
  // 3's 0x1000 is 0x30001000 in absolute terms.
  mon.set_flag(ftflag::PARALLEL_CORE);
  write("- {addr: '0x1000', size: '0', byte: '8', data: ['ab']}\n", "P_KXMEM", 3);
  EXPECT_EQ(word8(3 * 0x10000000ULL + 0x1000), 0xABu);
}

TEST_F(MemEntryTest, BadEntriesAreRefusedWithAMessage) {
  // The four entries go in as one list, so four "skipped" lines also show that a refused entry
  // does not stop the ones after it.
  const YAML::Node entries = YAML::Load(
      "- {addr: '0x1000', byte: '8', data: ['1']}\n"                    // no size
      "- {addr: '<0x1000>', size: '0', byte: '8', data: ['1']}\n"       // empty fill
      "- {addr: '<0x1000>', size: '10', byte: '8', data: ['1', '2']}\n" // two fill items
      "- {addr: '0x1000', size: '0', byte: '3', data: ['1']}\n");        // odd width
  const std::string out = stdout_of([&] { mon.write_mem_common(imp_.get(), entries, "P_KXMEM", 0, nullptr, 0); });
  EXPECT_EQ(count_of(out, "skipped"), 4);
  EXPECT_EQ(bytes(0x1000, 1)[0], 0x01u);
}

TEST_F(MemEntryTest, LogicalAddressesGoThroughTheCoresAtb) {
  // Must come first: L_KXMEM addresses are translated by core 4's ATB, while word8 below checks
  // the result by absolute address.
  quiet([&] { mon.init_core_atb(imp_.get(), 4); });
  // virtual 0x1000 maps to card memory 0x1000 by the default ATB; an address
  // no directory covers is reported and written where the translation left it.
  const std::string out = stdout_of([&] {
    mon.write_mem_common(imp_.get(), YAML::Load("- {addr: '0x1000', size: '0', byte: '8', data: ['77']}\n"),
                         "L_KXMEM", 4, nullptr, 0);
  });
  EXPECT_EQ(word8(0x1000), 0x77u);
  EXPECT_EQ(out.find("failed to ATB"), std::string::npos);
  const std::string bad = stdout_of([&] {
    mon.write_mem_common(imp_.get(), YAML::Load("- {addr: '0x7000_0000_0000', size: '0', byte: '8', data: ['1']}\n"),
                         "L_KXMEM", 4, nullptr, 0);
  });
  EXPECT_NE(bad.find("DRK: [Error] failed to ATB address transtion"), std::string::npos);
}

TEST_F(MemEntryTest, HostMemoryOnlyThroughTheMonitorsPages) {
  quiet([&] { ASSERT_EQ(mon.init_dmaatb(imp_.get()), 1); });
  // DMAATB directory 0x1E holds the monitor's 4 KB page at DMA 0xF90000000000.
  const uint64_t page = imp_->common_area->DMAATB[0x1E][0] & 0x0000FFFFFFFFF000ULL;
  // An ASSERT, because the check after the write dereferences page as a real host address.
  ASSERT_TRUE(Util::owns_host_range(page, 0x1000));
  write("- {addr: 'F900_0000_0010', size: '0', byte: '4', data: ['a1b2c3d4']}\n", "L_VHMEM");
  EXPECT_EQ(*reinterpret_cast<uint32_t*>(page + 0x10), 0xA1B2C3D4u);
  // Directory 0x1D maps frame 0 as host memory: not a monitor page, never stored.
  const std::string out = stdout_of([&] {
    mon.write_mem_common(imp_.get(), YAML::Load("- {addr: 'F300_0000_0010', size: '0', byte: '1', data: ['ff']}\n"),
                         "L_VHMEM", 0, nullptr, 0);
  });
  EXPECT_NE(out.find("not lead to a monitor host page"), std::string::npos);
  // No directory at all: the exception line, the byte skipped.
  const std::string miss = stdout_of([&] {
    mon.write_mem_common(imp_.get(), YAML::Load("- {addr: 'A000_0000_0000', size: '0', byte: '1', data: ['ff']}\n"),
                         "L_VHMEM", 0, nullptr, 0);
  });
  EXPECT_NE(miss.find("occured while initializing VH memory"), std::string::npos);
  quiet([&] { util.free_dma(imp_.get()); });
}

TEST_F(MemEntryTest, PseudoMemWalksThePhaseAndTheProgram) {
  // The "ATB" argument selects the L_ sections, whose addresses need core 0's translation set up.
  quiet([&] { mon.init_core_atb(imp_.get(), 0); });
  // Instruction words start at the core's IC and take eight bytes each, so the two go to 0x8000
  // and 0x8008.
  imp_->cores[0]->user_area->IC = 0x8000;
  const YAML::Node core_section = YAML::Load(
      "L_KXMEM:\n  INIT:\n    - {addr: '0x100', size: '0', byte: '8', data: ['11']}\n"
      "  EXPD:\n    - {addr: '0x200', size: '0', byte: '8', data: ['22']}\n"
      "L_KXMEM_INST: ['0000_0000_0000_0001', '2']\n");
  quiet([&] { EXPECT_EQ(mon.init_pseudo_mem(imp_.get(), core_section, "INIT", "ATB", 0, 0), 1); });
  EXPECT_EQ(word8(0x100), 0x11u);
  // Still 1 and not 0x22, so the INIT pass left the EXPD list alone.
  EXPECT_EQ(bytes(0x200, 1)[0], 0x01u);
  EXPECT_EQ(word8(0x8000), 1u);
  EXPECT_EQ(word8(0x8008), 2u);
  // EXPD: the EXPD list only, no instruction words.
  imp_->cores[0]->user_area->IC = 0x9000;
  quiet([&] { mon.init_pseudo_mem(imp_.get(), core_section, "EXPD", "ATB", 0, 0); });
  EXPECT_EQ(word8(0x200), 0x22u);
  EXPECT_EQ(bytes(0x9000, 1)[0], 0x01u);
  // A section without the phase writes nothing.
  quiet([&] { mon.init_pseudo_mem(imp_.get(), YAML::Load("P_KXMEM:\n  EXPD: []\n"), "INIT", "ABS", 0, 0); });
}

TEST_F(MemEntryTest, BadKeywordInADataItemEndsTheMonitor) {
  const YAML::Node entries = YAML::Load("- {addr: '0x1000', size: '0', byte: '8', data: ['12$0']}\n");
  // The monitor calls exit, so the statement runs in a child process. EXPECT_EXIT matches only
  // stderr, hence the redirection of stdout inside it.
  EXPECT_EXIT(
      {
        stdout_to_stderr();
        mon.write_mem_common(imp_.get(), entries, "P_KXMEM", 0, nullptr, 0);
      },
      ::testing::ExitedWithCode(1), "Illegal description");
}

}  // namespace
