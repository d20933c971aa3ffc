// The machine configuration's source: a file, or the text generated from
// the host probe.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "kx_host_probe.h"
#include "wq_drv2.h"

// Chooses where the configuration text comes from and passes it to wq_cfg_parse. WqCfgProbeHost
// answers wq_cfg_generate by running one probe command per question, and a nonzero run result
// becomes false or an empty answer. wq_cfg_read uses it when the text is to be generated and
// otherwise reads a file.
bool WqCfgProbeHost::mgmt_version(std::string& out) {
  out.clear();
  return probe_.run(kx_cmd_mgmt_version(), out) == 0;
}

void WqCfgProbeHost::device_nodes(std::string& out) {
  out.clear();
  if (probe_.run(kx_cmd_device_nodes(), out) != 0) out.clear();
}

void WqCfgProbeHost::attribute(int card, const char* name, std::string& out) {
  out.clear();
  if (probe_.run(kx_cmd_sysfs_attr(card, name), out) != 0) out.clear();
}

void wq_cfg_read(YAML::Node& root, std::vector<int>& cards, std::vector<std::vector<int>>& lists) {
  std::string name = "zrsim.cfg";
  // The environment variable below overrides this choice too, so a path given there is read from
  // file even when WQ_WORK_DIR_ON is set.
  if (WQ_WORK_DIR_ON != 0) name = "---";
  if (const char* v = std::getenv("WQ_xdmg_zrsim_cfg")) {
    name = v;
    std::printf("WQ: [Info] WQ_xdmg_zrsim_cfg = %s  %s:%s(%d)\n", name.c_str(), "wq_cfg_read", WQ_SRC_FILE, __LINE__);
  }
  // Emptied before the early returns, so a missing source leaves no old lists behind.
  lists.clear();
  std::string text;
  if (name == "---" && WQ_WORK_DIR_ON != 0) {
    WqCfgProbeHost host(kx_host_probe());
    std::string error;
    if (!wq_cfg_generate(host, text, error)) {
      wq_cfg_record(error);
      return;
    }
  } else {
    // "---" without generation names no file.
    std::ifstream in;
    if (name != "---") in.open(name, std::ios::binary);
    if (!in.is_open()) {
      wq_cfg_record(wq_format("WQ: [Error] CFG_FILE %s not found  %s:%s(%d)\n", name.c_str(), "wq_cfg_read", WQ_SRC_FILE,
                    __LINE__));
      return;
    }
    std::ostringstream s;
    s << in.rdbuf();
    text = s.str();
  }
  wq_cfg_parse(text, name, root, cards, lists);
}
