/*
 * Turns two process measurements into one pack of per-process figures. GetProcessPerfList takes
 * the older measurement from the rate cache, stores the new one for the next call, computes the
 * differences and attaches listening ports. TaskProc::process copies the result into pack entries,
 * sending names, command lines, users and states separately as hashed texts, and can also send one
 * tag pack per process.
 */
#include "agent/counter/task_proc.h"

#include <any>
#include <thread>

#include "agent/counter/task_proc_net.h"
#include "agent/data/data_channels.h"
#include "lang/pack/sm_proc_perf_pack.h"
#include "lang/pack/text_pack.h"
#include "osinfo/pdh/rate_cache.h"
#include "platform/processor_count.h"
#include "platform/tcp_table.h"
#include "security/security_master.h"
#include "util/clock.h"
#include "util/hash/hash.h"
#include "util/panic_logger.h"
#include "util/safe_for.h"

namespace ostrel::counter {
namespace {

using MeasurementPtr = std::shared_ptr<const Measurement>;

// The pack carries only the returned hash, so the text itself is sent here under the same division
// and hash.
std::int32_t SendText(std::uint8_t div, const std::string& text) {
  std::int32_t h = HashStr(text);
  data::SendHashText(div, h, text);
  return h;
}

void SleepFor(std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }

}  // namespace

std::vector<ProcessPerfInfo> GetProcessPerfList(const Pause& pause) {
  MeasurementPtr old_m;
  // A missing entry, or one of another type, leaves old_m null, which is handled like a first
  // call.
  if (auto cached = pdh::LoadCache(kProcessMeasurementKey))
    if (const auto* p = std::any_cast<MeasurementPtr>(&*cached)) old_m = *p;
  auto new_m = std::make_shared<const Measurement>(measureProcessPerformance());
  // Saved before any differences are taken, so the next call measures its rates from this point.
  pdh::SaveCache(kProcessMeasurementKey, MeasurementPtr(new_m));
  int processors = platform::HostProcessorCount();
  auto list = Differences(old_m.get(), *new_m, processors);
  // Empty on a first call, and also when no process could be matched with the cached measurement.
  // Rates then come from a short window between two fresh measurements.
  if (list.empty()) {
    pause(std::chrono::seconds(1));
    // Not cached: the next call compares against new_m, so its window includes this pause.
    Measurement newer = measureProcessPerformance();
    list = Differences(new_m.get(), newer, processors);
  }
  ListenerMap listeners;
  // If the table can't be read, the listeners stay empty and the processes are still reported.
  if (auto table = platform::GetTcpTable(platform::TcpOwners::kListeners))
    listeners = BuildListeners(*table, HostAddressForms());
  FillNet(list, listeners);
  return list;
}

std::vector<ProcessPerfInfo> GetProcessPerfList() { return GetProcessPerfList(SleepFor); }

std::unique_ptr<TagCountPack> ProcessAllPack(const ProcessPerfInfo& p) {
  auto& master = secure::GetSecurityMaster();
  auto t = std::make_unique<TagCountPack>();
  t->Pcode = master.PCODE;
  t->Oid = master.OID;
  // Stamped with the current time, not with the time passed to TaskProc::process, so the two kinds
  // of pack can differ slightly.
  t->Time = Now();
  t->Category = "server_process_all";
  t->PutTag("oid", master.OID.load());
  t->PutTag("pid", p.Pid);
  t->PutTag("ppid", p.PPid);
  t->PutTags("user", p.User);
  t->PutTags("cmd1", p.Cmd1);
  t->PutTags("cmd2", p.Cmd2);
  t->PutTag("created", p.CreateTime);
  t->Put("cpu", p.Cpu);
  t->Put("memory_percent", p.MemoryPercent);
  t->Put("read_bps", p.ReadBps);
  t->Put("write_bps", p.WriteBps);
  t->Put("memory_bytes", p.MemoryBytes);
  t->Put("openfile_descriptors", p.OpenFileDescriptors);
  t->Put("memory_shared_bytes", p.MemoryShared);
  return t;
}

// An empty function selects the default, the global configuration or a real sleep; passing others
// lets a caller control both.
TaskProc::TaskProc(ConfigSource config, Pause pause)
    : config_(config ? std::move(config) : ConfigSource(config::GetConfig)),
      pause_(pause ? std::move(pause) : Pause(SleepFor)) {}

std::unique_ptr<Pack> TaskProc::process(std::int16_t os, std::int64_t pcode, std::int32_t oid,
                                        std::int64_t now) {
  std::unique_ptr<SMProcPerfPack> pack;
  Safe("taskproc", [&] {
    pack = PanicLogger([&]() -> std::unique_ptr<SMProcPerfPack> {
      // One configuration snapshot serves the whole run, so both switches come from the same
      // state.
      auto conf = config_();
      // With process monitoring off, nothing is measured and no per-process packs are sent,
      // whatever ProcessAll says.
      if (!conf->ServerProcessMonCheck) return nullptr;
      auto p = std::make_unique<SMProcPerfPack>();
      p->Pcode = pcode;
      p->Oid = oid;
      p->Time = now;
      p->OS = os;
      auto list = GetProcessPerfList(pause_);
      p->Proc.reserve(list.size());
      for (const auto& info : list) {
        ProcPerf e;
        e.Ppid = info.PPid;
        e.Pid = info.Pid;
        e.Cpu = info.Cpu;
        e.MemoryBytes = info.MemoryBytes;
        e.MemoryPercent = info.MemoryPercent;
        e.ReadBps = info.ReadBps;
        e.WriteBps = info.WriteBps;
        e.CreateTime = info.CreateTime;
        e.MemoryShared = info.MemoryShared;
        e.OpenFileDescriptors = info.OpenFileDescriptors;
        e.Cmd1 = SendText(textdiv::kProcessName, info.Cmd1);
        e.Cmd2 = SendText(textdiv::kProcessCommandLine, info.Cmd2);
        e.User = SendText(textdiv::kProcessUser, info.User);
        e.State = SendText(textdiv::kProcessState, info.State);
        for (const auto& n : info.Net) e.Net.push_back(ProcNetPerf{n.IP, n.Port, n.Count});
        for (const auto& f : info.File) e.File.push_back(f);
        p->Proc.push_back(std::move(e));
      }
      // Uses the same list as the main pack, so both report the same rates.
      if (conf->ProcessAll)
        for (const auto& info : list) data::SendHide(ProcessAllPack(info));
      return p;
    });
  });
  return pack;
}

}  // namespace ostrel::counter
