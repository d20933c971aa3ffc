// The BAR address map file: per card the bus addresses of its PCI BARs.
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <yaml-cpp/yaml.h>

#include "wq_target.h"
#include "zr_util.h"

// Fills a per-card address table from a YAML map whose keys are card numbers and whose values are
// address lists, skipping values that are not lists and reporting what does not fit.
uint64_t gBarAddress[8][6];

int read_bar_map_file(const char* path) {
  std::ifstream in(path ? path : "");
  if (!in) return 1;  // no file reads as an empty document
  try {
    const YAML::Node doc = YAML::Load(in);
    if (doc.IsNull()) return 1;
    if (!doc.IsMap()) throw YAML::Exception(YAML::Mark::null_mark(), "the top level is not a map");
    for (const auto& entry : doc) {
      const std::string key = entry.first.as<std::string>();
      const int card = std::atoi(key.c_str());
      const YAML::Node value = doc[key];
      if (!value.IsSequence()) continue;
      if (card < 0 || card > 7) {
        std::cerr << "WQ: [Error] .bar_address_map: card " << key << " is not 0-7; ignored" << std::endl;
        continue;
      }
      for (std::size_t i = 0; i < value.size(); ++i) {
        std::string text = value[i].as<std::string>();
        // Item i goes to index i + 1, so five items fill 1 to 5, index 0 is never written, and a
        // sixth is reported.
        if (i + 1 > 5) {
          std::cerr << "WQ: [Error] .bar_address_map: card " << card << " has more than 5 addresses; "
                    << text << " ignored" << std::endl;
          continue;
        }
        gBarAddress[card][i + 1] = str2data(text);
      }
    }
  } catch (const YAML::Exception& e) {
    // Addresses stored before the error stay in the table.
    std::cerr << e.what() << std::endl;
    return 0;
  }
  return 1;
}
