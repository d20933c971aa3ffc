// Inside the simulated card set: one card's state beside its node.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "kx_simcard.h"
#include "zr_core.h"

class Node;
class Core;

namespace kxsim {

struct Flip {
  int space;  // 2 or 4: register space; 0: card memory
  uint64_t address;
  int bit;
};

struct Corrupt {
  uint64_t from = 0;  // first instruction (1-based) of a run that is corrupted; 0 none
  uint64_t mask = 1;
  uint64_t count = 0;  // instructions of the current run
  uint64_t before[64] = {};
};

struct Card {
  int card = 0;
  Node* node = nullptr;
  char* space2 = nullptr;  // 34 MiB: what the BAR2 window shows
  char* space4 = nullptr;  // 8 MiB: what the BAR3 window shows
  // Run tracking: cores started since the last run ended, and the faults
  // applied when it ends.
  std::mutex run_mutex;
  uint32_t started = 0;
  std::vector<Flip> flips;
  std::atomic<bool> uninit{false};
  std::atomic<uint32_t> hang{0};       // cores whose EXS never reads stopped
  static constexpr int PENDING_MAX = 8;
  std::atomic<int64_t> pending[PENDING_MAX];  // space-4 offsets of descriptor words 0 that read pending; -1 none
  Card() {
    for (auto& p : pending) p.store(-1);
  }
  Corrupt corrupt[CORES];              // under each core's mutex
};

// The card made already, else null (no creation).
Card* find_card(int card);
// Installs the faults of the current setting on a card (at its creation).
void install_faults(Card& card);
// The exec hook the corrupt fault puts on a core.
void corrupt_hook(void* arg, Core* core, int phase);
// The lock that guards a register word of register space 2 or 4 against the
// card's own threads.
RegLock lock_of(Card& card, int space, uint64_t offset);
// Whether [offset, offset + length) of register space 2 touches the PCIATB
// words, which the memory window reads without a lock: they are accessed an
// aligned word at a time.
bool is_pciatb(int space, uint64_t offset, uint64_t length);
// Applies the after-run faults; the caller holds card.run_mutex.
void apply_flips(Card& card);
// Gives every page of the card's memory back; its cores and DMA engines are
// stopped.  The card memory then reads as never written.
void renew_memory(Card& card);

}  // namespace kxsim
