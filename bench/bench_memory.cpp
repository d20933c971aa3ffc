// Card memory and translation on the per-instruction path.
#include <benchmark/benchmark.h>

#include <memory>

#include "zr_node.h"

namespace {

// The other hit_dir values leave fewer directories ahead of the mapping one, so the argument sets
// how far a lookup must go.
std::unique_ptr<Node> make_node(int hit_dir = 31) {
  auto node = std::make_unique<Node>(1, "Ref", 0, 0);
  node->memory_end = 0x2400000000ULL;
  // Directories below hit_dir miss, directory hit_dir maps 512 MB of 2 MB
  // pages identically; 31 is the worst case of the linear directory scan.
  kx_atb_entry_t entries[256];
  // Entry i maps to i * 2 MB, so entry 3 gives 0x600000 and virtual equals absolute up to 512 MB.
  for (int i = 0; i < 256; ++i) entries[i].data = static_cast<uint64_t>(i) << 21;
  for (int d = 0; d < hit_dir; ++d) {
    // Each of these sits at a non-zero multiple of 4 GiB (d = 0 gives 0x100000000), above every
    // address the benchmarks use.
    kx_atb_dir_t other{(0x100000000ULL * (d + 1)) | (PAGE_2M << 1) | 1};
    node->cores[0]->update_atb(&other, entries, d);
  }
  kx_atb_dir_t dir{(PAGE_2M << 1) | 1};
  node->cores[0]->update_atb(&dir, entries, hit_dir);
  return node;
}

constexpr uint64_t SPAN = 1 << 20;  // 1 MiB working set: 16 pages

void BM_MemoryWrite8(benchmark::State& state) {
  auto node = make_node();
  const int mode = static_cast<int>(state.range(0));
  uint64_t a = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(node->memory->write(a, a, 8, mode, nullptr, node->cores[0], node.get()));
    // The mask wraps only because SPAN is a power of two: 0xFFFF8 + 8 goes back to 0.
    a = (a + 8) & (SPAN - 1);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_MemoryRead8(benchmark::State& state) {
  auto node = make_node();
  const int mode = static_cast<int>(state.range(0));
  // Filled by absolute address before timing; the identity mapping makes ATB reads find the same
  // words.
  for (uint64_t a = 0; a < SPAN; a += 8)
    node->memory->write(a, a, 8, zrmode::ABSOLUTE, nullptr, nullptr, node.get());
  uint64_t a = 0, v = 0;
  enum_page_size_t ps;
  for (auto _ : state) {
    benchmark::DoNotOptimize(node->memory->read(a, &v, 8, mode, &ps, node->cores[0], node.get()));
    benchmark::DoNotOptimize(v);
    a = (a + 8) & (SPAN - 1);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_AtbTranslation(benchmark::State& state) {
  auto node = make_node(static_cast<int>(state.range(0)));
  Core* core = node->cores[0];
  uint64_t a = 0;
  enum_page_size_t ps;
  for (auto _ : state) {
    exe_except_t e = 0;
    benchmark::DoNotOptimize(core->addressTranslation(a, false, &e, &ps));
    // 4 KiB steps stay in one 2 MB page for 512 translations, and the wrap at 512 MB keeps each
    // address inside the mapped directory.
    a = (a + 4096) & ((512ULL << 20) - 1);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_RefreshMem(benchmark::State& state) {
  auto node = make_node();
  const int pages = static_cast<int>(state.range(0));
  for (auto _ : state) {
    // These writes, one per 64 KiB step, are timed too; with 0 pages the loop measures refresh_mem
    // on its own.
    for (int p = 0; p < pages; ++p)
      node->memory->write(static_cast<uint64_t>(p) << 16, 1, 8, zrmode::ABSOLUTE, nullptr, nullptr,
                          node.get());
    node->refresh_mem();
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_MemoryWrite8)->Arg(zrmode::ABSOLUTE)->Arg(zrmode::ATB);
BENCHMARK(BM_MemoryRead8)->Arg(zrmode::ABSOLUTE)->Arg(zrmode::ATB);
BENCHMARK(BM_AtbTranslation)->Arg(0)->Arg(31);
BENCHMARK(BM_RefreshMem)->Arg(0)->Arg(16);

}  // namespace
