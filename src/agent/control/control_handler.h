// The control handler: takes the packs the receiver decoded off the receive queue, one at
// a time in arrival order, and hands every ParamPack to the request processing.
#pragma once

#include <memory>
#include <mutex>
#include <thread>

#include "agent/control/control_processor.h"
#include "lang/pack/pack.h"
#include "util/blocking_queue.h"

namespace ostrel::control {

using PackQueue = BlockingQueue<std::unique_ptr<Pack>>;

class ControlHandler {
 public:
  ControlHandler(PackQueue& queue, ControlProcessor& processor) : queue_(queue), processor_(processor) {}
  // Stops the task and waits for the request in hand.
  ~ControlHandler();
  ControlHandler(const ControlHandler&) = delete;
  ControlHandler& operator=(const ControlHandler&) = delete;

  // Starts the handler task; later calls do nothing.
  void Start();

  // One pack off the queue: a ParamPack is processed, any other pack is logged.
  void Dispatch(std::unique_ptr<Pack> pack);

 private:
  void run(std::stop_token stop);

  PackQueue& queue_;
  ControlProcessor& processor_;
  std::once_flag started_;
  std::jthread task_;
};

// Starts the process-wide handler on the receive queue once; later calls do nothing.
void InitControlHandler(PackQueue& receive_queue);

}  // namespace ostrel::control
