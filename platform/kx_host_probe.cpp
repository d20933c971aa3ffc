// The state root, the probe commands and the real probe.
#include "kx_host_probe.h"

#include <fcntl.h>
#include <glob.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Turns questions about the machine into KxProbeCommands and, in the real probe, answers them with
// child processes, glob or direct file reads. A builder fills in the shell text and, where a
// program is needed, its argv; KxRealHostProbe::run then switches on the kind, sends argv through
// spawn_capture and does in-process what the text leaves to grep, gawk or cat. A builder that uses
// the state root or the PCI ID reads it when called, so a later change does not reach a command
// already built. The root, the ID and the installed probe are process-wide and have no lock.
extern char** environ;

// ---- state root -----------------------------------------------------------
namespace {
// The environment is read once, on the first call, even when that call comes from
// kx_set_state_root, which then overwrites the value. Callers share the one string, so a reference
// from kx_state_root shows later changes.
std::string& state_root_cell() {
  static std::string root = [] {
    const char* v = std::getenv("KX_STATE_ROOT");
    // A std::string cannot be built from a null pointer, so an unset variable becomes the empty
    // root.
    return std::string(v != nullptr ? v : "");
  }();
  return root;
}
// Not owned: an installed probe has to outlive its use through kx_host_probe.
KxHostProbe* installed_probe = nullptr;
}  // namespace

const std::string& kx_state_root() { return state_root_cell(); }

void kx_set_state_root(std::string_view root) {
  // Paths are appended as they stand and bring their own leading slash, so trailing ones go:
  // "/tmp/kx//" is stored as "/tmp/kx", and "/opt/oxb" then becomes "/tmp/kx/opt/oxb".
  std::string r(root);
  while (r.size() > 1 && r.back() == '/') r.pop_back();
  state_root_cell() = r;
}

std::string kx_state_path(std::string_view fixed) {
  const std::string& root = kx_state_root();
  if (root.empty()) return std::string(fixed);
  return root + std::string(fixed);
}

std::string kx_shell_quote(std::string_view text) {
  // Nothing can be escaped inside single quotes, so a quote in the text closes the string, adds an
  // escaped quote and opens it again: it's becomes 'it'\''s'. Empty text gives '', still one shell
  // word.
  std::string q = "'";
  for (char c : text) {
    if (c == '\'')
      q += "'\\''";
    else
      q += c;
  }
  q += '\'';
  return q;
}

KxPciId& kx_pci_id() {
  static KxPciId id;
  return id;
}

// ---- commands ---------------------------------------------------------------
namespace {
constexpr const char* kKxcmd = "/opt/oxb/kx/bin/kxcmd";

// A path as a shell word: as written when there is no state root (the
// fixed text), quoted when the operator's prefix is in it.
std::string shell_path(const char* fixed) {
  if (kx_state_root().empty()) return fixed;
  return kx_shell_quote(kx_state_path(fixed));
}
}  // namespace

KxProbeCommand kx_cmd_mgmt_version() {
  KxProbeCommand c;
  c.kind = KxProbeKind::mgmt_version;
  const std::string cmd = shell_path(kKxcmd);
  // The fixed text takes 58 characters and the terminator one, so 80 above the path's length fits
  // a root of any length.
  std::vector<char> buf(cmd.size() + 80);
  std::snprintf(buf.data(), buf.size(), "(%s | grep 'PVQ-Command v' | gawk '{print $NF}') 2>/dev/null",
                cmd.c_str());
  c.text = buf.data();
  // Unquoted, since no shell parses argv. Only the command itself is run; version_words stands in
  // for the grep and gawk of the text.
  c.argv = {kx_state_path(kKxcmd)};
  return c;
}

KxProbeCommand kx_cmd_device_nodes() {
  KxProbeCommand c;
  c.kind = KxProbeKind::device_nodes;
  c.text = "ls -1 /dev/kxslot* 2>/dev/null";
  return c;  // listed in-process: no program to run
}

KxProbeCommand kx_cmd_sysfs_attr(int card, std::string_view attribute) {
  KxProbeCommand c;
  c.kind = KxProbeKind::sysfs_attr;
  c.card = card;
  c.name = std::string(attribute);
  c.text = "cat /sys`udevadm info -q path -n kxslot" + std::to_string(card) + "`/" + c.name +
           " 2>/dev/null";
  // Only the udevadm half of the text: run() joins the path it prints with `name` and reads that
  // file.
  c.argv = {"udevadm", "info", "-q", "path", "-n", "kxslot" + std::to_string(card)};
  return c;
}

KxProbeCommand kx_cmd_which(std::string_view program) {
  KxProbeCommand c;
  c.kind = KxProbeKind::which;
  c.name = std::string(program);
  c.text = "which " + c.name + " 2>/dev/null";
  c.argv = {"which", c.name};
  return c;
}

KxProbeCommand kx_cmd_udevadm_path(std::string_view udevadm, int card) {
  KxProbeCommand c;
  c.kind = KxProbeKind::udevadm_path;
  c.card = card;
  const std::string node = "/dev/kxslot" + std::to_string(card);
  c.text = std::string(udevadm) + " info -q path " + node;
  c.argv = {std::string(udevadm), "info", "-q", "path", node};
  return c;
}

KxProbeCommand kx_cmd_pci_listing(std::string_view lspci) {
  KxProbeCommand c;
  c.kind = KxProbeKind::pci_listing;
  // Two groups of four hex digits and a colon, "abcd:0001" by default: nine characters and the
  // terminator.
  char id[16];
  std::snprintf(id, sizeof id, "%04x:%04x", kx_pci_id().vendor, kx_pci_id().device);
  c.text = std::string(lspci) + " -d " + id + " -vvv";
  c.argv = {std::string(lspci), "-d", id, "-vvv"};
  return c;
}

KxProbeCommand kx_cmd_user(std::string_view command_line) {
  KxProbeCommand c;
  c.kind = KxProbeKind::user_command;
  c.text = std::string(command_line);
  c.argv = {"/bin/sh", "-c", c.text};
  return c;
}

KxProbeCommand kx_cmd_meminfo_huge() {
  KxProbeCommand c;
  c.kind = KxProbeKind::meminfo_huge;
  c.text = "/bin/grep -E 'HugePages_[TF]' /proc/meminfo";
  c.argv = {"/bin/grep", "-E", "HugePages_[TF]", "/proc/meminfo"};
  return c;
}

// ---- the probe in use -------------------------------------------------------
KxHostProbe& kx_host_probe() {
  static KxRealHostProbe real;
  return installed_probe != nullptr ? *installed_probe : real;
}

void kx_set_host_probe(KxHostProbe* probe) { installed_probe = probe; }

// ---- real probe ---------------------------------------------------------------
namespace {
// Runs argv (PATH searched) with standard output into `out`, standard input
// and standard error on the null device.  -1 when no process could be made;
// a program that cannot be executed gives no output, as under a shell.
int spawn_capture(const std::vector<std::string>& argv, std::string& out) {
  out.clear();
  if (argv.empty()) return -1;
  int fds[2];
  // Close-on-exec keeps both pipe ends out of the new program; the dup2 onto descriptor 1 below
  // gives it a copy without that flag.
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  // The child starts with no signal blocked, whatever the caller blocks.
  posix_spawnattr_t at;
  posix_spawnattr_init(&at);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&at, &none);
  posix_spawnattr_setflags(&at, POSIX_SPAWN_SETSIGMASK);
  std::vector<char*> args;
  // The pointers refer to the caller's strings, which stay alive and unchanged through the spawn;
  // the null entry after them ends the list.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &fa, &at, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&at);
  // The parent must drop its own write end before reading, or the read loop would never see end of
  // file.
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    // Not found or not executable: the shell form prints nothing.
    return (rc == ENOENT || rc == EACCES || rc == ENOEXEC || rc == ENOTDIR) ? 0 : -1;
  }
  // The pipe is drained before the child is waited for: a child with more output than the pipe
  // holds would block on its write while the parent sat in waitpid.
  char buf[4096];
  for (;;) {
    const ssize_t n = read(fds[0], buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  close(fds[0]);
  // Reaps the child so that no zombie stays. The status is not looked at: a program that exits
  // with an error still gives 0 and whatever it printed.
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return 0;
}

// Whole file (at most `cap` bytes) into `out`; false when it cannot be opened.
bool read_file(const std::string& path, std::string& out, size_t cap) {
  out.clear();
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[4096];
  // Reads to end of file rather than asking for the size, which /proc files report as 0. The last
  // block may pass `cap`, so the text is trimmed after the loop. A read error ends the text early
  // but still returns true.
  while (out.size() < cap) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  close(fd);
  if (out.size() > cap) out.resize(cap);
  return true;
}

// What `gawk '{print $NF}'` prints for the lines that `grep 'PVQ-Command v'` keeps.
std::string version_words(const std::string& text) {
  std::string out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    // A last line without a newline is taken up to the end of the text.
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    if (line.find("PVQ-Command v") == std::string::npos) continue;
    // Trailing blanks are skipped first, as gawk does when it splits fields: "PVQ-Command version
    // 1.0.0  " gives "1.0.0". The matched text itself holds a non-blank character, so `e` is a
    // valid position.
    const size_t e = line.find_last_not_of(" \t");
    const size_t b = line.find_last_of(" \t", e);
    out += line.substr(b == std::string::npos ? 0 : b + 1, e - (b == std::string::npos ? 0 : b + 1) + 1);
    out += '\n';
  }
  return out;
}

// Drops the newline udevadm prints after the path, which would otherwise end up inside the file
// name.
std::string first_line(const std::string& text) {
  const size_t nl = text.find('\n');
  return nl == std::string::npos ? text : text.substr(0, nl);
}
}  // namespace

int KxRealHostProbe::run(const KxProbeCommand& command, std::string& out) {
  out.clear();
  switch (command.kind) {
    case KxProbeKind::device_nodes: {
      glob_t g{};
      // glob sorts its matches, as ls does. With no match it returns nonzero and the listing stays
      // empty; g starts zeroed, so globfree can follow either result.
      if (glob("/dev/kxslot*", 0, nullptr, &g) == 0) {
        for (size_t i = 0; i < g.gl_pathc; ++i) {
          out += g.gl_pathv[i];
          out += '\n';
        }
      }
      globfree(&g);
      return 0;
    }
    case KxProbeKind::mgmt_version: {
      std::string raw;
      const int rc = spawn_capture(command.argv, raw);
      if (rc != 0) return rc;
      out = version_words(raw);
      return 0;
    }
    case KxProbeKind::sysfs_attr: {
      // The device path from udevadm, then the attribute file under /sys:
      // read directly, no cat and no shell.
      std::string path;
      const int rc = spawn_capture(command.argv, path);
      if (rc != 0) return rc;
      path = first_line(path);
      if (path.find("..") != std::string::npos || command.name.find('/') != std::string::npos)
        return 0;  // never read outside the device's own directory
      // The result is ignored: an attribute that cannot be opened leaves `out` empty with return
      // 0, as cat with its errors dropped would. At most 64 KiB are taken.
      read_file("/sys" + path + "/" + command.name, out, 1 << 16);
      return 0;
    }
    case KxProbeKind::which:
    case KxProbeKind::udevadm_path:
    case KxProbeKind::pci_listing:
    case KxProbeKind::user_command:
    case KxProbeKind::meminfo_huge:
      return spawn_capture(command.argv, out);
  }
  // Reached only by a kind outside the enumeration, as each case returns.
  return -1;
}

bool KxRealHostProbe::device_node_exists(int card) {
  struct stat st;
  const std::string node = "/dev/kxslot" + std::to_string(card);
  return stat(node.c_str(), &st) == 0;
}

int KxRealHostProbe::read_meminfo(std::string& text) {
  // Capped at 1 MiB.
  return read_file("/proc/meminfo", text, 1 << 20) ? 0 : -1;
}

// The kernel may reserve fewer pages than asked for, and the return value does not show it;
// HugePages_Total in /proc/meminfo does.
int KxRealHostProbe::write_nr_hugepages(int count) {
  const int fd = open("/proc/sys/vm/nr_hugepages", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return -1;
  char buf[32];
  const int n = std::snprintf(buf, sizeof buf, "%d\n", count);
  const ssize_t w = write(fd, buf, static_cast<size_t>(n));
  close(fd);
  (void)w;
  return 0;
}
