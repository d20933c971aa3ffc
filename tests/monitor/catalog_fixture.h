// Monitor tests that run in a directory of their own (unit runs write result
// files into the working directory), with a stand-in for the core-level run
// that records every unit handed to it.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "ft_catalog.h"
#include "ft_fixture.h"
#include "zr_node.h"

struct CoreTestCall {
  std::string unit;
  std::map<int, std::vector<int>> unit_cores;
  int logical_node[FT_MAX_CARDS];
};

class CatalogTest : public FtTest {
 protected:
  static std::vector<CoreTestCall>& calls() {
    static std::vector<CoreTestCall> c;
    return c;
  }
  // What the stand-in returns for each unit.
  static int& verdict() {
    static int v = 1;
    return v;
  }
  static int record(FT_Monitor& m, YAML::Node unit) {
    CoreTestCall c{unit["FT_NAME"].as<std::string>(), m.unit_cores, {}};
    for (int i = 0; i < FT_MAX_CARDS; ++i) c.logical_node[i] = m.logical_node[i];
    calls().push_back(c);
    // The compare step of a real run writes its verdict into the card's file.
    for (const auto& [card, cores] : m.unit_cores)
      if (m.ref[card] && m.ref[card]->node_log)
        std::fprintf(m.ref[card]->node_log, "Node%d.%s <RESULT: %s>\n\n", card, c.unit.c_str(),
                     verdict() ? "OK" : "NG");
    return verdict();
  }

  void SetUp() override {
    FtTest::SetUp();
    std::string tmpl = zrtest::scratch_dir() + "/ftcatXXXXXX";
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir = tmpl;
    old = std::filesystem::current_path();
    std::filesystem::create_directory(dir / "work");
    std::filesystem::current_path(dir / "work");
    calls().clear();
    verdict() = 1;
    mon.core_test = record;
    mon.active_cores = {{0, {0, 1}}};
  }
  void TearDown() override {
    for (Node*& n : refs) delete n;
    std::filesystem::current_path(old);
    std::filesystem::remove_all(dir);
  }
  // "Ref" nodes for the listed cards, so result files have their home.
  void make_refs(std::initializer_list<int> cards) {
    for (int c : cards) {
      mon.ref[c] = new Node(1, ftnode::REF, 0, 0);
      mon.ref[c]->card = c;
      refs.push_back(mon.ref[c]);
    }
  }
  static void write(const std::string& path, const std::string& text) {
    std::filesystem::path p(path);
    if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  static std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // A unit of the given name that runs on any card of this host.
  static std::string unit(const std::string& name, const std::string& extra = "  NODE_RUN_MODE: SINGLE_NODE_PARA\n") {
    return "- FT_NAME: " + name + "\n  FT_MODE: 0033_1003_0003_0003\n" + extra;
  }
  // Parses text into slot 0 and runs it as the unit-file mode does.
  int run_file(const std::string& text, std::vector<std::string> patterns = {"*"}) {
    write("unit.yaml", text);
    thread_args a;
    a.monitor = &mon;
    a.text = static_cast<char*>(std::malloc(200));
    std::snprintf(a.text, 200, "unit.yaml");
    mon.parse_slot = -1;
    mon.parse_yaml_body(&a);
    char name[] = "unit.yaml";
    int r = 0;
    if (!capture) return mon.ft_exec(name, patterns, mon.exclude_list);
    last_out = stdout_of([&] { r = mon.ft_exec(name, patterns, mon.exclude_list); });
    return r;
  }

  std::filesystem::path dir, old;
  std::vector<Node*> refs;
  std::string last_out;
  bool capture = true;  // off in death tests: the regular expression reads the output
};
