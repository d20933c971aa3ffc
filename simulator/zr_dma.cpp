// The node's DMA thread.
#include "zr_node.h"

void* Node::dma_loop_pseudo(void* node) {
  static_cast<Node*>(node)->dma_loop();
  return nullptr;
}

void Node::dma_loop() {
  for (;;) {
    std::unique_lock<std::mutex> lock(node_mutex);
    // The stop flag is tested before sleeping too: a shutdown signalled before
    // this thread first waited would otherwise never wake it.
    if (!dma_stop && !dma_ready()) dma_cond.wait(lock);
    if (dma_stop) return;
    dma_execute();
  }
}

// The descriptor engines come with the DMA engine proper; until then no
// engine ever has work.
bool Node::dma_ready() { return false; }

exe_except_t Node::dma_execute() { return 0; }
