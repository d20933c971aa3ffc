// Privileged copies out of card memory, or of host memory into it, move runs of
// chunks at once (also with an access range set); the chunk-by-chunk copy stays reachable and is the oracle: random descriptors
// (any length, 4- and 8-byte alignments, overlapping ranges, ranges running
// past the memory end, host buffers registered in part) leave the same
// memory bytes and written flags, host bytes, status words, exception words
// and log lines on both.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>

#include "zr_program.h"

namespace {

constexpr uint64_t HOST_SIZE = 0x60000;

struct Outcome {
  exe_except_t e = 0;
  uint64_t status = 0, ctl = 0;
  std::string log;
  std::vector<uint8_t> host;
  std::vector<std::pair<uint64_t, std::vector<uint8_t>>> pages;
};

Outcome run(bool runs, uint64_t seed, std::vector<uint8_t>& host) {
  std::mt19937_64 rng(seed);
  Node node(1, "Exp", 0, 0);
  node.dma_runs = runs;
  const uint64_t memory_end = 0x400000 + (rng() % 2 ? 0 : (rng() % 0x40000) * 4);
  node.memory_end = memory_end;
  host.assign(HOST_SIZE, 0xEE);
  const uint64_t registered = rng() % 3 == 0 ? HOST_SIZE / 2 : HOST_SIZE;
  node.register_host_memory(host.data(), registered);
  for (int k = 0; k < 2000; ++k) {
    const uint64_t a = 0x300000 + (rng() % 0x20000) * 8;
    node.memory->write(a, rng(), 8, zrmode::ABSOLUTE, nullptr, nullptr, &node);
  }
  const uint32_t align = rng() % 2 ? 8 : 4;
  uint64_t src = 0x300000 + (rng() % 0x40000) * align;
  const bool to_host = rng() % 3 == 0;
  uint64_t dst = to_host ? reinterpret_cast<uint64_t>(host.data()) + (rng() % 0x2000) * align
                         : (rng() % 2 ? src + (rng() % 64) * align - 32 * align : 0x380000 + (rng() % 0x40000) * align);
  const uint64_t length = (1 + rng() % 0x10000) * 4;
  // Drawn apart, so the cases above stay what they were: an access range
  // (the simulated cards set one), in part of the cases cutting the copy;
  // copies of host memory into card memory.
  std::mt19937_64 more(seed * 7919);
  if (more() % 2) {
    node.memory->start = more() % 2 ? 0 : 0x300000 + (more() % 0x8000) * 8;
    node.memory->end = more() % 2 ? memory_end + 0x100000 : 0x380000 + (more() % 0x20000) * 8;
  }
  const bool from_host = !to_host && more() % 3 == 0;
  if (from_host) {
    for (uint64_t k = 0; k < HOST_SIZE; ++k) host[k] = static_cast<uint8_t>(more());
    src = reinterpret_cast<uint64_t>(host.data()) + (more() % 0x2000) * align;
  }
  const uint64_t words[4] = {
      1, length | (uint64_t{from_host ? 2u : 6u} << 40) | (uint64_t{to_host ? 2u : 6u} << 36), src, dst};
  node.update_pdma_dsc(words, 0);
  const uint64_t ctl[2] = {1, 0};
  node.update_pdma_ctl_reg(ctl);
  Outcome o;
  testing::internal::CaptureStdout();
  {
    std::lock_guard<std::mutex> lock(node.node_mutex);
    o.e = node.dma_execute();
  }
  o.log = testing::internal::GetCapturedStdout();
  o.status = node.node_reg_area->DMADESP[0].word[0];
  o.ctl = node.node_reg_area->DMACTLP[1];
  o.host = host;
  for (uint64_t p : node.memory->page_numbers()) {
    const Page* page = node.memory->find_page(p);
    std::vector<uint8_t> bytes(page->data, page->data + Page::SIZE);
    bytes.insert(bytes.end(), page->marks, page->marks + Page::MARK_BYTES);
    o.pages.emplace_back(p, std::move(bytes));
  }
  node.unregister_host_memory(host.data());
  return o;
}

TEST(DmaRuns, RunCopiesLeaveWhatChunkCopiesLeave) {
  int differences = 0;
  std::vector<uint8_t> host(HOST_SIZE);  // one buffer, so the logged host addresses agree
  int logged = 0;
  for (uint64_t seed = 1; seed <= 160; ++seed) {
    const Outcome fast = run(true, seed, host);
    const Outcome chunks = run(false, seed, host);
    logged += !chunks.log.empty();
    const bool same = fast.e == chunks.e && fast.status == chunks.status && fast.ctl == chunks.ctl &&
                      fast.log == chunks.log && fast.pages == chunks.pages;
    const bool host_same = fast.host == chunks.host;
    if ((!same || !host_same) && ++differences <= 5)
      ADD_FAILURE() << "seed " << seed << ": e " << std::hex << fast.e << "/" << chunks.e << " status "
                    << fast.status << "/" << chunks.status << " log\n"
                    << fast.log << "---\n"
                    << chunks.log;
  }
  EXPECT_EQ(differences, 0);
  EXPECT_GT(logged, 0) << "some descriptors must fail part-way";
}

// User descriptors of core 0, engine 0 through a random DMAATB of 4 KB or
// 2 MB pages: card-memory frames (some past the memory end), missing and
// protected entries, some register-space pages; the same both ways.
Outcome run_user(bool runs, uint64_t seed) {
  std::mt19937_64 rng(seed);
  Node node(1, "Exp", 0, 0);
  node.dma_runs = runs;
  node.memory_end = 0x400000 + (rng() % 2 ? 0 : (rng() % 0x40000) * 4);
  for (int k = 0; k < 2000; ++k) {
    const uint64_t a = 0x300000 + (rng() % 0x20000) * 8;
    node.memory->write(a, rng(), 8, zrmode::ABSOLUTE, nullptr, nullptr, &node);
  }
  const uint64_t jid = 1 + rng() % 200;
  node.node_reg_area->DMACTL_PACK[0].DMAJIDR[0] = jid;
  const uint64_t cls = rng() % 2;  // 4 KB or 2 MB pages
  const kx_atb_dir_t dir{(jid << 12) | (cls << 1) | 1};
  kx_atb_entry_t entries[256];
  for (auto& entry : entries) {
    const uint64_t frame = cls == 0 ? 0x300000 + (rng() % 0x140) * 0x1000 : (rng() % 3) << 21;
    entry.data = frame | (6 << 9);
    if (rng() % 12 == 0) entry.data = 1;         // missing
    if (rng() % 12 == 0) entry.data |= 4;        // protected
    if (rng() % 20 == 0) entry.data = 0x202000 | (4 << 9);  // register space 4
  }
  // Runs of equal frames for the 4 KB pages, so that copies cross pages of one frame too.
  if (cls == 0 && rng() % 2)
    for (int i = 1; i < 256; ++i)
      if (rng() % 4) entries[i].data = entries[i - 1].data + 0x1000;
  EXPECT_EQ(node.update_dmaatb(&dir, entries, 0), 1);
  const uint64_t range = cls == 0 ? 0x100000 : 0x600000;
  const uint32_t align = rng() % 2 ? 8 : 4;
  const uint64_t src = (rng() % (range / align)) * align;
  const uint64_t dst = rng() % 3 == 0 ? src + (rng() % 64) * align - 32 * align : (rng() % (range / align)) * align;
  const uint64_t length = (1 + rng() % (cls == 0 ? 0x4000 : 0x10000)) * 4;
  dma_descriptor_t& d = node.node_reg_area->DMADES[0][0];
  d.word[0] = 1;
  d.word[1] = length;
  d.word[2] = src;
  d.word[3] = dst & 0xFFFFFFFFFFFFULL;
  node.node_reg_area->DMACTL_PACK[0].DMACTL[0][0] = 1;
  Outcome o;
  testing::internal::CaptureStdout();
  {
    std::lock_guard<std::mutex> lock(node.node_mutex);
    o.e = node.dma_execute();
  }
  o.log = testing::internal::GetCapturedStdout();
  o.status = d.word[0];
  o.ctl = node.node_reg_area->DMACTL_PACK[0].DMACTL[0][1];
  for (uint64_t p : node.memory->page_numbers()) {
    const Page* page = node.memory->find_page(p);
    std::vector<uint8_t> bytes(page->data, page->data + Page::SIZE);
    bytes.insert(bytes.end(), page->marks, page->marks + Page::MARK_BYTES);
    o.pages.emplace_back(p, std::move(bytes));
  }
  const uint64_t* regs = reinterpret_cast<const uint64_t*>(node.node_reg_area);
  o.host.assign(reinterpret_cast<const uint8_t*>(regs), reinterpret_cast<const uint8_t*>(regs) + 0x4000);
  return o;
}

TEST(DmaRuns, UserRunCopiesLeaveWhatChunkCopiesLeave) {
  int differences = 0, failed = 0, clean = 0;
  for (uint64_t seed = 1; seed <= 80; ++seed) {
    const Outcome fast = run_user(true, seed);
    const Outcome chunks = run_user(false, seed);
    (chunks.e ? failed : clean) += 1;
    const bool same = fast.e == chunks.e && fast.status == chunks.status && fast.ctl == chunks.ctl &&
                      fast.log == chunks.log && fast.pages == chunks.pages && fast.host == chunks.host;
    if (!same && ++differences <= 5)
      ADD_FAILURE() << "seed " << seed << ": e " << std::hex << fast.e << "/" << chunks.e << " status "
                    << fast.status << "/" << chunks.status << " log\n"
                    << fast.log << "---\n"
                    << chunks.log;
  }
  EXPECT_EQ(differences, 0);
  EXPECT_GT(failed, 10) << "some descriptors must fail part-way";
  EXPECT_GT(clean, 10) << "some descriptors must complete";
}

// Privileged copies between host memory and register spaces 2 and 4 move an
// area of registers at a time; the chunk copy is the oracle again: start
// and end points near every border of the two maps (VM0, the guarded part
// of the system area, the communication registers and the hole behind
// them, a core the node lacks, the ends of both spaces), cores stopped or
// not, 4- and 8-byte alignments, lengths that are no multiple of 8, host
// buffers registered in part. Registers, host bytes, status, exception
// words and log lines agree.
struct RegisterOutcome {
  exe_except_t e = 0;
  uint64_t status = 0, ctl = 0;
  std::string log;
  std::vector<uint8_t> host, registers;
};

template <class T>
void append_area(std::vector<uint8_t>& to, const T* area) {
  const auto* b = reinterpret_cast<const uint8_t*>(area);
  to.insert(to.end(), b, b + sizeof(T));
}

template <class T>
void fill_area(T* area, uint64_t& x) {
  auto* b = reinterpret_cast<uint8_t*>(area);
  for (size_t i = 0; i + 8 <= sizeof(T); i += 8) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    std::memcpy(b + i, &x, 8);
  }
}

RegisterOutcome run_registers(bool runs, uint64_t seed, std::vector<uint8_t>& host) {
  std::mt19937_64 rng(seed);
  Node node(2, "Exp", 0, 0);
  node.dma_runs = runs;
  node.memory_end = 0x400000;
  uint64_t x = seed * 0x9E3779B97F4A7C15ULL | 1;
  for (int c = 0; c < 2; ++c) {
    Core& k = *node.cores[c];
    fill_area(k.user_area, x);
    fill_area(k.system_area, x);
    fill_area(k.exs_page, x);
    fill_area(k.sys60_area, x);
    k.exs_page->EXS = rng() % 3 ? 1 : 2;  // stopped, or not
  }
  fill_area(node.common_area, x);
  fill_area(node.node_reg_area, x);
  node.node_reg_area->DMACTLP[0] = node.node_reg_area->DMACTLP[1] = 0;
  node.node_reg_area->DMADESP[0].word[0] = 0;
  for (auto& d : node.node_reg_area->DMADESP) d.word[0] = 0;
  host.assign(HOST_SIZE, 0xEE);
  for (uint64_t k = 0; k < HOST_SIZE; ++k) host[k] = static_cast<uint8_t>(rng());
  node.register_host_memory(host.data(), rng() % 4 == 0 ? HOST_SIZE / 2 : HOST_SIZE);
  const bool space2 = rng() % 2;
  static const uint64_t borders2[] = {0,        0x1800,   0x1820,   0x7FFF8,  0x80000,  0x90120,  0xFFFF8,
                                      0x100000, 0x101800, 0x190120, 0x200000, 0x2000000, 0x20FFFF8, 0x2100000,
                                      0x2100100, 0x211F100, 0x2120000, 0x21FFFF8, 0x2200000, 0x3FFFFF8};
  static const uint64_t borders4[] = {0,       0xFF8,    0x1000,   0xFFF8,   0x10000,  0x11000,  0x20000,
                                      0x200000, 0x20A000, 0x250000, 0x27FFF8, 0x280000, 0x2FFFF8, 0x300000};
  const uint64_t border = space2 ? borders2[rng() % std::size(borders2)] : borders4[rng() % std::size(borders4)];
  const uint32_t align = rng() % 2 ? 8 : 4;
  const int64_t shift = (static_cast<int64_t>(rng() % 0x400) - 0x200) * align;
  const uint64_t reg = border + shift < border && shift < 0 && static_cast<uint64_t>(-shift) > border ? border
                                                                                                    : border + shift;
  const uint64_t length = rng() % 4 ? (1 + rng() % 0x800) * 8 : (1 + rng() % 0x1000) * 4;
  const uint64_t at = reinterpret_cast<uint64_t>(host.data()) + (rng() % 0x1000) * align;
  const bool to_registers = rng() % 2;
  const uint64_t space_field = space2 ? 0 : 4;
  const uint64_t words[4] = {1,
                             length | ((to_registers ? 2 : space_field) << 40) | ((to_registers ? space_field : 2) << 36),
                             to_registers ? at : reg, to_registers ? reg : at};
  node.update_pdma_dsc(words, 0);
  const uint64_t ctl[2] = {1, 0};
  node.update_pdma_ctl_reg(ctl);
  RegisterOutcome o;
  testing::internal::CaptureStdout();
  {
    std::lock_guard<std::mutex> lock(node.node_mutex);
    o.e = node.dma_execute();
  }
  o.log = testing::internal::GetCapturedStdout();
  o.status = node.node_reg_area->DMADESP[0].word[0];
  o.ctl = node.node_reg_area->DMACTLP[1];
  o.host = host;
  for (int c = 0; c < 2; ++c) {
    const Core& k = *node.cores[c];
    append_area(o.registers, k.user_area);
    append_area(o.registers, k.system_area);
    append_area(o.registers, k.exs_page);
    append_area(o.registers, k.sys60_area);
  }
  append_area(o.registers, node.common_area);
  append_area(o.registers, node.node_reg_area);
  node.unregister_host_memory(host.data());
  return o;
}

TEST(DmaRuns, RegisterRunCopiesLeaveWhatChunkCopiesLeave) {
  int differences = 0, failed = 0, clean = 0;
  std::vector<uint8_t> host(HOST_SIZE);
  for (uint64_t seed = 1; seed <= 200; ++seed) {
    const RegisterOutcome fast = run_registers(true, seed, host);
    const RegisterOutcome chunks = run_registers(false, seed, host);
    (chunks.e ? failed : clean) += 1;
    const bool same = fast.e == chunks.e && fast.status == chunks.status && fast.ctl == chunks.ctl &&
                      fast.log == chunks.log && fast.host == chunks.host && fast.registers == chunks.registers;
    if (!same && ++differences <= 5)
      ADD_FAILURE() << "seed " << seed << ": e " << std::hex << fast.e << "/" << chunks.e << " status "
                    << fast.status << "/" << chunks.status << " host " << (fast.host == chunks.host)
                    << " registers " << (fast.registers == chunks.registers) << " log\n"
                    << fast.log << "---\n"
                    << chunks.log;
  }
  EXPECT_EQ(differences, 0);
  EXPECT_GT(failed, 10) << "some descriptors must fail part-way";
  EXPECT_GT(clean, 50) << "most descriptors must complete";
}

// A privileged copy into pages that do not exist yet, with lock-free
// readers of the destination and a writer making and writing the same
// pages through element stores beside the copied range: a reader sees each
// element never written or copied whole, and its written flags with it;
// afterwards every copied and every written element is there.
TEST(DmaRuns, ReadersAndWritersRacingACopyIntoNewPages) {
  constexpr uint64_t SRC = 0x100000, DST = 0x800000, PAGES = 48;
  constexpr uint64_t HALF = Page::SIZE / 2;  // the copy fills the upper half of each page
  constexpr uint64_t ONES = 0x0101010101010101ULL;
  Node node(1, "Exp", 0, 0);
  node.memory_end = 0x10000000;
  auto source = [](uint64_t o) { return (o * 0x9E3779B97F4A7C15ULL) | 2; };  // never ONES
  auto written = [](uint64_t a) { return a ^ 0x5555000000000000ULL; };
  for (uint64_t o = 0; o < PAGES * Page::SIZE; o += 8)
    node.memory->write(SRC + o, source(o), 8, zrmode::ABSOLUTE, nullptr, nullptr, &node);
  std::atomic<bool> done{false};
  std::atomic<int> torn{0}, copied_seen{0};
  auto reader = [&](uint64_t stride) {
    while (!done.load(std::memory_order_acquire))
      for (uint64_t o = HALF; o < PAGES * Page::SIZE; o += stride) {
        if (o % Page::SIZE < HALF) continue;
        const uint64_t a = DST + o;
        uint64_t v = 0;
        node.memory->read(a, &v, 8, zrmode::ABSOLUTE, nullptr, nullptr, &node);
        if (v == ONES) continue;
        if (v != source(o / Page::SIZE * HALF + o % Page::SIZE - HALF)) {
          ++torn;
          continue;
        }
        ++copied_seen;
        const Page* page = node.memory->find_page(a >> Memory::PAGE_SHIFT);
        if (!page || page->word_marks(a) != 0xFF) ++torn;
      }
  };
  std::thread readers[2] = {std::thread(reader, 0x1008), std::thread(reader, 0x3FF8)};
  std::thread writer([&] {
    for (uint64_t p = 0; p < PAGES; ++p)
      for (uint64_t o = 0; o < HALF; o += 0x800)
        node.memory->write(DST + p * Page::SIZE + o, written(DST + p * Page::SIZE + o), 8, zrmode::ABSOLUTE, nullptr,
                           nullptr, &node);
  });
  // One descriptor per page: the upper half of page p from SRC + p * HALF.
  for (uint64_t p = 0; p < PAGES; ++p) {
    const uint64_t words[4] = {1, HALF | (6ULL << 40) | (6ULL << 36), SRC + p * HALF, DST + p * Page::SIZE + HALF};
    node.update_pdma_dsc(words, 0);
    const uint64_t ctl[2] = {1, 0};
    node.update_pdma_ctl_reg(ctl);
    std::lock_guard<std::mutex> lock(node.node_mutex);
    ASSERT_EQ(node.dma_execute(), 0u);
  }
  writer.join();
  done.store(true, std::memory_order_release);
  for (std::thread& r : readers) r.join();
  EXPECT_EQ(torn.load(), 0) << copied_seen.load() << " copied elements seen";
  int missing = 0;
  for (uint64_t p = 0; p < PAGES; ++p)
    for (uint64_t o = 0; o < Page::SIZE; o += 8) {
      const uint64_t a = DST + p * Page::SIZE + o;
      uint64_t v = 0;
      node.memory->read(a, &v, 8, zrmode::ABSOLUTE, nullptr, nullptr, &node);
      const uint64_t expected = o >= HALF ? source(p * HALF + o - HALF) : o % 0x800 == 0 ? written(a) : ONES;
      missing += v != expected;
    }
  EXPECT_EQ(missing, 0);
  EXPECT_EQ(node.memory->page_count(), 2 * PAGES);
}

}  // namespace
