// The monitor as its device layer sees it: every question of the device
// layer answered from the monitor's state.
#pragma once

#include "ft_monitor.h"
#include "kx_device.h"

class FT_DeviceOwner : public DeviceOwner {
 public:
  explicit FT_DeviceOwner(FT_Monitor* m) : mon(m) {}
  FT_Monitor* mon;

  void output_mes(const char* text) override { mon->util->output_mes("%s", text); }
  void output_err(const char* text) override { mon->util->output_err("%s", text); }
  void output_vlog(const char* text) override { mon->util->output_vlog("%s", text); }
  bool verbose() override { return mon->flag(ftflag::VERBOSE); }
  uint64_t flags() override { return mon->flags.load(std::memory_order_relaxed); }
  [[noreturn]] void abend(int code) override { exit_dralk(code); }
  std::map<int, std::vector<int>>& unit_cores() override { return mon->unit_cores; }
  int& stopped(int card, int core) override { return mon->stopped[card][core]; }
  int& no_dma_ctl(int card) override { return mon->no_dma_ctl[card]; }
  Node* ref(int card) override { return mon->ref[card]; }
  Node* imp(int card) override { return mon->imp[card]; }
  Node* cnt(int card) override { return mon->cnt[card]; }
  int pciatb_fixed() override { return mon->pciatb_fixed; }
  bool pio_trans() override { return mon->pio_trans; }
  uint64_t mem_size(int card) override { return mon->mem_size[card]; }
  enum_page_size_t* page_size() override { return &mon->page_size; }
  void* user_reg_page(int core) override { return mon->user_reg_page[core]; }
  void* sys_reg_page(int core) override { return mon->sys_reg_page[core]; }
  void* node_common_page() override { return mon->node_common_page; }
  void* node_reg_page() override { return mon->node_reg_page; }
  kxdl_handle_struct*& gfd(int card) override { return gFD[card]; }
  std::string ft_name() override { return mon->ft_name; }
  int64_t wave_start_time() override { return mon->wave_start_time; }
  std::string wave_start_ft() override { return mon->wave_start_ft; }
  void unit_failed() override { mon->unit_result = 0; }
  void write_mem_common(Node* node, const YAML::Node& list, const std::string& section, int core, Device* device,
                        uint64_t jid) override {
    mon->write_mem_common(node, list, section, core, device, jid);
  }
  int replace_keywords(std::string& value, Node* node, int core) override {
    return mon->util->check_and_replace_geta(value, node, core);
  }
  void* get_page(int kind, int huge) override { return mon->util->get_page(kind, huge); }
  int put_page(void* page) override { return Util::put_page(page); }
  int logical_node(int card) override { return mon->logical_node[card]; }
  int active_core_count(int card) override {
    auto it = mon->active_cores.find(card);
    return it == mon->active_cores.end() ? 0 : static_cast<int>(it->second.size());
  }
};
