// Read-back of a card into its image: registers (windows or host-memory
// DMA), the DMA-only stop check, and the memory read by unit description.
#include <string>
#include <yaml-cpp/yaml.h>

#include "wq_card_run.h"
#include "wq_driver.h"
#include "wq_setenv.h"
#include "wq_target.h"
#include "zr_node.h"
#include "zr_util.h"

// Copies a card's registers and chosen memory bytes into the node's image, and tests whether the
// DMA engines have gone idle. Register copies enter through svr_copy_from_device, where bit
// 0x100000 of WQ_data_acc_mode picks host-memory DMA over reading one register at a time. Both
// ways begin with the DMU copy, which looks at the same bit to decide how much it reads itself.
// Memory bytes named by a unit description are marked in their image page as they arrive. The stop
// test shares gCORE_stop_flag with the start code.
#define WQ_AT __func__, "imp_readback", __LINE__

namespace {

// The card is read even when the image has no word for the address; the value is then dropped.
inline void get(Node* node, uint32_t address) {
  const uint64_t v = svr_read(address, node->card);
  if (uint64_t* w = svr_image_word(node, address)) *w = v;
}

// `count` registers 8 bytes apart from `first` on, read in address order
// into the image; the image row is looked up once where it lies in one area.
void get_row(Node* node, uint32_t first, int count) {
  // The direct loop needs the whole row inside one image area: 21 registers take 168 bytes of
  // room. An unaligned row, or one that reaches past the area, goes through get, which looks up
  // each word by itself.
  uint64_t room = 0;
  auto* row = reinterpret_cast<uint64_t*>(svr_image_place(node, first & 0x7FFFFFFFu, (first & SVR_BAR3) ? 4 : 0, &room));
  if (row != nullptr && (first & 7) == 0 && room >= 8ULL * static_cast<uint64_t>(count)) {
    for (int i = 0; i < count; ++i) row[i] = svr_read(first + 8u * static_cast<uint32_t>(i), node->card);
    return;
  }
  for (int i = 0; i < count; ++i) get(node, first + 8u * static_cast<uint32_t>(i));
}

// With WQ_dma_core_des at 0 the set is every core number below node's core_count, listed or not.
// Otherwise it is the core_list of `of`, which may be another card's node.
std::vector<int> dma_core_set(Node* node, Node* of) {
  if (WQ_dma_core_des == 0) {
    std::vector<int> all;
    for (uint32_t c = 0; c < node->core_count; ++c) all.push_back(static_cast<int>(c));
    return all;
  }
  return std::vector<int>(of->core_list.begin(), of->core_list.end());
}

}  // namespace

void svr_copy_from_device_DMU(Node* node) {
  CardRegisterRun run;  // nothing here waits for the card
  const int card = node->card;
  // In host-memory DMA mode only the privileged registers at the end are read here;
  // svr_copy_from_device_VHMDMA then transfers its ranges in bulk.
  if (!(WQ_data_acc_mode & 0x100000)) {
    output_log("DPI: Transfering Node%d.DMU SVR.  \"%s ==> ZRSIM\" ...\n", card, "FPGA");
    const std::vector<int> set = dma_core_set(node, node);
    for (int c : node->core_list) get(node, svra::JIDR(c));
    for (int c : set)
      for (int ch : {2 * c, 2 * c + 1}) get(node, svra::DMAJIDR(ch));
    // Core c has channels 2c and 2c+1, so core 3 has 6 and 7. The even channels of the set are
    // read first, then the odd ones.
    for (int e = 0; e < 2; ++e)
      for (int c : set) {
        const int ch = 2 * c + e;
        get_row(node, svra::DMACTL(ch, 0), 2);
        get_row(node, svra::DMADES(ch, 0, 0), 128 * 4);  // descriptors 0-127, words 0-3 each
      }
  }
  get_row(node, svra::DMACTLP(0), 2);
  get_row(node, svra::DMADESP(0, 0), 128 * 4);
}

void svr_copy_from_device(Node* node, int /*readMode*/) {
  if (node == nullptr) return;
  // Branches off before the register run is opened, so the DMA transfers are not made inside this
  // function's run.
  if (WQ_data_acc_mode & 0x100000) {
    svr_copy_from_device_VHMDMA(node);
    return;
  }
  CardRegisterRun run;  // the cards are stopped and nothing here waits for them
  svr_copy_from_device_DMU(node);
  const int card = node->card;
  for (int c : node->core_list) {
    output_log("\nDPI: Transfering Node%d.CORE[%d] SVR.  \"%s ==> ZRSIM\"\n", card, c, "FPGA");
    for (uint32_t a : {svra::USRCC(c), svra::PSW(c), svra::IC(c), svra::ICE(c), svra::VIXR(c), svra::VL(c),
                       svra::PVL32(c), svra::PVL16(c), svra::PMMR(c), svra::PMCR(c, 0), svra::SAR(c), svra::EXS(c)})
      get(node, a);
    get_row(node, svra::PMC(c, 0), 21);
    get_row(node, svra::SR(c, 0), 64);
    for (uint32_t a : {svra::EXSRAR(c), svra::HCR(c), svra::DIDR(c)}) get(node, a);
    get_row(node, svra::CRD(c, 0), 4);
    // The ATB is read and discarded: the image keeps what was uploaded.
    for (int d = 0; d < 32; ++d) {
      (void)svr_read(svra::ATBD(c, d), card);
      for (int e = 0; e < 10; ++e) (void)svr_read(svra::ATB(c, d, e), card);
    }
    // With WQ_force_kxr_vpp_mask set, the image keeps its old vector and mask values. Otherwise
    // the vector registers alone cost 64 * 256 = 16384 reads per core.
    if (!WQ_force_kxr_vpp_mask) {
      for (int r = 0; r < 64; ++r) get_row(node, svra::VR(c, r, 0), 256);
      get_row(node, svra::VM(c, 1, 0), 15 * 4);  // VM01-VM15, words 0-3 each
    }
  }
  node_svr_copy_from_device(node);
}

// Transfers two groups of ranges, told apart by the last argument, 0 and then 4. The fourth
// argument is 0 for card to host, where the upload passes 1. A zero-length call with 0xFF ends
// each group before anything further is asked for.
void svr_copy_from_device_VHMDMA(Node* node) {
  svr_copy_from_device_DMU(node);
  for (int c : node->core_list) {
    wq_vhm_dma(node, static_cast<uint64_t>(c) * 0x100000, 0x60000, 0, 0);
    wq_vhm_dma(node, static_cast<uint64_t>(c) * 0x100000 + 0x80000, 0x10120, 0, 0);
  }
  // Both ranges end at 0x211F100; with bit 0x100 set the first 0x40000 bytes are left out.
  if (WQ_mode & 0x100)
    wq_vhm_dma(node, 0x2040000, 0xDF100, 0, 0);
  else
    wq_vhm_dma(node, 0x2000000, 0x11F100, 0, 0);
  wq_vhm_dma(node, 0, 0, 0, 0xFF);
  for (int c : node->core_list) {
    wq_vhm_dma(node, static_cast<uint64_t>(c) * 0x10000, 8, 0, 4);
    wq_vhm_dma(node, static_cast<uint64_t>(c) * 0x10000 + 0x1000, 0x3030, 0, 4);
  }
  wq_vhm_dma(node, 0x200000, 0x2410, 0, 4);
  wq_vhm_dma(node, 0x210000, 0x600A0, 0, 4);
  wq_vhm_dma(node, 0, 0, 0, 0xFF);
}

int node_svr_copy_from_device(Node* node) {
  output_log("DPI: Transfering NODE SVR.  \"%s ==> ZRSIM\"\n", "FPGA");
  // These go in through set_cr, not through an image word as the other node registers do.
  for (int i = 0; i < 1024; ++i) node->set_cr(i, svr_read(svra::CR(i), node->card));
  for (uint32_t a : {svra::STM, svra::SYNC, svra::PCIRCVSYC, svra::TPHBP}) get(node, a);
  for (int i = 0; i < 4; ++i) get(node, svra::PCISYAR(i));
  for (int i = 0; i < 4; ++i) get(node, svra::PCISYMR(i));
  for (int i = 0; i < 2; ++i) {
    const uint64_t v = svr_read(svra::PCIEXC(i), node->card);
    output_log("DPI: read DGU SVR \"%s%d\" [%016llx]\n", "PCIEXC", i, static_cast<unsigned long long>(v));
    if (uint64_t* w = svr_image_word(node, svra::PCIEXC(i))) *w = v;
  }
  for (int i = 0; i < 16; ++i) get(node, svra::TPHT(i));
  return 1;
}

// Only the DMA state decides the result: a core's flag is set to 1 here without its EXS being
// read.
void is_stopped_FPGA_int(Node* node, int* stopped) {
  int result = 1;
  bool seen[8] = {};
  for (int n : node->node_list) {
    if (n < 0 || n > 7) continue;
    Node* cn = node->peers[n] ? node->peers[n] : node;
    for (int c : cn->core_list) {
      int& flag = gCORE_stop_flag[n * 18 + c];
      if (flag == 0) {
        output_log("FPGA: Waiting for Node%d.CORE%d interrupt...\n", n, c);
        output_log("FPGA: catch CORE%d Interrupt...\n", c);
        flag = 1;
      }
    }
    // A card listed twice is scanned once.
    if (seen[n]) continue;
    seen[n] = true;
    const std::vector<int> set = dma_core_set(node, cn);
    // An empty core set skips the privileged descriptors as well, so such a card cannot hold the
    // result at 0.
    if (set.empty()) continue;
    // A descriptor is idle when its low four bits are 0 or 0xE; 0x1E is idle, 0x11 is busy.
    auto busy = [](uint64_t v) { return (v & 0xF) != 0 && (v & 0xF) != 0xE; };
    for (int d = 0; d < 128; ++d)
      if (busy(svr_read(svra::DMADESP(d, 0), n))) result = 0;
    for (int e = 0; e < 2; ++e)
      for (int c : set)
        for (int d = 0; d < 128; ++d)
          if (busy(svr_read(svra::DMADES(2 * c + e, d, 0), n))) result = 0;
    // result carries over from card to card, so this line is not printed for an idle card that
    // follows a busy one.
    if (result == 1) std::printf("Node%d.DMA finished %s:%s(%d)\n", n, WQ_AT);
  }
  *stopped = result;
}

int memory_copy_from_device_sub(Node* node, const YAML::Node& spec) {
  if (!spec.IsDefined() || !spec.IsMap()) return 1;
  for (const auto& kv : spec) {
    const std::string key = kv.first.as<std::string>("");
    // VH_EXP_MEM ranges are parsed like the others but copy nothing; the test on key below drops
    // them.
    if (key != "KX_EXP_MEM" && key != "VH_EXP_MEM") continue;
    if (!kv.second.IsSequence()) continue;
    for (const auto& item : kv.second) {
      // The range text: "<start> <count>" (hexadecimal, angle brackets optional).
      std::string text = item.IsScalar() ? item.as<std::string>("") : std::string();
      strReplace(text, "<", "");
      strReplace(text, ">", "");
      // "<1000 20>" becomes start 0x1000 and count 0x20, the bytes 0x1000 to 0x101F. An item
      // without a separator is skipped.
      const size_t cut = text.find_first_of(", ");
      if (cut == std::string::npos) continue;
      std::string s = text.substr(0, cut), n = text.substr(cut + 1);
      const uint64_t start = str2data(s), count = str2data(n);
      if (key != "KX_EXP_MEM" || count == 0) continue;
      const unsigned mode = static_cast<unsigned>(node->common_area ? *svr_image_word(node, svra::PCIATBA) : 0);
      for (uint64_t a = start; a < start + count; ++a)
        for (int c : node->core_list) {
          unsigned long long v = 0;
          // Each core's memory is addressed 0x10000000 apart: for core 2, offset 0x1000 is read at
          // 0x20001000.
          fpga_mem_read1B(static_cast<uint64_t>(c) * 0x10000000 + a, &v, node->card, mode);
          if (Page* p = node->memory->get_or_make_page((a & Memory::ADDRESS_MASK) >> Memory::PAGE_SHIFT)) {
            p->data[a & (Page::SIZE - 1)] = static_cast<uint8_t>(v);
            // Without the mark the byte would count as never written, and an upload walking the
            // written runs could pass over it.
            p->mark(a & (Page::SIZE - 1), 1);
          }
        }
    }
  }
  return 1;
}

int memory_copy_from_device(Node* node, const YAML::Node& spec) {
  if (!spec.IsDefined() || spec.IsNull()) {
    output_log("DPI: Transfering Node%d.Memory %s ==> ZRSIM ...\n", node->card, "FPGA");
    memory_copy_from_device_sub(node, spec);
    return 1;
  }
  if (!spec.IsMap()) return 1;
  // MASTER, SLAVE and keys beginning with CORE, apart from CORE_STILL, are all read through the
  // same node; the key changes only the log text. Other keys are ignored.
  for (const auto& kv : spec) {
    const std::string k = kv.first.as<std::string>("");
    if (k == "MASTER") {
      output_log("DPI:  Transfering Memory(Master) %s ==> ZRSIM...\n", "FPGA");
      memory_copy_from_device_sub(node, kv.second);
    } else if (k == "SLAVE") {
      output_log("DPI:  Transfering Memory(Slave) %s ==> ZRSIM...\n", "FPGA");
      memory_copy_from_device_sub(node, kv.second);
    } else if (k.compare(0, 4, "CORE") == 0 && k != "CORE_STILL") {
      output_log("DPI:  Transfering Memory(%s) %s ==> ZRSIM...\n", k.c_str(), "FPGA");
      memory_copy_from_device_sub(node, kv.second);
    }
  }
  return 1;
}
