// The monitor as the device layer's owner: what an Asic of a unit run reads
// and writes of the monitor's state, and the monitor's output and end.
#pragma once

#include "ft_monitor.h"
#include "kx_device.h"

// Holds no state of its own: each answer comes from the monitor or from shared helpers, so the
// monitor must outlive this object. The members that return a reference or a pointer let the
// device layer change the monitor's own data, not a copy.
class FtDeviceOwner final : public DeviceOwner {
 public:
  explicit FtDeviceOwner(FT_Monitor& monitor) : m_(monitor) {}

  void output_mes(const char* text) override;
  void output_err(const char* text) override;
  void output_vlog(const char* text) override;
  bool verbose() override { return m_.flag(ftflag::VERBOSE); }
  // A relaxed load reads the flag word atomically but gives no ordering with other data the
  // monitor writes.
  uint64_t flags() override { return m_.flags.load(std::memory_order_relaxed); }
  [[noreturn]] void abend(int code) override { exit_dralk(code); }
  std::map<int, std::vector<int>>& unit_cores() override { return m_.unit_cores; }
  int& stopped(int card, int core) override { return m_.stopped[card][core]; }
  int& no_dma_ctl(int card) override { return m_.no_dma_ctl[card]; }
  Node* ref(int card) override { return m_.ref[card]; }
  Node* imp(int card) override { return m_.imp[card]; }
  Node* cnt(int card) override { return m_.cnt[card]; }
  int pciatb_fixed() override { return m_.pciatb_fixed; }
  bool pio_trans() override { return m_.pio_trans; }
  uint64_t mem_size(int card) override { return m_.mem_size[card]; }
  enum_page_size_t* page_size() override { return &m_.page_size; }
  void* user_reg_page(int core) override { return m_.user_reg_page[core]; }
  void* sys_reg_page(int core) override { return m_.sys_reg_page[core]; }
  void* node_common_page() override { return m_.node_common_page; }
  void* node_reg_page() override { return m_.node_reg_page; }
  // The handle slot comes from gFD and not from the monitor. The returned reference lets the
  // device layer replace the pointer stored there.
  kxdl_handle_struct*& gfd(int card) override { return gFD[card]; }
  std::string ft_name() override { return m_.ft_name; }
  int64_t wave_start_time() override { return m_.wave_start_time; }
  std::string wave_start_ft() override { return m_.wave_start_ft; }
  // Nothing here sets the result back to 1. ft_exec() does that before it runs the next unit.
  void unit_failed() override { m_.unit_result = 0; }
  void write_mem_common(Node* node, const YAML::Node& list, const std::string& section, int core, Device* device,
                        uint64_t jid) override {
    m_.write_mem_common(node, list, section, core, device, jid);
  }
  // The same replacement that init_core_svr() applies to register values, so keywords mean the
  // same in both.
  int replace_keywords(std::string& value, Node* node, int core) override {
    return m_.util->check_and_replace_geta(value, node, core);
  }
  void* get_page(int kind, int huge) override { return m_.util->get_page(kind, huge); }
  int put_page(void* page) override { return Util::put_page(page); }
  int logical_node(int card) override { return m_.logical_node[card]; }
  int active_core_count(int card) override {
    // find() is used because operator[] would add an empty entry for an unknown card, and
    // ft_exec() takes its cards from the keys of this map.
    auto it = m_.active_cores.find(card);
    return it == m_.active_cores.end() ? 0 : static_cast<int>(it->second.size());
  }

 private:
  FT_Monitor& m_;
};
