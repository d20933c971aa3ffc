// One simulator-side case, end to end, for the developer tool, the whole-case
// tests and the benchmark: generate a case for a few cores, load an
// implementation-side and a reference node, run the implementation side on
// the simulator in place of a card (one core at a time in this thread), run
// the reference on its core threads, compare.
//
// Until the case's initial register images and data exist, the harness
// places the test areas itself (at the fixture's register addresses), maps
// the first 16 GiB of every core identity and starts each core at its
// program.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class Node;

struct CaseConfig {
  uint32_t seed = 1;
  int cores = 4;
  // The case's own layout, initial data, translation tables and DMA test
  // instead of the harness's placement (all 18 cores of card 0 are tested).
  bool real = false;
  std::vector<std::string> lines;  // parameter lines, "keyword=value"
  // The implementation side runs its cores from the last to the first: a
  // case whose cores touch each other's areas then differs from the run in
  // core order, so at least one of the two compares bad.
  bool reverse_imp = false;
};

// What can be changed in the implementation side before the compare.
enum class CasePerturb { none, reg_bit, mem_word, ring, exs_bit };

struct CaseTimes {
  double generate = 0, empty = 0, load = 0, imp_run = 0, ref_run = 0, compare = 0;  // seconds
};

struct CaseResult {
  bool generated = false;
  int ref_monc = 0;             // reference cores stopped at their monitor call
  int ref_unexpected = 0;       // reference cores stopped with another exception
  std::string detail;           // one line per unexpected stop
  char chk = '?';
  std::string cores;            // Eq_Chk_tbl of the tested cores
  std::string entries;          // "  Flg_tbl %03x %c" lines of the entries that differ (card runs)
};

// The two nodes of card 0 (made on first use, kept for the process).
Node* case_ref_node();
Node* case_imp_node();

// Generation; false with a reason in *why when the generator refused.
bool case_generate(const CaseConfig& c, std::string* why);
// Empties a node between cases (memory, register images, stop states), as
// the driver does after every case; case_load loads an emptied node.
void case_empty(Node* node);
void case_load(Node* node, const char* side);
void case_run_imp();
void case_run_ref(CaseResult* r);
void case_perturb(CasePerturb p, int core);
// The verdict tables must have been cleared (flg_clear) before the runs.
void case_compare(CaseResult* r);
// ---- the implementation side on simulated cards -------------------------
// Cards 0 .. cards-1 run the case (each card the same case image; cards 1
// and up have their own implementation-side and reference nodes), with
// `mode` as WQ_data_acc_mode and `faults` (KXSIM_FAULT syntax, may be empty)
// in force during the card run.  Polls: WQ_force_FPGA_wait when set, else
// `polls`, each after WQ_usleep_mode microseconds when set, else 200.
struct CardConfig {
  int cards = 1;
  uint64_t mode = 0x11001f;
  std::string faults;
  int polls = 400;
};
struct CardResult {
  CaseResult c[2];      // per card: verdicts of its compare
  int run = -1;         // fpga_do_sim's result: 1 OK, 0 failure
  std::string out;      // what the card run wrote on standard output when captured
};
// The implementation-side node of card k (k < 2).
Node* case_imp_node_of(int card);
// A digest of a node's compared state: every tested core's registers and the
// test areas of the case (missing memory reads as 0x01).
uint64_t case_digest(Node* node);
// One case: generate, load, card run, reference run, compare per card;
// upload/run/read-back is `imp_run` in t.
CardResult case_once_cards(const CaseConfig& c, const CardConfig& k, CaseTimes* t = nullptr);
// Closes the cards and forgets the host pages (at the end of a program).
void case_cards_close();

// All phases; times per phase when t is given.
CaseResult case_once(const CaseConfig& c, CasePerturb p = CasePerturb::none, int core = 0, CaseTimes* t = nullptr);
