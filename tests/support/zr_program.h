// Test support: load instruction words into a simulated card and run a core.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "zr_core.h"
#include "zr_node.h"

namespace zrtest {

constexpr uint64_t PROGRAM_BASE = 0x100000;
constexpr uint64_t MEMORY_END = 0x2400000000ULL;

// One instruction word from the generator's two 32-bit words.
constexpr uint64_t inst_word(uint32_t opcode, uint32_t x, uint32_t y, uint32_t z, uint32_t d = 0) {
  return (static_cast<uint64_t>((opcode << 24) | ((x & 0xFF) << 16) | ((y & 0xFF) << 8) | (z & 0xFF)) << 32) | d;
}

// Maps virtual addresses 0-16 GiB onto the same card addresses (64 MB pages, directory 0).
void map_identity(Core& core);

// Writes the words to card memory from address on (absolute).
void load_words(Node& node, uint64_t address, const std::vector<uint64_t>& words);

// A node with a memory end, identity-mapped cores and IC at PROGRAM_BASE.
std::unique_ptr<Node> make_node(int cores = 1, const std::string& mode = "Exp");

// Two such one-core nodes, card 0 and card 1 (16 MB of card memory), each
// reaching both through its peer table.
std::pair<std::unique_ptr<Node>, std::unique_ptr<Node>> make_card_pair();

// Loads the program at PROGRAM_BASE for core i and runs it in the calling thread.
exe_except_t run_program(Node& node, int core, const std::vector<uint64_t>& words);

// A one-core node with its threads ("Ref") whose core thread runs the words
// from PROGRAM_BASE, identity-mapped; the caller ends it with sw_kx_fini.
Node* start_core_thread(const std::vector<uint64_t>& words);

// IC, PSW, EXS, ICE, PMC00 and every non-zero scalar register, one per line.
std::string dump_registers(const Core& core);

}  // namespace zrtest
