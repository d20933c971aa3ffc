// Memory entries of a unit: runs of values into a node's card memory, into
// the monitor's host pages through the node's DMAATB, or into a card.
#include <cstring>

#include "ft_load.h"
#include "kx_device.h"

namespace {

// Gives 0 to 15, or -1 for any other character, which is how hex_prefix finds the end of a number.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The first non-empty piece between ";" separators.
std::string cut_at_semicolon(const std::string& text) {
  const std::vector<std::string> pieces = split(text, ";");
  return pieces.empty() ? std::string() : pieces.front();
}

// A null byte in text is dropped as well, because strchr also matches the terminator of chars.
std::string without(std::string text, const char* chars) {
  std::string out;
  for (char c : text)
    if (!std::strchr(chars, c)) out += c;
  return out;
}

// Leading hexadecimal digits of text (after an optional "0x") as a number.
uint64_t hex_prefix(const std::string& text, size_t from, size_t count) {
  // Reads at most count characters beginning at from, so a long digit string can be taken group by
  // group. No digit gives 0, and beyond 16 digits the highest ones are shifted out.
  size_t i = from;
  const size_t end = std::min(text.size(), from + count);
  if (i + 1 < end && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) i += 2;
  uint64_t v = 0;
  for (; i < end; ++i) {
    const int d = hex_digit(text[i]);
    if (d < 0) break;
    v = v << 4 | static_cast<uint64_t>(d);
  }
  return v;
}

// A number of a memory entry or an instruction word.
uint64_t entry_number(const std::string& text) {
  // Separators and trailing notes go first: "1_0000 ; note" becomes "10000", read as 0x10000.
  const std::string t = without(cut_at_semicolon(text), "_ \t");
  return hex_prefix(t, 0, t.size());
}

}  // namespace

// Each entry is turned into a start address, an element width and a step, then its data items are
// written one element at a time through put. The target is host memory for L_VHMEM, otherwise the
// card when device is given, otherwise the node's own memory. A malformed entry is reported and
// skipped, and the following ones are still written.
void FT_Monitor::write_mem_common(Node* node, const YAML::Node& entries, const std::string& section, int core,
                                  Device* device, uint64_t jid) {
  std::lock_guard<std::recursive_mutex> yaml_lock(ft_yaml_mutex());
  if (!entries || !entries.IsSequence()) return;
  const int card = node->card;
  const bool vh = section == "L_VHMEM";
  const bool logical = section == "L_KXMEM";
  const bool parallel = flag(ftflag::PARALLEL_CORE);
  Node* ref_node = card >= 0 && card < FT_MAX_CARDS && ref[card] ? ref[card] : node;
  bool little = false;
  int index = -1;
  for (const YAML::Node& entry : entries) {
    ++index;
    if (!entry.IsMap() || !entry["addr"] || !entry["size"] || !entry["byte"] || !entry["data"] ||
        !entry["data"].IsSequence()) {
      util->output_err("DRK: [Error] memory entry %d of %s lacks addr, size, byte or data; skipped.\n", index,
                       section.c_str());
      continue;
    }
    std::string addr_text = ftload::text_of(entry["addr"]);
    // Angle brackets around the address mark a fill: one data item is repeated until size bytes
    // are written. Without them the data items alone set the length and size is not used.
    const bool fill = addr_text.find('<') != std::string::npos;
    if (fill) addr_text = without(addr_text, "<>");
    uint64_t address = entry_number(addr_text);

    if (logical) {
      Node* atb_node = device ? node : (imp[card] ? imp[card] : node);
      if (core >= 0 && core < static_cast<int>(atb_node->core_count)) {
        exe_except_t e = 0;
        enum_page_size_t ps = PAGE_2M;
        address = atb_node->cores[core]->addressTranslation(address, true, &e, &ps);
        if (e)
          util->output_err("DRK: [Error] failed to ATB address transtion %016llx\n",
                           static_cast<unsigned long long>(address));
      }
    }
    // Each core gets its own 256 MiB window: core 2 with address 0x1000 writes at 0x20001000.
    // compare_mem adds the same offset when it reads back.
    if (parallel) address += static_cast<uint64_t>(core) * 0x10000000ULL;

    const uint64_t size = entry_number(ftload::text_of(entry["size"]));
    const uint64_t byte = entry_number(ftload::text_of(entry["byte"]));
    bool decrement = false;
    uint64_t step = 0;
    if (entry["incmode"]) {
      std::string inc = ftload::text_of(entry["incmode"]);
      // A leading minus makes the values fall; the rest is the step. Data 10 with incmode -2 gives
      // 10, e, c and so on, in hexadecimal.
      if (!inc.empty() && inc[0] == '-') {
        decrement = true;
        inc.erase(0, 1);
      }
      step = entry_number(inc);
    }
    // The setting outlives the entry: a later entry without endian keeps the last one given.
    // compare_mem carries it the same way, so both must change together.
    if (entry["endian"]) little = ftload::text_of(entry["endian"]) == "little";
    // Little endian stores digit pairs one byte at a time in written order: 11223344 puts 11 at
    // the lowest address. Otherwise the group is one number of byte bytes, two digits per byte.
    const uint32_t width = little ? 1 : static_cast<uint32_t>(byte);
    const size_t group = 2 * static_cast<size_t>(width);
    if (width != 1 && width != 2 && width != 4 && width != 8) {
      util->output_err("DRK: [Error] memory entry %d of %s: byte %llx is not 1, 2, 4 or 8; skipped.\n", index,
                       section.c_str(), static_cast<unsigned long long>(byte));
      continue;
    }
    const YAML::Node data = entry["data"];
    // The fill loop stops once written reaches size, so a size that is no multiple of the width
    // would overrun it: size 6 with width 4 would write 8 bytes.
    if (fill && (data.size() != 1 || size == 0 || size % width != 0)) {
      util->output_err("DRK: [Error] fill entry %d of %s needs one data item and a size that is a non-zero "
                       "multiple of %u; skipped.\n", index, section.c_str(), width);
      continue;
    }

    auto put = [&](uint64_t at, uint64_t value) {
      if (vh) {
        for (uint32_t i = 0; i < width; ++i) {
          exe_except_t e = 0;
          uint32_t space = 0;
          // Each byte is translated by itself, since a group may cross into a page that maps
          // elsewhere.
          const uint64_t host = node->addressTranslation(static_cast<uint8_t>(jid & 0xFF), at + i, false, &e, &space);
          if (e) {
            std::string why;
            if (core >= 0 && core < static_cast<int>(node->core_count)) node->cores[core]->show_exception(e, why);
            else Core::show_exception(e, why);
            util->output_mes("DRK: [Error] Exception  %s occured while initializing VH memory... \n", why.c_str());
            continue;
          }
          if (space == KX_CR_ADDRESS_SPACE) {
            // The whole value goes to the register that the group's first byte names.
            if (i == 0) node->write_cr_data(host & ~7ULL, value);
            continue;
          }
          // The translated number is used as a pointer below, so it must lie in a page from the
          // monitor's ledger. A refused byte does not stop the other bytes of its group.
          if (space != VH_SYSTEM_ADDRESS_SPACE || !Util::owns_host_range(host, 1)) {
            util->output_err("DRK: [Error] DMA address %016llx does not lead to a monitor host page (%016llx); "
                             "byte not stored.\n", static_cast<unsigned long long>(at + i),
                             static_cast<unsigned long long>(host));
            continue;
          }
          *reinterpret_cast<uint8_t*>(host) = static_cast<uint8_t>(value >> (8 * i));
        }
      } else if (device) {
        device->write_bar01(at, value, card, static_cast<int>(width),
                            static_cast<unsigned>(node->common_area->PCIATBA));
      } else {
        enum_page_size_t ps = PAGE_2M;
        node->memory->write(at, value, width, zrmode::ABSOLUTE | zrmode::LOCK_HELD, &ps, nullptr, node);
      }
    };

    uint64_t current = address;
    uint64_t written = 0;
    for (const YAML::Node& item_node : data) {
      std::string item = cut_at_semicolon(without(ftload::text_of(item_node), "_ \t"));
      // A keyword that cannot be replaced ends the whole process, not just this entry.
      if (!util->check_and_replace_geta(item, ref_node, core)) exit_dralk(1);
      if (item.empty()) {
        util->output_err("DRK: [Error] memory entry %d of %s has an empty data item; skipped.\n", index,
                         section.c_str());
        continue;
      }
      // The step count restarts with each data item, so every item begins at its own unchanged
      // value.
      uint64_t k = 0;
      size_t position = 0;
      for (;;) {
        const uint64_t raw = hex_prefix(item, position, group);
        // A fill with data 0, incmode 1, byte 8 and size 20 (hexadecimal) writes 0, 1, 2 and 3,
        // then stops at 32 bytes.
        const uint64_t value = decrement ? raw - k * step : raw + k * step;
        ++k;
        // Stepping can carry past one byte: ff plus 1 is 100, stored as 00.
        put(current, little ? (value & 0xFF) : value);
        current += width;
        written += width;
        position += group;
        if (fill) {
          if (written >= size) break;
          // A fill starts its pattern again here while k keeps counting, so the repeats go on
          // stepping.
          if (position >= item.size()) position = 0;
        } else if (position >= item.size()) {
          break;
        }
      }
      if (fill) break;
    }
  }
}

// Sends each memory part of a section to its writer and returns 1 in every case. The document lock
// is recursive, which lets write_mem_common take it again on the same thread.
int FT_Monitor::init_pseudo_mem(Node* node, const YAML::Node& section, const std::string& phase,
                                const std::string& kind, int core, uint64_t jid) {
  std::lock_guard<std::recursive_mutex> yaml_lock(ft_yaml_mutex());
  if (!section || !section.IsMap()) return 1;
  for (const auto& kv : section) {
    const std::string key = kv.first.Scalar();
    if (key == "L_KXMEM_INST") {
      // Instruction words are written only in the ATB step of INIT, since their addresses go
      // through the core's translation.
      if (phase != "INIT" || kind != "ATB" || !kv.second.IsSequence()) continue;
      if (core < 0 || core >= static_cast<int>(node->core_count)) continue;
      util->output_mes("DRK: Setting CORE[%d] L_KXMEM_INST ...\n", core);
      Core* k = node->cores[core];
      // The words are laid out from the core's IC in steps of 8 bytes. Each logical address is
      // translated anew, so the run may cross into a page that lies elsewhere.
      uint64_t logical = k->user_area->IC;
      for (const YAML::Node& w : kv.second) {
        exe_except_t e = 0;
        enum_page_size_t ps = PAGE_2M;
        uint64_t address = k->addressTranslation(logical, true, &e, &ps);
        if (flag(ftflag::PARALLEL_CORE)) address |= static_cast<uint64_t>(core) * 0x10000000ULL;
        node->memory->write(address, entry_number(ftload::text_of(w)), 8, zrmode::ABSOLUTE | zrmode::LOCK_HELD,
                            &ps, nullptr, node);
        logical += 8;
      }
    } else if (key == "P_KXMEM" || key == "L_VHMEM" || key == "L_KXMEM") {
      if (kv.second.IsMap() && kv.second[phase]) write_mem_common(node, kv.second[phase], key, core, nullptr, jid);
    }
  }
  return 1;
}
