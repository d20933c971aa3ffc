// The runner of a core takes short ways through remembered translations,
// pages and decoded instructions; any other thread executing the same
// instruction takes the full element-by-element path. Random vector and
// scalar memory instructions (strides of every sign and size, bases near
// page, block and memory ends, unwritten pages, missing and protected ATB
// entries) give the same registers, memory and exception words both ways.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <random>
#include <thread>

#include "zr_inst.h"
#include "zr_program.h"

namespace {

constexpr uint64_t CODE = 0x100000;

// A vector instruction word: opcode, x/y/z bytes, then the vector register bytes.
uint64_t vector_word(uint32_t opc, uint32_t xb, uint32_t yb, uint32_t zb, uint32_t vx, uint32_t vy) {
  const uint64_t hi = (static_cast<uint64_t>(opc) << 24) | (xb << 16) | (yb << 8) | zb;
  return (hi << 32) | (vx << 24) | (vy << 16);
}

struct Result {
  exe_except_t e;
  std::vector<uint64_t> vr;
  uint64_t psw, sr1;
  std::vector<std::pair<uint64_t, std::vector<uint8_t>>> pages;
};

void setup(Node& node, std::mt19937_64& rng) {
  Core& core = *node.cores[0];
  node.memory_end = 0x10000000 + (rng() % 4) * 0x1000;
  kx_atb_dir_t dir{(PAGE_2M << 1) | 1};
  kx_atb_entry_t entries[256];
  for (uint64_t i = 0; i < 256; ++i) entries[i].data = (i << 21) | (rng() % 9 == 0 ? 1 : 0) | (rng() % 7 == 0 ? 4 : 0);
  entries[0].data = 0;  // the code
  core.update_atb(&dir, entries, 0);
  for (int k = 0; k < 400; ++k) {
    const uint64_t a = 0x200000 + (rng() % 0x10000) * 8;  // eight pages
    node.memory->write(a, rng(), 8, zrmode::ABSOLUTE, nullptr, nullptr, &node);
  }
}

Result run(bool as_runner, uint64_t seed) {
  std::mt19937_64 rng(seed);
  Node node(1, "Exp", 0, 0);
  setup(node, rng);
  Core& core = *node.cores[0];
  user_reg_pre_t& u = *core.user_area;
  static const uint32_t ops[] = {0x81, 0x82, 0x83, 0x91, 0x92, 0x93, 0xA1, 0xA3, 0xB1, 0xB3, 0x01, 0x03, 0x11, 0x13};
  const uint32_t op = ops[rng() % std::size(ops)];
  u.VL = 1 + rng() % 256;
  u.PVL32 = 1 + rng() % 512;
  static const int64_t strides[] = {8, 4, -8, -4, 0, 16, 24, 0x1000, -0x2000, 0x10000, 8 * 0x8000, 3};
  u.SR[3] = static_cast<uint64_t>(strides[rng() % std::size(strides)]);
  u.SR[4] = 0x200000 + (rng() % 0x40000) * 4;
  if (rng() % 4 == 0) u.SR[4] = node.memory_end - (rng() % 64) * 8;
  if (rng() % 5 == 0) u.SR[4] = ((1 + rng() % 6) << 21) - (rng() % 32) * 8;
  // Gather and scatter addresses: all over eight pages, or (mostly) inside one.
  const uint64_t one_page = rng() % 2 ? 0x200000 + (rng() % 8) * 0x10000 : 0;
  const bool misaligned = rng() % 4 == 0;
  for (int i = 0; i < 256; ++i) {
    u.VR[5][i] = rng();
    u.VR[6][i] = 0x200000 + (rng() % 0x20000) * (rng() % 2 ? 8 : 4);
    if (one_page) u.VR[6][i] = one_page + (rng() % 0x2000) * 8 + (misaligned && rng() % 64 == 0 ? 4 : 0);
  }
  if (one_page && rng() % 4 == 0) u.VR[6][rng() % 256] += 0x10000;  // one element on the next page
  for (auto& w : u.VM[1]) w = rng();
  const uint32_t mask = rng() % 2;
  const uint32_t cx = rng() % 2 ? 0x80 : 0;
  uint64_t word;
  if (op >= 0xA0 && op < 0xC0)  // gathers and scatters: addresses in VR6, some into VR6 itself
    word = vector_word(op, cx | mask, 0, 0, seed % 3 == 0 ? 6 : 5, 6);
  else if (op < 0x80)  // scalar: SR1 at [SR4 + SR3]
    word = zrtest::inst_word(op, 1, 0x80 | 3, 0x80 | 4, 0);
  else
    word = vector_word(op, cx | mask, 0x83, 0x84, 5, 0);
  u.SR[1] = rng();
  node.memory->write(CODE, word, 8, zrmode::ABSOLUTE, nullptr, nullptr, &node);
  Instruction inst;
  inst.init_func();
  u.IC = CODE;
  Result r;
  if (as_runner) {
    std::unique_lock<std::mutex> hold(core.core_mutex->native());
    RunnerScope runner(&core);
    core.flush_translations();
    for (int k = 0; k < 2; ++k) {  // the second run finds everything remembered
      u.IC = CODE;
      inst.opc_clear();
      r.e = inst.exec(&core);
    }
  } else {
    for (int k = 0; k < 2; ++k) {
      u.IC = CODE;
      inst.opc_clear();
      r.e = inst.exec(&core);
    }
  }
  r.vr.assign(&u.VR[5][0], &u.VR[5][0] + 256);
  r.vr.insert(r.vr.end(), &u.VR[6][0], &u.VR[6][0] + 256);
  r.psw = u.PSW;
  r.sr1 = u.SR[1];
  for (uint64_t p : node.memory->page_numbers()) {
    const Page* page = node.memory->find_page(p);
    std::vector<uint8_t> bytes(page->data, page->data + Page::SIZE);
    bytes.insert(bytes.end(), page->marks, page->marks + Page::MARK_BYTES);
    r.pages.emplace_back(p, std::move(bytes));
  }
  return r;
}

TEST(RunnerPaths, ShortWaysGiveWhatTheFullPathGives) {
  int differences = 0, clean = 0;
  for (uint64_t seed = 1; seed <= 300; ++seed) {
    const Result a = run(true, seed), b = run(false, seed);
    clean += a.e == 0 || a.e == zrexc::VECTOR_MARK;
    if ((a.e != b.e || a.vr != b.vr || a.psw != b.psw || a.sr1 != b.sr1 || a.pages != b.pages) && ++differences <= 5)
      ADD_FAILURE() << "seed " << seed << ": word " << std::hex << a.e << " / " << b.e;
  }
  EXPECT_EQ(differences, 0);
  EXPECT_GT(clean, 50) << "most cases should run without an exception";
}

// Scalar programs of the instructions a runner executes from their compact
// decoded forms (fixed-point, loads, stores, branches), run three ways: in
// the caller's thread, the same with a trace log open (which makes every
// instruction take the full record) and on a core thread. Forward branches
// only, plus a counted loop at the end; some runs count with PMMR, enable
// arithmetic exceptions, trap branches or stop on an instruction limit.
struct Program {
  std::vector<uint64_t> words;
  uint64_t pmmr, psw, limit, sr[64];
  uint64_t pmc0;  // PMC00 at the start: some a few instructions below its overflow flag, some with it set
};

Program scalar_program(uint64_t seed) {
  std::mt19937_64 rng(seed);
  static const uint32_t alu[] = {0x06, 0x07, 0x44, 0x45, 0x46, 0x47, 0x54, 0x56, 0x67, 0x38, 0x39, 0x2B, 0x3B,
                                 0x48, 0x59, 0x4A, 0x58, 0x5B, 0x5A, 0x49, 0x6E, 0x6B, 0x4B, 0x6F, 0x7F, 0x7B,
                                 0x55, 0x6A, 0x7A, 0x78, 0x68, 0x65, 0x66, 0x57, 0x75, 0x76, 0x77, 0x64, 0x74};
  static const uint32_t mem[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x09, 0x0A, 0x0B, 0x11, 0x12, 0x13, 0x14, 0x15};
  static const uint32_t jumps[] = {0x19, 0x1B, 0x1C, 0x18, 0x08};
  Program p;
  const int n = 40 + static_cast<int>(rng() % 40);
  auto reg = [&] { return static_cast<uint32_t>(1 + rng() % 12); };
  auto operand = [&] { return rng() % 3 ? 0x80 | reg() : static_cast<uint32_t>(rng() % 0x80); };
  for (int i = 0; i < n; ++i) {
    const uint64_t kind = rng() % 10;
    if (kind < 6) {
      p.words.push_back(zrtest::inst_word(alu[rng() % std::size(alu)], reg() | (rng() % 4 == 0 ? 0x80 : 0),
                                          operand(), operand(), static_cast<uint32_t>(rng())));
    } else if (kind < 8) {
      // [SR20 + SR21 + D]: SR21 small, D a few pages around the data.
      const uint32_t d = static_cast<uint32_t>((rng() % 0x30000) & ~(rng() % 4 ? 7u : 0u));
      p.words.push_back(zrtest::inst_word(mem[rng() % std::size(mem)], reg() | (rng() % 4 == 0 ? 0x80 : 0),
                                          rng() % 8 ? 0x80 | 20 : static_cast<uint32_t>(rng() % 0x80),
                                          rng() % 2 ? 0x80 | 21 : 0, d));
    } else {
      const uint32_t op = jumps[rng() % std::size(jumps)];
      const int ahead = 1 + static_cast<int>(rng() % 6);
      const uint64_t target = zrtest::PROGRAM_BASE + 8 * static_cast<uint64_t>(std::min(i + ahead, n));
      // BCR and BSIC reach their targets from IC and from Sy+Sz+D; the others from Sz+D (z 0: D alone).
      const uint32_t d = op == 0x18 ? static_cast<uint32_t>(target - (zrtest::PROGRAM_BASE + 8 * i))
                                    : static_cast<uint32_t>(target);
      const uint32_t x = op == 0x08 ? reg() : static_cast<uint32_t>(rng() % 0x100);
      const uint32_t y = op == 0x08 ? 0 : 0x80 | reg();
      p.words.push_back(zrtest::inst_word(op, x, y, op == 0x18 ? 0x80 | reg() : 0, d));
    }
  }
  // SR22 counts down: SUB, a branch over one word (so two branches are taken
  // in turn), compare with 0, branch back; then MONC.
  const uint64_t loop = zrtest::PROGRAM_BASE + 8 * p.words.size();
  p.words.push_back(zrtest::inst_word(0x58, 22, 0x80 | 22, 0x7F));
  p.words.push_back(zrtest::inst_word(0x19, 15, 0, 0, static_cast<uint32_t>(loop + 24)));
  p.words.push_back(zrtest::inst_word(0x48, 25, 0x80 | 25, 0x01));
  p.words.push_back(zrtest::inst_word(0x6A, 23, 0x80 | 22, 0x80 | 24));
  p.words.push_back(zrtest::inst_word(0x19, 1, 0x80 | 23, 0, static_cast<uint32_t>(loop)));
  p.words.push_back(zrtest::inst_word(0x3F, 0, 0, 0));
  for (uint64_t& r : p.sr) r = rng() % 3 ? rng() : rng() % 64;
  p.sr[20] = 0x200000 + (rng() % 0x100) * 8;
  p.sr[21] = rng() % 2 ? 0 : (rng() % 16) * 8;
  p.sr[22] = 1 + rng() % 300;
  p.sr[24] = 0;
  p.pmmr = rng() % 3 == 0 ? 0x1000000000000000ULL >> (4 * (rng() % 15)) : 0;
  p.psw = (rng() % 5 == 0 ? 0x3F << 6 : 0) | (rng() % 8 == 0 ? 1ULL << 59 : 0);
  p.limit = rng() % 3 == 0 ? 1 + rng() % 200 : 0;
  const uint64_t start = rng() % 5;
  p.pmc0 = start == 0 ? 0x0FFFFFFFFFFFFFFFULL - rng() % 40 : start == 1 ? (1ULL << 63) | (rng() % 1000) : 0;
  return p;
}

struct ScalarResult {
  exe_except_t e;
  uint64_t sr[64], ic, ice, tmp_ice, psw, exs, pmc[16];
  std::vector<std::pair<uint64_t, std::vector<uint8_t>>> pages;
  bool operator==(const ScalarResult&) const = default;
};

enum class Way { caller, traced, thread };

ScalarResult run_scalar(const Program& p, Way way) {
  std::unique_ptr<Node> owned;
  Node* node;
  if (way == Way::thread) {
    node = zrsim_kx_init(1, "Ref", 0, 0);
    node->memory_end = zrtest::MEMORY_END;
  } else {
    owned = zrtest::make_node(1, "Exp");
    node = owned.get();
  }
  Core& core = *node->cores[0];
  zrtest::load_words(*node, zrtest::PROGRAM_BASE, p.words);
  for (int k = 0; k < 64; ++k)
    node->memory->write(0x200000 + 0x1000 * k, 0x0123456789ABCDEFULL * k, 8, zrmode::ABSOLUTE, nullptr, nullptr, node);
  ScalarResult r{};
  {
    std::lock_guard<CoreMutex> lock(*core.core_mutex);
    if (way == Way::thread) zrtest::map_identity(core);
    user_reg_pre_t& u = *core.user_area;
    std::copy(std::begin(p.sr), std::end(p.sr), u.SR);
    u.PMMR = p.pmmr;
    u.PMC[0] = p.pmc0;
    u.PSW = p.psw;
    u.IC = zrtest::PROGRAM_BASE;
    core.inst_limit = p.limit;
  }
  std::FILE* log = nullptr;
  if (way == Way::traced) {
    log = std::fopen("/dev/null", "w");
    core.trace_log = log;
  }
  if (way == Way::thread) {
    {
      std::lock_guard<CoreMutex> lock(*core.core_mutex);
      core.exs_page->EXS = 0xE2;
      core.run_cond->notify_all();
    }
    for (;;) {
      {
        std::lock_guard<CoreMutex> lock(*core.core_mutex);
        if ((core.exs_page->EXS & 3) == 1) break;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  } else {
    r.e = node->execute_sim(0);
  }
  std::unique_lock<CoreMutex> lock(*core.core_mutex);
  core.trace_log = nullptr;
  if (log) std::fclose(log);
  const user_reg_pre_t& u = *core.user_area;
  std::copy(std::begin(u.SR), std::end(u.SR), r.sr);
  std::copy(u.PMC, u.PMC + 16, r.pmc);
  r.ic = u.IC;
  r.ice = u.ICE;
  r.tmp_ice = u.TMP_ICE;
  r.psw = u.PSW;
  r.exs = core.exs_page->EXS & ~0xFFULL;  // the exception bits
  for (uint64_t n : node->memory->page_numbers()) {
    const Page* page = node->memory->find_page(n);
    std::vector<uint8_t> bytes(page->data, page->data + Page::SIZE);
    bytes.insert(bytes.end(), page->marks, page->marks + Page::MARK_BYTES);
    r.pages.emplace_back(n, std::move(bytes));
  }
  lock.unlock();
  if (way == Way::thread) sw_kx_fini(node);
  return r;
}

TEST(RunnerPaths, CompactFormsGiveWhatTheFullRecordGives) {
  int differences = 0, stopped_early = 0;
  for (uint64_t seed = 1; seed <= 120; ++seed) {
    const Program p = scalar_program(seed);
    const ScalarResult full = run_scalar(p, Way::traced);
    const ScalarResult lean = run_scalar(p, Way::caller);
    stopped_early += (full.e & ~zrexc::MONC) != 0;
    if (!(lean == full) && ++differences <= 5)
      ADD_FAILURE() << "seed " << seed << ": caller run differs, word " << std::hex << lean.e << " / " << full.e
                    << ", IC " << lean.ic << " / " << full.ic << ", PMC00 " << lean.pmc[0] << " / " << full.pmc[0];
    if (p.limit == 0 && seed % 4 == 0) {
      // A core thread stops with the exception word in EXS; the caller run also returns it.
      ScalarResult thread = run_scalar(p, Way::thread);
      thread.e = full.e;
      if (!(thread == full) && ++differences <= 5)
        ADD_FAILURE() << "seed " << seed << ": core thread differs, IC " << std::hex << thread.ic << " / " << full.ic;
    }
  }
  EXPECT_EQ(differences, 0);
  EXPECT_GT(stopped_early, 12) << "exceptions and limits should end some runs early";
  EXPECT_LT(stopped_early, 80) << "many runs should reach their loop";
}

// A slot's compact form belongs to the handlers of the record that made it: a
// caller run whose record stands in a handler for ADD, on a core whose slots
// the plain handlers filled a moment ago, runs the stand-in for every ADD.
TEST(RunnerPaths, ARecordWithAStandInDoesNotRunAnotherRecordsCompactForms) {
  Node node(1, "Exp", 0, 0);
  node.memory_end = 0x10000000;
  Core& core = *node.cores[0];
  kx_atb_dir_t dir{(PAGE_2M << 1) | 1};
  kx_atb_entry_t entries[256];
  for (uint64_t i = 0; i < 256; ++i) entries[i].data = i << 21;
  core.update_atb(&dir, entries, 0);
  // s1 counts down from 50 (SUB; BC while it is above 0); every round adds s2 to s3 (ADD).
  auto word = [](uint32_t op, uint32_t x, uint32_t y, uint32_t z, uint32_t d = 0) {
    return (static_cast<uint64_t>((op << 24) | (x << 16) | (y << 8) | z) << 32) | d;
  };
  const uint64_t program[] = {word(0x48, 3, 0x83, 0x82), word(0x58, 1, 0x81, 0x7F),
                              word(0x19, 1, 0x81, 0, static_cast<uint32_t>(CODE)), word(0x3F, 0, 0, 0)};
  for (size_t i = 0; i < std::size(program); ++i)
    node.memory->write(CODE + 8 * i, program[i], 8, zrmode::ABSOLUTE, nullptr, nullptr, &node);
  auto run = [&] {
    user_reg_pre_t& u = *core.user_area;
    u.IC = CODE;
    u.SR[1] = 50;
    u.SR[2] = 7;
    u.SR[3] = 0;
    core.exs_page->EXS = 0;
    node.execute_sim(0);
    return u.SR[3];
  };
  EXPECT_EQ(run(), 350u);
  Instruction::set_stand_in(0x48, [](Instruction&, Core* c) -> exe_except_t {
    c->user_area->SR[3] += 1000;
    return 0;
  });
  const uint64_t with_stand_in = run();
  Instruction::set_stand_in(0x48, nullptr);
  EXPECT_EQ(with_stand_in, 50000u);
  EXPECT_EQ(run(), 350u) << "the plain handlers again once the stand-in is gone";
}

}  // namespace

// VFAD and VFMAD in their common form (whole elements, register operands
// apart from the destination, every element selected) run straight from the
// decoded slot; an instruction met for the first time runs its handler from
// the fetch. Both give the same registers, counters, exception word and
// record outputs, for the forms that qualify and those that do not (masks,
// a destination among the operands, single lanes, a scalar operand, VL 0 and
// above 256, counters in other modes, enabled exceptions), in a runner's
// record and in any other (which keeps every decoded field too).
struct ArrayCase {
  uint64_t word;
  user_reg_pre_t start;
};

struct ArrayOutcome {
  exe_except_t e = 0;
  std::vector<uint64_t> regs;
  uint64_t out[4] = {};  // the record's y_opr, z_opr, result, vl
  InstFields record{};
  uint8_t array_form = 0;
};

ArrayCase array_case(std::mt19937_64& rng) {
  ArrayCase c{};
  static const uint64_t specials[] = {0x7FF8000000000000ULL, 0x7FF0000000000000ULL, 0x0000000000000001ULL,
                                      0x7FEFFFFFFFFFFFFFULL, 0x8000000000000000ULL, 0x7FF0000000000001ULL};
  user_reg_pre_t& u = c.start;
  const uint32_t op = rng() % 2 ? 0xE2 : 0xCC;
  uint32_t vx = rng() % 8, vy = rng() % 8, vz = rng() % 8, vw = rng() % 8;
  if (rng() % 4 != 0) {  // mostly apart
    vx = 8 + rng() % 4;
    vy = rng() % 8;
  }
  uint32_t xb = 0;
  if (rng() % 6 == 0) xb |= (rng() % 3 + 1) << 6;        // a single-lane or packed form
  if (rng() % 6 == 0) xb |= 0x20;                          // cs: Sy for an operand
  if (op == 0xE2 && rng() % 6 == 0) xb |= 0x10;            // cs2
  if (rng() % 3 == 0) xb |= 1 + rng() % 3;                 // a mask register
  const uint32_t yb = 0x80 | 7;                             // Sy = SR7
  const uint64_t hi = (static_cast<uint64_t>(op) << 24) | (xb << 16) | (yb << 8);
  c.word = (hi << 32) | (vx << 24) | (vy << 16) | (vz << 8) | vw;
  static const uint64_t vls[] = {1, 2, 63, 64, 65, 200, 255, 256, 256, 256, 0, 257};
  u.VL = vls[rng() % std::size(vls)];
  u.PVL32 = rng() % 5 == 0 ? 513 + rng() % 100 : 1 + rng() % 512;
  u.PSW = (rng() % 4) << 12;                                // rounding mode
  if (rng() % 4 == 0) u.PSW |= (rng() & 0x3F) << 6;         // enabled arithmetic exceptions
  if (rng() % 4 == 0) u.PMMR = rng() % 2 ? (uint64_t{8} << 40) : rng();
  for (int k = 0; k < 21; ++k) u.PMC[k] = rng() % 8 == 0 ? 0x0FFFFFFFFFFFFFF0ULL + rng() % 16 : rng() % 1000;
  u.SR[7] = rng();
  for (int r = 0; r < 12; ++r)
    for (int i = 0; i < 256; ++i) {
      const double d = static_cast<double>(static_cast<int64_t>(rng() % 2000001) - 1000000) / 1024.0;
      std::memcpy(&u.VR[r][i], &d, 8);
      if (rng() % 16 == 0) u.VR[r][i] = specials[rng() % std::size(specials)];
    }
  for (int m = 1; m < 4; ++m)
    for (auto& w : u.VM[m]) w = rng() % 2 ? ~0ULL : rng();
  for (auto& w : u.VM[0]) w = ~0ULL;
  return c;
}

// One word at CODE on a fresh node, run by this thread as the core's runner
// with a record of its own.
struct OneWord {
  std::unique_ptr<Node> node = zrtest::make_node();
  Core& core = *node->cores[0];
  user_reg_pre_t& u = *core.user_area;
  Instruction inst;
  std::unique_lock<std::mutex> hold;
  std::optional<RunnerScope> runner;
  OneWord(uint64_t word, bool lean) {
    zrtest::load_words(*node, CODE, {word});
    inst.init_func();
    inst.lean = lean;
    hold = std::unique_lock<std::mutex>(core.core_mutex->native());
    runner.emplace(&core);
    core.flush_translations();
  }
  exe_except_t run() {
    u.IC = CODE;
    inst.opc_clear();
    return inst.exec(&core);
  }
  uint8_t array_form() {
    return core.decoded_slots(inst.lean_set, node->memory)->slots[(CODE >> 3) % Core::DECODED_SLOTS].lean.array;
  }
};

ArrayOutcome run_array(const ArrayCase& c, bool lean, bool again) {
  OneWord w(c.word, lean);
  ArrayOutcome r;
  // The first run remembers the translation, the second decodes into the
  // slot, the third finds it there.
  // Before the last, the record holds another instruction's fields.
  for (int k = 0, runs = again ? 3 : 1; k < runs; ++k) {
    std::memcpy(&w.u, &c.start, sizeof w.u);
    if (k == runs - 1) std::memset(static_cast<InstFields*>(&w.inst), 0xA5, sizeof(InstFields));
    r.e = w.run();
  }
  const user_reg_pre_t& u = w.u;
  for (int i = 0; i < 12; ++i) r.regs.insert(r.regs.end(), u.VR[i], u.VR[i] + 256);
  r.regs.insert(r.regs.end(), u.PMC, u.PMC + 21);
  r.regs.insert(r.regs.end(), {u.PSW, u.IC, u.ICE, u.TMP_ICE});
  r.out[0] = w.inst.y_opr;
  r.out[1] = w.inst.z_opr;
  r.out[2] = w.inst.result;
  r.out[3] = w.inst.vl;
  r.record = w.inst;
  r.array_form = w.array_form();
  return r;
}

TEST(RunnerPaths, DirectArrayFormsGiveWhatTheirHandlersGive) {
  std::mt19937_64 rng(47);
  int differences = 0, direct = 0;
  for (int n = 0; n < 400; ++n) {
    const ArrayCase c = array_case(rng);
    const bool lean = n % 2 == 0;
    const ArrayOutcome first = run_array(c, lean, false), second = run_array(c, lean, true);
    direct += second.array_form != 0;
    bool same = first.e == second.e && first.regs == second.regs &&
                std::equal(first.out, first.out + 4, second.out);
    // Any record but a runner's keeps every decoded field as well.
    if (!lean) same = same && std::memcmp(&first.record, &second.record, sizeof(InstFields)) == 0;
    if (!same && ++differences <= 5)
      ADD_FAILURE() << "case " << n << " word " << std::hex << c.word << " VL " << c.start.VL << " PMMR "
                    << c.start.PMMR << ": word " << first.e << " / " << second.e;
  }
  EXPECT_EQ(differences, 0);
  EXPECT_GT(direct, 120) << "most cases should run straight from the slot";
}

// A record that stands another handler in for VFAD runs that handler, also
// where the slot it finds was decoded with VFAD's common form.
TEST(RunnerPaths, AStandInForVfadRunsFromItsSlotToo) {
  OneWord w((uint64_t{0xCC} << 56) | (9u << 24) | (1u << 16) | (2u << 8), true);
  for (auto& m : w.u.VM[0]) m = ~0ULL;
  w.u.VL = 256;
  for (int k = 0; k < 3; ++k) w.run();  // the third run finds the decoded slot
  ASSERT_EQ(w.array_form(), 1) << "VFAD's common form";
  static int calls;
  calls = 0;
  w.inst.install(0xCC, [](Instruction&, Core*) -> exe_except_t {
    ++calls;
    return 0;
  });
  w.run();
  EXPECT_EQ(calls, 1);
}
