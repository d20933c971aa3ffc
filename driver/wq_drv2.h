// The driver's knowledge of its machine: the machine configuration
// ("zrsim.cfg" or generated from the host), the cards' PCI BARs, the card
// participation tables, the WQ_ parameter overrides and the user instruction
// and data files.  The readers take texts, so they run without a card and
// without running commands; the host probe (kx_host_probe.h) is called only
// by the thin wrappers wq_cfg_read and get_bar_lspci.
#pragma once

#include <yaml-cpp/yaml.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "wq_driver.h"
#include "wq_env.h"
#include "wq_log.h"
#include "wq_startup.h"

class KxHostProbe;

// The driver state these services fill or read (wq_log_status,
// WQ_WORK_DIR_ON, wq_cfg_top, wq_node_core_list, gSN, gB_SN) is declared
// with the driver's frame.

// The source position the driver's error lines name.
#define WQ_SRC_FILE (__builtin_strrchr(__FILE__, '/') ? __builtin_strrchr(__FILE__, '/') + 1 : __FILE__)

// printf into a string (at most 2047 characters).
std::string wq_format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// A set-up error line into wq_log_status and the run log.
void wq_cfg_record(const std::string& line);

// ---- machine configuration --------------------------------------------------
// Decodes pairs of hexadecimal digits into characters (0x20-0x5f as they
// are, others "?"); a pair of value 0 ends the text.  Returns the number of
// characters written; out gets a string end after them.
int hexstr2str(const char* in, char* out);

// What generating the configuration asks of the host.  Each answer is the
// command's whole output.
class WqCfgHost {
 public:
  virtual ~WqCfgHost() = default;
  // The management command's output; false when it cannot be started.
  virtual bool mgmt_version(std::string& out) = 0;
  // The listing of the card device nodes.
  virtual void device_nodes(std::string& out) = 0;
  // One sysfs attribute of card n ("" when it gives nothing).
  virtual void attribute(int card, const char* name, std::string& out) = 0;
};
// The host probe answering these.
class WqCfgProbeHost final : public WqCfgHost {
 public:
  explicit WqCfgProbeHost(KxHostProbe& probe) : probe_(probe) {}
  bool mgmt_version(std::string& out) override;
  void device_nodes(std::string& out) override;
  void attribute(int card, const char* name, std::string& out) override;

 private:
  KxHostProbe& probe_;
};

// The configuration text generated from the host; false with the error line
// in `error` when a required value is missing.
bool wq_cfg_generate(WqCfgHost& host, std::string& text, std::string& error);

// Reads a configuration text: echoes it on standard output, parses and checks
// it, fills root, cards (sorted), lists, gSN and gB_SN.  On the first error
// the line goes into wq_log_status and the run log and reading stops; returns
// false then.  `name` is the configuration name its lines quote.
bool wq_cfg_parse(const std::string& text, const std::string& name, YAML::Node& root,
                  std::vector<int>& cards, std::vector<std::vector<int>>& lists);

// Chooses the source (WQ_xdmg_zrsim_cfg, generation when WQ_WORK_DIR_ON is
// non-zero, else "zrsim.cfg"), then reads it as above.
void wq_cfg_read(YAML::Node& root, std::vector<int>& cards, std::vector<std::vector<int>>& lists);

// ---- PCI BAR discovery ------------------------------------------------------
void Siz2Str(unsigned long long size, char* out);
// 0 when text matches the POSIX extended regular expression; a pattern that
// does not compile ends the process (exit_PVQ, status 1).
int regCmp(const char* text, const char* pattern);

// Card i's bus address from the sysfs device path udevadm printed (its first
// line, newline removed).  False with the error line when the path does not
// end in "/kx/kx0".."/kx/kx7" after the bus address.
bool wq_bar_bus_address(int card, const std::string& path, std::string& bus, std::string& error);

// What the listing gives: per card and BAR slot the address and size, and
// the number of cards whose regions were taken.
struct WqBarListing {
  uint64_t addr[8][5] = {};
  uint64_t size[8][5] = {};
  int count = 0;
};
// Reads the verbose PCI listing against the cards' bus addresses (empty: no
// device node).  Prints the "pcidev" lines and the not-found warnings on
// standard output; false with the error line on the first error.
bool wq_bar_parse_listing(const std::string& listing, const std::string (&bus)[8], WqBarListing& out,
                          std::string& error);
// Steps 4-8 of the discovery: the bus-number warning, the BAR01 check of the
// cards of the run, the copy into wq_dma_bar and the common BAR01 size.
// False with the error line when a card of the run has no BAR01.
bool wq_bar_settle(const WqBarListing& listing, std::string& error);
// The whole discovery through the host probe; any error ends the process.
void get_bar_lspci();
void get_bar_lspci(KxHostProbe& probe);

// ---- card participation tables ----------------------------------------------
// Fills Am_info, Am_info_size, Ap_info, Test_ap_info, Cr_info, Vpu_info and
// nd_first from node_list, node_dma, wq_node_core_list and WQ_mode
// (WQ_force_Am_info_size and WQ_multi_core from the environment).
void wq_part_fill();
// The configured active cores of a card (none when it is not configured).
std::vector<int> wq_configured_cores(int card);

// ---- environment overrides: parm_env (wq_env.h) ------------------------------

// ---- user instruction and data files -------------------------------------------
constexpr size_t WQ_USER_DATA_BYTES = 0x10000;
enum class WqDataResult { ok, illegal_character, bad_size, too_large };
// Decodes a user data file's bytes into out (WQ_USER_DATA_BYTES bytes):
// comments from "#" to the line end, blanks, carriage returns and line feeds
// skipped, letters G-Z refused, digits two by two into bytes, each 32-bit word
// reversed.  The digit count must be a multiple of 8 (else bad_size) and
// fit the buffer, one digit a byte (else too_large).
WqDataResult wq_user_data_decode(std::string_view file, unsigned char* out, size_t* size);
// Loads the instruction and data files named for the core slots under test
// of card nd_first; 1 when one of them failed (reported), else 0.
int wq_user_inst_files();
int wq_user_data_files();
int wq_user_files();
