// Generated programs of every instruction group run in the calling thread,
// with a caller rewriting program words between runs, an in-program store
// over a later instruction, a DMA copy into the program page and an ATB
// reload in the middle of a run. A digest of every register area, every
// card-memory byte with its written flag and every returned exception word
// (and of the trace log, for some) is compared with digests recorded from an earlier build of the simulator:
// the fetch, translation and memory paths may get faster, the results not
// change. ZR_DIGEST_RECORD=<file> writes the digests instead.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <unistd.h>

#include "gen_util.h"
#include "zr_except.h"
#include "zr_program.h"

namespace {

using zrtest::PROGRAM_BASE;

struct DigestConfig {
  const char* name;
  std::vector<const char*> groups;
  std::vector<std::string> extra;
};

const DigestConfig kConfigs[] = {
    {"scalar_memory", {"ldstsa"}, {}},
    {"fixed_point", {"fixpsa"}, {}},
    {"floating_point", {"fltpsa"}, {}},
    {"vector_memory", {"ldstva"}, {}},
    {"vector_fixed", {"fixpva"}, {}},
    {"vector_float", {"fltpva"}, {}},
    {"vector_misc", {"miscva"}, {}},
    {"branches", {"brncha"}, {}},
    {"control", {"cntrla"}, {}},
    {"gather_scatter", {"gtscva"}, {}},
    {"atomics", {"lsctsa"}, {}},
    {"host_memory", {"lshmsa"}, {}},
    {"everything",
     {"ldstsa", "fixpsa", "fltpsa", "ldstva", "fixpva", "fltpva", "miscva", "brncha", "cntrla", "gtscva", "lsctsa",
      "lshmsa"},
     {}},
    // The packed and single-lane forms with their packed loads and stores,
    // vector registers drawn from a few (so a destination is often also an
    // operand), and gathers, scatters and add-to-memory forms on small data.
    {"vector_packed", {"ldstva", "fixpva", "fltpva"}, {"pkv_md=yes", "pkvsht=yes"}},
    {"vector_few_registers", {"ldstva", "fixpva", "fltpva", "miscva", "gtscva"}, {"vrg_no=1/16", "vmr_no=1/16"}},
    {"vector_small_data", {"ldstva", "gtscva"}, {"dat_sz=128b", "vsc_md=md2"}},
};
constexpr uint32_t kSeeds = 240;  // per configuration

// 64-bit words folded with a multiply-xorshift step.
struct Digest {
  uint64_t h = 0x9E3779B97F4A7C15ULL;
  void add(uint64_t v) {
    h ^= v + 0x9E3779B97F4A7C15ULL + (h << 6) + (h >> 2);
    h *= 0xFF51AFD7ED558CCDULL;
    h ^= h >> 33;
  }
  void add_bytes(const void* p, size_t n) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
      uint64_t w;
      std::memcpy(&w, b + i, 8);
      add(w);
    }
    uint64_t tail = 0;
    std::memcpy(&tail, b + i, n - i);
    add(tail ^ n);
  }
};

constexpr uint64_t MONC_WORD = static_cast<uint64_t>(0x3F) << 56;
constexpr uint64_t COPY_FRAME = 1;  // 64 MB frame of the program copy an ATB reload switches to

class SimDigest : public GenCase {
 protected:
  void fresh() {
    gen_state_reset();
    xyzd_state_reset();
    layout_fixture_reset();
    wq_log_fp = log_;
    printb_clock = [] { return kFixedNow; };
    wq_exit_hook = [](int status) { throw WqExit{status}; };
  }
  // The generator state is reset once per configuration (the reset clears
  // every program buffer and costs more than a case); the cases of one
  // configuration follow each other in a fixed order.
  std::vector<uint64_t> generate(const DigestConfig& c, uint32_t seed) {
    if (seed == 1) fresh();
    static const char* all[] = {"ldstsa", "fixpsa", "fltpsa", "ldstva", "fixpva", "fltpva",
                                "miscva", "brncha", "cntrla", "gtscva", "lsctsa", "lshmsa"};
    for (const char* g : all) parm_set((std::string(g) + "=0").c_str());
    for (const char* g : c.groups) parm_set((std::string(g) + "=1").c_str());
    parm_set("cmb_no=100");
    for (const std::string& l : c.extra) parm_set(l.c_str());
    unsigned char err[8];
    parm_test(err);
    new_case(seed * 0x9e3779b9u + 17);
    gen();
    std::vector<uint64_t> words;
    for (const Insn& in : program()) words.push_back(static_cast<uint64_t>(in.w0) << 32 | in.w1);
    return words;
  }
};

// Runs core 0 in the calling thread until MONC, the instruction budget or a
// stop outside the program; after any other stop it goes on with the next
// instruction. Every returned word goes into the digest.
void run(Node& node, Digest& d, uint64_t program_end, uint64_t budget) {
  Core& core = *node.cores[0];
  user_reg_pre_t& u = *core.user_area;
  for (int stop = 0; stop < 40 && budget > 0; ++stop) {
    const uint64_t before = u.PMC[0];
    core.inst_limit = budget;
    const exe_except_t e = node.execute_sim(0);
    d.add(e);
    d.add(u.IC);
    if (e & (zrexc::MONC | zrexc::INST_LIMIT)) return;
    const uint64_t ran = u.PMC[0] > before ? u.PMC[0] - before : 1;
    budget = ran >= budget ? 0 : budget - ran;
    core.exs_page->EXS = 0;
    if (e & zrexc::ILLEGAL_INST) u.IC += 8;
    if (u.IC < PROGRAM_BASE || u.IC >= program_end) return;
  }
}

void digest_state(Node& node, Digest& d) {
  Core& core = *node.cores[0];
  d.add_bytes(core.user_area, sizeof *core.user_area);
  d.add_bytes(core.system_area, sizeof *core.system_area);
  d.add_bytes(core.exs_page, sizeof *core.exs_page);
  d.add_bytes(core.sys60_area, sizeof *core.sys60_area);
  d.add_bytes(node.node_reg_area->DMADESP, sizeof node.node_reg_area->DMADESP);
  d.add_bytes(node.node_reg_area->DMACTLP, sizeof node.node_reg_area->DMACTLP);
  for (uint64_t p : node.memory->page_numbers()) {
    const Page* page = node.memory->find_page(p);
    d.add(p);
    // One byte per written mark, as the recorded digests were taken.
    uint8_t flags[Page::SIZE];
    for (uint64_t i = 0; i < Page::SIZE; ++i) flags[i] = page->written(i);
    d.add_bytes(flags, Page::SIZE);
    d.add_bytes(page->data, Page::SIZE);
  }
}

// Random start state: scalar registers, vector registers, lengths.
void scramble(Core& core, std::mt19937_64& rng) {
  user_reg_pre_t& u = *core.user_area;
  for (int r = 0; r < 64; ++r) u.SR[r] = (r % 3 == 0) ? 0x200000 + (rng() % 0x10000) * 8 : rng();
  for (auto& v : u.VR)
    for (uint64_t& e : v) e = rng();
  for (int m = 1; m < 16; ++m)
    for (uint64_t& w : u.VM[m]) w = rng();
  u.VL = 1 + rng() % 256;
  u.PVL32 = 1 + rng() % 512;
  u.IC = PROGRAM_BASE;
}

uint64_t run_case(Node& node, const std::vector<uint64_t>& generated, uint32_t seed) {
  Core& core = *node.cores[0];
  core.clear_svr(0);
  node.refresh_mem();
  std::memset(node.node_reg_area->DMADESP, 0, sizeof node.node_reg_area->DMADESP);
  std::memset(node.node_reg_area->DMACTLP, 0, sizeof node.node_reg_area->DMACTLP);
  zrtest::map_identity(core);
  std::mt19937_64 rng(seed);
  scramble(core, rng);
  const int variant = static_cast<int>(seed % 5);

  std::vector<uint64_t> words;
  if (variant == 1) {
    // Prologue: ST SR62 over instruction slot j, which then runs in its new form.
    const size_t j = 2 + rng() % (generated.size() + 1);
    core.user_area->SR[63] = PROGRAM_BASE + 8 * j;
    core.user_area->SR[62] = generated.empty() ? MONC_WORD : generated[rng() % generated.size()];
    words.push_back(zrtest::inst_word(0x11, 62, 0, 0x80 | 63, 0));
    words.push_back(zrtest::inst_word(0x48, 61, 0x80 | 61, 0x01));
  }
  for (uint64_t w : generated) words.push_back(w);
  words.push_back(MONC_WORD);
  const uint64_t end = PROGRAM_BASE + 8 * words.size();
  zrtest::load_words(node, PROGRAM_BASE, words);

  // Every seventh case writes a trace log, whose text joins the digest.
  char trace_path[] = "/tmp/zr_digest_trace_XXXXXX";
  const bool traced = seed % 7 == 0;
  if (traced) {
    const int fd = mkstemp(trace_path);
    if (fd >= 0) close(fd);
    core.open_log(trace_path);
  }
  Digest d;
  switch (variant) {
    case 0:
    case 1:
      run(node, d, end, 3000);
      break;
    case 2: {  // a caller rewrites words of the program page, then runs it again
      run(node, d, end, 1500);
      for (int k = 0; k < 4; ++k) {
        const uint64_t slot = rng() % words.size();
        zrsim_memory_store8b(node.memory, PROGRAM_BASE + 8 * slot, words[rng() % words.size()]);
      }
      core.user_area->IC = PROGRAM_BASE;
      core.exs_page->EXS = 0;
      run(node, d, end, 1500);
      break;
    }
    case 3: {  // a DMA copy over a run of program words, then a second run
      run(node, d, end, 1500);
      const uint64_t source = 0x3000000;
      std::vector<uint64_t> replacement(8);
      for (uint64_t& w : replacement) w = words[rng() % words.size()];
      zrtest::load_words(node, source, replacement);
      const uint64_t slot = rng() % words.size();
      const uint64_t desc[4] = {1, 64 | (6ULL << 40) | (6ULL << 36), source, PROGRAM_BASE + 8 * slot};
      node.update_pdma_dsc(desc, 0);
      const uint64_t ctl[2] = {1, 0};
      node.update_pdma_ctl_reg(ctl);
      {
        std::lock_guard lock(node.node_mutex);
        d.add(node.dma_execute());
      }
      core.user_area->IC = PROGRAM_BASE;
      core.exs_page->EXS = 0;
      run(node, d, end, 1500);
      break;
    }
    case 4: {  // the ATB switches the program page to a changed copy mid-run
      std::vector<uint64_t> copy = words;
      for (int k = 0; k < 6; ++k) copy[rng() % copy.size()] = words[rng() % words.size()];
      zrtest::load_words(node, (COPY_FRAME << 26) + PROGRAM_BASE, copy);
      run(node, d, end, 1 + rng() % (words.size() + 1));
      kx_atb_dir_t dir{(PAGE_64M << 1) | 1};
      kx_atb_entry_t entries[256];
      for (uint64_t i = 0; i < 256; ++i) entries[i].data = i << 26;
      entries[0].data = COPY_FRAME << 26;
      core.update_atb(&dir, entries, 0);
      core.exs_page->EXS = 0;
      run(node, d, end, 3000);
      break;
    }
  }
  digest_state(node, d);
  if (traced) {
    core.close_log();
    std::ifstream in(trace_path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    d.add_bytes(text.data(), text.size());
    std::remove(trace_path);
  }
  return d.h;
}

std::string digest_file() { return std::string(ZR_CROSSCHECK_DATA) + "/sim_digests.txt"; }

TEST_F(SimDigest, GeneratedProgramsGiveTheRecordedResults) {
  const char* record = std::getenv("ZR_DIGEST_RECORD");
  std::map<std::string, uint64_t> expected;
  if (!record) {
    std::ifstream in(digest_file());
    ASSERT_TRUE(in) << "no recorded digests at " << digest_file();
    std::string key;
    std::string hex;
    while (in >> key >> hex) expected[key] = std::stoull(hex, nullptr, 16);
    ASSERT_EQ(expected.size(), std::size(kConfigs) * kSeeds);
  }
  auto node = zrtest::make_node(1, "Exp");
  std::ostringstream out;
  int differences = 0, programs = 0;
  testing::internal::CaptureStdout();  // exception lines of the runs
  for (const DigestConfig& c : kConfigs) {
    for (uint32_t seed = 1; seed <= kSeeds; ++seed) {
      std::vector<uint64_t> words;
      try {
        words = generate(c, seed);
      } catch (const WqExit&) {
        words.clear();
      }
      const uint64_t h = run_case(*node, words, seed);
      ++programs;
      const std::string key = std::string(c.name) + "/" + std::to_string(seed);
      char line[96];
      std::snprintf(line, sizeof line, "%s %016" PRIx64 "\n", key.c_str(), h);
      out << line;
      if (!record && expected[key] != h && ++differences <= 10)
        ADD_FAILURE() << key << ": digest " << std::hex << h << ", recorded " << expected[key];
    }
  }
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(differences, 0) << "of " << programs << " programs";
  if (record) {
    std::ofstream f(record);
    f << out.str();
  }
}

}  // namespace
