/*
 * Collects facts about the host, the process and the configuration into packs and hands them to
 * the data channels. The builders leave the header empty; the senders stamp it with FillHeader
 * just before a pack goes out, agent information and tags through SendSecure, the performance map
 * and stack dumps through SendHide. Two endless loops drive the repeated reports, so each needs a
 * thread of its own.
 */
#include "agent/boot/agent_info.h"

#include <chrono>
#include <sstream>
#include <thread>

#include "agent/boot/boot.h"
#include "agent/data/data_channels.h"
#include "agent/service/background_task.h"
#include "agent/version.h"
#include "config/config.h"
#include "lang/value/number_values.h"
#include "lang/value/text_value.h"
#include "net/net.h"
#include "osinfo/os_identity.h"
#include "osinfo/uptime.h"
#include "platform/host_facts.h"
#include "platform/processor_count.h"
#include "platform/stack_dump.h"
#include "security/security_master.h"
#include "util/clock.h"
#include "util/hash/hash.h"
#include "util/ip_util.h"
#include "util/log.h"
#include "util/panic_logger.h"
#include "util/safe_for.h"
#include "util/sys.h"

namespace ostrel::boot {
namespace {

// Works for any pack type with these three members. The ids are read at each call, so a pack
// carries the values in force when it is sent.
template <typename P>
void FillHeader(P& pack) {
  auto& master = secure::GetSecurityMaster();
  pack.Pcode = master.PCODE;
  pack.Oid = master.OID;
  pack.Time = Now();
}

// Splits on runs of whitespace, so tabs and leading blanks give no empty fields. A blank line
// gives an empty list, which StackDumpPacks takes as the end of a group.
std::vector<std::string> Fields(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  for (std::string f; in >> f;) out.push_back(f);
  return out;
}

}  // namespace

std::unique_ptr<ParamPack> BuildAgentInfo(std::int64_t now) {
  auto& master = secure::GetSecurityMaster();
  auto c = config::GetConfig();
  auto p = std::make_unique<ParamPack>();
  p->Id = 2;
  p->PutString("ostrel.version", kAgentVersion);
  p->PutString("ostrel.build", kAgentBuild);
  p->PutString("ostrel.home", config::OstrelHome());
  p->PutString("ostrel.name", master.Oname());
  p->PutString("ostrel.ip", iputil::ToStringFrInt(master.IP));
  p->PutString("ostrel.public_ip", iputil::ToStringFrInt(master.PUBLIC_IP));
  p->PutString("ostrel.pid", std::to_string(GetPid()));
  p->PutLong("java.start", now);
  p->PutString("os.arch", platform::OsArch());
  p->PutString("os.name", platform::OsName());
  p->PutString("os.cpucore", std::to_string(platform::HostProcessorCount()));
  p->PutString("os.cpuvendor", osinfo::GetCPUType());
  p->Put("os.cpusocket", std::make_shared<DecimalValue>(osinfo::GetCPUSocket()));
  p->PutString("os.memory", std::to_string(osinfo::GetMemorySize()));
  p->PutString("os.release", osinfo::GetOsRelease());
  p->Put("sms.starttime", std::make_shared<DecimalValue>(now));
  p->Put("dazez.createdtime", std::make_shared<DecimalValue>(c->CreatedTime));
  auto nic = osinfo::GetNicDetail();
  // Without a detail map an empty one is stored, so the key is present in the pack either way.
  p->Put("dazez.nicinfo", nic ? ValuePtr(nic) : ValuePtr(std::make_shared<MapValue>()));
  return p;
}

// The map's key decides whether an entry is skipped, while its value's text is what gets listed.
// One entry with the text lan, the tags web and db and the okind shop give "lan,web,db,@shop";
// with nothing to list the result is empty.
std::string AgentTags(const MapValue* nic_detail, const std::vector<std::string>& tags,
                      const std::string& okind) {
  std::vector<std::string> list;
  if (nic_detail) {
    for (const auto& e : nic_detail->table) {
      if (e.key == "127.0.0.1" || e.key == "0.0.0.0") continue;
      list.push_back(e.value ? e.value->ToString() : "");
    }
  }
  list.insert(list.end(), tags.begin(), tags.end());
  if (!okind.empty()) list.push_back("@" + okind);
  std::string joined;
  for (std::size_t i = 0; i < list.size(); ++i) joined += (i ? "," : "") + list[i];
  return joined;
}

// Walks the dump line by line, gathering frames until a blank line closes the group. A line such
// as "# 0x1 run+0x5 main.cpp:10" has four fields; the third becomes Callstack0 and the fourth
// Line0, and the next frame gets number 1.
std::vector<std::unique_ptr<TagCountPack>> StackDumpPacks(const std::string& dump, std::int32_t oid) {
  constexpr std::size_t kMaxFrames = 1024;
  std::vector<std::unique_ptr<TagCountPack>> packs;
  struct Frame {
    std::string function, location;
  };
  std::vector<Frame> group;
  std::int32_t hash = 0;
  // An empty group makes no pack, so several blank lines in a row do no harm. The hash is reset
  // along with the frames, or the next group's tag would depend on this one.
  auto close_group = [&] {
    if (!group.empty()) {
      auto pack = std::make_unique<TagCountPack>();
      pack->Category = "agent_stack";
      pack->PutTag("oid", oid);
      pack->PutTag("hash", static_cast<std::int64_t>(hash));
      for (std::size_t n = 0; n < group.size(); ++n) {
        pack->Put("Callstack" + std::to_string(n), group[n].function);
        pack->Put("Line" + std::to_string(n), group[n].location);
      }
      packs.push_back(std::move(pack));
    }
    group.clear();
    hash = 0;
  };
  std::istringstream in(dump);
  std::string line;
  bool first = true;
  while (std::getline(in, line)) {
    if (first) {  // the title line
      first = false;
      continue;
    }
    auto fields = Fields(line);
    if (fields.empty()) {
      close_group();
      continue;
    }
    // Skips the line that heads a group, such as "3 @ 0x1 0x2". It has four fields, so the length
    // test below would let it through as a frame.
    if (fields.size() >= 2 && (fields[0] == "1" || fields[1] == "@")) continue;
    if (fields.size() < 4) continue;
    // Frames past the cap are left out of the hash as well, so the tag covers just the frames that
    // the pack holds.
    if (group.size() >= kMaxFrames) continue;
    group.push_back({fields[2], fields[3]});
    // XOR over the function names: locations do not count, and the same names in another order
    // give the same hash.
    hash ^= HashStr(fields[2]);
  }
  // The text may end without a blank line; the last group is closed here.
  close_group();
  return packs;
}

void sendAgentInfo() {
  PanicLogger([] {
    auto pack = BuildAgentInfo(Now());
    FillHeader(*pack);
    data::SendSecure(std::move(pack));
  });
}

void applyTags() {
  PanicLogger([] {
    auto c = config::GetConfig();
    auto nic = osinfo::GetNicDetail();
    auto pack = std::make_unique<ParamPack>();
    pack->Id = 36;
    pack->PutString("agent.tags", AgentTags(nic.get(), c->Tags, c->Okind));
    FillHeader(*pack);
    data::SendSecure(std::move(pack));
  });
}

void sendPerfMap() {
  // The boot's first configuration read comes before the transport: the map is kept for
  // the next report then, not reset into a pack that nothing would send.
  if (!data::HasPackSender()) return;
  auto perf = ResetPerfMap();
  auto pack = std::make_unique<TagCountPack>();
  pack->Category = "server_perf_map";
  auto& master = secure::GetSecurityMaster();
  pack->PutTags("oid", std::to_string(master.OID.load()));
  pack->PutTags("unit", "microseconds");
  for (const auto& [name, micros] : perf) pack->Put(name, micros);
  pack->Put("NumGoroutine",
            ValuePtr(std::make_shared<IntValue>(static_cast<std::int32_t>(service::BackgroundTaskCount()))));
  FillHeader(*pack);
  data::SendHide(std::move(pack));
}

void sendAgentInfoAsync() {
  PanicLogger([] {
    std::int64_t last_send_uptime = 0;
    for (;;) {
      updateFromAgentConfig();
      std::int64_t uptime = osinfo::GetUptime();
      // The last report starts at 0, so the first pass reports at once if the uptime is already
      // above 90. After a report at 200 the next one needs at least 291, checked on each pass.
      if (uptime - last_send_uptime > 90) {
        net::GetTcpSession();
        applyTags();
        sendAgentInfo();
        last_send_uptime = uptime;
      }
      std::this_thread::sleep_for(std::chrono::seconds(5));
    }
  });
}

void runStackDumpPeriodically() {
  PanicLogger([] {
    for (;;) {
      // Taken before the configuration is read. If a change lands between the two reads, the wait
      // below still gets the older generation and can tell that something changed; in the other
      // order that change could be slept through.
      const std::uint64_t seen = config::ConfigGeneration();
      auto c = config::GetConfig();
      if (!c->DebugStack) {
        // Off, as it nearly always is: nothing to do until the configuration changes.
        config::WaitForConfigChange({}, seen);
        continue;
      }
      for (auto& pack : StackDumpPacks(platform::StackDump(), secure::GetSecurityMaster().OID)) {
        FillHeader(*pack);
        data::SendHide(std::move(pack));
      }
      // The floor of one second keeps a zero or negative interval from turning this into a busy
      // loop.
      std::this_thread::sleep_for(std::chrono::seconds(std::max(1, c->DebugStackInterval)));
    }
  });
}

}  // namespace ostrel::boot
