// Host memory of the DMA tests: the per-case data in the model and the three
// host images, the pinned map with its paths (4 KiB, no huge pages, failures),
// the copy into the pinned pages, and the nodes' host-memory registries.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "kxdl.h"
#include "kxdl_standin.h"
#include "layout_test_util.h"
#include "wq_dma.h"
#include "wq_parm.h"
#include "wq_rand.h"
#include "wq_virt2phys.h"
#include "zr_api.h"
#include "zr_except.h"
#include "zr_node.h"

namespace {

// Map hooks: count the calls, fail where asked, remember the mapping order.
struct MapHook {
  // Incremented on entry, failed calls included, so it is also the number of the call that
  // fail_from is compared with.
  int calls = 0;
  int fail_from = -1;     // call number (from 0) from which mappings fail
  bool fail_huge = false;  // huge-page mappings fail (no huge pages)
  bool fail_lock = false;
  // Successful mappings only, oldest first. The tests use it to find the pages again after the
  // code under test has dropped its own record of them.
  std::vector<void*> order;
};
// The hooks are plain functions without a context argument, so their settings and records have to
// be global. SetUp replaces the whole object, which makes call numbers start at 0 in each test.
MapHook g_hook;

// Stands in for the mapping call. The huge flag only decides whether the call fails; what is
// handed out is ordinary anonymous memory, so the tests need no huge pages reserved on the
// machine.
void* hook_map(uint64_t size, bool huge) {
  const int n = g_hook.calls++;
  // A negative fail_from switches this failure off. With fail_from = 4, calls 0 to 3 succeed and
  // the fifth call, n = 4, is the first to fail, as are all after it.
  if ((huge && g_hook.fail_huge) || (g_hook.fail_from >= 0 && n >= g_hook.fail_from)) {
    // Same contract as mmap itself: MAP_FAILED as the result and the reason in errno.
    errno = ENOMEM;
    return MAP_FAILED;
  }
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p != MAP_FAILED) g_hook.order.push_back(p);
  return p;
}
// Locking is the kernel's business (and `ulimit -l` may be small): the hook
// only says whether it worked.
int hook_lock(void*, uint64_t) {
  if (g_hook.fail_lock) {
    errno = EPERM;
    return -1;
  }
  return 0;
}

// True while the page holding addr belongs to some mapping, resident or not: mincore fails for an
// unmapped range, and the residency byte it stores in v is ignored. The address is rounded down
// because mincore accepts page-aligned addresses only.
bool mapped(uint64_t addr) {
  unsigned char v;
  return mincore(reinterpret_cast<void*>(addr & ~0xfffull), 4096, &v) == 0;
}

// Word i of the DMA window as the text says the images hold it: the
// complement of the model word, most significant byte first.
void expect_image_word(uint64_t base, uint64_t i, uint32_t x, const char* what) {
  // Read byte by byte, so the check does not depend on the byte order of the host. For x =
  // 0x11223344 the complement is 0xeeddccbb, and the image must hold ee dd cc bb at ascending
  // addresses.
  const uint8_t* b = reinterpret_cast<const uint8_t*>(base) + 4 * i;
  const uint32_t c = ~x;
  EXPECT_EQ(b[0], (c >> 24) & 0xff) << what << " word " << i;
  EXPECT_EQ(b[1], (c >> 16) & 0xff) << what << " word " << i;
  EXPECT_EQ(b[2], (c >> 8) & 0xff) << what << " word " << i;
  EXPECT_EQ(b[3], c & 0xff) << what << " word " << i;
}

class HostMem : public LayoutTest {
 protected:
  void SetUp() override {
    LayoutTest::SetUp();
    kxdl_standin_reset();
    virt2phys(0, nullptr, 1, 0);
    Make_DMA_Data_reset();
    unsetenv("WQ_force_vh_map_4KB_ON");
    // Must come before the hooks are installed and used, or failures asked for by an earlier test
    // would still apply.
    g_hook = MapHook{};
    wq_vh_map_sys = {hook_map, hook_lock};
    nohp = 0;
    WQ_mode = 0;
    // The default transfer mode, with bits 0 and 16 set. In this mode later cases do not copy the
    // image into the pinned pages; the fallback to the slow path sets the mode to 0.
    WQ_data_acc_mode = 0x11001f;
    WQ_dma_data = 0;
    node_list = {0};
    wq_gFD[0] = &handle_;
    // The default window covers bytes 0 to 0xff, which is 0x100 / 4 = 64 words, and the host
    // access data is another 64 words.
    dmadat_offs = 0;
    dmadat_size = 0x100;
    hma_test_sz = 0x100;
    Parameter.hal_md = pv::NO;
    Parameter.dmavhm = Parameter.hmavhm = Parameter.hmakxm = Parameter.hmakxr = pv::YES;
    *get_rand_mst_ptr() = 0x9e3779b9u;
  }
  // Undoes a case in dependency order: pins are released first, then the pages are unmapped, then
  // the images are unregistered. The variables set here are global and shared with other tests, so
  // they go back to their defaults even when a test stopped early.
  void TearDown() override {
    testing::internal::CaptureStdout();
    // Mode 2 releases the pins recorded for this handle and prints while doing so; the output is
    // captured only to keep it out of the test report.
    virt2phys(0, &handle_, 2, 0);
    testing::internal::GetCapturedStdout();
    wq_dma_vh_map_del();
    wq_dma_host_unregister();
    Make_DMA_Data_reset();
    kxdl_standin_reset();
    unsetenv("WQ_force_vh_map_4KB_ON");
    wq_vh_map_sys = {nullptr, nullptr};
    wq_gFD[0] = nullptr;
    node_list.clear();
    // A test that stopped at a failed assertion may have left its nodes here; the next case would
    // otherwise register its images with them.
    for (int c = 0; c < 8; ++c) imp_n[c] = ref_n[c] = nullptr;
    WQ_data_acc_mode = 0x11001f;
    nohp = 0;
    LayoutTest::TearDown();
  }
  // One case, with its standard output.
  std::string make() {
    testing::internal::CaptureStdout();
    try {
      Make_DMA_Data();
    } catch (const LayoutExit& e) {
      // The capture has to be closed before the exception leaves: googletest permits one capture
      // of standard output at a time, and TearDown starts the next one.
      testing::internal::GetCapturedStdout();
      ADD_FAILURE() << "abnormal end " << e.status << ": " << run_log();
      throw;  // the test stops here
    }
    return testing::internal::GetCapturedStdout();
  }
  // The first case of a run with these parameters; what it added to the run
  // log (its standard output into *out when asked).
  std::string first_case(uint8_t hmakxm, uint8_t hmakxr, std::string* out = nullptr) {
    // An earlier fallback may have set the mode to 0 and switched parameters to NO, so all of them
    // are set again. The caller must have called Make_DMA_Data_reset if a case ran before;
    // otherwise this is a later case and no map is tried.
    WQ_data_acc_mode = 0x11001f;
    Parameter.dmavhm = Parameter.hmavhm = pv::YES;
    Parameter.hmakxm = hmakxm;
    Parameter.hmakxr = hmakxr;
    // The log grows over the whole test. Remembering its length before the case lets the result
    // hold only the new text, so a warning from an earlier table row cannot satisfy a later check.
    const long at = std::ftell(run_log_);
    const std::string o = make();
    if (out != nullptr) *out = o;
    return run_log().substr(static_cast<size_t>(at));
  }
  kxdl_handle_struct handle_{-1, 0};
};

// Replays the random sequence outside the code under test. One chain of lcg steps supplies first
// the words of the DMA window and then the host access words, and each value must appear in the
// model and, complemented, in all three images.
TEST_F(HostMem, PerCaseImagesAgainstTheModelWordByWord) {
  nohp = 1;  // no map: this test is about the data
  dmadat_offs = 6;    // inside word 1
  dmadat_size = 0x1000;
  hma_test_sz = 0x40;
  const uint32_t seed = *get_rand_mst_ptr();
  make();
  // A window that starts inside a word takes that word in, and its end is rounded down: 6 / 4 = 1
  // and 0x1006 / 4 = 1025, so words 1 to 1024 are drawn. The host access data has 0x40 / 4 = 0x10
  // words.
  const uint64_t i0 = 1, i1 = (6 + 0x1000) / 4, nk = 0x10;
  uint32_t x = seed;
  for (uint64_t i = i0; i < i1; ++i) {
    x = lcg(x);
    ASSERT_EQ(dma_random_data[i], x) << i;
    expect_image_word(dma_vh_adr_ref[0], i, x, "ref");
    expect_image_word(dma_vh_adr_imp[0], i, x, "imp");
    expect_image_word(dma_vh_adr_adf[0], i, x, "adf");
  }
  for (uint64_t k = 0; k < nk; ++k) {
    x = lcg(x);
    // Model word 0x10000000 is byte 0x40000000, the same distance at which the host access area
    // follows the DMA base in the images.
    ASSERT_EQ(dma_random_data[0x10000000 + k], x) << k;
    expect_image_word(hma_vh_adr_ref[0], k, x, "ref hma");
    expect_image_word(hma_vh_adr_imp[0], k, x, "imp hma");
    expect_image_word(hma_vh_adr_adf[0], k, x, "adf hma");
  }
  EXPECT_EQ(*get_rand_mst_ptr(), x);  // stored back per draw: the last value
  // Base records.
  for (const uint64_t* r : {dma_vh_adr_ref, dma_vh_adr_imp, dma_vh_adr_adf}) {
    // Entry 0 is the base rounded up to a multiple of 0x10000000, entry 1 the bytes skipped for
    // that. An area at 0x12345000 would give base 0x20000000 and offset 0xdcbb000. What is left
    // must hold 0x40000000 bytes of DMA window plus 0x400000 bytes behind it.
    EXPECT_EQ(r[0] % 0x10000000, 0u);
    EXPECT_LT(r[1], 0x10000000u);
    EXPECT_GE(DMA_VH_AREA_BYTES - r[1], 0x40400000u);
  }
  EXPECT_EQ(dma_vh_adr_ref[0] - dma_vh_adr_ref[1], reinterpret_cast<uint64_t>(dma_vh_area_ref));
  EXPECT_EQ(hma_vh_adr_imp[0], dma_vh_adr_imp[0] + 0x40000000);
  EXPECT_EQ(hma_vh_adr_imp[1], dma_vh_adr_imp[1] + 0x40000000);
}

// Runs three cases on the same images: one to create them, one with an empty window, one with the
// window back. The window at 0x100 of 0x20 bytes is words 0x40 to 0x47, so 0x3f and 0x48 are its
// direct neighbours.
TEST_F(HostMem, WordsOutsideTheWindowStayAndAnEmptyWindowStillWritesHostAccessData) {
  nohp = 1;
  dmadat_offs = 0x100;
  dmadat_size = 0x20;
  make();
  uint32_t* img = reinterpret_cast<uint32_t*>(dma_vh_adr_ref[0]);
  // Marks the neighbours in the model and in the reference image. A window that is one word too
  // long on either side would overwrite a mark.
  dma_random_data[0x3f] = img[0x3f] = 0x11111111;
  dma_random_data[0x48] = img[0x48] = 0x22222222;
  const uint32_t before = dma_random_data[0x40];
  dmadat_size = 0;
  const uint32_t seed = *get_rand_mst_ptr();
  make();
  EXPECT_EQ(dma_random_data[0x40], before);  // no DMA data this case
  uint32_t x = seed;
  // With an empty window the chain goes straight to the host access data: 0x100 / 4 = 64 draws
  // from the seed and no others.
  for (uint64_t k = 0; k < hma_test_sz / 4; ++k) x = lcg(x);
  EXPECT_EQ(dma_random_data[0x10000000 + hma_test_sz / 4 - 1], x);
  EXPECT_EQ(*get_rand_mst_ptr(), x);
  dmadat_size = 0x20;
  make();
  EXPECT_EQ(dma_random_data[0x3f], 0x11111111u);
  EXPECT_EQ(img[0x3f], 0x11111111u);
  EXPECT_EQ(dma_random_data[0x48], 0x22222222u);
  EXPECT_EQ(img[0x48], 0x22222222u);
}

// The tag changes the image only. The model word keeps the drawn value, so the expected bytes are
// derived from x while the fourth byte is checked separately.
TEST_F(HostMem, DmaDataSwitchTagsTheFourthByteWithTheCardCount) {
  nohp = 1;
  WQ_dma_data = 1;
  node_list = {0, 3, 5};
  const uint32_t seed = *get_rand_mst_ptr();
  make();
  uint32_t x = seed;
  for (uint64_t i = 0; i < dmadat_size / 4; ++i) {
    x = lcg(x);
    const uint8_t* b = reinterpret_cast<const uint8_t*>(dma_vh_adr_imp[0]) + 4 * i;
    EXPECT_EQ(b[0], (~x >> 24) & 0xff);
    EXPECT_EQ(b[2], (~x >> 8) & 0xff);
    // The low digit is the number of entries in node_list, here three, under a high digit of f.
    EXPECT_EQ(b[3], 0xf3) << i;
    EXPECT_EQ(dma_random_data[i], x);
  }
  // The next draw after the window is the first host access word, which must carry its plain
  // complement even with the switch on.
  x = lcg(x);
  expect_image_word(hma_vh_adr_imp[0], 0, x, "hma untagged");
}

// Follows the 4 KiB map from mapping to release. 513 pages are 0x201000 bytes, one page more than
// 2 MiB.
TEST_F(HostMem, FourKbMapPins513PagesInReverseOrderAndTheReleasePathFreesThem) {
  dump(true);
  setenv("WQ_force_vh_map_4KB_ON", "", 1);
  make();
  // A reference to the global map, not a copy, so the check of t.count after the release sees the
  // current state.
  const wq_dma_vh_map_t& t = wq_dma_vh_map_imp;
  ASSERT_EQ(t.count, 513);
  EXPECT_EQ(t.page_size, 0x1000u);
  EXPECT_EQ(t.total, 513u * 0x1000);
  ASSERT_EQ(g_hook.order.size(), 513u);
  // Recomputes the contiguous length: only the run that starts at page 0 counts, and it ends at
  // the first break. DMA addresses 0x5000, 0x6000, 0x9000, 0xa000 would give run = 2 and conti =
  // 0x2000, although the last two adjoin again.
  int run = 1;
  bool broken = false;
  for (int i = 0; i < 513; ++i) {
    // The page mapped first takes the last slot. Where mmap places each new page below the
    // previous one, the table therefore ascends.
    EXPECT_EQ(t.vaddr[i], reinterpret_cast<uint64_t>(g_hook.order[512 - i])) << i;
    EXPECT_EQ(t.dma[i], t.vaddr[i]) << i;  // the stand-in's DMA address
    EXPECT_TRUE(kxdl_standin_pinned(t.vaddr[i], 0x1000)) << i;
    if (i > 0 && !broken) {
      if (t.dma[i] == t.dma[i - 1] + 0x1000)
        ++run;
      else
        broken = true;
    }
  }
  EXPECT_EQ(t.conti, static_cast<uint64_t>(run) * 0x1000);
  EXPECT_EQ(kxdl_standin_pin_count(0), 513u);
  EXPECT_EQ(virt2phys_recorded(0), 513u);
  const std::string log = dma_log();
  int lines = 0;
  for (size_t p = log.find("_PRINT_ wq_dma_vh_map_imp["); p != std::string::npos;
       p = log.find("_PRINT_ wq_dma_vh_map_imp[", p + 1))
    ++lines;
  EXPECT_EQ(lines, 513);
  char first[96];
  std::snprintf(first, sizeof first, "_PRINT_ wq_dma_vh_map_imp[00] = 0x%016llx -> 0x%016llx Make_DMA_Data:",
                static_cast<unsigned long long>(t.vaddr[0]), static_cast<unsigned long long>(t.dma[0]));
  EXPECT_NE(log.find(first), std::string::npos) << first;
  // The release path: unpin, then unmap.
  const uint64_t v0 = t.vaddr[0], v512 = t.vaddr[512];
  testing::internal::CaptureStdout();
  virt2phys(0, &handle_, 2, 0);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(kxdl_standin_pin_count(-1), 0u);
  EXPECT_EQ(kxdl_standin_get_counts().releases, 513u);
  EXPECT_EQ(kxdl_standin_get_counts().failed_releases, 0u);
  // Releasing the pins must leave the memory mapped; the unmapping is the separate step that
  // follows. The reverse order would leave pins on pages that are gone.
  EXPECT_TRUE(mapped(v0));
  wq_dma_vh_map_del();
  EXPECT_EQ(t.count, 0);
  EXPECT_FALSE(mapped(v0));
  EXPECT_FALSE(mapped(v512));
}

// The first case makes the map and later ones reuse it. Call and pin counts that stay at 513 show
// that nothing was mapped or pinned again.
TEST_F(HostMem, LaterCasesDoNotMapAgainAndCopyOnlyOnTheSlowTransferModes) {
  setenv("WQ_force_vh_map_4KB_ON", "", 1);
  make();
  const wq_dma_vh_map_t& t = wq_dma_vh_map_imp;
  ASSERT_EQ(t.count, 513);
  // Overwrites page 0 with a pattern, so that a copy from the image becomes visible as the loss of
  // 0xaa.
  std::memset(reinterpret_cast<void*>(t.vaddr[0]), 0xaa, 0x1000);
  make();  // default 0x11001f: nothing copied
  EXPECT_EQ(g_hook.calls, 513);
  EXPECT_EQ(kxdl_standin_get_counts().pins, 513u);
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(t.vaddr[0])[0], 0xaa);
  WQ_data_acc_mode = 0x1001e;  // bit 16 alone: still nothing
  make();
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(t.vaddr[0])[0], 0xaa);
  // Clears bits 0 and 16 together, which gives 0x1e. The copy happens only when both are clear;
  // the step before had bit 16 alone and copied nothing.
  WQ_data_acc_mode = 0x1001e & ~0x10001u;
  make();
  // First, second and last page. Page i must equal the image from i * 0x1000 on, so page 512 is
  // compared at offset 0x200000.
  for (int i : {0, 1, 512})
    EXPECT_EQ(std::memcmp(reinterpret_cast<const void*>(t.vaddr[i]),
                          reinterpret_cast<const uint8_t*>(dma_vh_adr_imp[0]) + i * 0x1000, 0x1000),
              0)
        << i;
}

// The settings before a fallback, the warning it must log and the HMAKXM value it must leave. Both
// fallback tests use it.
struct NoHugeCase {
  uint8_t hmakxm, hmakxr;
  const char* warning;
  uint8_t hmakxm_after;
};

// HMAVHM goes to NO in each row. Only when HMAKXM and HMAKXR are NO as well would no kind of host
// memory access remain, and there HMAKXM is switched to YES.
TEST_F(HostMem, NoHugePagesFallBackToTheSlowPathWithTheWarning) {
  const NoHugeCase cases[] = {
      {pv::YES, pv::YES,
       "@@@ WQ WARNING : cannot allocate huge pages. changed to DMAVHM=NO, HMAVHM=NO, and slow speed transfer "
       "mode. Make_DMA_Data:",
       pv::YES},
      {pv::NO, pv::YES,
       "@@@ WQ WARNING : cannot allocate huge pages. changed to DMAVHM=NO, HMAVHM=NO, and slow speed transfer "
       "mode. Make_DMA_Data:",
       pv::NO},
      {pv::NO, pv::NO,
       "@@@ WQ WARNING : cannot allocate huge pages. changed to DMAVHM=NO, HMAVHM=NO, HMAKXM=YES, and slow "
       "speed transfer mode. Make_DMA_Data:",
       pv::YES},
  };
  for (const NoHugeCase& c : cases) {
    // Without the reset the second row would be a later case, which does not try the map again and
    // logs no warning.
    Make_DMA_Data_reset();
    g_hook = MapHook{};
    g_hook.fail_huge = true;
    std::string out;
    const std::string log = first_case(c.hmakxm, c.hmakxr, &out);
    EXPECT_NE(out.find("@@@ ERROR mmap() failed 2MBx1 : "), std::string::npos) << out;
    EXPECT_NE(log.find(c.warning), std::string::npos) << log;
    EXPECT_EQ(WQ_data_acc_mode, 0u);
    EXPECT_EQ(Parameter.dmavhm, pv::NO);
    EXPECT_EQ(Parameter.hmavhm, pv::NO);
    EXPECT_EQ(Parameter.hmakxm, c.hmakxm_after);
    // A failed map is recognised by its count of 0. The page size and the contiguous length keep
    // the value of one huge page, so they do not tell whether a map exists.
    EXPECT_EQ(wq_dma_vh_map_imp.count, 0);
    EXPECT_EQ(wq_dma_vh_map_imp.page_size, 0x200000u);
    EXPECT_EQ(wq_dma_vh_map_imp.total, 0u);
    EXPECT_EQ(wq_dma_vh_map_imp.conti, 0x200000u);
    EXPECT_EQ(kxdl_standin_pin_count(-1), 0u);
  }
}

// 513 pages of 4 KiB end inside the DMA window: host-memory-access tests
// go to card memory, as the card finds no host page for them.
TEST_F(HostMem, FourKbMapTurnsHostMemoryAccessToCardMemoryWithTheWarning) {
  // The pages cover 0x201000 bytes from the DMA base, while the host access area starts at
  // 0x40000000. Unlike the fallback without huge pages, the map stays in use: transfer mode and
  // DMAVHM are unchanged.
  const NoHugeCase cases[] = {
      {pv::YES, pv::YES,
       "@@@ WQ WARNING : 4KB host pages do not cover the host memory access area. changed to HMAVHM=NO. "
       "Make_DMA_Data:",
       pv::YES},
      {pv::NO, pv::NO,
       "@@@ WQ WARNING : 4KB host pages do not cover the host memory access area. changed to HMAVHM=NO, "
       "HMAKXM=YES. Make_DMA_Data:",
       pv::YES},
  };
  setenv("WQ_force_vh_map_4KB_ON", "", 1);
  for (const NoHugeCase& c : cases) {
    const std::string log = first_case(c.hmakxm, c.hmakxr);
    EXPECT_NE(log.find(c.warning), std::string::npos) << log;
    EXPECT_EQ(wq_dma_vh_map_imp.count, 513);
    EXPECT_EQ(WQ_data_acc_mode, 0x11001fu) << "the map serves the DMA path";
    EXPECT_EQ(Parameter.dmavhm, pv::YES);
    EXPECT_EQ(Parameter.hmavhm, pv::NO);
    EXPECT_EQ(Parameter.hmakxm, c.hmakxm_after);
    // A later parameter file sets HMAVHM=YES again: the map still ends there.
    Parameter.hmavhm = pv::YES;
    // Applies the earlier decision to the new parameters without running another case.
    wq_dma_vh_fallback_keep();
    EXPECT_EQ(Parameter.hmavhm, pv::NO);
    // Takes the row's map down completely, pins before pages, so that the next row starts with a
    // first case and maps again.
    testing::internal::CaptureStdout();
    virt2phys(0, &handle_, 2, 0);
    testing::internal::GetCapturedStdout();
    virt2phys(0, nullptr, 1, 0);
    wq_dma_vh_map_del();
    Make_DMA_Data_reset();
    kxdl_standin_reset();
  }
}

TEST_F(HostMem, TheSystemsOwnPathWithOrWithoutHugePages) {
  // Empty hooks select the system's own mapping and locking.
  wq_vh_map_sys = {nullptr, nullptr};
  long free_huge = 0;
  {
    std::ifstream f("/proc/meminfo");
    std::string k;
    long v;
    while (f >> k >> v)
      if (k == "HugePages_Free:") free_huge = v;
  }
  make();
  if (free_huge >= 513 && wq_dma_vh_map_imp.count != 0) {  // huge pages, and locking them was allowed
    EXPECT_EQ(wq_dma_vh_map_imp.count, 513);
    EXPECT_EQ(kxdl_standin_pin_count(0), 513u);
  } else {  // the usual machine: no huge pages (or too small a lock limit)
    EXPECT_EQ(wq_dma_vh_map_imp.count, 0);
    EXPECT_EQ(WQ_data_acc_mode, 0u);
    EXPECT_NE(run_log().find("@@@ WQ WARNING : cannot allocate huge pages."), std::string::npos);
    EXPECT_EQ(kxdl_standin_pin_count(-1), 0u);
  }
}

TEST_F(HostMem, AFailedMappingReleasesTheEarlierPages) {
  setenv("WQ_force_vh_map_4KB_ON", "", 1);
  g_hook.fail_from = 4;
  const std::string out = make();
  EXPECT_NE(out.find("@@@ ERROR mmap() failed 4KBx5 : "), std::string::npos) << out;
  ASSERT_EQ(g_hook.order.size(), 4u);
  // The four pages mapped before the failure must not stay behind, since the count of 0 leaves
  // nothing from which a later release could find them.
  for (void* p : g_hook.order) EXPECT_FALSE(mapped(reinterpret_cast<uint64_t>(p)));
  EXPECT_EQ(wq_dma_vh_map_imp.count, 0);
  EXPECT_EQ(wq_dma_vh_map_imp.conti, 0x1000u);
}

// Here the page is already mapped when the failure comes, so it has to be unmapped as well. One
// entry in the order list shows that no second page was tried.
TEST_F(HostMem, AFailedLockUnmapsThePage) {
  setenv("WQ_force_vh_map_4KB_ON", "", 1);
  g_hook.fail_lock = true;
  const std::string out = make();
  EXPECT_NE(out.find("@@@ ERROR mlock() failed 4KBx1 : "), std::string::npos) << out;
  ASSERT_EQ(g_hook.order.size(), 1u);
  EXPECT_FALSE(mapped(reinterpret_cast<uint64_t>(g_hook.order[0])));
  EXPECT_EQ(wq_dma_vh_map_imp.count, 0);
}

TEST_F(HostMem, AFailedPinIsNeverUsedAndUndoesTheMap) {
  setenv("WQ_force_vh_map_4KB_ON", "", 1);
  kxdl_standin_fail_pins(1, 9);  // the tenth pin fails
  make();
  EXPECT_NE(run_log().find("@@@ WQ ERROR : cannot pin host page 4KBx10 for DMA. Make_DMA_Data:"), std::string::npos);
  EXPECT_NE(run_log().find("@@@ WQ WARNING : cannot allocate huge pages."), std::string::npos);
  EXPECT_EQ(wq_dma_vh_map_imp.count, 0);
  EXPECT_EQ(kxdl_standin_pin_count(-1), 0u);
  // Nine pins succeeded before the failure, and each has to be given back before its page is
  // unmapped.
  EXPECT_EQ(kxdl_standin_get_counts().releases, 9u);
  EXPECT_EQ(virt2phys_recorded(0), 0u);
  for (void* p : g_hook.order) EXPECT_FALSE(mapped(reinterpret_cast<uint64_t>(p)));
  EXPECT_EQ(WQ_data_acc_mode, 0u);
}

// With this mode a failure ends the run instead of changing to the slow path. The end is an
// exception in these tests, so the process lives on and the test must clean up itself.
TEST_F(HostMem, FailuresAreFatalWhenPinningFailuresAre) {
  WQ_mode = 0x10;
  g_hook.fail_huge = true;
  testing::internal::CaptureStdout();
  expect_fatal([] { Make_DMA_Data(); });
  testing::internal::GetCapturedStdout();
  EXPECT_NE(run_log().find("@@@ WQ ERROR : cannot allocate huge pages. Make_DMA_Data:"), std::string::npos);
  // A failed pin too.
  Make_DMA_Data_reset();
  setenv("WQ_force_vh_map_4KB_ON", "", 1);
  kxdl_standin_fail_pins(1, 3);
  // The same error text is already in the log from the first half, so only what is added from here
  // on may count.
  const long at = std::ftell(run_log_);
  testing::internal::CaptureStdout();
  expect_fatal([] { Make_DMA_Data(); });
  testing::internal::GetCapturedStdout();
  EXPECT_NE(run_log().substr(static_cast<size_t>(at)).find("@@@ WQ ERROR : cannot allocate huge pages."),
            std::string::npos);
  testing::internal::CaptureStdout();
  virt2phys(0, &handle_, 2, 0);
  testing::internal::GetCapturedStdout();
  // Clears the addresses before the pages are unmapped by hand below; TearDown calls
  // wq_dma_vh_map_del again and must not find them in the table.
  for (int i = 0; i < 513; ++i) wq_dma_vh_map_imp.vaddr[i] = 0;
  for (void* p : g_hook.order) munmap(p, 0x1000);  // the process would end here
}

TEST_F(HostMem, NoHugePageSwitchGoesStraightToTheSlowPath) {
  nohp = 1;
  make();
  EXPECT_EQ(g_hook.calls, 0);
  EXPECT_EQ(wq_dma_vh_map_imp.count, 0);
  EXPECT_EQ(WQ_data_acc_mode, 0u);
}

// A node may read a host address only while it is registered with that node. The test checks this
// by side, by window, after the window moves, after the pins are released and after unregistering.
TEST_F(HostMem, NodesReachOnlyTheBuffersRegisteredWithThem) {
  setenv("WQ_force_vh_map_4KB_ON", "", 1);
  Node* ref = zrsim_kx_init(1, "Exp", 0, 0);
  Node* imp = zrsim_kx_init(1, "Exp", 0, 0);
  ASSERT_TRUE(ref && imp);
  // The nodes have to be in place before make(), as the case registers its images with the nodes
  // it finds here.
  ref_n[0] = ref;
  imp_n[0] = imp;
  dmadat_offs = 0x40;
  dmadat_size = 0x40;
  make();
  const uint64_t rbase = dma_vh_adr_ref[0], ibase = dma_vh_adr_imp[0];
  uint8_t buf[8];
  EXPECT_TRUE(ref->host_read(rbase + 0x40, buf, 8));
  EXPECT_TRUE(ref->host_read(hma_vh_adr_ref[0], buf, 8));
  // The window is 0x40 to 0x7f, so 0x80 is the first address behind it, although the image memory
  // itself continues.
  EXPECT_FALSE(ref->host_read(rbase + 0x80, buf, 8));  // behind the case's window
  EXPECT_FALSE(ref->host_read(ibase + 0x40, buf, 8));  // another side's image
  EXPECT_TRUE(imp->host_read(ibase + 0x40, buf, 8));
  // The pinned pages belong to the imp side only; the ref node must refuse them.
  EXPECT_TRUE(imp->host_read(wq_dma_vh_map_imp.vaddr[7], buf, 8));
  EXPECT_FALSE(ref->host_read(wq_dma_vh_map_imp.vaddr[7], buf, 8));
  // Through the node's DMA access: a registered word reads as the host holds
  // it, a refused one is reported, not skipped.
  exe_except_t e = 0;
  testing::internal::CaptureStdout();
  const uint64_t v = ref->multi_kx_access(0, rbase + 0x40, 0, 4, 0x10, &e);
  const uint64_t none = ref->multi_kx_access(0, rbase + 0x1000, 0, 4, 0x10, &e);
  const std::string out = testing::internal::GetCapturedStdout();
  // Byte 0x40 is word 0x10. The image holds the complement with its most significant byte first,
  // and the access returns it as that number, zero-extended to 64 bits.
  EXPECT_EQ(v, static_cast<uint64_t>(~dma_random_data[0x10]));
  EXPECT_EQ(none, 0u);
  EXPECT_NE(e & zrexc::MEM_ACCESS, 0u);
  EXPECT_NE(out.find("is not registered host memory: not read"), std::string::npos) << out;
  // A later case moves the window; the old one is refused.
  dmadat_offs = 0x1000;
  make();
  EXPECT_FALSE(ref->host_read(rbase + 0x40, buf, 8));
  EXPECT_TRUE(ref->host_read(rbase + 0x1000, buf, 8));
  // Released pages and the driver's unregistering.
  const uint64_t page = wq_dma_vh_map_imp.vaddr[7];
  testing::internal::CaptureStdout();
  virt2phys(0, &handle_, 2, 0);
  testing::internal::GetCapturedStdout();
  wq_dma_vh_map_del();
  EXPECT_FALSE(imp->host_read(page, buf, 8));
  wq_dma_host_unregister();
  EXPECT_FALSE(ref->host_read(rbase + 0x1000, buf, 8));
  EXPECT_FALSE(imp->host_read(ibase + 0x1000, buf, 8));
  // Cleared before the nodes are destroyed, so the global slots do not keep pointers to them.
  ref_n[0] = imp_n[0] = nullptr;
  sw_kx_fini(ref);
  sw_kx_fini(imp);
}

// 0x3ffffff0 + 0x20 ends at 0x40000010, 16 bytes into the host access area that starts at
// 0x40000000. The start alone would still be inside.
TEST_F(HostMem, AWindowBeyondTheImagesIsFatal) {
  nohp = 1;
  dmadat_offs = 0x3ffffff0;
  dmadat_size = 0x20;
  expect_fatal([] { Make_DMA_Data(); });
  EXPECT_NE(run_log().find("@@@ WQ ERROR : DMA window 0x3ffffff0+0x20"), std::string::npos);
}

}  // namespace
