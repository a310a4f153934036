/*
 * Formats each message as one line and hands it to the writer, which is standard output unless
 * another was given; Info and Error differ only in the kind word they pass to Line.
 */
#include "agent/service/console_log.h"

#include <cstdio>

namespace ostrel::service {

ConsoleLog::ConsoleLog(std::string name, Writer write) : name_(std::move(name)), write_(std::move(write)) {
  if (!write_) {
    write_ = [](const std::string& line) {
      std::fwrite(line.data(), 1, line.size(), stdout);
      // Flushed line by line, so that a message shows at once even when standard output is a pipe
      // or a file.
      std::fflush(stdout);
    };
  }
}

::ostrel::Error ConsoleLog::Info(std::uint32_t eid, const std::string& text) {
  return Line("info", eid, text);
}
::ostrel::Error ConsoleLog::Error(std::uint32_t eid, const std::string& text) {
  return Line("error", eid, text);
}

::ostrel::Error ConsoleLog::Line(const char* kind, std::uint32_t eid, const std::string& text) {
  write_(name_ + "." + kind + "(" + std::to_string(eid) + "): " + text + "\n");
  return {};
}

}  // namespace ostrel::service
