// Internal helpers of the unit loaders: 64-bit words of register areas by
// byte offset, key tails, and the control node of a card.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>

#include "ft_monitor.h"
#include "zr_core.h"
#include "zr_node.h"

namespace ftload {

inline uint64_t& word(void* area, uint64_t offset) { return static_cast<uint64_t*>(area)[offset / 8]; }
inline uint64_t word(const void* area, uint64_t offset) {
  return static_cast<const uint64_t*>(area)[offset / 8];
}

// The decimal number at pos of key, up to the first non-digit; 0 when absent
// (or when pos lies past the end).  Large numbers saturate, so range checks see them.
inline long key_number(const std::string& key, size_t pos) {
  long n = 0;
  for (size_t i = pos; i < key.size() && key[i] >= '0' && key[i] <= '9'; ++i) {
    n = n * 10 + (key[i] - '0');
    if (n > 1000000) return 1000000;
  }
  return n;
}

inline bool starts_with(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// The card's control node, when the monitor has one for the node's card.
inline Node* cnt_of(FT_Monitor& mon, const Node* node) {
  if (!node || node->card < 0 || node->card >= FT_MAX_CARDS) return nullptr;
  return mon.cnt[node->card];
}
inline Core* cnt_core_of(FT_Monitor& mon, const Core* core) {
  if (!core || !core->node) return nullptr;
  Node* c = cnt_of(mon, core->node);
  if (!c || core->core_id < 0 || core->core_id >= static_cast<int>(c->core_count)) return nullptr;
  return c->cores[core->core_id];
}

// A YAML scalar as text; empty for anything else.
inline std::string text_of(const YAML::Node& n) {
  return n && n.IsScalar() ? n.Scalar() : std::string();
}

}  // namespace ftload
