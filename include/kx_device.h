// The card access object of the monitor's device layer.  The card layer keeps
// one plain Device for the end-of-run signature check; the monitor's back-ends
// derive from it.
#pragma once

#include <cstdint>
#include <string>

class FT_Monitor;

class Device {
 public:
  Device() = default;
  virtual ~Device() = default;
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  // Checks the card's final registers against the signature file: 1 when
  // every listed register matches, 0 on a mismatch or when the file cannot be
  // opened.
  virtual int final_check(char* file, int card);

  std::string name;
  FT_Monitor* owner = nullptr;
  uint64_t bar01_sync_offset = 0xffff8;  // read once before a register write that follows a memory access
  std::string type;
};
