// Host pages the monitor hands to cards, their ledger and release, huge-page
// settings, and the bar map of the cards.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ft_monitor.h"
#include "zr_node.h"

// Maps anonymous host memory for cards and keeps each page in g_ledger, keyed by its start
// address, until put_page unmaps it. get_page maps and records; free_dma walks a node's DMA
// address tables and passes each entry through free_dma_sub to put_page, where the ledger decides
// whether anything is released. detect_huge_pages and set_hugepages can set NO_HUGE_PAGES, which
// moves later get_page calls from huge pages to aligned ordinary memory. read_bar_map_file stands
// apart: it runs a Perl script and stores the BAR addresses it prints in the monitor.
extern char** environ;

namespace {
constexpr uint64_t k4K = 4096;
constexpr uint64_t k2M = 2ULL << 20;

std::mutex g_ledger_mutex;
std::map<uint64_t, Util::PageRecord> g_ledger;
int g_huge_pages_made = 0;  // huge pages of kind 1 made; nothing else reads it
std::atomic<bool> g_lock_warned{false};

void* record(void* page, uint64_t size, int kind, bool huge, bool locked) {
  std::lock_guard<std::mutex> lock(g_ledger_mutex);
  g_ledger[reinterpret_cast<uint64_t>(page)] = {size, kind, huge, locked};
  if (huge) ++g_huge_pages_made;
  return page;
}

void* map_anonymous(uint64_t size, int extra_flags) {
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | extra_flags, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

bool lock_page(Util& util, void* page, uint64_t size) {
  if (mlock(page, size) == 0) return true;
  // The page still works for a unit; the driver pins it when a card needs it.
  if (!g_lock_warned.exchange(true))
    util.output_err("DRK: [Warning] cannot lock VH pages in memory (%s)\n", std::strerror(errno));
  return false;
}

// 2 MiB on a 2 MiB boundary out of ordinary memory: map twice that, cut the ends.
void* aligned_2m() {
  // With off = 0x1000 the head cut is 0x1FF000 bytes, the tail cut is 0x1000, and the result
  // starts at base + 0x1FF000 with exactly 2 MiB left. With off = 0 the head cut takes the whole
  // first half and no tail remains; munmap rejects a length of zero, hence the test.
  void* raw = map_anonymous(2 * k2M, 0);
  if (!raw) return nullptr;
  const uint64_t base = reinterpret_cast<uint64_t>(raw);
  const uint64_t off = base % k2M;
  munmap(raw, k2M - off);
  if (off != 0) munmap(reinterpret_cast<void*>(base + 2 * k2M - off), off);
  return reinterpret_cast<void*>(base + k2M - off);
}

// HugePages_Total of a meminfo text (last such line); -1 when it cannot be read.
long read_huge_total(const std::string& path) {
  std::ifstream in(path);
  if (!in) return -1;
  long total = 0;
  std::string line;
  while (std::getline(in, line))
    if (line.compare(0, 16, "HugePages_Total:") == 0) total = std::strtol(line.c_str() + 16, nullptr, 10);
  return total;
}

int write_nr_hugepages(const std::string& path, long count) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return -1;
  char text[32];
  const int n = std::snprintf(text, sizeof text, "%ld\n", count);
  const bool ok = write(fd, text, static_cast<size_t>(n)) == n;
  close(fd);
  return ok ? 0 : -1;
}
}  // namespace

int wq_dma_kxr_map_pad(unsigned long long value) {
  (void)value;
  return 1;
}

void* Util::get_page(int kind, int huge) {
  switch (kind) {
    case 0: {
      void* p = map_anonymous(k4K, 0);
      if (!p) return nullptr;
      return record(p, k4K, 0, false, lock_page(*this, p, k4K));
    }
    case 1: {
      const bool no_huge = monitor && monitor->flag(ftflag::NO_HUGE_PAGES);
      // A failed huge mapping returns null and does not fall back. Aligned ordinary memory serves
      // huge == 0, and huge == 1 once NO_HUGE_PAGES is set.
      if (huge == 1 && !no_huge) {
        void* p = map_anonymous(k2M, MAP_HUGETLB);
        if (!p) return nullptr;
        return record(p, k2M, 1, true, lock_page(*this, p, k2M));
      }
      if (huge == 0 || huge == 1) {
        void* p = aligned_2m();
        if (!p) return nullptr;
        return record(p, k2M, 1, false, false);
      }
      return nullptr;
    }
    case 2:
    case 3: {
      output_mes("DRK: [Warning] 64MB/256MB VH Page not supported...\n");
      void* p = map_anonymous(k4K, 0);
      if (!p) return nullptr;
      return record(p, k4K, kind, false, false);
    }
    case 4: {
      // Kind 4 maps nothing: it resets the counter, and its null return is not a failure.
      std::lock_guard<std::mutex> lock(g_ledger_mutex);
      g_huge_pages_made = 0;
      return nullptr;
    }
    default:
      return nullptr;
  }
}

// Returns 1 when the page was released, 0 when the address is not the exact start of a recorded
// page, and -1 when munmap fails, in which case the record stays.
int Util::put_page(void* page) {
  uint64_t size;
  {
    std::lock_guard<std::mutex> lock(g_ledger_mutex);
    const auto it = g_ledger.find(reinterpret_cast<uint64_t>(page));
    if (it == g_ledger.end()) return 0;
    size = it->second.size;
    // Unmapping and erasing share one lock: the kernel may give the same address to another
    // get_page at once, and that call's new record must not be the one erased here.
    if (munmap(page, size) != 0) return -1;
    g_ledger.erase(it);
  }
  return 1;
}

bool Util::owns_host_range(uint64_t address, uint64_t length) {
  std::lock_guard<std::mutex> lock(g_ledger_mutex);
  // This finds the first page starting above address, so the one before it is the only page that
  // can contain address.
  auto it = g_ledger.upper_bound(address);
  if (it == g_ledger.begin()) return false;
  --it;
  const uint64_t start = it->first, size = it->second.size;
  // Testing length first keeps size - length from wrapping, and address + length is never formed,
  // so it cannot overflow. For a page at 0x10000 of 0x1000 bytes, address 0x10F00 with length
  // 0x100 passes (0xF00 <= 0xF00) and length 0x101 fails. A range running into a neighbouring page
  // is refused.
  return length <= size && address - start <= size - length;
}

size_t Util::pages_outstanding() {
  std::lock_guard<std::mutex> lock(g_ledger_mutex);
  return g_ledger.size();
}

std::map<uint64_t, Util::PageRecord> Util::page_ledger() {
  std::lock_guard<std::mutex> lock(g_ledger_mutex);
  return g_ledger;
}

int Util::free_dma_sub(Node* node, kx_atb_entry_t& entry, unsigned long long size) {
  (void)size;  // the ledger knows each page's size
  if (entry.space() != VH_SYSTEM_ADDRESS_SPACE || entry.missing()) return 0;
  // The mask keeps bits 12 to 47 and drops the rest: 0x8000000012345003 becomes 0x12345000.
  void* page = reinterpret_cast<void*>(entry.data & 0x0000FFFFFFFFF000ULL);
  // Only pages this monitor handed out are unmapped, each once; any other
  // address is not ours to give back.
  const int r = put_page(page);
  if (r == 1 && node) node->unregister_host_memory(page);
  return r;
}

void Util::free_dma(Node* node) {
  if (!node) return;
  unsigned long long size = k4K;
  for (int d = 0; d < 256; ++d) {
    const uint64_t dir = node->common_area->DMAATBD[d];
    // Every directory is walked, whatever its tag and valid bit: the ledger
    // alone decides what is the monitor's to give back, so neither pages behind
    // high tags (the default set-up's directory 0x1E) nor those a unit's file
    // took for a directory it left invalid stay behind after a unit.
    const int page_class = static_cast<int>((dir >> 1) & 3);
    if (page_class == 0) size = k4K;
    if (page_class == 1) size = k2M;
    for (int e = 0; e < 256; ++e) {
      // Several entries may name the same page: the first releases it, and the others then find no
      // record and get 0. A -1 is reported and the walk goes on.
      kx_atb_entry_t entry{node->common_area->DMAATB[d][e]};
      if (free_dma_sub(node, entry, size) == -1)
        output_mes("VHM: VH Memory DMAATB[%d][%d] [%016llx] release failed\n", d, e,
                   static_cast<unsigned long long>(entry.data));
    }
  }
}

long Util::detect_huge_pages() {
  long total = read_huge_total(meminfo_path);
  if (total < 0) total = 0;
  if (total == 0) {
    if (monitor) monitor->set_flag(ftflag::NO_HUGE_PAGES);
    output_mes("DRK: [Info]  no huge pages reserved on this host; 2MB VH pages use aligned ordinary memory.\n");
  }
  return total;
}

int Util::set_hugepages(int count, unsigned int size) {
  if (count == -1) {
    const long first = read_huge_total(meminfo_path);
    if (first < 0) return -1;
    // 512 pages of 2 MiB make 1 GiB, so size 4 asks for 2048 pages. The count is written only when
    // the present total is lower, so this mode does not shrink the pool.
    const long wanted = static_cast<long>(size) * 512;
    if (first < wanted && write_nr_hugepages(nr_hugepages_path, wanted) < 0) return -1;
    // The kernel may reserve fewer pages than asked, so the total is read again. The return value
    // is still the total from before the write.
    const long now = read_huge_total(meminfo_path);
    if (now < 0) return -1;
    if (now == 0 && monitor) monitor->set_flag(ftflag::NO_HUGE_PAGES);
    return static_cast<int>(first);
  }
  if (monitor && monitor->flag(ftflag::NO_HUGE_PAGES)) return 0;
  return write_nr_hugepages(nr_hugepages_path, count);
}

int Util::read_bar_map_file() {
  output_mes("-- %s --\n", "read_bar_map_file");
  // The script runs without a shell: its arguments are passed as they are.
  int fds[2];
  if (pipe(fds) != 0) {
    output_err("DRK: [Error]  Preprocess failed \n");
    return 0;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  std::string script = bar_map_script, id = bar_map_device_id;
  char perl[] = "perl";
  char* argv[] = {perl, script.data(), id.data(), nullptr};
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, "perl", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's copy of the write end has to go, or the read loop would not see end of file after
  // the script exits.
  close(fds[1]);
  if (spawned != 0) {
    close(fds[0]);
    output_err("DRK: [Error]  Preprocess failed \n");
    return 0;
  }
  std::string text;
  char buf[4096];
  ssize_t n;
  // The pipe is drained before waitpid, because a script blocked on a full pipe would not exit.
  while ((n = read(fds[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
    if (n > 0) text.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    output_err("DRK: [Error]  Preprocess failed \n");
    return 0;
  }

  try {
    const YAML::Node root = YAML::Load(text);
    if (!root.IsMap()) return 1;
    for (const auto& item : root) {
      const std::string key = item.first.Scalar();
      char* endp = nullptr;
      const long card = std::strtol(key.c_str(), &endp, 10);
      if (key.empty() || *endp != '\0' || card < 0 || card >= FT_MAX_CARDS || !item.second.IsMap()) {
        output_err("DRK: [Error]  bar map entry %s is not a card 0-7, ignored\n", key.c_str());
        continue;
      }
      const YAML::Node entry = item.second;
      if (entry["BAR01_SIZE"]) monitor->bar01_size[card] = entry["BAR01_SIZE"].as<std::string>();
      if (entry["SLOT_NUM"]) monitor->slot_num[card] = entry["SLOT_NUM"].as<std::string>();
      for (int d : {0, 2, 3, 4, 5}) {
        const std::string bar = "BAR" + std::to_string(d);
        if (!entry[bar]) continue;
        const std::string value = entry[bar].as<std::string>();
        // BAR0 is stored at index 1, and BARs 2 to 5 at their own number. A value made up only of
        // semicolons stores 0 without going through str2data.
        monitor->bar_base[card][d == 0 ? 1 : d] = value.find_first_not_of(";") == std::string::npos ? 0 : str2data(value);
      }
    }
  } catch (const YAML::Exception& e) {
    // Cards handled before the exception keep their new values, although the result is 0.
    output_err("DRK: [Error]  bar map is invalid: %s\n", e.what());
    return 0;
  }
  return 1;
}
