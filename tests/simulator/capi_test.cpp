/*
 * Drives the simulator through its C interface, from creating a card to tearing it down. One long
 * test fills tables, memory and registers, runs a small program on core 1 and follows the stop to
 * the registered handler; shorter ones check wake-ups, logs, host buffers and refused arguments.
 * Core and DMA work can happen on other threads, so the tests change start registers under the
 * matching mutex, call the update function while still holding it, and then poll with a deadline.
 * Standard output is captured around card use, and each capture must be ended before the next
 * begins.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "zr_api.h"
#include "zr_inst.h"
#include "zr_program.h"

namespace {
using namespace zrexc;
using namespace std::chrono_literals;

// Ends the current capture and returns its text. The flush comes first because text still in the C
// buffer would otherwise miss the capture. It needs a CaptureStdout before it.
std::string captured() {
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

// Takes the core mutex because the core's own thread may be changing EXS during a run.
uint64_t exs_of(kx_core core) {
  std::lock_guard<CoreMutex> lock(*get_core_mutex(core));
  return zrsim_core_sreg_get(core, KX_EXS);
}

// Polls the low two bits of EXS, where the state lies: a start value of 0xE6 gives 2 and a stopped
// core gives 1. The mutex is released between polls so the core can advance.
bool wait_exs_state(kx_core core, uint64_t state, std::chrono::milliseconds limit = 5000ms) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if ((exs_of(core) & 3) == state) return true;
    std::this_thread::sleep_for(50us);
  }
  // The deadline passed; callers turn this into a test failure rather than hanging.
  return false;
}

exe_except_t h_ok(Instruction&, Core*) { return 0; }
// Returning an exception code instead of 0 is what ends the run in WholeCard.
exe_except_t h_monc(Instruction&, Core*) { return MONC; }

// A caller drives a whole card through the interface only.
TEST(CInterface, WholeCard) {
  Instruction::set_stand_in(0x48, h_ok);
  Instruction::set_stand_in(0x49, h_monc);
  testing::internal::CaptureStdout();
  kx_node node = sw_kx_init(2, 0, 0);
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(zrsim_get_core_num(node), 2);
  kx_core core = zrsim_get_core(node, 1);
  ASSERT_NE(core, nullptr);
  EXPECT_EQ(zrsim_core_id(core), 1);
  EXPECT_EQ(zrsim_get_node(core), node);
  kx_memory memory = zrsim_get_memory(node);
  // Opens addresses from 0 up to 0x40000000; the load at exactly that address further down is the
  // first one outside.
  EXPECT_EQ(zrsim_init_kxmaa(memory, 0, 0x40000000), 0);

  // Tables, registers and memory.
  kx_atb_dir_t dir{(PAGE_64M << 1) | 1};
  kx_atb_entry_t entries[256];
  // Entry i maps 64 MB page i to itself (entry 1 to 0x4000000), so a translated address equals the
  // absolute one.
  for (uint64_t i = 0; i < 256; ++i) entries[i].data = i << 26;
  EXPECT_EQ(zrsim_update_atb(core, &dir, entries, 0), 1);
  EXPECT_EQ(zrsim_update_dmaatb(node, &dir, entries, 3), 1);
  // The update reports success, yet the register word must read the same afterwards.
  const uint64_t pciatb_before = static_cast<system_common_reg_pre_t*>(zrsim_get_common_reg(node))->PCIATB[0];
  kx_pciatb_entry_t pe{0xABCDEF};
  EXPECT_EQ(zrsim_update_pciatb(node, &pe, 0), 1);
  EXPECT_EQ(static_cast<system_common_reg_pre_t*>(zrsim_get_common_reg(node))->PCIATB[0], pciatb_before);

  // Two instructions that succeed and a third that raises MONC, 8 bytes each, so the run ends by
  // itself.
  const uint64_t program[3] = {zrtest::inst_word(0x48, 0, 0, 0), zrtest::inst_word(0x48, 0, 0, 0),
                               zrtest::inst_word(0x49, 0, 0, 0)};
  // Stored through the core's table but read back by absolute address below, which proves the
  // identity mapping took effect.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(zrsim_memory_store8b_atb(memory, core, 0x100000 + 8 * i, program[i]), 0u);
  uint64_t v = 0;
  EXPECT_EQ(zrsim_memory_load8b(memory, 0x100008, &v), 0u);
  EXPECT_EQ(v, program[1]);
  EXPECT_EQ(zrsim_memory_load4b_pciatb(memory, node, 0x100000, &v), 0u);
  volatile uint32_t wide_source = 0x1FF;
  const uint32_t wide = wide_source;
  EXPECT_EQ(zrsim_memory_store1b(memory, 0x2000, wide), 0u);
  EXPECT_EQ(zrsim_memory_load2b(memory, 0x2000, &v), 0u);
  EXPECT_EQ(v, 0x01FFu) << "only 8 bits reach the store";
  EXPECT_NE(zrsim_memory_load8b(memory, 0x40000000, &v), 0u) << "outside the accessible range";

  zrsim_core_sreg_set(core, KX_SR00 + 3, 0x33);
  EXPECT_EQ(zrsim_core_sreg_get(core, KX_SR00 + 3), 0x33u);
  zrsim_core_sysreg_set(core, KX_CRD1, 0x8000000000000002ULL);
  EXPECT_EQ(zrsim_core_sysreg_get(core, KX_CRD1), 0x8000000000000002ULL);
  zrsim_core_vreg_set(core, KX_VR, 0x77, 5, 9);
  EXPECT_EQ(zrsim_core_vreg_get(core, KX_VR, 5, 9), 0x77u);
  // Reads the same element through the raw register structure: register 5, element 9, matching the
  // argument order of the setter.
  EXPECT_EQ(static_cast<user_reg_pre_t*>(zrsim_get_core_reg(core))->VR[5][9], 0x77u);
  EXPECT_EQ(static_cast<system_protect_reg_pre_t*>(zrsim_get_system_reg(core))->CRD[1], 0x8000000000000002ULL);
  // The address picks the operation: 8 is the offset of the second 8-byte register and the added
  // 0x400 makes the store an increment, so writing 0 still leaves 1.
  EXPECT_EQ(zrsim_write_cr(node, 0x280000 + 0x400 + 8, 0), 0u);  // increment CR 1
  EXPECT_EQ(zrsim_read_cr(node, 0x280008, &v), 0u);
  EXPECT_EQ(v, 1u);

  // Handlers, then a run of core 1 to its MONC.
  static std::atomic<int> stops{0};
  // The counter is static so that the handlers can reach it without a capture, which would stop
  // them converting to plain function pointers. Being static, it must be reset for repeated runs.
  stops = 0;
  // This handler would add 11 for core 1 and the next one adds 100, so the total tells which of
  // them ran.
  EXPECT_EQ(zrsim_register_exception_handler_x(core, [](kx_core c) { stops += 10 + c->core_id; }), 1);
  EXPECT_EQ(zrsim_register_exception_handler_x_a(core, [](kx_core, void* arg) { stops += *static_cast<int*>(arg); },
                                                 new int(100)),
            1);
  // Fetched back from the core because the test still owns the allocation and deletes it at the
  // end.
  int* arg = static_cast<int*>(core->exception_handler_arg);
  zrsim_core_sreg_set(core, KX_IC, 0x100000);
  {
    // One hold of the mutex covers the EXS store and the wake, so the core cannot act between
    // them.
    std::lock_guard<CoreMutex> lock(*get_core_mutex(core));
    zrsim_core_sreg_set(core, KX_EXS, 0xE6);  // start, with a stop report to the handlers
    core_registers_updated(core);
  }
  ASSERT_TRUE(wait_exs_state(core, 1));
  // The stopped state can be visible before the handler has run, so the handler needs a wait of
  // its own.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (stops == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50us);
  // A total of 111 would mean both handlers ran, and 11 that the one without an argument was
  // chosen.
  EXPECT_EQ(stops, 100) << "the handler with an argument comes first";
  // Dropping the low byte removes the state bits and leaves the exception bits, of which MONC must
  // be the sole one.
  EXPECT_EQ(exs_of(core) & ~0xFFULL, MONC);

  // Discards the output so far, so the next capture holds a single line.
  captured();
  testing::internal::CaptureStdout();  // test_func's line alone
  EXPECT_EQ(test_func(zrsim_get_core_reg(core)), 0);
  const std::string line = captured();
  // Restarted before teardown so that the final captured() has a capture to end.
  testing::internal::CaptureStdout();
  EXPECT_EQ(line, "Test" + std::to_string(zrsim_core_sreg_get(core, KX_IC)) + "\n");

  // The node goes first: until it is gone, the core still holds the pointer to arg.
  sw_kx_fini(node);
  delete arg;
  captured();
  Instruction::set_stand_in(0x48, nullptr);
  Instruction::set_stand_in(0x49, nullptr);
}

// Whether core_registers_updated signals the run condition, seen by a waiter of our own.
bool signals_for(uint64_t exs) {
  auto node = zrtest::make_node(1);
  kx_core core = zrsim_get_core(node.get(), 0);
  CoreMutex* m = get_core_mutex(core);
  bool waiting = false;
  // Starts as timeout, so a waiter that was not signalled yields false.
  std::cv_status status = std::cv_status::timeout;
  std::thread waiter([&] {
    std::unique_lock<std::mutex> lock(m->native());
    waiting = true;
    // The 300 ms limit is what ends the cases in which no signal is expected.
    status = core->run_cond->wait_for(lock, 300ms);
  });
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < deadline) {
    std::lock_guard<CoreMutex> lock(*m);  // once the flag is set the waiter holds the mutex until it waits
    if (waiting) {
      zrsim_core_sreg_set(core, KX_EXS, exs);
      core_registers_updated(core);
      break;
    }
  }
  // The join must precede the read of status, which the waiter writes on its own thread.
  waiter.join();
  return status == std::cv_status::no_timeout;
}

// The low two bits decide: 0xE2 gives 2, the running state, and signals; 0xE1 and 0xE3 give 1 and
// 3 and do not.
TEST(CInterface, WakeFunctionsSignalOnlyForWork) {
  EXPECT_TRUE(signals_for(0xE2));
  EXPECT_FALSE(signals_for(0xE1));
  EXPECT_FALSE(signals_for(0xE3));
  testing::internal::CaptureStdout();
  kx_node node = sw_kx_init(1, 0, 0);
  // DMA: a ready engine is served after the wake.
  static std::atomic<int> served{0};
  served = 0;
  zrsim_register_dma_int_handler_a(node, [](kx_node, void*) { ++served; }, nullptr);
  EXPECT_EQ(zrsim_init_kxmaa(zrsim_get_memory(node), 0, 0x100000), 0);
  {
    // Descriptor, control word and wake happen under one hold of the node mutex, so the DMA side
    // cannot see a half-written request.
    std::lock_guard<std::mutex> lock(*get_node_mutex(node));
    const uint64_t d[4] = {1, 8 | (6ULL << 40) | (6ULL << 36), 0x1000, 0x2000};
    node->update_pdma_dsc(d, 0);
    const uint64_t c[2] = {1, 0};
    node->update_pdma_ctl_reg(c);
    dma_registers_updated(node);
  }
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (served == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50us);
  // Exactly one, so a single descriptor must not call the handler twice.
  EXPECT_EQ(served, 1);
  sw_kx_fini(node);
  captured();
}

TEST(CInterface, SmallEntries) {
  // The argument has no influence on the text; 0 and a negative number give the same string.
  EXPECT_STREQ(zrsim_show_version(0), "0.80");
  EXPECT_STREQ(zrsim_show_version(-7), "0.80");
  EXPECT_EQ(kx_register_hostmem(nullptr, nullptr, nullptr), 1);
  auto node = zrtest::make_node(1);
  kx_core core = zrsim_get_core(node.get(), 0);
  EXPECT_FALSE(zrsim_close_core_log(core)) << "no log open";
  EXPECT_FALSE(zrsim_open_log(node.get(), "/nonexistent-dir/zr.log"));
  // A failed open must leave the log pointer null.
  EXPECT_EQ(node->node_log, nullptr);
  const std::string path = testing::TempDir() + "zr_capi_core.log";
  EXPECT_TRUE(zrsim_open_core_log(core, path.c_str()));
  EXPECT_TRUE(zrsim_open_core_log(core, path.c_str())) << "a second open replaces the first";
  EXPECT_TRUE(zrsim_close_core_log(core));
  EXPECT_TRUE(zrsim_open_log(node.get(), path.c_str()));
  std::remove(path.c_str());
}

TEST(CInterface, HostBuffersAreRegisteredThroughTheInterface) {
  auto node = zrtest::make_node(1);
  alignas(8) uint8_t buffer[8] = {};
  node->memory->write(0x1000, 0x0807060504030201ULL, 8, zrmode::ABSOLUTE, nullptr, nullptr, node.get());
  // Runs the transfer on the calling thread and returns its exception bits, so no wake or polling
  // is needed here.
  auto run = [&] {
    const uint64_t d[4] = {1, 8 | (6ULL << 40) | (2ULL << 36), 0x1000, reinterpret_cast<uint64_t>(buffer)};
    node->update_pdma_dsc(d, 0);
    const uint64_t c[2] = {1, 0};
    node->update_pdma_ctl_reg(c);
    std::lock_guard<std::mutex> lock(*get_node_mutex(node.get()));
    return node->dma_execute();
  };
  EXPECT_EQ(zrsim_register_host_memory(node.get(), buffer, sizeof buffer), 1);
  EXPECT_EQ(run(), 0u);
  // The source word is little-endian with 08 as its top byte, so this last byte shows that the
  // full 8 bytes arrived.
  EXPECT_EQ(buffer[7], 8);
  // Cleared so that the 8 left by the first transfer cannot be mistaken for a second one.
  std::memset(buffer, 0, sizeof buffer);
  EXPECT_EQ(zrsim_unregister_host_memory(node.get(), buffer), 1);
  testing::internal::CaptureStdout();
  // The same descriptor is refused once the buffer is no longer registered, and the buffer must
  // stay untouched.
  EXPECT_EQ(run(), MEM_ACCESS);
  captured();
  EXPECT_EQ(buffer[7], 0);
}

// Refusals follow the return type: null for handles, 0 for counts, tables and registrations, -1
// for ids and the range setup, MEM_ACCESS for memory and communication registers.
TEST(CInterface, BadHandlesAndIndexesAreRefused) {
  auto node = zrtest::make_node(2);
  uint64_t v = 0;
  // With two cores, index 2 is the first invalid one; the next line tries the largest unsigned
  // index.
  EXPECT_EQ(zrsim_get_core(node.get(), 2), nullptr);
  EXPECT_EQ(zrsim_get_core(node.get(), 0xFFFFFFFFu), nullptr);
  EXPECT_EQ(zrsim_get_core(nullptr, 0), nullptr);
  EXPECT_EQ(zrsim_get_core_num(nullptr), 0);
  EXPECT_EQ(zrsim_get_memory(nullptr), nullptr);
  EXPECT_EQ(zrsim_get_node(nullptr), nullptr);
  EXPECT_EQ(zrsim_core_id(nullptr), -1);
  EXPECT_EQ(zrsim_init_kxmaa(nullptr, 0, 16), -1);
  EXPECT_EQ(zrsim_memory_load8b(nullptr, 0, &v), MEM_ACCESS);
  // The memory handle is valid here, so it is the missing core, needed for the translation, that
  // causes the refusal.
  EXPECT_EQ(zrsim_memory_store4b_atb(node->memory, nullptr, 0, 1), MEM_ACCESS);
  EXPECT_EQ(zrsim_memory_load1b_pciatb(node->memory, nullptr, 0, &v), MEM_ACCESS);
  EXPECT_EQ(zrsim_write_cr(nullptr, 0x280000, 1), MEM_ACCESS);
  EXPECT_EQ(zrsim_read_cr(node.get(), 0x280000, nullptr), MEM_ACCESS);
  EXPECT_EQ(zrsim_core_sreg_get(nullptr, KX_IC), 0u);
  // Setters return nothing, so the check is just that the call comes back.
  zrsim_core_sreg_set(nullptr, KX_IC, 1);
  zrsim_core_vreg_set(nullptr, KX_VR, 1, 0, 0);
  EXPECT_EQ(zrsim_get_core_reg(nullptr), nullptr);
  EXPECT_EQ(zrsim_get_common_reg(nullptr), nullptr);
  kx_atb_dir_t dir{0};
  kx_atb_entry_t entries[256] = {};
  // The first table index past the end: 32 for the core's table and 256 for the DMA table.
  EXPECT_EQ(zrsim_update_atb(node->cores[0], &dir, entries, 32), 0);
  EXPECT_EQ(zrsim_update_dmaatb(node.get(), &dir, entries, 256), 0);
  EXPECT_EQ(zrsim_update_atb(nullptr, &dir, entries, 0), 0);
  EXPECT_EQ(zrsim_register_exception_handler(nullptr, nullptr), 0);
  EXPECT_EQ(zrsim_register_udma_int_handler(nullptr, nullptr), 0);
  EXPECT_EQ(get_core_mutex(nullptr), nullptr);
  EXPECT_EQ(get_node_mutex(nullptr), nullptr);
  dma_registers_updated(nullptr);
  core_registers_updated(nullptr);
  dump_yaml(nullptr, "x");
  EXPECT_EQ(zrsim_register_host_memory(nullptr, &v, 8), 0);
  EXPECT_EQ(zrsim_register_host_memory(node.get(), &v, 0), 0);
  EXPECT_FALSE(zrsim_open_core_log(nullptr, "x"));
  // Also 0 for a null area, the same value the valid call returns in WholeCard.
  EXPECT_EQ(test_func(nullptr), 0);
}

}  // namespace
