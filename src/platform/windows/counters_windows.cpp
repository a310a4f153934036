// Performance counters through PDH: English counter paths added to a query, one collection
// per call, the raw values handed over with their counter type. The processor time
// counters come from the kernel's processor times instead
// (NtQuerySystemInformation(SystemProcessorPerformanceInformation)), which every host has;
// PDH answers them only when those times cannot be read. Likewise the network adapter
// counters come from the interface table (GetIfTable2); PDH answers an adapter path only
// when the table cannot be read or has no interface of that instance name.
#include <windows.h>
// clang-format off
#include <pdh.h>
#include <pdhmsg.h>
#include <winternl.h>
// clang-format on

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/adapter_counters.h"
#include "platform/counter_instances.h"
#include "platform/counters.h"
#include "platform/perf_counter_type.h"
#include "platform/processor_time_counters.h"
#include "platform/windows/native_rows.h"
#include "platform/windows/wide_text.h"

namespace ostrel::platform {
namespace {

class Query {
 public:
  Query() { status_ = ::PdhOpenQueryW(nullptr, 0, &q_); }
  ~Query() {
    if (status_ == ERROR_SUCCESS) ::PdhCloseQuery(q_);
  }
  Query(const Query&) = delete;
  Query& operator=(const Query&) = delete;
  PDH_STATUS Status() const { return status_; }
  PDH_HQUERY Get() const { return q_; }

 private:
  PDH_HQUERY q_ = nullptr;
  PDH_STATUS status_;
};

std::uint32_t StatusOf(PDH_STATUS s) { return static_cast<std::uint32_t>(s); }

void AppendTimes(const std::vector<SYSTEM_PROCESSOR_PERFORMANCE_INFORMATION>& info, ULONG got,
                 std::vector<ProcessorTimes>& out) {
  for (std::size_t i = 0; i < got / sizeof info[0] && i < info.size(); ++i) {
    out.push_back({static_cast<std::uint64_t>(info[i].IdleTime.QuadPart),
                   static_cast<std::uint64_t>(info[i].KernelTime.QuadPart),
                   static_cast<std::uint64_t>(info[i].UserTime.QuadPart)});
  }
}

// A host with more than 64 logical processors has several processor groups, and the plain
// query answers only the calling thread's group: each group is asked for by number.
bool ReadEveryGroupsTimes(std::vector<ProcessorTimes>& out) {
  using QueryEx = NTSTATUS(NTAPI*)(SYSTEM_INFORMATION_CLASS, PVOID, ULONG, PVOID, ULONG, PULONG);
  static const QueryEx query_ex = reinterpret_cast<QueryEx>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformationEx")));
  const WORD groups = ::GetActiveProcessorGroupCount();
  if (groups <= 1 || !query_ex) return false;
  std::vector<SYSTEM_PROCESSOR_PERFORMANCE_INFORMATION> info(64);  // a group holds at most 64
  std::vector<ProcessorTimes> all;
  for (WORD g = 0; g < groups; ++g) {
    USHORT group = g;
    ULONG got = 0;
    NTSTATUS st = query_ex(SystemProcessorPerformanceInformation, &group, sizeof group, info.data(),
                           static_cast<ULONG>(info.size() * sizeof info[0]), &got);
    if (!NT_SUCCESS(st) || got < sizeof info[0]) return false;
    AppendTimes(info, got, all);
  }
  out = std::move(all);
  return true;
}

// Every processor's times, numbered across the groups in group order, or false when the
// kernel does not give them.
bool ReadProcessorTimes(std::vector<ProcessorTimes>& out) {
  if (ReadEveryGroupsTimes(out)) return true;
  std::vector<SYSTEM_PROCESSOR_PERFORMANCE_INFORMATION> info(256);
  ULONG got = 0;
  NTSTATUS st = ::NtQuerySystemInformation(SystemProcessorPerformanceInformation, info.data(),
                                           static_cast<ULONG>(info.size() * sizeof info[0]), &got);
  if (!NT_SUCCESS(st) || got < sizeof info[0]) return false;
  out.clear();
  AppendTimes(info, got, out);
  return true;
}

std::int64_t Now100ns() { return static_cast<std::int64_t>(::GetTickCount64()) * 10000; }

// The performance counter in 100-ns units: monotonic, finer than the tick count.
std::int64_t MonotonicNow100ns() {
  LARGE_INTEGER freq, now;
  if (!::QueryPerformanceFrequency(&freq) || freq.QuadPart <= 0 || !::QueryPerformanceCounter(&now))
    return Now100ns();
  const std::int64_t f = freq.QuadPart, t = now.QuadPart;
  return t / f * 10'000'000 + t % f * 10'000'000 / f;
}

class PdhCounters final : public CounterSource {
 public:
  std::uint32_t Validate(std::string_view path) override {
    std::lock_guard lock(mu_);
    std::vector<ProcessorTimes> cpus;
    if (IsProcessorTimePath(path) && ReadProcessorTimes(cpus))
      return ProcessorTimeSample(path, cpus, Now100ns()).Status;
    std::vector<AdapterRow> adapters;
    if (IsAdapterCounterPath(path) && !NativeAdapterRows(adapters) &&
        AdapterCounterSample(path, adapters, Now100ns()).Status == kCounterOk)
      return kCounterOk;
    Query q;
    if (q.Status() != ERROR_SUCCESS) return StatusOf(q.Status());
    PDH_HCOUNTER c = nullptr;
    return StatusOf(::PdhAddEnglishCounterW(q.Get(), Widen(path).c_str(), 0, &c));
  }

  std::vector<CounterSample> Collect(const std::vector<std::string>& paths) override {
    std::lock_guard lock(mu_);
    std::vector<CounterSample> out(paths.size());
    std::vector<bool> native(paths.size(), false);
    std::vector<ProcessorTimes> cpus;
    bool any = false;
    for (const auto& p : paths) any = any || IsProcessorTimePath(p);
    if (any && ReadProcessorTimes(cpus)) {
      const std::int64_t now = Now100ns();
      for (std::size_t i = 0; i < paths.size(); ++i) {
        if (!IsProcessorTimePath(paths[i])) continue;
        out[i] = ProcessorTimeSample(paths[i], cpus, now);
        native[i] = true;
      }
    }
    std::vector<AdapterRow> adapters;
    any = false;
    for (const auto& p : paths) any = any || IsAdapterCounterPath(p);
    if (any && !NativeAdapterRows(adapters)) {
      const std::int64_t now = Now100ns();
      for (std::size_t i = 0; i < paths.size(); ++i) {
        if (native[i] || !IsAdapterCounterPath(paths[i])) continue;
        CounterSample s = AdapterCounterSample(paths[i], adapters, now);
        if (s.Status != kCounterOk) continue;
        out[i] = s;
        native[i] = true;
      }
    }
    if (std::find(native.begin(), native.end(), false) == native.end()) return out;
    // One long-lived query per set of paths (each caller reads a set of its own): opening a
    // query and adding every counter at every collection costs more than the collection.
    std::vector<std::string> pdh_paths;
    std::vector<std::size_t> where;
    for (std::size_t i = 0; i < paths.size(); ++i) {
      if (native[i]) continue;
      pdh_paths.push_back(paths[i]);
      where.push_back(i);
    }
    const std::uint64_t now_ms = ::GetTickCount64();
    std::erase_if(queries_, [&](const auto& entry) { return now_ms - entry.second.used_ms > kQueryIdleMs; });
    CachedQuery& cached = queries_[pdh_paths];
    if (!cached.query) {
      cached.query = std::make_unique<Query>();
      cached.counters.assign(pdh_paths.size(), nullptr);
    }
    cached.used_ms = now_ms;
    if (cached.query->Status() != ERROR_SUCCESS) {
      const std::uint32_t status = StatusOf(cached.query->Status());
      for (std::size_t i : where) out[i].Status = status;
      queries_.erase(pdh_paths);
      return out;
    }
    const Query& q = *cached.query;
    // A counter that could not be added (its instance not there yet) is tried again.
    std::vector<PDH_HCOUNTER> counters(paths.size(), nullptr);
    for (std::size_t j = 0; j < pdh_paths.size(); ++j) {
      const std::size_t i = where[j];
      if (!cached.counters[j]) {
        PDH_STATUS st = ::PdhAddEnglishCounterW(q.Get(), Widen(paths[i]).c_str(), 0, &cached.counters[j]);
        if (st != ERROR_SUCCESS) {
          out[i].Status = StatusOf(st);
          cached.counters[j] = nullptr;
        }
      }
      counters[i] = cached.counters[j];
    }
    // The library stamps samples with local wall-clock time; the agent's own monotonic
    // clock, read as the collection returns, stamps them instead.
    PDH_STATUS collected = ::PdhCollectQueryData(q.Get());
    const std::int64_t stamp = MonotonicNow100ns();
    for (std::size_t i = 0; i < paths.size(); ++i) {
      if (!counters[i]) continue;
      if (collected != ERROR_SUCCESS) {
        out[i].Status = StatusOf(collected);
        continue;
      }
      DWORD type = 0;
      PDH_RAW_COUNTER raw{};
      PDH_STATUS st = ::PdhGetRawCounterValue(counters[i], &type, &raw);
      if (st != ERROR_SUCCESS) {
        out[i].Status = StatusOf(st);
        continue;
      }
      LibraryRawValue value;
      value.CStatus = static_cast<std::uint32_t>(raw.CStatus);
      value.PerfType = type;
      value.FirstValue = raw.FirstValue;
      value.SecondValue = raw.SecondValue;
      value.MultiCount = raw.MultiCount;
      LONGLONG base = 0;
      if (::PdhGetCounterTimeBase(counters[i], &base) != ERROR_SUCCESS) base = 0;
      out[i] = ToCounterSample(FromLibraryValue(value, base, stamp));
    }
    return out;
  }

  Result<std::vector<std::string>> Expand(std::string_view path) override {
    std::lock_guard lock(mu_);
    auto english = ExpandInstancesInEnglish(path);
    if (english) return english;
    // A wildcard the English route does not take ("\Object(x)\*"), or a library without it:
    // the library's own expansion, which knows only the host language's names.
    auto local = ExpandWithLibrary(path);
    return local ? local : english;
  }

 private:
  // "\Object(*)\Counter": the counter added by its English name with the wildcard instance,
  // one collection, and the instance names of its raw array.
  static Result<std::vector<std::string>> ExpandInstancesInEnglish(std::string_view path) {
    auto parts = SplitCounterPath(path);
    if (!parts || parts->instance != "*" || parts->counter.find('*') != std::string::npos)
      return Error(std::to_string(StatusOf(PDH_INVALID_PATH)));
    Query q;
    if (q.Status() != ERROR_SUCCESS) return Error(std::to_string(StatusOf(q.Status())));
    PDH_HCOUNTER counter = nullptr;
    PDH_STATUS st = ::PdhAddEnglishCounterW(q.Get(), Widen(path).c_str(), 0, &counter);
    if (st != ERROR_SUCCESS) return Error(std::to_string(StatusOf(st)));
    st = ::PdhCollectQueryData(q.Get());
    if (st != ERROR_SUCCESS) return Error(std::to_string(StatusOf(st)));
    DWORD bytes = 0, count = 0;
    st = ::PdhGetRawCounterArrayW(counter, &bytes, &count, nullptr);
    if (st == ERROR_SUCCESS && bytes == 0) return std::vector<std::string>{};  // no instance now
    if (st != static_cast<PDH_STATUS>(PDH_MORE_DATA)) return Error(std::to_string(StatusOf(st)));
    // The items and the names they point at share one buffer, aligned for the items.
    std::vector<PDH_RAW_COUNTER_ITEM_W> items(bytes / sizeof(PDH_RAW_COUNTER_ITEM_W) + 1);
    bytes = static_cast<DWORD>(items.size() * sizeof(PDH_RAW_COUNTER_ITEM_W));
    st = ::PdhGetRawCounterArrayW(counter, &bytes, &count, items.data());
    if (st != ERROR_SUCCESS) return Error(std::to_string(StatusOf(st)));
    std::vector<std::string> names;
    for (DWORD i = 0; i < count && i < items.size(); ++i)
      if (items[i].szName) names.push_back(Narrow(items[i].szName));
    return InstancePaths(*parts, names);
  }

  static Result<std::vector<std::string>> ExpandWithLibrary(std::string_view path) {
    std::wstring wide = Widen(path);
    DWORD len = 0;
    PDH_STATUS st = ::PdhExpandWildCardPathW(nullptr, wide.c_str(), nullptr, &len, 0);
    if (st != static_cast<PDH_STATUS>(PDH_MORE_DATA) && st != ERROR_SUCCESS)
      return Error(std::to_string(StatusOf(st)));
    std::vector<wchar_t> buf(len + 2, L'\0');
    st = ::PdhExpandWildCardPathW(nullptr, wide.c_str(), buf.data(), &len, 0);
    if (st != ERROR_SUCCESS) return Error(std::to_string(StatusOf(st)));
    std::vector<std::string> paths;
    for (const wchar_t* p = buf.data(); *p; p += wcslen(p) + 1) paths.push_back(Narrow(p));
    return paths;
  }

  // A query unused this long (a path set no caller reads any more) is closed.
  static constexpr std::uint64_t kQueryIdleMs = 10 * 60 * 1000;
  struct CachedQuery {
    std::unique_ptr<Query> query;
    std::vector<PDH_HCOUNTER> counters;  // per path of the set; null: not added yet
    std::uint64_t used_ms = 0;
  };

  std::mutex mu_;
  std::map<std::vector<std::string>, CachedQuery> queries_;
};

}  // namespace

CounterSource& HostCounters() {
  static PdhCounters source;
  return source;
}

}  // namespace ostrel::platform
