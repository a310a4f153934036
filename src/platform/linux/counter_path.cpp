/*
 * Splits a counter path into object, optional instance and counter, and joins such parts again.
 */
#include "platform/linux/counter_path.h"

namespace ostrel::platform::procfs {

std::optional<CounterPath> ParseCounterPath(std::string_view path) {
  // The shortest valid path has four characters, such as "\a\b"; a leading double backslash is
  // refused.
  if (path.size() < 4 || path[0] != '\\' || path[1] == '\\') return std::nullopt;
  std::size_t last = path.rfind('\\');
  if (last == 0 || last + 1 >= path.size()) return std::nullopt;
  std::string_view head = path.substr(1, last - 1);  // Object or Object(Instance)
  CounterPath p;
  p.counter = std::string(path.substr(last + 1));
  std::size_t open = head.find('(');
  if (open == std::string_view::npos) {
    if (head.find(')') != std::string_view::npos) return std::nullopt;
    p.object = std::string(head);
  } else {
    if (head.back() != ')' || open == 0) return std::nullopt;
    p.object = std::string(head.substr(0, open));
    // For "\Disk(a(b))\Reads" head has 10 characters and open is 4, so 4 characters from index 5
    // give "a(b)". Empty parentheses give an instance that is set but empty.
    p.instance = std::string(head.substr(open + 1, head.size() - open - 2));
  }
  if (p.object.empty() || p.object.find('\\') != std::string::npos) return std::nullopt;
  return p;
}

std::string FormatCounterPath(const CounterPath& p) {
  std::string s = "\\" + p.object;
  if (p.instance) s += "(" + *p.instance + ")";
  return s + "\\" + p.counter;
}

}  // namespace ostrel::platform::procfs
