// Privileged copies out of card memory move runs of chunks at once; the
// chunk-by-chunk copy stays reachable and is the oracle: random descriptors
// (any length, 4- and 8-byte alignments, overlapping ranges, ranges running
// past the memory end, host buffers registered in part) leave the same
// memory bytes and written flags, host bytes, status words, exception words
// and log lines on both.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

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
  const uint64_t src = 0x300000 + (rng() % 0x40000) * align;
  const bool to_host = rng() % 3 == 0;
  uint64_t dst = to_host ? reinterpret_cast<uint64_t>(host.data()) + (rng() % 0x2000) * align
                         : (rng() % 2 ? src + (rng() % 64) * align - 32 * align : 0x380000 + (rng() % 0x40000) * align);
  const uint64_t length = (1 + rng() % 0x10000) * 4;
  const uint64_t words[4] = {1, length | (6ULL << 40) | (uint64_t{to_host ? 2u : 6u} << 36), src, dst};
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
    bytes.insert(bytes.end(), page->written, page->written + Page::SIZE);
    o.pages.emplace_back(p, std::move(bytes));
  }
  node.unregister_host_memory(host.data());
  return o;
}

TEST(DmaRuns, RunCopiesLeaveWhatChunkCopiesLeave) {
  int differences = 0;
  std::vector<uint8_t> host(HOST_SIZE);  // one buffer, so the logged host addresses agree
  int logged = 0;
  for (uint64_t seed = 1; seed <= 80; ++seed) {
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

}  // namespace
