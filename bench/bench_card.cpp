// Card-layer register and memory transfers on a simulated card: each one is a
// single access through the window bus, plus the name lookup for by-name ones.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <mutex>
#include <random>
#include <yaml-cpp/yaml.h>

#include "bench_quiet.h"

#include "kx_simcard.h"
#include "kx_window.h"
#include "wq_card_run.h"
#include "kxdl.h"
#include "wq_case_layout.h"
#include "wq_driver.h"
#include "wq_target.h"
#include "zr_node.h"

namespace {

// Card 0 opened and mapped as the test driver does it.
struct Card {
  Card() {
    cards.node_list = {0};
    wq_gFD[0] = kxdl_open_kx("/dev/kxslot0", -1);
    preset_bars(&cards);
  }
  ~Card() {
    unmap_bars(&cards);
    kxdl_close_kx(wq_gFD[0]);
    wq_gFD[0] = nullptr;
    kxsim_reset();
  }
  Node cards{0, "Exp", 0, 0};
};

void BM_RegisterLookup(benchmark::State& state) {
  const char* names[] = {"DMADES35_127_3", "PSW", "SR63", "VR63_255", "ATBD31"};
  const char* name = names[state.range(0)];
  for (auto _ : state) benchmark::DoNotOptimize(get_svr_base_addr(name, 17));
  state.SetLabel(name);
}

void BM_RegisterWriteByName(benchmark::State& state) {
  Card card;
  uint64_t v = 0;
  for (auto _ : state) write_svr_FPGA("VR63_255", ++v, 17, 0, 0);
  state.SetItemsProcessed(state.iterations());
}

void BM_RegisterReadDirect(benchmark::State& state) {
  Card card;
  unsigned long long v = 0;
  for (auto _ : state) {
    read_svr_FPGA("DIRECT", &v, 0, 0, 0x1400);
    benchmark::DoNotOptimize(v);
  }
  state.SetItemsProcessed(state.iterations());
}

// The memory upload's pattern: consecutive words of one page, one PCIATB write.
void BM_MemoryWrite8InOnePage(benchmark::State& state) {
  Card card;
  uint64_t a = 0;
  for (auto _ : state) {
    fpga_mem_write8B(a, a, 0, 0);
    a = (a + 8) & 0x1FFFFF;
  }
  state.SetItemsProcessed(state.iterations());
}

// The same inside a transfer that holds the card layer's lock, as the
// memory upload and the read-backs do: the per-word call takes it again.
void BM_MemoryWrite8InOnePageLockHeld(benchmark::State& state) {
  Card card;
  std::lock_guard lock(wq_card_mutex());
  uint64_t a = 0;
  for (auto _ : state) {
    fpga_mem_write8B(a, a, 0, 0);
    a = (a + 8) & 0x1FFFFF;
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_RegisterReadDirectLockHeld(benchmark::State& state) {
  Card card;
  std::lock_guard lock(wq_card_mutex());
  for (auto _ : state) {
    unsigned long long v = 0;
    read_svr_FPGA("DIRECT", &v, 0, 0, 0x1400);
    benchmark::DoNotOptimize(v);
  }
  state.SetItemsProcessed(state.iterations());
}

// Window stores of the memory upload's pattern without the card layer
// around them: consecutive words, wrapping at `span` (a power of two).
void window_stores(benchmark::State& state, uint64_t span) {
  Card card;
  set_pciatb(0, 0, 0);
  void* window = gMM_bar01[0];
  uint64_t a = 0;
  for (auto _ : state) {
    kxw_store64(window, a, a);
    a = (a + 8) & (span - 1);
  }
  state.SetItemsProcessed(state.iterations());
}

// Consecutive words of one 2 MiB PCIATB page.
void BM_WindowStore8InOnePage(benchmark::State& state) { window_stores(state, 0x200000); }

void BM_WindowLoad8InOnePage(benchmark::State& state) {
  Card card;
  set_pciatb(0, 0, 0);
  void* window = gMM_bar01[0];
  for (uint64_t a = 0; a < 0x200000; a += 8) kxw_store64(window, a, a);
  uint64_t a = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(kxw_load64(window, a));
    a = (a + 8) & 0x1FFFFF;
  }
  state.SetItemsProcessed(state.iterations());
}

// The register image of a card with `cores` tested cores, vector registers
// and scalar registers filled with random words.
struct Image {
  explicit Image(int cores) {
    std::mt19937_64 rnd(cores);
    for (int c = 0; c < cores; ++c) {
      node.core_list.push_back(c);
      Core* k = node.cores[c];
      user_reg_pre_t& u = *k->user_area;
      for (auto& r : u.VR)
        for (auto& e : r) e = rnd();
      for (auto& r : u.SR) r = rnd();
    }
  }
  Node node{18, "Exp", 0, 0};
};

// Whole register upload and read-back of one card through the windows: per
// word, the card layer's per-word call and one register access of the bus.
// range(0): the tested cores.
struct WindowPath {
  WindowPath() : saved(WQ_data_acc_mode) { WQ_data_acc_mode = 0; }
  ~WindowPath() { WQ_data_acc_mode = saved; }
  uint64_t saved;
};

// Words per transfer and the time a word takes (in seconds: 2.5n is 2.5 ns).
// Runs step once per iteration and counts the 8-byte words it moved.
template <class Step>
void time_words(benchmark::State& state, Step step) {
  uint64_t words = 0;
  for (auto _ : state) {
    const unsigned long long before = ByteCounter;
    step();
    words += (ByteCounter - before) / 8;
  }
  state.SetItemsProcessed(static_cast<int64_t>(words));
  state.counters["words"] = static_cast<double>(words) / static_cast<double>(state.iterations());
  state.counters["per_word"] =
      benchmark::Counter(static_cast<double>(words), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_RegisterUpload(benchmark::State& state) {
  Card card;
  Image image(static_cast<int>(state.range(0)));
  WindowPath windows;
  bench::Quiet q;
  time_words(state, [&] { svr_copy_to_device(&image.node); });
}

void BM_RegisterReadBack(benchmark::State& state) {
  Card card;
  Image image(static_cast<int>(state.range(0)));
  WindowPath windows;
  bench::Quiet q;
  svr_copy_to_device(&image.node);
  time_words(state, [&] { svr_copy_from_device(&image.node, 0); });
}

// The card clear of WQ_clear_DUT: every tested core's registers zeroed word
// by word, then the node registers.  range(0): the tested cores.
void BM_CardClear(benchmark::State& state) {
  Card card;
  Image image(static_cast<int>(state.range(0)));
  bench::Quiet q;
  time_words(state, [&] { clear_DUT(&image.node); });
}

// ---- card memory: the upload's and the read-back's per-word calls ----------

// The read-back's pattern: consecutive words of one page read through the
// card layer, under its lock as the read-back holds it.
void BM_MemoryRead8InOnePageLockHeld(benchmark::State& state) {
  Card card;
  for (uint64_t a = 0; a < 0x200000; a += 8) fpga_mem_write8B(a, a, 0, 0);
  std::lock_guard lock(wq_card_mutex());
  uint64_t a = 0;
  for (auto _ : state) {
    unsigned long long v = 0;
    fpga_mem_read8B(a, &v, 0, 0);
    benchmark::DoNotOptimize(v);
    a = (a + 8) & 0x1FFFFF;
  }
  state.SetItemsProcessed(state.iterations());
}

// Window stores into one 64 KiB page of card memory, which stays in the
// processor's cache: what a store costs without the misses of a longer run.
void BM_WindowStore8In64KiB(benchmark::State& state) { window_stores(state, 0x10000); }

// ---- card memory: whole transfers through the memory window ---------------

// An image of `bytes` of written card memory from 0x4000000 on, one card page
// after another, as the loaders leave a case's test areas.
struct MemoryImage {
  explicit MemoryImage(uint64_t bytes) {
    node.card = 0;
    node.memory_end = 0x2400000000ULL;
    std::mt19937_64 rnd(7);
    for (uint64_t a = 0; a < bytes; a += 8)
      node.memory->write(BASE + a, rnd(), 8, zrmode::ABSOLUTE, nullptr, nullptr, &node);
  }
  static constexpr uint64_t BASE = 0x4000000;
  Node node{1, "Exp", 0, 0};
};

// The whole window path of the memory upload (memory_copy_to_device): the
// scan of the written marks and one card-layer word call per word; the card
// gives its memory back after each upload, as after each case, so every
// upload makes the card's pages again. range(0): MiB of the image.
void BM_MemoryUpload(benchmark::State& state) {
  Card card;
  MemoryImage image(static_cast<uint64_t>(state.range(0)) << 20);
  WindowPath windows;
  bench::Quiet q;
  uint64_t words = 0;
  for (auto _ : state) {
    const unsigned long long before = ByteCounter;
    memory_copy_to_device(&image.node, YAML::Node(), "");
    words += (ByteCounter - before) / 8;
    state.PauseTiming();
    {
      std::lock_guard lock(wq_card_mutex());
      kxw_memory_done(gMM_bar01[0]);
    }
    set_pciatb(0, -1, 0);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<int64_t>(words));
  state.counters["ns_per_word"] =
      benchmark::Counter(static_cast<double>(words), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The window path of the test-area read-back (wq_if_mem_rd_imp): one
// card-layer word call per word into the image's pages, which exist, as
// they do for a case's areas. range(0): MiB read.
void BM_MemoryReadBack(benchmark::State& state) {
  Card card;
  const uint64_t bytes = static_cast<uint64_t>(state.range(0)) << 20;
  MemoryImage image(bytes);
  WindowPath windows;
  bench::Quiet q;
  memory_copy_to_device(&image.node, YAML::Node(), "");
  Node* saved = imp_n[0];
  imp_n[0] = &image.node;
  TEST_AREA_ADRS area{};
  area.adrs = {static_cast<uint32_t>(MemoryImage::BASE >> 32), static_cast<uint32_t>(MemoryImage::BASE)};
  uint64_t words = 0;
  for (auto _ : state) {
    const unsigned long long before = ByteCounter;
    wq_if_mem_rd_imp(0, image.node.memory, area, 0, bytes);
    words += (ByteCounter - before) / 8;
  }
  imp_n[0] = saved;
  state.SetItemsProcessed(static_cast<int64_t>(words));
  state.counters["ns_per_word"] =
      benchmark::Counter(static_cast<double>(words), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK(BM_MemoryUpload)->Arg(12)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemoryReadBack)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RegisterUpload)->Arg(1)->Arg(18)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RegisterReadBack)->Arg(1)->Arg(18)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CardClear)->Arg(18)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemoryRead8InOnePageLockHeld);
BENCHMARK(BM_WindowStore8In64KiB);
BENCHMARK(BM_RegisterLookup)->DenseRange(0, 4);
BENCHMARK(BM_RegisterWriteByName);
BENCHMARK(BM_RegisterReadDirect);
BENCHMARK(BM_MemoryWrite8InOnePage);
BENCHMARK(BM_MemoryWrite8InOnePageLockHeld);
BENCHMARK(BM_RegisterReadDirectLockHeld);
BENCHMARK(BM_WindowStore8InOnePage);
BENCHMARK(BM_WindowLoad8InOnePage);
