// The driver's start-up step: the eight switches are read once, before the
// process entry reads its command line, and hold for the whole process.
#pragma once

#include <yaml-cpp/yaml.h>

// Root of the machine configuration, kept for the process.
extern YAML::Node wq_cfg_top;

// Reads the switches once per process (later calls change nothing).  The
// process entry calls it as its first statement.
void wq_startup();

// Reads the eight switches now, in their order (the start-up step's body;
// tests call it under an environment of their own).
void wq_read_switches();
