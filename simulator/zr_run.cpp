// Core threads, run control and the node's lifecycle.
#include <cstring>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

#include "zr_core.h"
#include "zr_inst.h"
#include "zr_node.h"
#include "zr_util.h"

using namespace zrexc;

namespace {
constexpr uint64_t EXS_STATE = 3;
constexpr uint64_t EXS_STOPPED = 1;
constexpr uint64_t EXS_STOP_PENDING = 3;

std::unique_ptr<Instruction> new_record() {
  auto inst = std::make_unique<Instruction>();
  inst->init_func();
  inst->lean = true;  // only the runner reads it: exec clears the handler words itself
  return inst;
}

// Completes a stop: EXSRAR store, then the first registered handler.
void report_stop(Core* core, uint64_t exs, uint64_t exsrar) {
  Node* node = core->node;
  if (exsrar & 1) {
    const uint64_t address = exsrar & 0x0000FFFFFFFFFFF8ULL;
    if (node->host_write(address, &exs, sizeof exs))
      output_log("Setting EXS value to address (%016llx) that EXSRAR points...\n",
                 static_cast<unsigned long long>(address));
    else
      output_log("EXSRAR (%016llx) is not registered host memory: EXS not stored\n",
                 static_cast<unsigned long long>(address));
  }
  if (!(exs & 0xC)) return;
  if (node->exception_handler)
    node->exception_handler(node);
  else if (core->exception_handler_x_a)
    core->exception_handler_x_a(core, core->exception_handler_arg);
  else if (core->exception_handler_x)
    core->exception_handler_x(core);
  else
    output_log("CORE[%d]: No exception handler\n", core->core_id);
}
}  // namespace

__thread Core* zr_tls_runner = nullptr;
__thread bool zr_tls_retry = false;

RunnerScope::RunnerScope(Core* core) : previous_(zr_tls_runner) { zr_tls_runner = core; }
RunnerScope::~RunnerScope() { zr_tls_runner = previous_; }

void* Core::zrsim_core(void* core) {
  static_cast<Core*>(core)->zrsim_thread();
  return nullptr;
}

int Core::zrsim_thread() {
  std::unique_ptr<Instruction> inst = new_record();
  RunnerScope runner(this);
  // The mutex is held across instructions; every pass below starts at an
  // instruction boundary, where a waiting thread gets it first.
  std::unique_lock<std::mutex> lock(core_mutex->native());
  for (;;) {
    if (core_mutex->contended()) {
      core_mutex->yield_to_waiters(lock);
      flush_translations();
    }
    if (stop_request) return 0;
    uint64_t& exs = exs_page->EXS;
    const uint64_t state = exs & EXS_STATE;
    if (state == EXS_STOPPED) {
      run_cond->wait(lock);
      flush_translations();
      continue;
    }
    if (state == EXS_STOP_PENDING) {
      exs &= ~2ULL;
      const uint64_t stopped = exs;
      const uint64_t exsrar = sys60_area->EXSRAR;
      stop_reporting = true;
      lock.unlock();
      report_stop(this, stopped, exsrar);
      lock.lock();
      flush_translations();
      stop_reporting = false;
      node->stop_reported();
      continue;
    }
    // Running: instructions until one stops the core or another thread
    // waits for the mutex (or asks the thread to end).
    do {
      exs &= 0xFF;
      if (exec_hook) exec_hook(exec_hook_arg, this, 0);
      exe_except_t e = inst->exec(this);
      if (inst->retry) break;  // given up before it changed anything: runs again
      if (exec_hook) {
        exec_hook(exec_hook_arg, this, 1);
      } else if (e == 0) {
        // The next ones straight on while nothing is to be reported (EXS
        // changes only in a stop or under the mutex, which ends the stretch).
        uint64_t ignored = 0;
        e = inst->run_lean(this, {core_mutex, 0, &ignored});
        if (inst->retry) break;
      }
      if (e) {
        std::string text;
        show_exception(e, text);
        output_log("CORE[%d]: Exception  %s occured. Core stopped\n", core_id, text.c_str());
        exs |= e | 1;
        break;
      }
    } while (!core_mutex->contended() && !stop_request.load(std::memory_order_relaxed));
    if (inst->retry && !core_mutex->contended()) std::this_thread::yield();
  }
}

void Node::stop_reported() {
  {
    std::lock_guard<std::mutex> lock(stop_mutex);
    ++stop_reports;
  }
  stop_cond.notify_all();
}

uint64_t Node::wait_stop_report(uint64_t seen, std::chrono::microseconds limit, uint64_t count) {
  std::unique_lock<std::mutex> lock(stop_mutex);
  stop_cond.wait_for(lock, limit, [&] { return stop_reports - seen >= count; });
  return stop_reports;
}

int Node::launch_core(int i) {
  if (i < 0 || i >= static_cast<int>(core_count) || core_launched[i]) return 0;
  core_launched[i] = 1;
  try {
    core_threads[i] = std::thread(&Core::zrsim_core, cores[i]);
  } catch (const std::system_error&) {
    core_thread_failed_[i] = true;
    output_log("Core: Error createing thread.\n");
  }
  return 0;
}

bool Node::threads_running() const {
  if (mode == "Exp") return true;
  for (uint32_t i = 0; i < core_count; ++i)
    if (!core_launched[i] || core_thread_failed_[i]) return false;
  return !dma_thread_failed_ && dma_thread.joinable();
}

exe_except_t Node::execute_sim(int i) {
  if (i < 0 || i >= static_cast<int>(core_count)) return ILLEGAL_INST;
  Core* core = cores[i];
  exe_except_t e = 0;
  if (core->still) {
    core->exs_page->EXS = 1;
    e = MONC;
  } else {
    std::unique_ptr<Instruction> inst = new_record();
    // The caller's thread is the core's runner meanwhile: it holds the core
    // mutex as the core thread does and hands it over at instruction
    // boundaries to whoever waits.
    RunnerScope runner(core);
    core->core_mutex->lock();  // as a waiter: a core thread that runs the core after all hands it over
    std::unique_lock<std::mutex> lock(core->core_mutex->native(), std::adopt_lock);
    core->flush_translations();
    // PMC00 may not count (PMMR bits 63-60 set) or may have started above the
    // limit; the run then also ends after the limit's number of instructions.
    uint64_t executed = 0;
    do {
      if (core->core_mutex->contended()) {
        core->core_mutex->yield_to_waiters(lock);
        core->flush_translations();
      }
      e = inst->exec(core);
      if (inst->retry) {
        if (!core->core_mutex->contended()) std::this_thread::yield();
        continue;
      }
      ++executed;
      const uint64_t limit = core->inst_limit;
      if (e == 0 && !(limit != 0 && (core->user_area->PMC[0] == limit || executed >= limit))) {
        // The next ones straight on while the checks here would let the run go on.
        e = inst->run_lean(core, {core->core_mutex, limit, &executed});
        if (inst->retry) {
          if (!core->core_mutex->contended()) std::this_thread::yield();
          continue;
        }
      }
      if (limit != 0 && core->user_area->PMC[0] == limit) {
        e |= INST_LIMIT;
      } else if (limit != 0 && executed >= limit && e == 0) {
        output_log("CORE[%d]: %llu instructions executed without PMC00 reaching the limit: run stopped\n",
                   core->core_id, static_cast<unsigned long long>(executed));
        e |= INST_LIMIT;
      }
    } while (e == 0);
    core->exs_page->EXS |= e & ~INST_LIMIT;
  }
  core->flush_translations();
  {
    std::lock_guard<std::mutex> lock(node_mutex);
    e |= dma_execute();
  }
  if (exception_handler)
    exception_handler(this);
  else if (core->exception_handler_x)
    core->exception_handler_x(core);
  return e;
}

Node* zrsim_kx_init(int n, const std::string& mode, uint64_t space2_base, uint64_t space4_base) {
  Node* node = new Node(n, mode, space2_base, space4_base);
  if (mode == "Exp") return node;
  for (uint32_t i = 0; i < node->core_count; ++i) {
    node->cores[i]->set_sreg(KX_EXS, 0xE1);
    node->launch_core(static_cast<int>(i));
  }
  try {
    node->dma_thread = std::thread(&Node::dma_loop_pseudo, node);
    output_log("Node: DMA Engine started.\n");
  } catch (const std::system_error&) {
    node->dma_thread_failed_ = true;
    output_log("Node: Error createing DMA thread.\n");
  }
  return node;
}

Node* sw_kx_init(int n, uint64_t space2_base, uint64_t space4_base) {
  return zrsim_kx_init(n, "Ref", space2_base, space4_base);
}

int zrsim_get_core_num(Node* node) { return node ? static_cast<int>(node->core_count) : 0; }

void sw_kx_fini(Node* node) {
  if (!node) return;
  if (node->mode != "Exp") {
    for (uint32_t i = 0; i < node->core_count; ++i) {
      Core* core = node->cores[i];
      std::lock_guard<CoreMutex> lock(*core->core_mutex);
      core->stop_request = 1;
      core->run_cond->notify_all();
    }
    std::lock_guard<std::mutex> lock(node->node_mutex);
    node->dma_stop = 1;
    node->kick_dma();
  }
  delete node;
}

bool Core::open_log(const char* path) {
  std::FILE* f = std::fopen(path, "w");
  if (!f) return false;
  trace_log = f;
  return true;
}

bool Core::close_log() {
  if (!trace_log) return false;
  if (std::fclose(trace_log) != 0) return false;
  trace_log = nullptr;
  return true;
}

void Node::register_host_memory(const void* address, uint64_t length) {
  std::lock_guard<std::mutex> lock(host_mutex_);
  host_ranges_.emplace_back(reinterpret_cast<uint64_t>(address), length);
}

void Node::unregister_host_memory(const void* address) {
  std::lock_guard<std::mutex> lock(host_mutex_);
  const uint64_t a = reinterpret_cast<uint64_t>(address);
  for (auto it = host_ranges_.begin(); it != host_ranges_.end(); ++it)
    if (it->first == a) {
      host_ranges_.erase(it);
      return;
    }
}

bool Node::host_range_ok(uint64_t address, uint64_t length) const {
  for (const auto& [start, size] : host_ranges_)
    if (address >= start && length <= size && address - start <= size - length) return true;
  return false;
}

bool Node::host_write(uint64_t address, const void* data, uint64_t length) {
  host_bus_t bus;
  void* arg;
  {
    std::lock_guard<std::mutex> lock(host_mutex_);
    if (host_range_ok(address, length)) {
      std::memcpy(reinterpret_cast<void*>(address), data, length);
      return true;
    }
    bus = host_bus_;
    arg = host_bus_arg_;
  }
  return bus && bus(arg, this, address, const_cast<void*>(data), length, true);
}

uint8_t* Node::host_view(uint64_t address, uint64_t length, bool write) {
  host_view_t view;
  void* arg;
  {
    std::lock_guard<std::mutex> lock(host_mutex_);
    // A registered buffer is copied under the lock (its owner may take it
    // away): never a view.
    if (host_range_ok(address, length)) return nullptr;
    view = host_view_;
    arg = host_bus_arg_;
  }
  return view && length != 0 ? view(arg, this, address, length, write) : nullptr;
}

bool Node::host_read(uint64_t address, void* data, uint64_t length) {
  host_bus_t bus;
  void* arg;
  {
    std::lock_guard<std::mutex> lock(host_mutex_);
    if (host_range_ok(address, length)) {
      std::memcpy(data, reinterpret_cast<const void*>(address), length);
      return true;
    }
    bus = host_bus_;
    arg = host_bus_arg_;
  }
  return bus && bus(arg, this, address, data, length, false);
}
