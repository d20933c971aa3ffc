// The DMA engine: the privileged ring, two user rings per core and the node's DMA thread.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "zr_core.h"
#include "zr_node.h"
#include "zr_util.h"

using namespace zrexc;

namespace {
constexpr uint64_t RUN = 1;
constexpr uint64_t HALTED = 2;
constexpr uint64_t POSITION = 0x7F;
constexpr uint64_t CTL_EXCEPTION = 1ULL << 63;
constexpr uint64_t STATUS = 0xF;
constexpr uint64_t STATUS_TAKEN = 8;
constexpr uint64_t STATUS_DONE = 0xE;
constexpr uint64_t ADDRESS = 0xFFFFFFFFFFFFULL;
constexpr uint64_t OTHER_CARD = 0xF00000000000ULL;
constexpr uint64_t BIT63 = 1ULL << 63;
constexpr uint64_t TOP16 = 0xFFFF000000000000ULL;

bool card_side(uint32_t s) { return s == KX_MEMORY_ADDRESS_SPACE || s == KX_CR_ADDRESS_SPACE; }
bool register_or_host(uint32_t s) {
  return s == KX_REGISTER_ADDRESS_SPACE_2 || s == KX_REGISTER_ADDRESS_SPACE_4 || s == VH_SYSTEM_ADDRESS_SPACE;
}
// Card memory and CR words hold values, register spaces and host memory bytes
// in order: crossing between the two kinds reverses the chunk.
bool reverses(uint32_t st, uint32_t dt) {
  if (st == KX_MEMORY_ADDRESS_SPACE) return register_or_host(dt);
  if (register_or_host(st)) return card_side(dt);
  if (st == KX_CR_ADDRESS_SPACE) return register_or_host(dt);
  return false;
}

// Readiness of one engine; acknowledges a run request by clearing halted.
bool engine_ready(uint64_t* ctl, const dma_descriptor_t* ring) {
  if (!(ctl[0] & RUN)) return !(ctl[0] & HALTED);  // a stop yet to be acknowledged
  ctl[0] &= ~HALTED;
  return ring[ctl[1] & POSITION].word[0] & 1;
}
}  // namespace

void* Node::dma_loop_pseudo(void* node) {
  static_cast<Node*>(node)->dma_loop();
  return nullptr;
}

namespace {
// How long a thread spins for the other side of the engine before it sleeps:
// about a batch's pass, well below a wake-up's cost on a loaded host.
constexpr std::chrono::microseconds ENGINE_SPIN{100};

// Spins until done() or limit has passed; whether done() held.
template <class Done>
bool spin_until(std::chrono::microseconds limit, Done done) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (unsigned i = 1;; ++i) {
    if (done()) return true;
    if (i % 64 != 0) {
      __builtin_ia32_pause();
      continue;
    }
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::yield();  // a core thread waiting for this processor runs first
  }
}

// The node whose engine pass the calling thread runs.
thread_local const Node* pass_of = nullptr;
}  // namespace

bool Node::on_dma_pass() const { return pass_of == this; }

// One pass of the engine, the node mutex held; its end is counted and signalled.
void Node::engine_pass() {
  pass_of = this;
  dma_execute();
  pass_of = nullptr;
  {
    std::lock_guard<std::mutex> passes(dma_pass_mutex);
    dma_passes.fetch_add(1, std::memory_order_release);
  }
  dma_pass_cond.notify_all();
}

void Node::dma_loop() {
  for (;;) {
    std::unique_lock<std::mutex> lock(node_mutex);
    // The stop flag is tested before sleeping too: a shutdown signalled before
    // this thread first waited would otherwise never wake it.
    if (!dma_stop && !dma_ready()) {
      const uint64_t kicks = dma_kicks.load(std::memory_order_relaxed);
      lock.unlock();
      spin_until(ENGINE_SPIN, [&] { return dma_kicks.load(std::memory_order_relaxed) != kicks || dma_stop; });
      lock.lock();
      if (!dma_stop && !dma_ready()) dma_cond.wait(lock);
    }
    if (dma_stop) return;
    if (dma_claims.load(std::memory_order_acquire) > 0) {
      // The caller runs this pass: wait for it without its lock.
      lock.unlock();
      spin_until(ENGINE_SPIN, [&] { return dma_claims.load(std::memory_order_acquire) == 0 || dma_stop; });
      if (dma_claims.load(std::memory_order_acquire) > 0) std::this_thread::sleep_for(ENGINE_SPIN);
      continue;
    }
    engine_pass();
  }
}

bool Node::run_dma_pass() {
  std::unique_lock<std::mutex> lock(node_mutex);
  const bool pending = !dma_stop && dma_ready();
  if (pending) engine_pass();
  drop_dma_claim();
  return pending;
}

void Node::drop_dma_claim() { dma_claims.fetch_sub(1, std::memory_order_acq_rel); }

uint64_t Node::dma_pass_count() { return dma_passes.load(std::memory_order_acquire); }

uint64_t Node::wait_dma_pass(uint64_t seen, std::chrono::microseconds limit) {
  if (spin_until(std::min(limit, ENGINE_SPIN), [&] { return dma_passes.load(std::memory_order_acquire) != seen; }))
    return dma_pass_count();
  std::unique_lock<std::mutex> lock(dma_pass_mutex);
  dma_pass_cond.wait_for(lock, limit, [&] { return dma_passes.load(std::memory_order_relaxed) != seen; });
  return dma_passes.load(std::memory_order_relaxed);
}

bool Node::dma_ready() {
  system_common_reg_nonpre_t& r = *node_reg_area;
  bool ready = engine_ready(r.DMACTLP, r.DMADESP);
  for (uint32_t c = 0; c < core_count; ++c)
    for (int e = 0; e < 2; ++e)
      ready |= engine_ready(r.DMACTL_PACK[c].DMACTL[e], r.DMADES[2 * c + e]);
  return ready;
}

exe_except_t Node::dma_execute() {
  system_common_reg_nonpre_t& r = *node_reg_area;
  exe_except_t result = 0;
  for (uint32_t c = 0; c < core_count; ++c) {
    for (int e = 0; e < 2; ++e) {
      uint64_t* ctl = r.DMACTL_PACK[c].DMACTL[e];
      dma_descriptor_t* ring = r.DMADES[2 * c + e];
      int p = static_cast<int>(ctl[1] & POSITION);
      while (ctl[0] & RUN) {
        exe_except_t word = 0;
        if (!dma_transfer("DMA", p, &word, static_cast<int>(c), e)) break;
        if (word) {
          ring[p].word[0] = (ring[p].word[0] & ~TOP16) | (word & TOP16);
          ctl[1] |= CTL_EXCEPTION;
          result |= word;
        }
        p = (p + 1) % 128;
        ctl[1] = (ctl[1] & ~POSITION) | static_cast<uint64_t>(p);
        if (cores[c]->udma_int_handler) cores[c]->udma_int_handler(cores[c]);
      }
      if (!(ctl[0] & RUN)) ctl[0] |= HALTED;
    }
  }

  uint64_t* ctl = r.DMACTLP;
  int p = static_cast<int>(ctl[1] & POSITION);
  while (ctl[0] & RUN) {
    exe_except_t word = 0;
    if (!dma_transfer("P_DMA", p, &word, 0, p)) break;
    if (word) {
      r.DMADESP[p].word[0] = (r.DMADESP[p].word[0] & ~TOP16) | (word & TOP16);
      ctl[1] |= CTL_EXCEPTION;
      result |= word;
    }
    p = (p + 1) % 128;
    ctl[1] = (ctl[1] & ~POSITION) | static_cast<uint64_t>(p);
    // The caller holds the node mutex; these handlers run without it.
    if (dma_int_handler_a) {
      node_mutex.unlock();
      dma_int_handler_a(this, dma_int_handler_arg);
      node_mutex.lock();
    } else if (dma_int_handler) {
      node_mutex.unlock();
      dma_int_handler(this);
      node_mutex.lock();
    }
  }
  if (!(ctl[0] & RUN)) ctl[0] |= HALTED;
  return result;
}

int Node::dma_transfer(const char* name, int index, exe_except_t* e, int core, int engine) {
  const bool user = std::strcmp(name, "DMA") == 0;
  if (index < 0 || index > 127) return 0;
  if (user && (core < 0 || core >= static_cast<int>(core_count) || engine < 0 || engine > 1)) return 0;
  system_common_reg_nonpre_t& r = *node_reg_area;
  dma_descriptor_t& d = user ? r.DMADES[2 * core + engine][index] : r.DMADESP[index];
  uint64_t* ctl = user ? r.DMACTL_PACK[core].DMACTL[engine] : r.DMACTLP;

  const uint64_t w1 = d.word[1];
  const uint64_t src = d.word[2] & ADDRESS;
  const uint64_t dst = d.word[3] & ADDRESS;
  const uint32_t src_field = static_cast<uint32_t>((w1 >> 40) & 7);
  const uint32_t dst_field = static_cast<uint32_t>((w1 >> 36) & 7);
  // Spaces of the whole transfer: they decide the CR length rule, the chunk
  // size and the byte order.
  uint32_t st, dt;
  if (user) {
    st = judge_vh_address_type(src, core, engine);
    dt = judge_vh_address_type(dst, core, engine);
  } else {
    st = src >= OTHER_CARD ? judge_vh_address_type(src | BIT63, core, engine) : src_field;
    dt = dst >= OTHER_CARD ? judge_vh_address_type(dst | BIT63, core, engine) : dst_field;
  }

  if (!(d.word[0] & 1)) return 0;
  d.word[0] = (d.word[0] & ~STATUS) | STATUS_TAKEN;
  ctl[1] = (ctl[1] & ~POSITION) | static_cast<uint64_t>(index);

  const uint64_t length = w1 & 0xFFFFFFFCULL;
  const uint8_t jid = static_cast<uint8_t>(r.DMACTL_PACK[user ? core : 0].DMAJIDR[user ? engine : 0] & 0xFF);
  if (length != 0) {
    const bool cr = st == KX_CR_ADDRESS_SPACE || dt == KX_CR_ADDRESS_SPACE;
    if (cr && length != 8) {
      *e = SUB_BOUNDARY;
    } else {
      const bool to_register = dt == KX_REGISTER_ADDRESS_SPACE_2 || dt == KX_REGISTER_ADDRESS_SPACE_4;
      const uint32_t u = (cr || to_register || (length % 8 == 0 && src % 8 == 0 && dst % 8 == 0)) ? 8 : 4;
      const bool reverse = reverses(st, dt);
      // One chunk read from or written to space at a; base is the transfer's
      // own address, which host-side accesses start from. False when the
      // space is none a transfer reaches.
      auto chunk = [&](bool write, uint32_t space, uint64_t base, uint64_t a, uint64_t& value) {
        switch (space) {
          case KX_REGISTER_ADDRESS_SPACE_2:
          case KX_REGISTER_ADDRESS_SPACE_4: {
            const uint32_t gs = space == KX_REGISTER_ADDRESS_SPACE_2 ? 2 : 4;
            if (!write) {
              *e |= read_gs_data(a, &value, u, 0, gs);
            } else {
              if (length % 8) *e |= MEM_ACCESS;
              *e |= write_gs_data(a, value, u, gs, 0);
            }
            return true;
          }
          case KX_CR_ADDRESS_SPACE:
            *e |= write ? write_cr_data(a, value) : read_cr_data(a, &value);
            return true;
          case KX_MEMORY_ADDRESS_SPACE:
            *e |= write ? memory->write(a, value, u, zrmode::ABSOLUTE, nullptr, nullptr, this)
                        : memory->read(a, &value, u, zrmode::ABSOLUTE, nullptr, nullptr, this);
            return true;
          case VH_SYSTEM_ADDRESS_SPACE: {
            const int kind = (write ? 1 : 0) | (user ? 0 : 0x10);
            const uint64_t v = multi_kx_access(base, a, write ? value : 0, u, kind, e);
            if (!write) value = v;
            return true;
          }
          default:
            output_log("%s: Illegal space access Exception\n", name);
            *e |= MEM_ACCESS;
            return false;
        }
      };
      // Every chunk of a side must lie in the space of its first one (0
      // counts as nothing seen yet).
      auto same_space = [](uint32_t& seen, uint32_t space) {
        if (seen == 0) seen = space;
        return space == seen;
      };
      uint32_t src_seen = 0, dst_seen = 0;
      // A privileged copy out of card memory into card memory or host memory
      // goes in runs of chunks where nothing can fail.
      const bool runs = dma_runs && !user && st == KX_MEMORY_ADDRESS_SPACE && src_field == KX_MEMORY_ADDRESS_SPACE &&
                        (dst_field == KX_MEMORY_ADDRESS_SPACE || (dst_field == VH_SYSTEM_ADDRESS_SPACE && dst < OTHER_CARD)) &&
                        dt == dst_field;
      // So does a privileged copy of host memory into card memory.
      const bool host_runs = dma_runs && !user && src_field == VH_SYSTEM_ADDRESS_SPACE && src < OTHER_CARD &&
                             dst_field == KX_MEMORY_ADDRESS_SPACE && dst < OTHER_CARD;
      // A user copy between card-memory pages of the DMAATB goes in runs
      // too, for as long as both translations stay clean.
      const bool user_runs = dma_runs && user && !reverse && !cr && !to_register;
      // So does a privileged copy between host memory and the card's own
      // register spaces, an area of registers at a time.
      const auto is_register = [](uint32_t f) {
        return f == KX_REGISTER_ADDRESS_SPACE_2 || f == KX_REGISTER_ADDRESS_SPACE_4;
      };
      const bool into_registers = dma_runs && !user && src_field == VH_SYSTEM_ADDRESS_SPACE && src < OTHER_CARD &&
                                  is_register(dst_field) && dst < OTHER_CARD && length % 8 == 0;
      const bool out_of_registers = dma_runs && !user && is_register(src_field) && src < OTHER_CARD &&
                                    dst_field == VH_SYSTEM_ADDRESS_SPACE && dst < OTHER_CARD;
      const uint32_t register_space =
          (into_registers ? dst_field : src_field) == KX_REGISTER_ADDRESS_SPACE_2 ? 2 : 4;
      for (uint64_t o = 0; o < length;) {
        if (user_runs && *e == 0) {
          const uint64_t moved = user_copy_run(jid, (src & ~3ULL) + o, (dst & ~3ULL) + o, length - o, u, src_seen,
                                               dst_seen);
          if (moved) {
            src_seen = KX_MEMORY_ADDRESS_SPACE;
            dst_seen = KX_MEMORY_ADDRESS_SPACE;
            o += moved;
            continue;
          }
        }
        if ((into_registers || out_of_registers) && *e == 0) {
          const uint64_t moved = register_copy_run((src & ~3ULL) + o, (dst & ~3ULL) + o, length - o, u,
                                                   register_space, into_registers);
          if (moved) {
            src_seen = src_field;
            dst_seen = dst_field;
            o += moved;
            continue;
          }
        }
        if (host_runs && *e == 0) {
          const uint64_t moved = host_copy_run((src & ~3ULL) + o, (dst & ~3ULL) + o, length - o, u);
          if (moved) {
            src_seen = src_field;
            dst_seen = dst_field;
            o += moved;
            continue;
          }
        }
        if (runs && *e == 0) {
          const uint64_t moved = copy_run((src & ~3ULL) + o, (dst & ~3ULL) + o, length - o, u,
                                          dst_field == KX_MEMORY_ADDRESS_SPACE);
          if (moved) {
            src_seen = src_field;  // both spaces stay what they were
            dst_seen = dst_field;
            o += moved;
            continue;
          }
        }
        bool last = false;
        uint32_t cs = src_field, cd = dst_field;
        uint64_t sa = (src & ~3ULL) + o;
        if (user) sa = addressTranslation(jid, sa, false, e, &cs);
        if (*e) {
          std::string text;
          Core::show_exception(*e, text);
          output_log("%s: Exception %s occured at source address calc\n", name, text.c_str());
          break;
        }

        uint64_t value = 0;
        if (!chunk(false, cs, src, sa, value)) last = true;
        if (!same_space(src_seen, cs)) *e |= SUB_PAGE_CROSS;

        uint64_t da = (dst & ~3ULL) + o;
        if (user) da = addressTranslation(jid, da, true, e, &cd);
        if (*e) break;

        if (reverse) value = reverse_endian(value, static_cast<int>(u));
        if (!chunk(true, cd, dst, da, value)) last = true;
        if (!same_space(dst_seen, cd)) *e |= SUB_BOUNDARY;
        if (last) break;
        o += u;
      }
    }
  }
  d.word[0] = (d.word[0] & ~STATUS) | STATUS_DONE;
  *e = fix_priority(*e);
  return 1;
}

uint64_t Node::copy_run(uint64_t sa, uint64_t da, uint64_t left, uint32_t u, bool to_memory) {
  // Chunks of the run: inside one source page and, for card memory, one
  // destination page.
  uint64_t run = std::min<uint64_t>(left, Page::SIZE - (sa & (Page::SIZE - 1)));
  if (to_memory) run = std::min<uint64_t>(run, Page::SIZE - (da & (Page::SIZE - 1)));
  run -= run % u;
  if (run == 0 || !memory->in_range(sa, run) || (to_memory && !memory->in_range(da, run))) return 0;
  // Every chunk must be one the chunk-by-chunk copy moves without an error:
  // inside the memory, and the two ranges apart (that copy reads each chunk
  // after writing the one before).
  if (sa + run - 1 >= memory_end || (sa & ADDRESS) != sa) return 0;
  if (to_memory) {
    if (da + run - u >= memory_end || (da & ADDRESS) != da || (da < sa + run && sa < da + run)) return 0;
    return memory->copy_in(sa, da, run, u) ? run : 0;
  }
  // Host memory takes the bytes in card-memory order (the chunk copy
  // reverses each value and stores it most significant byte first); plain
  // host memory takes them straight.
  alignas(8) uint8_t buffer[Page::SIZE];
  uint8_t* const view = host_view(da, run, true);
  uint8_t* const bytes = view ? view : buffer;
  if (!memory->load_run(sa, run, u, bytes))
    for (uint64_t k = 0; k < run; k += u) {  // element by element while a whole-mutex holder works
      uint64_t value = 0;
      if (!memory->read_clean(sa + k, u, &value)) memory->read(sa + k, &value, u, zrmode::ABSOLUTE, nullptr, nullptr, this);
      std::memcpy(bytes + k, &value, u);
    }
  if (view) return run;
  return host_write(da, bytes, run) ? run : 0;  // refused: the chunk copy reports it
}

uint64_t Node::host_copy_run(uint64_t sa, uint64_t da, uint64_t left, uint32_t u) {
  // Chunks of the run: inside one destination page, each one the chunk copy
  // writes without an error; the host bytes are the chunks' bytes in order
  // (each chunk is read most significant byte first and reversed).
  uint64_t run = std::min<uint64_t>(left, Page::SIZE - (da & (Page::SIZE - 1)));
  run -= run % u;
  if (run == 0 || da + run - u >= memory_end || (da & ADDRESS) != da || !memory->in_range(da, run)) return 0;
  if (const uint8_t* view = host_view(sa, run, false)) return memory->store_run(view, da, run, u) ? run : 0;
  alignas(8) uint8_t bytes[Page::SIZE];
  if (!host_read(sa, bytes, run)) return 0;  // refused: the chunk copy reports it
  return memory->store_run(bytes, da, run, u) ? run : 0;
}

uint64_t Node::register_copy_run(uint64_t sa, uint64_t da, uint64_t left, uint32_t u, uint32_t space,
                                 bool to_register) {
  // Chunks of the run: inside one register area, each one the chunk copy
  // moves without an error; register and host bytes are in the same order
  // (a chunk is read most significant byte first and written so).
  constexpr uint64_t MOST = 0x4000;
  alignas(8) uint8_t bytes[MOST];
  left = std::min(left, MOST);
  left -= left % u;
  if (to_register) {
    if (da % 8) return 0;  // a chunk into an unaligned register fails
    const uint64_t run = register_run_length(da, left, space);
    if (run == 0) return 0;
    if (uint8_t* view = host_view(sa, run, false)) return register_run(da, view, run, space, true);
    if (!host_read(sa, bytes, run)) return 0;  // refused: the chunk copy reports it
    return register_run(da, bytes, run, space, true);
  }
  const uint64_t length = register_run_length(sa, left, space);
  if (length == 0) return 0;
  if (uint8_t* view = host_view(da, length, true)) return register_run(sa, view, length, space, false);
  const uint64_t run = register_run(sa, bytes, length, space, false);
  return run && host_write(da, bytes, run) ? run : 0;
}

uint64_t Node::user_copy_run(uint8_t jid, uint64_t sv, uint64_t dv, uint64_t left, uint32_t u, uint32_t source_seen,
                             uint32_t destination_seen) {
  // Both chunks' translations must raise nothing and reach card memory, the
  // space each side has seen so far; the run stays inside both DMAATB pages,
  // where the translation is the same offset for every chunk.
  static constexpr int OFFSET_BITS[4] = {12, 21, 26, 28};
  exe_except_t e = 0;
  uint32_t cs = 0, cd = 0;
  enum_page_size_t sc = PAGE_NONE, dc = PAGE_NONE;
  const uint64_t sa = addressTranslation(jid, sv, false, &e, &cs, &sc);
  if (e || cs != KX_MEMORY_ADDRESS_SPACE || (source_seen != 0 && source_seen != cs)) return 0;
  const uint64_t da = addressTranslation(jid, dv, true, &e, &cd, &dc);
  if (e || cd != KX_MEMORY_ADDRESS_SPACE || (destination_seen != 0 && destination_seen != cd)) return 0;
  const uint64_t source_page = 1ULL << OFFSET_BITS[sc & 3], destination_page = 1ULL << OFFSET_BITS[dc & 3];
  left = std::min<uint64_t>({left, source_page - (sv & (source_page - 1)), destination_page - (dv & (destination_page - 1))});
  return copy_run(sa, da, left, u, true);
}

void Node::update_pdma_dsc(const uint64_t* words, int index) {
  ZR_CHECK(words != nullptr);
  ZR_CHECK(index >= 0 && index <= 127);
  std::memcpy(node_reg_area->DMADESP[index].word, words, sizeof(dma_descriptor_t));
}

void Node::update_pdma_ctl_reg(const uint64_t* words) {
  if (!words) return;
  node_reg_area->DMACTLP[0] = words[0];
  node_reg_area->DMACTLP[1] = words[1];
}

void Core::update_dma_dsc(const uint64_t* /*words*/, int engine, int index) {
  ZR_CHECK(engine >= 0 && engine <= 1);
  ZR_CHECK(index >= 0 && index <= 127);
}

void Core::update_dma_ctl_reg(const uint64_t* /*words*/, int engine) { ZR_CHECK(engine >= 0 && engine <= 1); }
