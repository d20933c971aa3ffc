// The host probes: every command and system file the driver reads to learn
// the machine (device nodes, the cards' sysfs attributes through udevadm, the
// PCI listing, the management command's version, /proc/meminfo) goes through
// one interface.  The real probe runs the commands; the simulated one answers
// from a description of the simulated card set.  One probe is chosen at
// start-up; callers never know which one they hold.
//
// Every command is described by a KxProbeCommand: `text` is the command line
// exactly as the driver names it (the shell form, also what its error lines
// quote), `argv` is what the real probe runs without a shell.  Output is
// returned raw, as the shell form would print it on standard output (standard
// error is dropped), so the callers' own line readers see the same bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// ---- state root -----------------------------------------------------------
// One prefix for every fixed path under /var/opt/oxb and /opt/oxb (status,
// interrupt and result directories, the management command).  Unset or empty:
// the paths exactly as written.  Read once from KX_STATE_ROOT; tests may set
// it.  Nothing here creates the directories.
const std::string& kx_state_root();
void kx_set_state_root(std::string_view root);
// `fixed` (an absolute path as the driver names it) under the state root.
std::string kx_state_path(std::string_view fixed);
// `text` quoted for a POSIX shell ('...' with every ' written as '\'').
std::string kx_shell_quote(std::string_view text);

// ---- the card's PCI identity ---------------------------------------------
// A setting of the installation: vendor and device ID of the card, used by
// the PCI listing.  The defaults are placeholders the installation replaces.
struct KxPciId {
  uint16_t vendor = 0xabcd;
  uint16_t device = 0x0001;
};
KxPciId& kx_pci_id();

// ---- commands ---------------------------------------------------------------
enum class KxProbeKind {
  mgmt_version,   // the management command's version line
  device_nodes,   // the listing of the card device nodes
  sysfs_attr,     // one sysfs attribute of a card's device
  which,          // the path of a program
  udevadm_path,   // the sysfs device path of a card's device node
  pci_listing,    // the verbose PCI listing of the cards
  user_command,   // a command line given by the operator (run by a shell)
  meminfo_huge,   // the huge-page lines of /proc/meminfo
};

struct KxProbeCommand {
  KxProbeKind kind = KxProbeKind::user_command;
  int card = -1;             // device-node commands
  std::string name;          // sysfs attribute, or program for `which`
  std::string text;          // the command line as the driver names it
  std::vector<std::string> argv;  // run without a shell; empty: no program to run
};

// "(/opt/oxb/kx/bin/kxcmd | grep 'PVQ-Command v' | gawk '{print $NF}') 2>/dev/null"
// Output: the last word of every line holding "PVQ-Command v", one a line.
KxProbeCommand kx_cmd_mgmt_version();
// "ls -1 /dev/kxslot* 2>/dev/null": one device-node path a line.
KxProbeCommand kx_cmd_device_nodes();
// "cat /sys`udevadm info -q path -n kxslot%d`/%s 2>/dev/null": the attribute's text.
KxProbeCommand kx_cmd_sysfs_attr(int card, std::string_view attribute);
// "which %s 2>/dev/null": the program's path and a newline, or nothing.
KxProbeCommand kx_cmd_which(std::string_view program);
// "%s info -q path /dev/kxslot%d" with the udevadm program found by `which`.
KxProbeCommand kx_cmd_udevadm_path(std::string_view udevadm, int card);
// "%s -d %04x:%04x -vvv" with the lspci program found by `which` and kx_pci_id().
KxProbeCommand kx_cmd_pci_listing(std::string_view lspci);
// A whole command line from the operator (the PCI listing's override): run by
// /bin/sh as the operator wrote it.
KxProbeCommand kx_cmd_user(std::string_view command_line);
// "/bin/grep -E 'HugePages_[TF]' /proc/meminfo"
KxProbeCommand kx_cmd_meminfo_huge();

// ---- the probe ----------------------------------------------------------------
class KxHostProbe {
 public:
  virtual ~KxHostProbe() = default;
  // Runs the command; 0 with its standard output in `out`, -1 when it cannot
  // be started (no process).  A program that is missing gives 0 and no output,
  // as a shell would.
  virtual int run(const KxProbeCommand& command, std::string& out) = 0;
  // Whether the card's device node "/dev/kxslot%d" exists.
  virtual bool device_node_exists(int card) = 0;
  // The whole text of /proc/meminfo; -1 when it cannot be read.
  virtual int read_meminfo(std::string& text) = 0;
  // Writes "count\n" into /proc/sys/vm/nr_hugepages (created with mode 0644 if
  // absent); -1 when it cannot be opened.
  virtual int write_nr_hugepages(int count) = 0;
};

// The probe in use: the platform's unless another was installed.
KxHostProbe& kx_host_probe();
// The probe of this platform build (with the simulated cards: their answers
// for the card-facing commands, the machine's for the host's own facts).
KxHostProbe& kx_platform_host_probe();
// Installs a probe (null: back to the platform's).  The caller keeps ownership.
void kx_set_host_probe(KxHostProbe* probe);

// Runs the commands on this machine.
class KxRealHostProbe final : public KxHostProbe {
 public:
  int run(const KxProbeCommand& command, std::string& out) override;
  bool device_node_exists(int card) override;
  int read_meminfo(std::string& text) override;
  int write_nr_hugepages(int count) override;
};

// ---- simulated card set ---------------------------------------------------
// What the simulated probe needs of the simulated cards.  The simulated card
// set fills it from its own cards; the defaults are one card of 18 cores.
struct KxSimCardDesc {
  int card = 0;                    // card number 0-7 (/dev/kxslot<card>)
  uint32_t cores_enable = 0x3ffff; // bit per active core
  unsigned memory_gb = 48;
  // PCI BARs by slot (BAR01, BAR2, BAR3, BAR4, BAR5 = regions 0, 2, 3, 4, 5);
  // size 0 = the region is absent.
  uint64_t bar_addr[5] = {};
  uint64_t bar_size[5] = {};
  std::string pci_address;         // domain:bus:device.function, e.g. 0000:03:00.0
  std::string chip_sn;             // sysfs chip_id
  std::string board_sn;            // sysfs serial holds it hex-encoded
  std::string model = "KX-1";
  std::string type = "SIM";
  std::string throttling_level = "0";
  std::string clock_chip = "1400";
  std::string clock_base = "100";
  std::string clock_memory = "1600";
  std::string fw_version = "4660";  // decimal; 0x1234
  std::string partitioning_mode = "0";
};

struct KxSimCardSet {
  std::vector<KxSimCardDesc> cards;
  std::string pvq_version = "1.0.0";   // "" = the management command prints nothing
  bool has_mgmt_command = true;
  std::string meminfo;                 // "" = a small default report
  int nr_hugepages = 0;                // what the last write left
};

// Card n of the defaults: BAR01 64 GiB, BAR2 128 MiB and BAR4 64 MiB at
// addresses of its own, bus 0x03 + n, serial numbers naming n.
KxSimCardDesc kx_sim_default_card(int card);
// One card (card 0) of 18 cores.
KxSimCardSet kx_sim_default_card_set();

// Answers from the card set.
class KxSimHostProbe final : public KxHostProbe {
 public:
  explicit KxSimHostProbe(KxSimCardSet set = kx_sim_default_card_set());
  KxSimCardSet& card_set() { return set_; }
  int run(const KxProbeCommand& command, std::string& out) override;
  bool device_node_exists(int card) override;
  int read_meminfo(std::string& text) override;
  int write_nr_hugepages(int count) override;
  // The sysfs device path udevadm gives for the card, without a newline.
  std::string device_path(const KxSimCardDesc& card) const;

 private:
  const KxSimCardDesc* find(int card) const;
  KxSimCardSet set_;
};
