// Whatever a core's runner remembers of the instructions it decoded, the
// next fetch after a change of a program's word executes the new word. The
// changes: the program's own store into its next instruction, a DMA of card
// memory (in runs and word by word) or of host memory into the code page, a
// caller's write through the C interface, and a translation change that puts
// another card page under the program's address. Each comes between two runs
// of a loop that executed the old word, in a caller run and on a core
// thread; the memory changes also come while a core thread loops.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "zr_program.h"

namespace {
using namespace zrexc;
using namespace std::chrono_literals;
using zrtest::inst_word;

constexpr uint32_t REG = 0x80;
constexpr uint64_t B = zrtest::PROGRAM_BASE;
constexpr uint64_t ROUNDS = 100;
constexpr uint64_t SOURCE = 0x300000;  // card memory the DMA copies the new word from
constexpr uint64_t MOVED = 1ULL << 26;  // the card page the changed translation gives B's 64 MB page
const uint64_t OLD = inst_word(0x48, 1, REG | 1, 0x7F);  // ADD s1 = s1 + 1
const uint64_t NEW = inst_word(0x48, 2, REG | 2, 0x7F);  // ADD s2 = s2 + 1

enum class Change { OwnStore, OwnVectorStore, OwnVectorStorePages, OwnScatter, OwnScatterBlocks, OwnAtomic,
                    CallerWrite, DmaCardRuns, DmaCardWords, DmaHost, Translation };
struct Case {
  const char* name;
  Change change;
};
const Case kCases[] = {
    {"the program's store into its next instruction", Change::OwnStore},
    {"the program's vector store into it", Change::OwnVectorStore},
    {"the program's vector store into it and another page", Change::OwnVectorStorePages},
    {"the program's scatter into it", Change::OwnScatter},
    {"the program's scatter into it and other blocks of its page", Change::OwnScatterBlocks},
    {"the program's atomic store into it", Change::OwnAtomic},
    {"a caller's write", Change::CallerWrite},
    {"a DMA of card memory in runs", Change::DmaCardRuns},
    {"a DMA of card memory word by word", Change::DmaCardWords},
    {"a DMA of host memory", Change::DmaHost},
    {"a translation change", Change::Translation},
};
bool own(Change c) {
  return c == Change::OwnStore || c == Change::OwnVectorStore || c == Change::OwnVectorStorePages ||
         c == Change::OwnScatter || c == Change::OwnScatterBlocks || c == Change::OwnAtomic;
}

// The program's stores into the instruction after them, W at SR3: the value
// in s12 (copied from s13 first, as the atomic store leaves the old word
// there) or in elements 0-3 of VR5 (VL 4, all to W; the scatter's addresses
// in VR7, all W or, for the scatter into other blocks, elements 0-2 in
// three other 4 KiB blocks of W's page; the other vector store goes a page
// down at every element, s15).
uint64_t own_store(Change c) {
  switch (c) {
    case Change::OwnVectorStore: return inst_word(0x91, 0, 0, REG | 3, 5 << 24);  // VST VR5, stride 0
    case Change::OwnVectorStorePages: return inst_word(0x91, 0, REG | 15, REG | 3, 5 << 24);
    case Change::OwnScatter:
    case Change::OwnScatterBlocks: return inst_word(0xB1, 0, 0, 0, (5 << 24) | (7 << 16));  // VSC VR5 -> [VR7]
    case Change::OwnAtomic: return inst_word(0x42, 12, REG | 14, REG | 3, 0);  // TS1AM, every byte (s14 = 0xFF)
    default: return inst_word(0x11, 12, 0, REG | 3, 0);  // ST s12 -> [s3]
  }
}

// The changing word W counts in s1 (old) or s2 (new); s6 counts the rounds
// down. For a change by the program itself, a store into W comes before it.
std::vector<uint64_t> counted_loop(Change c, uint64_t w) {
  std::vector<uint64_t> words;
  if (own(c)) {
    words.push_back(inst_word(0x45, 12, REG | 13, 0));  // OR s12 = s13 | 0
    words.push_back(own_store(c));
  }
  words.push_back(w);
  words.push_back(inst_word(0x58, 6, REG | 6, 0x7F));                   // SUB s6 = s6 - 1
  words.push_back(inst_word(0x19, 1, REG | 6, 0, static_cast<uint32_t>(B)));  // BC s6 > 0 -> B
  words.push_back(inst_word(0x3F, 0, 0, 0));                            // MONC
  return words;
}

// A loop that ends when W, a branch back, becomes NEW: s7 counts its rounds.
std::vector<uint64_t> endless_loop() {
  return {inst_word(0x48, 7, REG | 7, 0x7F), inst_word(0x19, 0x0F, 0, 0, static_cast<uint32_t>(B)),
          inst_word(0x3F, 0, 0, 0)};
}

class Changer {
 public:
  Changer(Node& node, Change change, uint64_t w) : node_(node), change_(change), w_(w) {
    host_ = std::make_unique<uint64_t>(NEW);
    node.register_host_memory(host_.get(), sizeof(uint64_t));
    node.memory->write(SOURCE, NEW, 8, zrmode::ABSOLUTE, nullptr, nullptr, &node);
  }
  ~Changer() { node_.unregister_host_memory(host_.get()); }
  // The word the program's own store writes.
  static void set_value(Core& core, uint64_t v) {
    core.user_area->SR[13] = v;
    for (int i = 0; i < 4; ++i) core.user_area->VR[5][i] = v;
  }
  // The change of W to NEW; while the core runs only for the memory changes.
  void apply(Core& core) {
    switch (change_) {
      case Change::OwnStore:
      case Change::OwnVectorStore:
      case Change::OwnVectorStorePages:
      case Change::OwnScatter:
      case Change::OwnScatterBlocks:
      case Change::OwnAtomic:
        set_value(core, NEW);
        return;
      case Change::CallerWrite:
        ASSERT_EQ(zrsim_memory_store8b(node_.memory, w_, NEW), 0u);
        return;
      case Change::DmaCardRuns:
      case Change::DmaCardWords:
        node_.dma_runs = change_ == Change::DmaCardRuns;
        dma(6, SOURCE);
        return;
      case Change::DmaHost:
        dma(2, reinterpret_cast<uint64_t>(host_.get()));
        return;
      case Change::Translation: {
        kx_atb_dir_t dir{(PAGE_64M << 1) | 1};
        kx_atb_entry_t entries[256];
        for (uint64_t i = 0; i < 256; ++i) entries[i].data = i << 26;
        entries[0].data = MOVED;
        core.update_atb(&dir, entries, 0);
        return;
      }
    }
  }

 private:
  void dma(uint64_t source_space, uint64_t source) {
    const uint64_t words[4] = {1, 8 | (source_space << 40) | (uint64_t{6} << 36), source, w_};
    std::lock_guard<std::mutex> lock(node_.node_mutex);
    node_.update_pdma_dsc(words, 0);
    const uint64_t ctl[2] = {1, 0};
    node_.update_pdma_ctl_reg(ctl);
    ASSERT_EQ(node_.dma_execute(), 0u);
  }
  Node& node_;
  Change change_;
  uint64_t w_;
  std::unique_ptr<uint64_t> host_;
};

// Loads the counted loop (and, for a translation change, the loop with the
// new word where the changed translation leads); returns W's address.
uint64_t load_counted(Node& node, Core& core, Change change) {
  zrtest::load_words(node, B, counted_loop(change, OLD));
  zrtest::load_words(node, MOVED + B, counted_loop(change, NEW));
  const uint64_t w = own(change) ? B + 16 : B;
  user_reg_pre_t& u = *core.user_area;
  u.SR[3] = w;
  u.SR[14] = 0xFF;
  u.SR[15] = static_cast<uint64_t>(-static_cast<int64_t>(Page::SIZE));
  u.VL = 4;
  for (int i = 0; i < 4; ++i) u.VR[7][i] = w;
  if (change == Change::OwnScatterBlocks)
    for (int i = 0; i < 3; ++i) u.VR[7][i] = w + 0x5000ULL * (i + 1);  // blocks 5, 10 and 15; W's is 0
  Changer::set_value(core, OLD);
  return w;
}

void prepare_round(Core& core) {
  core.user_area->IC = B;
  core.user_area->SR[6] = ROUNDS;
}

bool stopped(Core& core) {
  std::lock_guard<CoreMutex> lock(*core.core_mutex);
  return (core.exs_page->EXS & 3) == 1;
}

bool wait_stopped(Core& core) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!stopped(core)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

void start(Core& core, uint64_t exs = 0xE2) {
  std::lock_guard<CoreMutex> lock(*core.core_mutex);
  core.exs_page->EXS = exs;
  core.run_cond->notify_all();
}

// Set by the stop handler of a core started with EXS bit 2: a wait for it
// takes no core mutex, so the runner never hands over (and never translates
// afresh) meanwhile.
std::atomic<bool> handler_called{false};
void on_stop(kx_core) { handler_called = true; }

TEST(FetchChanges, ACallerRunExecutesTheChangedWord) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto node = zrtest::make_node(1, "Exp");
    Core& core = *node->cores[0];
    Changer changer(*node, c.change, load_counted(*node, core, c.change));
    testing::internal::CaptureStdout();
    prepare_round(core);
    const exe_except_t first = node->execute_sim(0);
    changer.apply(core);
    prepare_round(core);
    const exe_except_t second = node->execute_sim(0);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(first, MONC);
    EXPECT_EQ(second, MONC);
    EXPECT_EQ(core.user_area->SR[1], ROUNDS) << "the old word ran in the first run only";
    EXPECT_EQ(core.user_area->SR[2], ROUNDS) << "the new word ran in the second run";
  }
}

TEST(FetchChanges, ACoreThreadExecutesTheChangedWord) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Node* node = zrsim_kx_init(1, "Ref", 0, 0);
    node->memory_end = zrtest::MEMORY_END;
    Core& core = *node->cores[0];
    testing::internal::CaptureStdout();
    {
      uint64_t w;
      {
        std::lock_guard<CoreMutex> lock(*core.core_mutex);
        zrtest::map_identity(core);
        w = load_counted(*node, core, c.change);
        prepare_round(core);
      }
      Changer changer(*node, c.change, w);
      start(core);
      const bool first = wait_stopped(core);
      {
        std::lock_guard<CoreMutex> lock(*core.core_mutex);
        changer.apply(core);
        prepare_round(core);
      }
      start(core);
      const bool second = first && wait_stopped(core);
      EXPECT_TRUE(first && second) << "the loop ends";
    }
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(core.user_area->SR[1], ROUNDS) << "the old word ran in the first run only";
    EXPECT_EQ(core.user_area->SR[2], ROUNDS) << "the new word ran in the second run";
    sw_kx_fini(node);
  }
}

// The memory changes while the loop runs: the branch back becomes NEW and
// the core runs into MONC, without another thread taking its mutex.
TEST(FetchChanges, ARunningCoreThreadExecutesTheChangedWord) {
  for (const Case& c : kCases) {
    if (own(c.change) || c.change == Change::Translation) continue;
    SCOPED_TRACE(c.name);
    Node* node = zrsim_kx_init(1, "Ref", 0, 0);
    node->memory_end = zrtest::MEMORY_END;
    Core& core = *node->cores[0];
    testing::internal::CaptureStdout();
    {
      Changer changer(*node, c.change, B + 8);
      {
        std::lock_guard<CoreMutex> lock(*core.core_mutex);
        zrtest::map_identity(core);
        zrtest::load_words(*node, B, endless_loop());
        core.user_area->IC = B;
        core.exception_handler_x = on_stop;
      }
      handler_called = false;
      start(core, 0xE6);
      // Many rounds first, so the branch back is a remembered instruction.
      for (uint64_t rounds = 0; rounds < 100000;) {
        std::this_thread::sleep_for(1ms);
        std::lock_guard<CoreMutex> lock(*core.core_mutex);
        rounds = core.user_area->SR[7];
      }
      changer.apply(core);  // without the core mutex: the core goes on meanwhile
      const auto deadline = std::chrono::steady_clock::now() + 10s;
      while (!handler_called && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
      EXPECT_TRUE(handler_called) << "the core ran into MONC";
      std::lock_guard<CoreMutex> lock(*core.core_mutex);
      EXPECT_EQ(core.exs_page->EXS & (MONC | 3), MONC | 1);
      EXPECT_EQ(core.user_area->SR[2], 1u);
      core.exs_page->EXS = 0xE1;  // stopped, if it still ran
    }
    testing::internal::GetCapturedStdout();
    sw_kx_fini(node);
  }
}

}  // namespace
