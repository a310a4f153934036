/*
 * Formats a fault as one text entry and hands it to the agent log. LogCurrentFault rethrows the
 * exception being handled to learn its type, then passes text and stack to LogFault. Both swallow
 * exceptions raised on the way, because they are noexcept and an escaping one would end the
 * process.
 */
#include "util/panic_logger.h"

#include <ctime>
#include <exception>
#include <string>

#include "platform/backtrace.h"
#include "platform/local_time.h"
#include "util/fault.h"
#include "util/log.h"

namespace ostrel {

void LogFault(std::string_view text, const std::vector<void*>& stack) noexcept {
  try {
    std::tm local = platform::LocalTime(std::time(nullptr));
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &local);
    std::string entry = stamp;
    entry += ' ';
    entry += text;
    entry += "\nstack:\n";
    entry += platform::DescribeStack(stack);
    if (entry.back() != '\n') entry += '\n';
    log::WriteText(entry);
  } catch (...) {
  }
}

void LogCurrentFault() noexcept {
  try {
    std::string text;
    std::vector<void*> stack;
    if (!std::current_exception()) return;
    try {
      throw;
    } catch (const Fault& f) {
      text = f.what();
      stack = f.Stack();
    } catch (const std::exception& e) {
      text = e.what();
    } catch (...) {
      text = "unknown fault";
    }
    // Applies to a Fault that carries no stack as well as to other exceptions.
    if (stack.empty()) stack = platform::CaptureStack(1);
    LogFault(text, stack);
  } catch (...) {
  }
}

}  // namespace ostrel
