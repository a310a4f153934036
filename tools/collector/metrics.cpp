/*
 * Keeps the latest figures of each agent and renders them as metrics or as a terminal table.
 * Observe takes the event stream: a handshake ties a connection number to an agent's oid, and
 * later events find their agent through that number. Exposition and Samples share Write, while
 * Summaries condenses the same state for SummaryText and AllReady, which work on the returned
 * copies. mu_ guards the state, and the methods ending in Locked expect the caller to hold it.
 */
#include "collector/metrics.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "collector/exposition.h"
#include "util/clock.h"

namespace ostrel::collector {
namespace {

using nlohmann::json;

// Stands for a figure that was not reported. It survives arithmetic, so Num(...) / 100 stays NaN,
// and ExpositionWriter::Add then writes nothing instead of a misleading 0.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Member returns references, so its fallbacks have to be objects that outlive the call.
const json kNull;
const json kEmptyArray = json::array();

// A member of an object, by reference: a pack's arrays are large and are read, not kept whole.
const json& Member(const json& j, const char* key, const json& absent = kNull) {
  if (!j.is_object()) return absent;
  auto it = j.find(key);
  return it == j.end() ? absent : *it;
}

double Num(const json& j, const char* key) {
  if (!j.is_object()) return kNaN;
  auto it = j.find(key);
  // A number written as a string counts as absent too.
  if (it == j.end() || !it->is_number()) return kNaN;
  return it->get<double>();
}

// A text the agent sent as a hash: its text once known, otherwise "#<hash>".
std::string Text(const json& field) {
  if (field.is_string()) return field.get<std::string>();
  if (field.is_object()) {
    if (auto t = field.find("text"); t != field.end() && t->is_string()) return t->get<std::string>();
    // For example {"hash": -12} gives "#-12". Summaries relies on the leading '#' to tell that a
    // name is not known yet.
    if (auto h = field.find("hash"); h != field.end() && h->is_number_integer())
      return std::string("#").append(std::to_string(h->get<std::int64_t>()));
  }
  return "";
}

// base is taken by value, so one set of agent labels can be extended again and again. The order of
// appending is the order in the output.
Labels With(Labels base, std::initializer_list<std::pair<std::string, std::string>> more) {
  base.insert(base.end(), more.begin(), more.end());
  return base;
}

std::string SourceName(int source) {
  switch (source) {
    case 1:
      return "file";
    case 2:
      return "eventlog";
    case 3:
      return "script";
  }
  return std::to_string(source);
}

std::string Lower(std::string s) {
  // The cast to unsigned char is needed because tolower is undefined for negative values, which
  // bytes above 127 can be where char is signed.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The web check's metric hashes by name, from the pack's header of texts.
std::map<std::string, std::string> HeaderNames(const json& header) {
  std::map<std::string, std::string> by_name;
  if (!header.is_object()) return by_name;
  // The header maps hash to text, and this turns it round: {"17": "webcheck.ping.online"} gives
  // "17" under that name. If two hashes carry the same text, the later key wins.
  for (const auto& [hash, text] : header.items())
    if (text.is_string()) by_name[text.get<std::string>()] = hash;
  return by_name;
}

}  // namespace

// An empty now selects SysNow(); another clock can be passed in its place.
Metrics::Metrics(MetricsOptions options, std::function<std::int64_t()> now)
    : options_(options), now_(now ? std::move(now) : [] { return SysNow(); }) {}

// Returns null when no handshake was recorded for the connection. The pointer is good only while
// the lock is held and the entry has not been swept.
Metrics::Agent* Metrics::AgentOfLocked(const json& event) {
  auto it = conn_oid_.find(event.value("conn", 0));
  if (it == conn_oid_.end()) return nullptr;
  auto agent = agents_.find(it->second);
  return agent == agents_.end() ? nullptr : &agent->second;
}

void Metrics::ForgetExpiredLocked(std::int64_t now) {
  std::erase_if(agents_, [&](const auto& entry) {
    const Agent& a = entry.second;
    // Only agents without a session expire, however long a connected one stays silent. With a
    // grace of 60000 ms and a drop at 100000, the entry is still there at 160000 and goes at the
    // first sweep after that.
    return a.conns.empty() && now - a.down_since_ms > options_.grace.count();
  });
}

void Metrics::Observe(const json& event) {
  if (!event.is_object()) return;
  const std::string kind = event.value("event", "");
  const std::int64_t now = now_();
  std::lock_guard lock(mu_);
  if (kind == "handshake") {
    std::int32_t oid = event.value("oid", 0);
    int conn = event.value("conn", 0);
    Agent& a = agents_[oid];
    a.oid = oid;
    std::string name = event.value("oname", "");
    a.name = name.empty() ? std::to_string(oid) : name;
    // Only the first of several simultaneous sessions sets the start time, so an extra connection
    // does not restart the hold period in Summaries.
    if (a.conns.empty()) a.up_since_ms = now;
    a.conns.insert(conn);
    ++a.sessions_total;
    a.last_seen_ms = now;
    conn_oid_[conn] = oid;
  } else if (kind == "disconnected") {
    int conn = event.value("conn", 0);
    // An agent counts as down only when its last connection closes: with 1 and 2 open, losing 1
    // changes nothing but the session count. The time noted here starts the grace period.
    if (Agent* a = AgentOfLocked(event)) {
      a->conns.erase(conn);
      if (a->conns.empty()) a->down_since_ms = now;
    }
    // Comes after the lookup, since AgentOfLocked needs this entry to find the agent.
    conn_oid_.erase(conn);
  } else if (kind == "pack" || kind == "keep_alive" || kind == "time_sync" || kind == "reply") {
    Agent* a = AgentOfLocked(event);
    if (!a) return;
    a->last_seen_ms = now;
    // The other kinds only prove that the agent is alive. This return skips the sweep below, but
    // Write and Summaries do their own before they read.
    if (kind != "pack") return;
    const json& pack = Member(event, "pack");
    const std::string type = pack.value("type", "");
    const json& fields = Member(pack, "fields");
    if (type == "SMBasePack") {
      // Each pack replaces the one before it, so memory does not grow with time. Log events
      // further down are the exception: they are counted up.
      a->base = fields;
    } else if (type == "SMDiskPerfPack") {
      a->disk = fields.value("Disk", json::array());
    } else if (type == "SMNetPerfPack") {
      a->net = fields.value("Net", json::array());
    } else if (type == "SMProcPerfPack") {
      // Only the busiest are kept: a host with many processes costs no more than a small one.
      const json& procs = Member(fields, "Proc", kEmptyArray);
      // Pairs of CPU share and position are sorted rather than the JSON objects, so only the kept
      // processes are copied.
      std::vector<std::pair<double, std::size_t>> order;
      for (std::size_t i = 0; i < procs.size(); ++i) {
        double cpu = Num(procs[i], "Cpu");
        // NaN compares false with everything, which would break the ordering partial_sort needs.
        // As -1, a process without a figure sorts behind those with one.
        order.emplace_back(std::isnan(cpu) ? -1 : cpu, i);
      }
      // At least 3 are kept because Summaries shows three even when top_processes is smaller. With
      // 200 processes, a setting of 10 keeps 10 and a setting of 1 keeps 3; a host with 2
      // processes keeps 2.
      std::size_t keep = std::min(order.size(), std::max<std::size_t>(options_.top_processes, 3));
      std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(keep), order.end(),
                        [](const auto& x, const auto& y) { return x.first > y.first; });
      json top = json::array();
      for (std::size_t i = 0; i < keep; ++i) top.push_back(procs[order[i].second]);
      // count is the number of all processes, not of those kept. Both keys are written together,
      // and the readers depend on that.
      a->proc = {{"count", procs.size()}, {"top", std::move(top)}};
    } else if (type == "SMTCPPerfPack") {
      a->tcp_ports = fields.value("Ports", json::array());
    } else if (type == "SMDownCheckPack") {
      a->downcheck = fields.value("Records", json::array());
    } else if (type == "SMExtension") {
      // An SMExtension pack is taken as a web check only if its header names this metric. Any
      // other one leaves the stored check as it was.
      if (HeaderNames(fields.value("header", json())).contains("webcheck.ping.online")) a->webcheck = fields;
    } else if (type == "TagCountPack" && fields.value("Category", "") == "sm_netstat") {
      a->netstat = fields.value("Data", json::object());
    } else if (type == "SMLogEventPack") {
      for (const auto& e : Member(fields, "Events", kEmptyArray)) {
        ++a->log_events[{SourceName(e.value("EventSource", 0)), e.value("Severity", 0)}];
        std::string text = e.value("LogContent", "");
        // An event without content is described by its WinSourceName. The last event of the pack
        // stays as last_event, with its text cut to 60 bytes.
        if (text.empty()) text = e.value("WinSourceName", "");
        a->last_event = SourceName(e.value("EventSource", 0)) + ": " + text.substr(0, 60);
      }
    }
  }
  // A sweep walks every agent: once a second, not once an event (a thousand agents send
  // hundreds of packs a second).
  if (now - swept_ms_ >= 1000 || now < swept_ms_) {
    // The second half of the condition covers a clock that was set back: without it, sweeping
    // would pause until the time caught up with swept_ms_.
    ForgetExpiredLocked(now);
    swept_ms_ = now;
  }
}

std::string Metrics::Exposition() {
  ExpositionWriter w;
  Write(w);
  return w.Text();
}

std::vector<Series> Metrics::Samples() {
  ExpositionWriter w(true);
  Write(w);
  return w.TakeSeries();
}

void Metrics::Write(ExpositionWriter& w) {
  // Held for the whole pass, so the output shows one consistent state; Observe waits meanwhile.
  std::lock_guard lock(mu_);
  // Sweeping first keeps agents past their grace period out of the output even when no events
  // arrive to trigger the sweep in Observe.
  ForgetExpiredLocked(now_());
  for (const auto& [oid, a] : agents_) {
    // The oid keeps the series of two agents with the same name apart.
    const Labels agent = {{"agent", a.name}, {"oid", std::to_string(oid)}};
    w.Add("ostrel_agent_up", "gauge",
          "1 while the agent has a session with the collector, 0 for a while after", agent,
          a.conns.empty() ? 0 : 1);
    w.Add("ostrel_agent_last_seen_timestamp_seconds", "gauge", "When the agent last sent anything.", agent,
          static_cast<double>(a.last_seen_ms) / 1000);
    w.Add("ostrel_agent_sessions", "gauge", "Sessions the agent has open with the collector.", agent,
          static_cast<double>(a.conns.size()));
    w.Add("ostrel_agent_sessions_total", "counter", "Sessions the agent opened since the collector started.",
          agent, static_cast<double>(a.sessions_total));

    // Before the first base pack this is null, so Num gives NaN and no CPU series appears.
    const json& cpu = a.base.is_object() ? a.base.value("Cpu", json()) : json();
    for (const char* mode : {"User", "System", "Idle"}) {
      // The agent sends percent and the series is a ratio: 37.5 becomes 0.375. The other ratios
      // below are divided in the same way.
      w.Add("ostrel_cpu_ratio", "gauge", "Share of the processors' time by mode (0 to 1).",
            With(agent, {{"mode", Lower(mode)}}), Num(cpu, mode) / 100);
    }
    if (a.base.is_object()) {
      const json cores = a.base.value("CpuCore", json::array());
      for (std::size_t i = 0; i < cores.size(); ++i) {
        for (const char* mode : {"User", "System", "Idle"}) {
          w.Add("ostrel_cpu_core_ratio", "gauge", "Share of one processor's time by mode (0 to 1).",
                With(agent, {{"core", std::to_string(i)}, {"mode", Lower(mode)}}), Num(cores[i], mode) / 100);
        }
      }
      const json memory = a.base.value("Memory", json());
      w.Add("ostrel_memory_total_bytes", "gauge", "Physical memory.", agent, Num(memory, "Total"));
      w.Add("ostrel_memory_used_bytes", "gauge", "Physical memory in use.", agent, Num(memory, "Used"));
      w.Add("ostrel_memory_free_bytes", "gauge", "Physical memory free.", agent, Num(memory, "Free"));
      w.Add("ostrel_memory_available_bytes", "gauge", "Physical memory available to programs.", agent,
            Num(memory, "Available"));
      w.Add("ostrel_memory_cached_bytes", "gauge", "Physical memory holding the file cache.", agent,
            Num(memory, "Cached"));
      w.Add("ostrel_swap_total_bytes", "gauge", "Swap space (page file).", agent, Num(memory, "SwapTotal"));
      w.Add("ostrel_swap_used_bytes", "gauge", "Swap space in use.", agent, Num(memory, "SwapUsed"));
    }

    for (const auto& d : a.disk) {
      Labels l = With(agent, {{"device", Text(d.value("DeviceID", json()))},
                              {"mountpoint", Text(d.value("MountPoint", json()))}});
      w.Add("ostrel_disk_size_bytes", "gauge", "Size of the file system.", l, Num(d, "TotalSpace"));
      w.Add("ostrel_disk_used_bytes", "gauge", "Space in use.", l, Num(d, "UsedSpace"));
      w.Add("ostrel_disk_free_bytes", "gauge", "Space free.", l, Num(d, "FreeSpace"));
      w.Add("ostrel_disk_used_ratio", "gauge", "Share of the space in use (0 to 1).", l,
            Num(d, "UsedPercent") / 100);
      w.Add("ostrel_disk_read_bytes_per_second", "gauge", "Bytes read per second.", l, Num(d, "ReadBps"));
      w.Add("ostrel_disk_written_bytes_per_second", "gauge", "Bytes written per second.", l,
            Num(d, "WriteBps"));
      w.Add("ostrel_disk_reads_per_second", "gauge", "Read operations per second.", l, Num(d, "ReadIops"));
      w.Add("ostrel_disk_writes_per_second", "gauge", "Write operations per second.", l, Num(d, "WriteIops"));
      w.Add("ostrel_disk_busy_ratio", "gauge", "Share of the time the disk was busy (0 to 1).", l,
            Num(d, "IOPercent") / 100);
      w.Add("ostrel_disk_queue_length", "gauge", "Requests waiting for the disk.", l, Num(d, "QueueLength"));
    }

    for (const auto& n : a.net) {
      Labels l = With(agent, {{"interface", Text(n.value("Desc", json()))}});
      // Dividing by 8 turns bits into the bytes the name promises: a TrafficIn of 8000 is written
      // as 1000.
      w.Add("ostrel_network_receive_bytes_per_second", "gauge", "Bytes received per second.", l,
            Num(n, "TrafficIn") / 8);
      w.Add("ostrel_network_transmit_bytes_per_second", "gauge", "Bytes sent per second.", l,
            Num(n, "TrafficOut") / 8);
      w.Add("ostrel_network_receive_packets_per_second", "gauge", "Packets received per second.", l,
            Num(n, "PacketIn"));
      w.Add("ostrel_network_transmit_packets_per_second", "gauge", "Packets sent per second.", l,
            Num(n, "PacketOut"));
      w.Add("ostrel_network_receive_errors_per_second", "gauge", "Receive errors per second.", l,
            Num(n, "ErrorIn"));
      w.Add("ostrel_network_transmit_errors_per_second", "gauge", "Send errors per second.", l,
            Num(n, "ErrorOut"));
      w.Add("ostrel_network_receive_drops_per_second", "gauge", "Received packets dropped per second.", l,
            Num(n, "DroppedIn"));
      w.Add("ostrel_network_transmit_drops_per_second", "gauge", "Outgoing packets dropped per second.", l,
            Num(n, "DroppedOut"));
    }

    if (a.netstat.is_object()) {
      for (const auto& [key, value] : a.netstat.items()) {
        if (!value.is_number()) continue;
        if (key.starts_with("netstat_")) {
          // The prefix "netstat_" has 8 characters, so "netstat_Established" becomes the state
          // "established".
          w.Add("ostrel_tcp_connections", "gauge", "TCP sockets by state.",
                With(agent, {{"state", Lower(key.substr(8))}}), value.get<double>());
        } else if (key == "Server_Filedescriptors") {
          w.Add("ostrel_open_file_descriptors", "gauge", "File descriptors open on the host.", agent,
                value.get<double>());
        }
      }
    }

    if (a.proc.is_object()) {
      w.Add("ostrel_processes", "gauge", "Processes on the host.", agent, a.proc.value("count", 0.0));
      // On a const object operator[] requires the key to exist. It does, because Observe never
      // stores "count" without "top".
      const json& top = a.proc["top"];
      // The limit is applied again because Observe may have kept more than top_processes, up to
      // its minimum of 3.
      for (std::size_t i = 0; i < top.size() && i < options_.top_processes; ++i) {
        const json& p = top[i];
        Labels l = With(agent, {{"pid", std::to_string(p.value("Pid", 0))},
                                {"name", Text(p.value("Cmd1", json()))},
                                {"user", Text(p.value("User", json()))}});
        w.Add("ostrel_process_cpu_ratio", "gauge",
              "Share of the host's processor time (0 to 1), busiest processes.", l, Num(p, "Cpu") / 100);
        w.Add("ostrel_process_resident_memory_bytes", "gauge", "Memory of the process, busiest processes.", l,
              Num(p, "MemoryBytes"));
      }
    }

    for (const auto& port : a.tcp_ports) {
      w.Add("ostrel_tcp_port_up", "gauge", "1 when the checked local TCP port accepts connections.",
            With(agent, {{"port", std::to_string(port.value("Port", 0))}}),
            port.value("IsAlive", false) ? 1 : 0);
    }
    for (const auto& r : a.downcheck) {
      Labels l = With(agent, {{"target", r.value("Name", "")},
                              {"host", r.value("Host", "")},
                              {"port", std::to_string(r.value("Port", 0))}});
      w.Add("ostrel_downcheck_up", "gauge", "1 when the peer answered the agent's down check.", l,
            r.value("Ok", false) ? 1 : 0);
    }
    if (a.webcheck.is_object()) {
      const json header = a.webcheck.value("header", json::object());
      // Both URLs and metric names are hashes explained by the header. With header {"17":
      // "webcheck.ping.online", "90": <url>} and values {"90": {"17": 1}}, the name leads to "17",
      // Num reads 1 from the entry "90", and the url label is the header's text for "90".
      auto names = HeaderNames(header);
      const json values = a.webcheck.value("values", json::object());
      for (const auto& item : values.items()) {
        // Named copies, not a structured binding: clang does not capture bindings in lambdas.
        const std::string url_hash = item.key();
        const json& metrics = item.value();
        // A URL whose text is not in the header is labelled by its hash, such as "#90", so its
        // figures are still written.
        Labels l = With(agent, {{"url", header.value(url_hash, std::string("#").append(url_hash))}});
        auto metric = [&](const char* name) {
          auto it = names.find(name);
          return it == names.end() ? kNaN : Num(metrics, it->second.c_str());
        };
        w.Add("ostrel_webcheck_up", "gauge", "1 when the address answered the web check.", l,
              metric("webcheck.ping.online"));
        double ms = metric("webcheck.ping.response_time");
        // A negative time is treated as not measured and is left out; 250 ms is written as 0.25.
        w.Add("ostrel_webcheck_response_seconds", "gauge", "Time until the response headers arrived.", l,
              ms < 0 ? kNaN : ms / 1000);
        w.Add("ostrel_webcheck_status_code", "gauge", "HTTP status of the answer (0: none).", l,
              metric("webcheck.ping.status_code"));
      }
    }
    // The counts live in the agent's entry, so they begin again at zero if the agent returns after
    // being forgotten.
    for (const auto& [key, count] : a.log_events) {
      w.Add("ostrel_log_events_total", "counter", "Log events the agent reported, by source and severity.",
            With(agent, {{"trigger", key.first}, {"severity", std::to_string(key.second)}}),
            static_cast<double>(count));
    }
  }
}

std::vector<AgentSummary> Metrics::Summaries() {
  std::lock_guard lock(mu_);
  const std::int64_t now = now_();
  ForgetExpiredLocked(now);
  std::vector<AgentSummary> out;
  for (const auto& [oid, a] : agents_) {
    AgentSummary s;
    s.name = a.name;
    s.oid = oid;
    s.up = !a.conns.empty();
    if (a.base.is_object()) {
      const json cpu = a.base.value("Cpu", json());
      double busy = Num(cpu, "User") + Num(cpu, "System");
      // The sum is NaN if either part is missing, and cpu_percent then keeps its default instead
      // of showing half a figure.
      if (!std::isnan(busy)) s.cpu_percent = busy;
      const json memory = a.base.value("Memory", json());
      s.memory_used_bytes = std::isnan(Num(memory, "Used")) ? 0 : Num(memory, "Used");
      s.memory_total_bytes = std::isnan(Num(memory, "Total")) ? 0 : Num(memory, "Total");
    }
    for (const auto& d : a.disk) {
      double used = Num(d, "UsedPercent");
      // The strict comparison keeps the first of several equally full disks.
      if (!std::isnan(used) && used > s.fullest_disk_percent) {
        s.fullest_disk_percent = used;
        s.fullest_disk = Text(d.value("MountPoint", json()));
      }
    }
    for (const auto& n : a.net) {
      // Summed over all interfaces. The NaN test is needed because one interface without a figure
      // would turn the whole sum into NaN.
      if (!std::isnan(Num(n, "TrafficIn"))) s.net_in_bytes_per_second += Num(n, "TrafficIn") / 8;
      if (!std::isnan(Num(n, "TrafficOut"))) s.net_out_bytes_per_second += Num(n, "TrafficOut") / 8;
    }
    if (a.proc.is_object()) {
      s.processes = a.proc.value("count", 0L);
      const json& top = a.proc["top"];
      // Observe stored the list busiest first, so the first three entries are the right ones.
      for (std::size_t i = 0; i < top.size() && i < 3; ++i)
        s.busiest.emplace_back(Text(top[i].value("Cmd1", json())), Num(top[i], "Cpu"));
    }
    if (a.netstat.is_object() && a.netstat.contains("netstat_Established") &&
        a.netstat["netstat_Established"].is_number())
      s.established = a.netstat["netstat_Established"].get<long>();
    s.last_event = a.last_event;
    // Process names can arrive as hashes before their texts, and Text then yields "#..." or
    // nothing. An empty list passes here; the processes >= 0 test below makes sure that a process
    // pack has come.
    const bool names_known = std::none_of(s.busiest.begin(), s.busiest.end(),
                                          [](const auto& p) { return p.first.empty() || p.first[0] == '#'; });
    const bool complete = s.cpu_percent >= 0 && s.memory_total_bytes > 0 && !a.disk.empty() && !a.net.empty() &&
                          s.processes >= 0 && names_known;
    // Missing figures hold an agent back only for a while. With a hold of 5000 ms and a session
    // begun at 100000, it is ready from 105000 whatever is missing, and an agent that has gone is
    // ready at once, as nothing more will come.
    s.ready = complete || now - a.up_since_ms >= options_.hold.count() || !s.up;
    out.push_back(std::move(s));
  }
  return out;
}

namespace {

std::string Bytes(double v) {
  const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  int u = 0;
  // 1536 gives "1.5KiB" and 512 gives "512B". The bound on u stops at the last unit, so larger
  // amounts stay in TiB.
  while (v >= 1024 && u < 4) {
    v /= 1024;
    ++u;
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, u == 0 ? "%.0f%s" : "%.1f%s", v, units[u]);
  return buf;
}

}  // namespace

std::string Metrics::SummaryText(const std::vector<AgentSummary>& agents) {
  std::string out;
  char line[512];
  std::snprintf(line, sizeof line, "%-20s %6s %19s %-18s %19s %6s %6s  %s\n", "AGENT", "CPU", "MEMORY",
                "FULLEST DISK", "NET IN/OUT /s", "PROCS", "ESTAB", "LAST EVENT");
  out += line;
  std::size_t held = 0;
  for (const auto& a : agents) {
    // Agents that are not ready get no row, only a place in the count printed at the end, so the
    // reader knows the table is incomplete.
    if (!a.ready) {
      ++held;
      continue;
    }
    std::string name = a.name + (a.up ? "" : " (gone)");
    // Rounded to one decimal before formatting, since ExpositionNumber prints every digit needed:
    // 12.34 becomes "12.3%". A negative value marks a share that is not known.
    std::string cpu = a.cpu_percent < 0 ? "-" : ExpositionNumber(std::round(a.cpu_percent * 10) / 10) + "%";
    std::string memory =
        a.memory_total_bytes > 0 ? Bytes(a.memory_used_bytes) + "/" + Bytes(a.memory_total_bytes) : "-";
    char disk[64] = "-";
    if (a.fullest_disk_percent >= 0)
      std::snprintf(disk, sizeof disk, "%s %.0f%%", a.fullest_disk.c_str(), a.fullest_disk_percent);
    std::string net = Bytes(a.net_in_bytes_per_second) + "/" + Bytes(a.net_out_bytes_per_second);
    // The temporary strings from to_string live until the end of this statement, so their c_str()
    // pointers are still good inside snprintf.
    std::snprintf(line, sizeof line, "%-20s %6s %19s %-18s %19s %6s %6s  %s\n", name.c_str(), cpu.c_str(),
                  memory.c_str(), disk, net.c_str(),
                  a.processes < 0 ? "-" : std::to_string(a.processes).c_str(),
                  a.established < 0 ? "-" : std::to_string(a.established).c_str(), a.last_event.c_str());
    out += line;
    for (const auto& [name, cpu_share] : a.busiest) {
      // A process without a CPU figure is shown as 0.0%, so the table never prints "nan".
      std::snprintf(line, sizeof line, "    %-32s %5.1f%%\n", name.c_str(),
                    std::isnan(cpu_share) ? 0.0 : cpu_share);
      out += line;
    }
  }
  if (held > 0) out += "(" + std::to_string(held) + (held == 1 ? " agent" : " agents") +
                       " still sending their first figures)\n";
  return out;
}

bool Metrics::AllReady(const std::vector<AgentSummary>& agents) {
  // The empty check matters because all_of is true for an empty list: with no agent yet, the
  // answer has to be no.
  return !agents.empty() && std::all_of(agents.begin(), agents.end(), [](const auto& a) { return a.ready; });
}

}  // namespace ostrel::collector
