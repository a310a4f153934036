/*
 * Reads the text of /proc/stat by the first word of each line and passes over lines with other
 * keys. The line "cpu" holds the sum over the processors and goes to total, while "cpu0" and the
 * like go into the table at their own number.
 */
#include "platform/linux/proc_stat_parse.h"

#include "platform/linux/text_fields.h"

namespace ostrel::platform::procfs {
namespace {

// Processor numbers beyond this are ignored (a corrupt line must not grow the table without end).
constexpr std::size_t kMaxCpuIndex = 65536;

CpuTimes ParseTimes(std::string_view rest) {
  CpuTimes t;
  // In the column order of the line; where it has fewer columns, the later fields keep their
  // initial values.
  std::uint64_t* slots[] = {&t.user, &t.nice, &t.system, &t.idle, &t.iowait, &t.irq, &t.softirq, &t.steal};
  for (auto* slot : slots) {
    std::string_view f = NextField(rest);
    if (f.empty()) break;
    *slot = NumberOr0(f);
  }
  return t;
}

}  // namespace

ProcStat ParseProcStat(std::string_view text) {
  ProcStat st;
  std::string_view line;
  while (NextLine(text, line)) {
    std::string_view rest = line;
    std::string_view key = NextField(rest);
    if (key == "cpu") {
      st.total = ParseTimes(rest);
    } else if (key.size() > 3 && key.substr(0, 3) == "cpu") {
      std::size_t n = 0;
      if (!ParseNumber(key.substr(3), n) || n >= kMaxCpuIndex) continue;
      // Numbers can have gaps: with only cpu0 and cpu2 the table has three entries, and the one at
      // 1 stays as constructed.
      if (st.cpu.size() <= n) st.cpu.resize(n + 1);
      st.cpu[n] = ParseTimes(rest);
    } else if (key == "procs_running") {
      st.procs_running = NumberOr0<std::int64_t>(NextField(rest));
    } else if (key == "btime") {
      st.btime = NumberOr0<std::int64_t>(NextField(rest));
    } else if (key == "ctxt") {
      st.ctxt = NumberOr0(NextField(rest));
    }
  }
  return st;
}

}  // namespace ostrel::platform::procfs
