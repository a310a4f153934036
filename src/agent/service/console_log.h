// The service log of debug mode: one line per message on standard output,
// "<name>.info(1): text" or "<name>.error(1): text".
#pragma once

#include <functional>
#include <string>

#include "platform/service_manager.h"

namespace ostrel::service {

class ConsoleLog final : public platform::ServiceLog {
 public:
  using Writer = std::function<void(const std::string& line)>;
  // Without a writer the lines go to standard output.
  explicit ConsoleLog(std::string name, Writer write = {});
  ::ostrel::Error Info(std::uint32_t eid, const std::string& text) override;
  ::ostrel::Error Error(std::uint32_t eid, const std::string& text) override;
  ::ostrel::Error Close() override { return {}; }

 private:
  ::ostrel::Error Line(const char* kind, std::uint32_t eid, const std::string& text);
  std::string name_;
  Writer write_;
};

}  // namespace ostrel::service
