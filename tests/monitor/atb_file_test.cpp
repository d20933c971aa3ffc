// Address-translation companion files and the default set-ups: directory
// errors, host entries with locked monitor pages, redefined directories
// giving their page back once, skipped keys.
#include <string>
#include <vector>

#include "load_fixture.h"

namespace {

// Selects bits 12 to 47, the page address of an entry. Its complement keeps the low 12 flag bits
// and also bits 48 to 63, so comparing that part with 0x400 proves the upper bits are zero too.
constexpr uint64_t FRAME = 0x0000FFFFFFFFF000ULL;

// The tests load tables into imp_ and check them there, while cnt_ has the same layout and holds 2
// in the checked cells that a load has set or cleared. Host pages are counted across the whole
// process, so TearDown returns those of both units; a page left over would still be outstanding in
// later tests.
class AtbFileTest : public LoadTest {
 protected:
  void TearDown() override {
    quiet([&] {
      util.free_dma(imp_.get());
      util.free_dma(ref_.get());
    });
  }
};

// Directory keys are read as hex, so 100 and 20 are the first numbers past the node's 0x100 and
// the core's 0x20 directories. Passing a node with a null core selects the DMAATB limit, and the
// reverse selects the ATB limit.
TEST_F(AtbFileTest, DirectoryNumbersBeyondTheTablesEndTheRun) {
  const std::string dma = temp_file("dir100.yaml", "100:\n  DATA: '3'\n");
  // EXPECT_EXIT runs the block in a child process and matches its stderr, so stdout has to be
  // redirected there first or the message would not be seen.
  EXPECT_EXIT(
      {
        stdout_to_stderr();
        mon.read_atb(imp_.get(), nullptr, dma);
      },
      ::testing::ExitedWithCode(1), "DMAATB dir_num 0x100 is larger than max size 0x100");
  const std::string atb = temp_file("dir20.yaml", "20:\n  DATA: '3'\n");
  EXPECT_EXIT(
      {
        stdout_to_stderr();
        mon.read_atb(nullptr, imp_->cores[0], atb);
      },
      ::testing::ExitedWithCode(1), "ATB dir_num 0x20 is larger than max size 0x20");
  // A directory needs DATA; a PSPT map alone ends the run.
  const std::string nodata = temp_file("nodata.yaml", "01:\n  PSPT: {}\n");
  EXPECT_EXIT(
      {
        stdout_to_stderr();
        mon.read_atb(nullptr, imp_->cores[0], nodata);
      },
      ::testing::ExitedWithCode(1), "Invalid atb file");
}

// read_atb itself prints the error and returns 0. It is the caller, read_core_atb, that turns a
// missing file into exit code 1.
TEST_F(AtbFileTest, MissingFileIsReported) {
  int r = -1;
  const std::string out = stdout_of([&] { r = mon.read_atb(nullptr, imp_->cores[0], "/nonexistent/atb.yaml"); });
  EXPECT_EQ(r, 0);
  EXPECT_NE(out.find("DRK: [Error] ATB_FILE /nonexistent/atb.yaml not found\n"), std::string::npos);
  const YAML::Node section = YAML::Load("ATB_FILE: ['/nonexistent/atb.yaml']\n");
  EXPECT_EXIT(
      {
        stdout_to_stderr();
        mon.read_core_atb(imp_.get(), 0, section);
      },
      ::testing::ExitedWithCode(1), "not found");
  // A PCIATB file that is not there ends the run as an error too.
  const YAML::Node pci = YAML::Load("PCIATB_FILE: ['/nonexistent/pci.yaml']\n");
  // The expected text is a regular expression, so the brackets around Error are escaped to match
  // literally.
  EXPECT_EXIT(
      {
        stdout_to_stderr();
        mon.read_dmaatb(imp_.get(), pci);
      },
      ::testing::ExitedWithCode(1), "DRK: \\[Error\\] PCIATB_FILE /nonexistent/pci.yaml not found");
}

TEST_F(AtbFileTest, DirectoryWithoutPsptIsValidAndEmpty) {
  // The 0x77 filling makes the zeros below meaningful: loading a directory clears all 256 of its
  // entries even when the file gives none.
  for (int e = 0; e < 256; ++e) imp_->cores[2]->system_area->ATB[5][e] = 0x77;
  const std::string f = temp_file("nopspt.yaml", "05:\n  DATA: '0000000140000003'\n");
  quiet([&] { EXPECT_EQ(mon.read_atb(nullptr, imp_->cores[2], f), 1); });
  EXPECT_EQ(imp_->cores[2]->system_area->ATBD[5], 0x140000003ULL);
  for (int e = 0; e < 256; ++e) EXPECT_EQ(imp_->cores[2]->system_area->ATB[5][e], 0u);
  EXPECT_EQ(cnt_->cores[2]->system_area->ATBD[5], 2u);
  EXPECT_EQ(cnt_->cores[2]->system_area->ATB[5][255], 2u);
}

TEST_F(AtbFileTest, CoreFileReplacesTheDefaultMapAndTakesKeywords) {
  // The default map has to be in place first, so that the zero in entry 3 at the end shows the
  // file's directory replaced it and was not merged into it. By default, entry n maps n x
  // 0x200000.
  quiet([&] { mon.init_core_atb(imp_.get(), 4); });
  EXPECT_EQ(imp_->cores[4]->system_area->ATB[0][3], 3 * 0x200000ULL | 0xC00);
  // Once the underscores are gone, five hex digits follow the keyword, so core number 4 lands in
  // the sixth digit from the right: 0x400000, plus the written 0xC00.
  const std::string f = temp_file("core.yaml", "00:\n  DATA: '3'\n  PSPT:\n    01: '0000_0000_$0$0_0C00'\n");
  quiet([&] { mon.read_atb(nullptr, imp_->cores[4], f); });
  EXPECT_EQ(imp_->cores[4]->system_area->ATB[0][1], 0x400C00u);  // 4 x 16^5 added
  EXPECT_EQ(imp_->cores[4]->system_area->ATB[0][3], 0u);
}

// An entry of 0x400 with a zero address asks for a host page, whose address read_atb fills in
// while keeping the flag bits. The second entry, 0x401, takes no page, which is why the count
// rises by one for two entries.
TEST_F(AtbFileTest, HostEntryGetsALockedMonitorPage) {
  const size_t before = Util::pages_outstanding();
  const std::string f = temp_file("host.yaml",
                                  "02:\n  DATA: 'F10000000001'\n  PSPT:\n    00: '0000000000000400'\n"
                                  "    01: '0000000000000401'\n");
  quiet([&] { EXPECT_EQ(mon.read_atb(imp_.get(), nullptr, f), 1); });
  const uint64_t e0 = imp_->common_area->DMAATB[2][0];
  const uint64_t page = e0 & FRAME;
  EXPECT_EQ(e0 & ~FRAME, 0x400u);
  ASSERT_TRUE(Util::owns_host_range(page, 0x1000));
  EXPECT_TRUE(Util::page_ledger()[page].locked);
  EXPECT_EQ(Util::pages_outstanding(), before + 1);
  EXPECT_EQ(imp_->common_area->DMAATB[2][1], 0x401u);  // not present: used as written
  EXPECT_EQ(cnt_->common_area->DMAATB[2][0], 2u);
  // The node may reach the page (its host range is registered).
  uint8_t b = 0x5A;
  // Writing at offset 3 shows that an address inside the page is accepted, not just its start.
  EXPECT_TRUE(imp_->host_write(page + 3, &b, 1));
}

// A directory written without its valid bit still took a page for its host
// entry: the unit's end gives it back like any other.
TEST_F(AtbFileTest, HostPageBehindAnInvalidDirectoryGoesBackAtTheEnd) {
  // DATA ends in 0 here, so bit 0 is clear, yet entry 0c (hex, index 12) still takes a page.
  // Cleaning up must therefore not skip directories by that bit.
  const size_t before = Util::pages_outstanding();
  const std::string f =
      temp_file("invalid.yaml", "02:\n  DATA: 'F10000000000'\n  PSPT:\n    0c: '0000000000000400'\n");
  quiet([&] { EXPECT_EQ(mon.read_atb(imp_.get(), nullptr, f), 1); });
  const uint64_t page = imp_->common_area->DMAATB[2][0xc] & FRAME;
  ASSERT_TRUE(Util::owns_host_range(page, 0x1000));
  // TearDown calls free_dma on this unit again, so the function has to stand being called twice
  // without giving a page back twice.
  quiet([&] { util.free_dma(imp_.get()); });
  EXPECT_FALSE(Util::owns_host_range(page, 0x1000));
  EXPECT_EQ(Util::pages_outstanding(), before);
}

TEST_F(AtbFileTest, RedefinedDirectoryGivesItsPageBackOnce) {
  quiet([&] { ASSERT_EQ(mon.init_dmaatb(imp_.get()), 1); });
  const size_t with_default = Util::pages_outstanding();
  // The address is saved before the reload, because loading directory 1e without a PSPT map wipes
  // the entry that holds it.
  const uint64_t old_page = imp_->common_area->DMAATB[0x1E][0] & FRAME;
  ASSERT_TRUE(Util::owns_host_range(old_page, 0x1000));
  const std::string f = temp_file("redef.yaml", "1e:\n  DATA: 'F90000000001'\n");
  quiet([&] { mon.read_atb(imp_.get(), nullptr, f); });
  EXPECT_FALSE(Util::owns_host_range(old_page, 0x1000));
  EXPECT_EQ(Util::pages_outstanding(), with_default - 1);
  // A second redefinition finds nothing left to give back.
  quiet([&] { mon.read_atb(imp_.get(), nullptr, f); });
  EXPECT_EQ(Util::pages_outstanding(), with_default - 1);
}

// An entry or directory named twice, in one file or by a later one: the page
// the table no longer holds goes back at once, not at the end of the run.
TEST_F(AtbFileTest, PagesTheTableNoLongerHoldsGoBack) {
  // The member kept is the number of host pages still held once all files of the case are loaded
  // in order into the same unit.
  struct Case {
    const char* name;
    std::vector<std::string> files;
    size_t kept;
  };
  // The keys 00, 0 and 0x0 differ as text but name the same entry, and 02 and 2 the same
  // directory. In the first case two pages are taken and the first goes back, leaving 1. An entry
  // of 0C00 takes no page, so the second case ends at 0. In the last, reloading directory 05
  // returns the page of entry 3 and takes one for entry 4, leaving 1.
  const Case cases[] = {
      {"entry named twice", {"02:\n  DATA: '1'\n  PSPT:\n    00: '0400'\n    0x0: '0400'\n"}, 1},
      {"host entry replaced by a card entry", {"02:\n  DATA: '1'\n  PSPT:\n    00: '0400'\n    0: '0C00'\n"}, 0},
      {"directory named twice", {"02:\n  DATA: '1'\n  PSPT:\n    00: '0400'\n2:\n  DATA: '1'\n"}, 0},
      {"directory of an earlier file",
       {"05:\n  DATA: '1'\n  PSPT:\n    03: '0400'\n", "05:\n  DATA: '1'\n  PSPT:\n    04: '0400'\n"},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = Util::pages_outstanding();
    for (const std::string& text : c.files)
      quiet([&] { EXPECT_EQ(mon.read_atb(imp_.get(), nullptr, temp_file("twice.yaml", text)), 1); });
    EXPECT_EQ(Util::pages_outstanding(), before + c.kept);
    // Freeing here, and not just in TearDown, brings the count back to its starting value before
    // the next case loads its files.
    quiet([&] { util.free_dma(imp_.get()); });
    EXPECT_EQ(Util::pages_outstanding(), before);
  }
}

TEST_F(AtbFileTest, PciatbFileSetsPageSizeAndSkipsLargeEntries) {
  // Entry keys are hex: 0fff is the last one accepted, and 1000 is 4096, the decimal number in the
  // warning. Skipping it does not fail the load, which still returns 1.
  const std::string f = temp_file("pci.yaml", "page_size: '2'\n0fff: '0000000012345000'\n1000: '1'\n");
  const YAML::Node section = YAML::Load("PCIATB_FILE: ['" + f + "']\n");
  int r = -1;
  const std::string out = stdout_of([&] { r = mon.read_dmaatb(imp_.get(), section); });
  EXPECT_EQ(r, 1);
  EXPECT_EQ(mon.pciatb_fixed, 1);
  EXPECT_EQ(imp_->common_area->PCIATBA, 2u);
  // Entry numbers count 64-bit words from the start of the common area, hence the cast: 0xFFF is
  // the word at byte offset 0x7FF8.
  EXPECT_EQ(reinterpret_cast<uint64_t*>(imp_->common_area)[0xFFF], 0x12345000u);
  EXPECT_EQ(reinterpret_cast<uint64_t*>(cnt_->common_area)[0xFFF], 2u);
  EXPECT_NE(out.find("DRK: [Warning] entry num 4096 exceeds PCIATB max entry size. Dralk skip this...\n"),
            std::string::npos);
  EXPECT_EQ(imp_->common_area->PCIATB[0], 0u);
}

TEST_F(AtbFileTest, DefaultNodeSetUp) {
  quiet([&] { ASSERT_EQ(mon.init_dmaatb(imp_.get()), 1); });
  const auto& ca = *imp_->common_area;
  EXPECT_EQ(ca.DMAATBD[1], 3u);
  // Directory 1 maps card memory one to one in steps of 2 MB; its last entry is 255 x 0x200000 =
  // 0x1FE00000 with 0xC00 added.
  EXPECT_EQ(ca.DMAATB[1][255], 255 * 0x200000ULL | 0xC00);
  EXPECT_EQ(ca.DMAATBD[0], 0u);
  EXPECT_EQ(ca.DMAATBD[0x1E], 0xF90000000001ULL);
  EXPECT_EQ(ca.DMAATBD[0x1D], 0xF30000000001ULL);
  // Here 0x400 stays as it is with a zero address. Unlike an entry read from a file, it is not
  // given a host page.
  EXPECT_EQ(ca.DMAATB[0x1D][0], 0x400u);
  EXPECT_EQ(ca.DMAATBD[0x40], 0u);  // other cards' windows only with flag 5 or 55
  EXPECT_EQ(ca.PCIATBA, 1u);
  EXPECT_EQ(cnt_->common_area->DMAATBD[0x1E], 2u);
}

TEST_F(AtbFileTest, UnitFT00001GetsAHostPageInDirectoryZero) {
  // The two names show that the match ignores case and looks at the start of the name, whatever
  // follows it.
  for (const char* name : {"FT00001_U000", "ft00001x"}) {
    SCOPED_TRACE(name);
    mon.ft_name = name;
    quiet([&] { ASSERT_EQ(mon.init_dmaatb(imp_.get()), 1); });
    EXPECT_EQ(imp_->common_area->DMAATBD[0], 0x400000000003ULL);
    const uint64_t e0 = imp_->common_area->DMAATB[0][0];
    EXPECT_EQ(e0 & ~FRAME, 0x400u);
    // This page spans 2 MB, not the 4 KB of the host entries loaded from files.
    EXPECT_TRUE(Util::owns_host_range(e0 & FRAME, 0x200000));
    quiet([&] { util.free_dma(imp_.get()); });
  }
}

TEST_F(AtbFileTest, IoAccessExceptionReachesEvenTheOwnCardThroughItsBars) {
  // The flag and the BAR addresses have to be set before init_dmaatb, which builds the entries
  // from them.
  mon.set_flag(ftflag::IO_ACCESS_EXCP);
  mon.bar_base[CARD][1] = 0x3800000000ULL;
  mon.bar_base[CARD][2] = 0x3900000000ULL;
  mon.bar_base[CARD][4] = 0x3A00000000ULL;
  quiet([&] { mon.init_dmaatb(imp_.get()); });
  const auto& ca = *imp_->common_area;
  EXPECT_EQ(ca.DMAATBD[0x40 + CARD], 0xF00000000003ULL + CARD * 0x1000000000ULL);
  EXPECT_EQ(ca.DMAATB[0x40 + CARD][2], (0x3800000000ULL + 2 * 0x200000) | 0x400);
  EXPECT_EQ(ca.DMAATB[0x60 + CARD][1], (0x3900000000ULL + 0x200000) | 0x400);
  // Entries from 32 on use the BAR 4 address and count from there, so entry 33 is one 2 MB step
  // above its base, just as entry 1 is above that of BAR 2.
  EXPECT_EQ(ca.DMAATB[0x60 + CARD][33], (0x3A00000000ULL + 0x200000) | 0x400);
  EXPECT_EQ(ca.DMAATB[0x40 + CARD][64], 0u);
}

// With this flag the card's own windows hold plain card offsets with no BAR address added, and the
// low bits differ by window: 0xC00 for directory 0x40 + CARD, and 0x800 or none in 0x60 + CARD.
TEST_F(AtbFileTest, AllCardsOnceMapsTheOwnCardDirectly) {
  mon.set_flag(ftflag::ALL_CARDS_ONCE);
  quiet([&] { mon.init_dmaatb(imp_.get()); });
  const auto& ca = *imp_->common_area;
  EXPECT_EQ(ca.DMAATB[0x40 + CARD][2], 2 * 0x200000ULL | 0xC00);
  EXPECT_EQ(ca.DMAATB[0x60 + CARD][33], 0x200000ULL | 0x800);
  EXPECT_EQ(ca.DMAATB[0x60 + CARD][1], 0x200000ULL);
}

TEST_F(AtbFileTest, PsptNumbersBeyondTheDirectoryAreSkipped) {
  const std::string f = temp_file("bige.yaml", "03:\n  DATA: '3'\n  PSPT:\n    100: '0c00'\n    ff: '0c00'\n");
  const std::string out = stdout_of([&] { mon.read_atb(nullptr, imp_->cores[1], f); });
  EXPECT_NE(out.find("exceeds 0xff"), std::string::npos);
  EXPECT_EQ(imp_->cores[1]->system_area->ATB[3][255], 0xC00u);
  // Entry 256 of directory 3 would fall on entry 0 of directory 4, so the zero here proves that
  // key 100 was not written past the row.
  EXPECT_EQ(imp_->cores[1]->system_area->ATB[4][0], 0u);
}

}  // namespace
