// The process entry of the test driver.
#include "wq_main.h"
#include "wq_startup.h"

int main(int argc, char** argv) {
  wq_startup();  // the start-up switches, before the command line
  return wq_main(argc, argv);
}
