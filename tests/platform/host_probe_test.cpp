// Host probes: the command lines the driver names, the state root, and the
// simulated probe's texts against the line rules the driver's readers apply.
#include <regex.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kx_host_probe.h"

namespace {

// Compares each built command in both its forms, the shell text and the argument vector, then runs
// some through the real probe and checks the simulated probe's output by exact text, regular
// expression and line count. The state root, the PCI id and the installed probe are process-wide,
// so a test that changes one puts it back before it ends. For the root this is done by the guard,
// which reads the current value when it is built and sets it again in its destructor, so an early
// return from a failed ASSERT restores it too.
struct StateRootGuard {
  std::string saved = kx_state_root();
  ~StateRootGuard() { kx_set_state_root(saved); }
};

// The search is unanchored, so a pattern needs its own ^ and $ to bind to the ends of the text. A
// pattern that does not compile counts as no match, and only a compiled one is freed.
bool ere_match(const std::string& text, const char* pattern) {
  regex_t re;
  if (regcomp(&re, pattern, REG_EXTENDED | REG_NOSUB) != 0) return false;
  const bool m = regexec(&re, text.c_str(), 0, nullptr, 0) == 0;
  regfree(&re);
  return m;
}

// A final newline adds no empty element, but a blank line in between does: "a\n\nb\n" gives "a",
// "" and "b". A last line without a newline still counts.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> v;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    v.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return v;
}

TEST(HostProbeCommands, TextsAreTheDriversCommandLines) {
  StateRootGuard g;
  kx_set_state_root("");
  // The second number has leading zeros on purpose of the check below: the listing command must
  // print 00c3, not c3.
  kx_pci_id() = KxPciId{0x1a2b, 0x00c3};
  struct Case {
    KxProbeCommand cmd;
    const char* text;
    std::vector<std::string> argv;
  };
  // The two forms need not say the same. Pipes and redirections stand only in the text, the node
  // listing has no argv at all, and a sysfs read names just its inner udevadm call. Only the user
  // command hands its whole text to /bin/sh.
  const Case cases[] = {
      {kx_cmd_mgmt_version(),
       "(/opt/oxb/kx/bin/kxcmd | grep 'PVQ-Command v' | gawk '{print $NF}') 2>/dev/null",
       {"/opt/oxb/kx/bin/kxcmd"}},
      {kx_cmd_device_nodes(), "ls -1 /dev/kxslot* 2>/dev/null", {}},
      {kx_cmd_sysfs_attr(3, "model"), "cat /sys`udevadm info -q path -n kxslot3`/model 2>/dev/null",
       {"udevadm", "info", "-q", "path", "-n", "kxslot3"}},
      {kx_cmd_sysfs_attr(0, "cores_enable"),
       "cat /sys`udevadm info -q path -n kxslot0`/cores_enable 2>/dev/null",
       {"udevadm", "info", "-q", "path", "-n", "kxslot0"}},
      {kx_cmd_which("lspci"), "which lspci 2>/dev/null", {"which", "lspci"}},
      {kx_cmd_udevadm_path("/usr/bin/udevadm", 5), "/usr/bin/udevadm info -q path /dev/kxslot5",
       {"/usr/bin/udevadm", "info", "-q", "path", "/dev/kxslot5"}},
      {kx_cmd_pci_listing("/usr/sbin/lspci"), "/usr/sbin/lspci -d 1a2b:00c3 -vvv",
       {"/usr/sbin/lspci", "-d", "1a2b:00c3", "-vvv"}},
      {kx_cmd_meminfo_huge(), "/bin/grep -E 'HugePages_[TF]' /proc/meminfo",
       {"/bin/grep", "-E", "HugePages_[TF]", "/proc/meminfo"}},
      {kx_cmd_user("lspci -vvv | cat"), "lspci -vvv | cat", {"/bin/sh", "-c", "lspci -vvv | cat"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.cmd.text, c.text);
    EXPECT_EQ(c.cmd.argv, c.argv) << c.text;
  }
  // The checks above are EXPECTs, which do not return on failure, so this reset is reached after a
  // mismatch too.
  kx_pci_id() = KxPciId{};
}

TEST(HostProbeCommands, StateRootPrefixesFixedPathsQuotedInShellText) {
  StateRootGuard g;
  // The root holds a quote and a space, which the shell would interpret, and a trailing slash,
  // which must not be doubled when a path is appended.
  kx_set_state_root("/tmp/it's here/");
  EXPECT_EQ(kx_state_path("/var/opt/oxb/kx3/pvq/qf/qf_status.kx0"),
            "/tmp/it's here/var/opt/oxb/kx3/pvq/qf/qf_status.kx0");
  const KxProbeCommand c = kx_cmd_mgmt_version();
  // Inside single quotes the shell has no escape, so the quote is written as '\'': close, escaped
  // quote, reopen. The argv form below keeps the raw path because no shell parses it.
  EXPECT_EQ(c.text,
            "('/tmp/it'\\''s here/opt/oxb/kx/bin/kxcmd' | grep 'PVQ-Command v' | gawk '{print $NF}') "
            "2>/dev/null");
  EXPECT_EQ(c.argv, std::vector<std::string>{"/tmp/it's here/opt/oxb/kx/bin/kxcmd"});
  kx_set_state_root("");
  EXPECT_EQ(kx_state_path("/opt/oxb/kx/bin/kxcmd"), "/opt/oxb/kx/bin/kxcmd");
}

TEST(HostProbeCommands, ShellQuoteSurvivesTheShell) {
  // Round trip through a real shell: the quoted word is one argument, unchanged.
  const std::string nasty = "a b'c$(echo x)`y`;\"z\"\\";
  KxRealHostProbe real;
  std::string out;
  // The %s format prints its argument as it is and adds no newline, so the output can be compared
  // whole. Weak quoting would show as an expanded $(echo x), a split word or a command cut at the
  // semicolon.
  ASSERT_EQ(real.run(kx_cmd_user("printf '%s' " + kx_shell_quote(nasty)), out), 0);
  EXPECT_EQ(out, nasty);
}

TEST(RealHostProbe, MissingProgramGivesNoOutputAndMgmtFilterKeepsLastWord) {
  StateRootGuard g;
  kx_set_state_root("/nonexistent-root-for-test");
  KxRealHostProbe real;
  // The old content proves that run replaces the output even when the program gives none.
  std::string out = "stale";
  EXPECT_EQ(real.run(kx_cmd_mgmt_version(), out), 0);
  EXPECT_EQ(out, "");
  // The filter of the management command's output, through a stand-in program.
  KxProbeCommand c = kx_cmd_mgmt_version();
  // Only argv is replaced, and run still filters. The first line lacks the searched text and is
  // dropped; the second yields 2.3.17 despite its trailing blank, the third v9.
  c.argv = {"/bin/sh", "-c",
            "printf 'Other line\\nKX PVQ-Command v2.3  build 2.3.17 \\nPVQ-Command v9\\n'"};
  ASSERT_EQ(real.run(c, out), 0);
  EXPECT_EQ(out, "2.3.17\nv9\n");
}

TEST(SimHostProbe, TextsPassTheDriversLineRules) {
  KxSimCardSet set = kx_sim_default_card_set();
  // Adding card 2 leaves a gap at 1, so the checks below tell card numbers from positions in the
  // set.
  set.cards.push_back(kx_sim_default_card(2));
  KxSimHostProbe sim(set);
  std::string out;

  ASSERT_EQ(sim.run(kx_cmd_device_nodes(), out), 0);
  EXPECT_EQ(out, "/dev/kxslot0\n/dev/kxslot2\n");
  EXPECT_TRUE(sim.device_node_exists(2));
  EXPECT_FALSE(sim.device_node_exists(1));

  ASSERT_EQ(sim.run(kx_cmd_mgmt_version(), out), 0);
  EXPECT_EQ(out, "1.0.0\n");

  ASSERT_EQ(sim.run(kx_cmd_sysfs_attr(0, "cores_enable"), out), 0);
  EXPECT_EQ(std::strtoul(out.c_str(), nullptr, 16), 0x3ffffUL);
  ASSERT_EQ(sim.run(kx_cmd_sysfs_attr(0, "memory_size"), out), 0);
  EXPECT_EQ(out, "48\n");
  ASSERT_EQ(sim.run(kx_cmd_sysfs_attr(2, "bar0_size"), out), 0);
  EXPECT_EQ(out, "0x1000000000\n");
  ASSERT_EQ(sim.run(kx_cmd_sysfs_attr(2, "serial"), out), 0);
  // Hex pairs of the board serial (decoded by the configuration reader).
  EXPECT_EQ(out, "53494D424F41524432\n");
  ASSERT_EQ(sim.run(kx_cmd_sysfs_attr(1, "model"), out), 0);
  EXPECT_EQ(out, "");  // no such card: nothing, as cat of a missing file

  // udevadm path: the third-last component holds the bus address, the rest
  // is /kx/kx<card>.
  ASSERT_EQ(sim.run(kx_cmd_udevadm_path("/usr/bin/udevadm", 2), out), 0);
  // Calling back() on an empty string is undefined, so this has to be an ASSERT.
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.back(), '\n');
  const std::string path = out.substr(0, out.size() - 1);
  const size_t kx = path.rfind("/kx/");
  ASSERT_NE(kx, std::string::npos);
  EXPECT_TRUE(ere_match(path.substr(kx), "^/kx/kx[0-7]$"));
  // The search starts one character left of the slash at kx; starting at kx would find that same
  // slash again. The piece between the two slashes is the bus address.
  EXPECT_EQ(path.substr(path.rfind('/', kx - 1) + 1, kx - path.rfind('/', kx - 1) - 1), "0000:05:00.0");

  // PCI listing: one device line per card, three region lines each.
  ASSERT_EQ(sim.run(kx_cmd_pci_listing("/usr/sbin/lspci"), out), 0);
  EXPECT_EQ(out.back(), '\n');
  int devices = 0, regions = 0;
  for (const std::string& l : lines_of(out)) {
    // Both patterns are anchored, so a line counts at most once for each. Two cards with three
    // regions give 2 and 6.
    if (ere_match(l, "^[^:]+:[^.]+.[^ ]+ Co-processor:")) ++devices;
    if (ere_match(l, "^\tRegion [02345]: Memory at [0-9a-f]")) ++regions;
  }
  EXPECT_EQ(devices, 2);
  EXPECT_EQ(regions, 6);
  EXPECT_NE(out.find("05:00.0 Co-processor:"), std::string::npos);
  EXPECT_NE(out.find("\tRegion 0: Memory at 3000000000 (64-bit, prefetchable) [size=64G]\n"),
            std::string::npos);
  EXPECT_NE(out.find("\tRegion 4: Memory at e8000000 (64-bit, prefetchable) [size=64M]\n"),
            std::string::npos);
}

TEST(SimHostProbe, MeminfoFollowsHugePageWrites) {
  KxSimHostProbe sim;
  ASSERT_EQ(sim.write_nr_hugepages(1536), 0);
  std::string text;
  ASSERT_EQ(sim.read_meminfo(text), 0);
  EXPECT_NE(text.find("HugePages_Total:     1536\n"), std::string::npos);
  std::string huge;
  ASSERT_EQ(sim.run(kx_cmd_meminfo_huge(), huge), 0);
  // The bracket [TF] lets through the Total and Free lines only, hence two. The rfind from
  // position 0 below is a starts-with test.
  EXPECT_EQ(lines_of(huge).size(), 2u);
  EXPECT_EQ(huge.rfind("HugePages_Total:", 0), 0u);
}

TEST(HostProbe, InstalledProbeIsTheOneInUse) {
  KxSimHostProbe sim;
  kx_set_host_probe(&sim);
  EXPECT_EQ(&kx_host_probe(), &sim);
  // The installed probe is a local object, so it must be taken out before the test returns; null
  // brings the real probe back.
  kx_set_host_probe(nullptr);
  EXPECT_NE(dynamic_cast<KxRealHostProbe*>(&kx_host_probe()), nullptr);
}

}  // namespace
