// Simulated cards: what stands in for the cards on a machine without them.
// A simulated card is a simulator node whose register areas lie in the two
// host regions its register windows show (register space 2 for the 34 MiB
// window, space 4 for the 8 MiB one), so a window offset is the register's
// address in the node; its memory window shows card memory through the
// card's PCIATB.  The node runs its own core threads and DMA thread.
#pragma once

#include <cstdint>

class Node;
struct wq_dma_bar_t;

namespace kxsim {
constexpr int MAX_CARDS = 8;
constexpr int CORES = 18;
constexpr uint64_t MEMORY_SIZE = 0x1000000000ULL;  // card memory of a simulated card: 64 GiB
// The card's initialisation word (space 2) and the value a ready card shows there.
constexpr uint64_t INIT_WORD_OFFSET = 0x14A0000;
constexpr uint64_t INIT_WORD = 0x4000000200FC0000ULL;
// Bus addresses of the simulated cards' BARs (slot 0 BAR01, 1 BAR23, 3 BAR4),
// above every user-space host address.
constexpr uint64_t BAR_BASE = 0xD00000000000ULL;
constexpr uint64_t BAR_CARD_STRIDE = 0x10000000000ULL;
uint64_t bar_address(int card, int slot);
uint64_t bar_size(int slot);
}  // namespace kxsim

// Cards 0 to n-1 exist; n comes from the setting KXSIM_CARDS (1-8, default 8).
int kxsim_card_count();
void kxsim_set_card_count(int n);
// The node of a simulated card, made with its threads on first use; null for
// a card outside the set.
Node* kxsim_card_node(int card);
// The node of a card made already, else null.
Node* kxsim_find_node(int card);
// Ends the threads of every simulated card and frees them; their windows
// must be unmapped and no handle may be in use.
void kxsim_reset();

// Device files opened for simulated cards (at most 64 at a time; false when full).
bool kxsim_bind_fd(int fd, int card);
void kxsim_unbind_fd(int fd);
int kxsim_fd_card(int fd);  // -1 when fd is none of them

// The BAR table the bus between cards routes by: the one handed over
// (kx_platform_share_bar_table, which the driver's globals call with
// `wq_dma_bar`, or kxsim_attach_bar_table), else an internal one.  Until a PCI probe fills it, the simulated card set fills
// the rows of its cards that are empty (size 0) when a card is made.
void kxsim_fill_bar_table(wq_dma_bar_t* table);
void kxsim_attach_bar_table(wq_dma_bar_t* table);

// Host memory a simulated card's DMA reaches: the pages pinned through the
// driver library, by any card's handle (its stand-in's ledger).  The query answers
// whether [address, address + length) lies in such pages; tests may put
// another in its place, null puts the ledger back.
using kxsim_pinned_query_t = bool (*)(int card, uint64_t address, uint64_t length);
void kxsim_set_pinned_query(kxsim_pinned_query_t query);

// Fault injection (setting KXSIM_FAULT, read when the first card is made, or
// this call): entries separated by ';', each a kind and key=value pairs:
//   flip:card=K,space=2|4|mem,addr=A,bit=B    flip bit B of the 64-bit word at
//                                            A once the cores of a run stopped
//   corrupt:card=K,core=C,inst=N[,mask=M]    from the N-th instruction of a run
//                                            on, every scalar register an
//                                            instruction writes gets M XORed in
//   hang:card=K,core=C                       EXS never reads stopped
//   pending:card=K[,channel=H],desc=D        descriptor D (privileged without
//                                            channel) reads pending
//   uninit:card=K                            the initialisation word reads 0
// A read sees the faults on every path: the windows, the bus between cards and
// the card's own privileged engine copying its registers into host memory
// (the read-back through the DMA engine).  A run also ends for the flips when
// the privileged engine is set going after its cores stopped.
// Numbers are decimal or 0x-hexadecimal.  Replaces the faults in force; a bad
// entry changes nothing, writes a line on stderr and returns false.
bool kxsim_set_faults(const char* text);
void kxsim_clear_faults();
