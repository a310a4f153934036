// The two forms of the host sample: a one-screen text for a person, JSON for a script.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>

#include "agent/cli/host_sample.h"

namespace ostrel::cli {
namespace {

// Neither form sorts, so the rows shown are the busiest ones only if the sample's list already
// comes in that order. The text heading spells out "the ten busiest", so a new value here needs
// that wording changed too.
constexpr std::size_t kBusiestProcesses = 10;

// The values pass through C varargs: a std::string has to go in as c_str(), and a 64-bit count as
// long long for %lld. One call yields at most 255 characters and snprintf cuts the rest; error
// messages are therefore joined with + and not passed through here.
std::string Format(const char* format, auto... values) {
  char buffer[256];
  std::snprintf(buffer, sizeof buffer, format, values...);
  return buffer;
}

// 1536 -> "1.5 KiB".
std::string Bytes(double n) {
  static const char* const kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB"};
  std::size_t unit = 0;
  // The bound on unit keeps the index inside kUnits, so a value past the last unit stays in PiB
  // and simply grows, as in "2048.0 PiB".
  while (n >= 1024 && unit + 1 < std::size(kUnits)) {
    n /= 1024;
    ++unit;
  }
  // Plain bytes print without a decimal: 1023 gives "1023 B". Rounding comes after the unit is
  // chosen, so 1048575 gives "1024.0 KiB" and not "1.0 MiB".
  return unit == 0 ? Format("%.0f B", n) : Format("%.1f %s", n, kUnits[unit]);
}

std::string Ipv4(std::uint32_t ip) {
  return Format("%u.%u.%u.%u", ip >> 24, (ip >> 16) & 0xFF, (ip >> 8) & 0xFF, ip & 0xFF);
}

// A part's heading, or the heading with its failure.
bool Heading(std::string& out, const std::string& title, const std::string& error) {
  // The leading line end puts a blank line between parts.
  out += "\n" + title;
  if (!error.empty()) {
    out += ": FAILED: " + error + "\n";
    // False tells the caller to skip the part's rows, so the values of a failed reading are not
    // printed as if measured.
    return false;
  }
  out += "\n";
  return true;
}

// The sample holds percentages while the JSON keys ending in "_ratio" hold fractions: 12.5 becomes
// 0.125.
double Ratio(double percent) { return percent / 100.0; }

// The common start of each JSON part. "error" exists only when "ok" is false, and the caller adds
// its own keys to the returned object.
nlohmann::json Part(const std::string& error) {
  nlohmann::json j = nlohmann::json::object();
  j["ok"] = error.empty();
  if (!error.empty()) j["error"] = error;
  return j;
}

// The total and the single cores share this shape. The braced pairs make the JSON library build an
// object, since each pair starts with a string.
nlohmann::json Cpu(const CpuWindow& c) {
  return {{"user_ratio", Ratio(c.User)}, {"system_ratio", Ratio(c.System)}, {"idle_ratio", Ratio(c.Idle)}};
}

}  // namespace

// Each part stands alone: one that failed leaves its heading with the error, and the parts after
// it still print.
std::string FormatSampleText(const HostSample& s) {
  std::string out;
  out += Format("%s: sample over %.1f s (uptime %lld s)\n", s.host_name.c_str(), s.interval_seconds,
                static_cast<long long>(s.uptime_seconds));

  if (Heading(out, "CPU (percent)", s.cpu_error)) {
    // The queue length is read from the first core's entry; the empty test keeps an empty core
    // list from being indexed and prints 0.
    out += Format("  total  user %5.1f  system %5.1f  idle %5.1f  queue %.0f\n", s.cpu.Total.User, s.cpu.Total.System,
                  s.cpu.Total.Idle, s.cpu.Cores.empty() ? 0.0 : s.cpu.Cores[0].ProcessorQueueLength);
    // Four cores a line keeps a large host on one screen.
    for (std::size_t i = 0; i < s.cpu.Cores.size(); ++i) {
      const auto& c = s.cpu.Cores[i];
      // The figure for a core is its busy share, all that is not idle: an idle of 93.5 prints as
      // 6.5.
      out += Format("%s%3zu: %5.1f", i % 4 == 0 ? "  " : "   ", i, 100.0 - c.Idle);
      // Ends the line after every fourth core and after the last one. Six cores break after
      // indexes 3 and 5; with eight, index 7 meets both conditions but still adds one line end.
      if (i % 4 == 3 || i + 1 == s.cpu.Cores.size()) out += "\n";
    }
  }

  if (Heading(out, "Memory", s.memory_error)) {
    const auto& m = s.memory;
    out += "  total " + Bytes(static_cast<double>(m.Total)) + "  used " + Bytes(static_cast<double>(m.Used)) +
           Format(" (%.1f %%)", m.Pused) + "  available " + Bytes(static_cast<double>(m.Available)) + "  cached " +
           Bytes(static_cast<double>(m.Cached)) + "\n";
    out += "  swap total " + Bytes(static_cast<double>(m.SwapTotal)) + "  used " +
           Bytes(static_cast<double>(m.SwapUsed)) + Format("  page faults %.0f/s\n", m.PageFaults);
  }

  if (Heading(out, "Disks", s.disk_error)) {
    for (const auto& d : s.disks) {
      // The column widths pad but do not cut, so a mount point longer than 20 characters pushes
      // the rest of its row to the right.
      out += Format("  %-20s %-6s ", d.MountPoint.c_str(), d.FileSystem.c_str()) + Bytes(static_cast<double>(d.TotalSpace)) +
             Format(" %5.1f %% used", d.UsedPercent) + "  read " + Bytes(d.ReadBps) + "/s" + Format(" (%.0f/s)", d.ReadIops) +
             "  write " + Bytes(d.WriteBps) + "/s" + Format(" (%.0f/s)", d.WriteIops) + Format("  busy %.0f %%\n", d.IOPercent);
    }
    // Reached only when the reading succeeded, so "(none)" means that no disk was found, not that
    // the reading failed.
    if (s.disks.empty()) out += "  (none)\n";
  }

  if (Heading(out, "Interfaces", s.net_error)) {
    for (const auto& n : s.interfaces) {
      std::string ips;
      for (auto ip : n.IP) ips += (ips.empty() ? "" : ",") + Ipv4(ip);
      // Traffic is divided by 8 to turn bits into bytes: 8192 prints as "1.0 KiB/s". The disk
      // rates above need no such step.
      out += Format("  %-16s %-17s %-15s ", n.Desc.c_str(), n.HwAddr.c_str(), ips.c_str()) + "in " +
             Bytes(n.TrafficIn / 8) + "/s  out " + Bytes(n.TrafficOut / 8) + "/s" +
             Format("  errors %.0f/%.0f  dropped %.0f/%.0f\n", n.ErrorIn, n.ErrorOut, n.DroppedIn, n.DroppedOut);
    }
    if (s.interfaces.empty()) out += "  (none)\n";
  }

  // The count in the heading is that of the whole list, not of the rows below it.
  if (Heading(out, Format("Processes (%zu; the ten busiest)", s.processes.size()), s.process_error)) {
    out += "      PID  CPU %      MEMORY  USER         NAME\n";
    for (std::size_t i = 0; i < std::min(kBusiestProcesses, s.processes.size()); ++i) {
      const auto& p = s.processes[i];
      // "%-12.12s" both pads and cuts the user to 12 characters, which keeps the name column in
      // place. The temporary string from Bytes lives until the whole statement ends, so its
      // c_str() is valid during the call.
      out += Format("  %7d  %5.1f  %10s  %-12.12s %s\n", p.Pid, p.Cpu, Bytes(static_cast<double>(p.MemoryBytes)).c_str(),
                    p.User.c_str(), p.Cmd1.c_str());
    }
  }

  if (Heading(out, "TCP states", s.netstat_error)) {
    // One space here plus the one before each state gives the two-space indent of the other parts.
    std::string line = " ";
    for (const auto& [state, n] : s.tcp_states) line += Format(" %s %lld", state.c_str(), static_cast<long long>(n));
    out += (s.tcp_states.empty() ? std::string("  (no socket)") : line) + "\n";
  }

  if (Heading(out, "Port checks (tcp.check.)", s.port_error)) {
    for (const auto& p : s.port_checks)
      out += "  " + p.key + " = " + p.entry + ": " + (p.alive ? "up" : "DOWN") + "\n";
    if (s.port_checks.empty()) out += "  (none configured)\n";
  }

  // Either branch supplies the closing bracket. With the checks switched off the heading says so,
  // and the rows below are printed just the same.
  if (Heading(out, std::string("Down checks (downcheck.target") + (s.downcheck_enabled ? ")" : "; downcheck.enabled is false)"),
              s.downcheck_error)) {
    for (const auto& d : s.down_checks)
      out += Format("  %s %s:%d: %s\n", d.name.c_str(), d.host.c_str(), d.port, d.alive ? "up" : "DOWN");
    if (s.down_checks.empty()) out += "  (none configured)\n";
  }

  // Repeats the failed parts in a last line, so that they are seen without reading back through
  // the text; nothing is added when none failed.
  auto failed = s.Failed();
  if (!failed.empty()) {
    std::string names;
    for (const auto& f : failed) names += (names.empty() ? "" : ", ") + f;
    out += "\nFAILED: " + names + "\n";
  }
  return out;
}

// Every part is present even after a failure. A failed CPU or memory part carries no measured
// values, while the disk, interface, process and check parts keep their arrays, so a script can
// loop over them without testing "ok" first.
std::string FormatSampleJson(const HostSample& s) {
  using nlohmann::json;
  json j;
  j["host"] = s.host_name;
  j["interval_seconds"] = s.interval_seconds;
  j["duration_seconds"] = s.duration_seconds;
  j["uptime_seconds"] = s.uptime_seconds;
  j["failed"] = s.Failed();

  json cpu = Part(s.cpu_error);
  if (s.cpu_error.empty()) {
    cpu["total"] = Cpu(s.cpu.Total);
    cpu["processor_queue_length"] = s.cpu.Cores.empty() ? 0.0 : s.cpu.Cores[0].ProcessorQueueLength;
    // Set before the loop so that a sample without cores gives an empty array and not a missing
    // key.
    cpu["cores"] = json::array();
    for (const auto& c : s.cpu.Cores) cpu["cores"].push_back(Cpu(c));
  }
  j["cpu"] = cpu;

  json memory = Part(s.memory_error);
  if (s.memory_error.empty()) {
    const auto& m = s.memory;
    memory["total_bytes"] = m.Total;
    memory["used_bytes"] = m.Used;
    memory["free_bytes"] = m.Free;
    memory["available_bytes"] = m.Available;
    memory["cached_bytes"] = m.Cached;
    memory["used_ratio"] = Ratio(m.Pused);
    memory["swap_total_bytes"] = m.SwapTotal;
    memory["swap_used_bytes"] = m.SwapUsed;
    memory["page_faults_per_second"] = m.PageFaults;
  }
  j["memory"] = memory;

  json disks = Part(s.disk_error);
  disks["disks"] = json::array();
  for (const auto& d : s.disks) {
    // Sizes and rates stay plain numbers here, without the units of the text form; the used and
    // busy shares become fractions, so 45 percent is 0.45.
    disks["disks"].push_back({{"mount_point", d.MountPoint},
                              {"file_system", d.FileSystem},
                              {"total_bytes", d.TotalSpace},
                              {"used_bytes", d.UsedSpace},
                              {"free_bytes", d.FreeSpace},
                              {"used_ratio", Ratio(d.UsedPercent)},
                              {"read_bytes_per_second", d.ReadBps},
                              {"write_bytes_per_second", d.WriteBps},
                              {"reads_per_second", d.ReadIops},
                              {"writes_per_second", d.WriteIops},
                              {"busy_ratio", Ratio(d.IOPercent)},
                              {"queue_length", d.QueueLength}});
  }
  j["disks"] = disks;

  json nets = Part(s.net_error);
  nets["interfaces"] = json::array();
  for (const auto& n : s.interfaces) {
    // Started as an array because a default json value is null, which is what an interface without
    // addresses would otherwise show.
    json ips = json::array();
    for (auto ip : n.IP) ips.push_back(Ipv4(ip));
    // Traffic is turned from bits into bytes as in the text form, so both forms agree.
    nets["interfaces"].push_back({{"name", n.Desc},
                                  {"hardware_address", n.HwAddr},
                                  {"ipv4", ips},
                                  {"receive_bytes_per_second", n.TrafficIn / 8},
                                  {"transmit_bytes_per_second", n.TrafficOut / 8},
                                  {"receive_packets_per_second", n.PacketIn},
                                  {"transmit_packets_per_second", n.PacketOut},
                                  {"receive_errors", n.ErrorIn},
                                  {"transmit_errors", n.ErrorOut},
                                  {"receive_dropped", n.DroppedIn},
                                  {"transmit_dropped", n.DroppedOut}});
  }
  j["interfaces"] = nets;

  json procs = Part(s.process_error);
  // The full number of processes, which can exceed the length of "busiest": 250 processes give a
  // count of 250 and ten entries.
  procs["count"] = s.processes.size();
  procs["busiest"] = json::array();
  for (std::size_t i = 0; i < std::min(kBusiestProcesses, s.processes.size()); ++i) {
    const auto& p = s.processes[i];
    // Carries more than the text row, among it the parent's id and Cmd2 as the command line, and
    // the user is not cut.
    procs["busiest"].push_back({{"pid", p.Pid},
                                {"ppid", p.PPid},
                                {"name", p.Cmd1},
                                {"command_line", p.Cmd2},
                                {"user", p.User},
                                {"cpu_ratio", Ratio(p.Cpu)},
                                {"memory_bytes", p.MemoryBytes},
                                {"memory_ratio", Ratio(p.MemoryPercent)},
                                {"read_bytes_per_second", p.ReadBps},
                                {"write_bytes_per_second", p.WriteBps},
                                {"created_seconds", p.CreateTime}});
  }
  j["processes"] = procs;

  json tcp = Part(s.netstat_error);
  tcp["states"] = s.tcp_states;
  j["tcp"] = tcp;

  json ports = Part(s.port_error);
  ports["checks"] = json::array();
  for (const auto& p : s.port_checks)
    ports["checks"].push_back({{"key", p.key}, {"entry", p.entry}, {"port", p.port}, {"alive", p.alive}});
  j["port_checks"] = ports;

  json downs = Part(s.downcheck_error);
  // Lets a script tell checks that are switched off from checks that are merely not configured.
  downs["enabled"] = s.downcheck_enabled;
  downs["checks"] = json::array();
  for (const auto& d : s.down_checks)
    downs["checks"].push_back({{"name", d.name}, {"host", d.host}, {"port", d.port}, {"alive", d.alive}});
  j["down_checks"] = downs;

  // Text that is not UTF-8 (a process title) is replaced rather than failing the document.
  return j.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

}  // namespace ostrel::cli
