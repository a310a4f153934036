#include "agent/control/control_handler.h"

#include "lang/pack/param_pack.h"
#include "platform/thread_name.h"
#include "util/log.h"
#include "util/no_destructor.h"
#include "util/panic_logger.h"

namespace ostrel::control {

ControlHandler::~ControlHandler() {
  if (task_.joinable()) {
    task_.request_stop();
    // Wakes the wait with an empty entry. When the queue is full the handler is not
    // waiting, and it sees the request after the entry it takes.
    queue_.TryPut(nullptr);
    task_.join();
  }
}

void ControlHandler::Start() {
  std::call_once(started_, [this] {
    task_ = std::jthread([this](std::stop_token stop) {
      platform::NameThisThread("control");
      run(stop);
    });
  });
}

void ControlHandler::Dispatch(std::unique_ptr<Pack> pack) {
  if (!pack) return;
  if (pack->GetPackType() != packtype::kParam) {
    log::Debug("ControlHandler packType:", pack->GetPackType());
    return;
  }
  auto* param = dynamic_cast<ParamPack*>(pack.get());
  if (param == nullptr) return;
  pack.release();
  processor_.Process(std::unique_ptr<ParamPack>(param));
}

void ControlHandler::run(std::stop_token stop) {
  while (!stop.stop_requested()) {
    PanicLogger([&] { Dispatch(queue_.Take()); });
  }
}

void InitControlHandler(PackQueue& receive_queue) {
  static std::once_flag once;
  std::call_once(once, [&receive_queue] {
    static NoDestructor<ControlHandler> handler(receive_queue, ProcessControlProcessor());
    handler->Start();
  });
}

}  // namespace ostrel::control
