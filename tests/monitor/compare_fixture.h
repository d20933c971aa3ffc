// Set-up of the compare tests: the card's three nodes, memory written
// directly into the expected-image node and the node under test, and a unit
// document the compare threads read.
#pragma once

#include <string>

#include "ft_compare.h"
#include "load_fixture.h"

class CompareTest : public LoadTest {
 protected:
  static void put(Node* node, uint64_t address, uint64_t value, uint32_t n = 8) {
    enum_page_size_t ps = PAGE_2M;
    node->memory->write(address, value, n, zrmode::ABSOLUTE, &ps, nullptr, node);
  }
  // The same value into both nodes.
  void put_both(uint64_t address, uint64_t value, uint32_t n = 8) {
    put(ref_.get(), address, value, n);
    put(imp_.get(), address, value, n);
  }
  // compare_mem of one section, "Ref" against "Imp"; the stream's text in *text.
  int mem(const std::string& yaml, const char* name, std::string* text, int core = 0) {
    const YAML::Node section = YAML::Load(yaml);
    std::ostringstream out;
    int r = 0;
    quiet([&] { r = mon.compare_mem(ref_.get(), imp_.get(), section, name, out, core); });
    *text = out.str();
    return r;
  }
  void load_unit(const std::string& name, const std::string& scenario) {
    mon.ft_yaml[0] = YAML::Load("- FT_NAME: " + name + "\n  SCENARIO:\n    L_NODE0:\n" + scenario);
    mon.parse_slot = 0;
    mon.unit_index = 0;
    mon.ft_name = name;
  }
};
