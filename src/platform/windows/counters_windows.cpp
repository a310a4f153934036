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
#include <mutex>
#include <string>
#include <vector>

#include "platform/adapter_counters.h"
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

// Every processor's times (of the first processor group), or false when the kernel does
// not give them.
bool ReadProcessorTimes(std::vector<ProcessorTimes>& out) {
  std::vector<SYSTEM_PROCESSOR_PERFORMANCE_INFORMATION> info(256);
  ULONG got = 0;
  NTSTATUS st = ::NtQuerySystemInformation(SystemProcessorPerformanceInformation, info.data(),
                                           static_cast<ULONG>(info.size() * sizeof info[0]), &got);
  if (!NT_SUCCESS(st) || got < sizeof info[0]) return false;
  out.clear();
  for (std::size_t i = 0; i < got / sizeof info[0]; ++i) {
    out.push_back({static_cast<std::uint64_t>(info[i].IdleTime.QuadPart),
                   static_cast<std::uint64_t>(info[i].KernelTime.QuadPart),
                   static_cast<std::uint64_t>(info[i].UserTime.QuadPart)});
  }
  return true;
}

std::int64_t Now100ns() { return static_cast<std::int64_t>(::GetTickCount64()) * 10000; }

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
    Query q;
    if (q.Status() != ERROR_SUCCESS) {
      for (std::size_t i = 0; i < out.size(); ++i)
        if (!native[i]) out[i].Status = StatusOf(q.Status());
      return out;
    }
    std::vector<PDH_HCOUNTER> counters(paths.size(), nullptr);
    for (std::size_t i = 0; i < paths.size(); ++i) {
      if (native[i]) continue;
      PDH_STATUS st = ::PdhAddEnglishCounterW(q.Get(), Widen(paths[i]).c_str(), 0, &counters[i]);
      if (st != ERROR_SUCCESS) {
        out[i].Status = StatusOf(st);
        counters[i] = nullptr;
      }
    }
    PDH_STATUS collected = ::PdhCollectQueryData(q.Get());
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
      RawPerfSample sample;
      sample.Status = raw.CStatus == PDH_CSTATUS_VALID_DATA || raw.CStatus == PDH_CSTATUS_NEW_DATA
                          ? kCounterOk
                          : static_cast<std::uint32_t>(raw.CStatus);
      sample.PerfType = type;
      sample.FirstValue = raw.FirstValue;
      sample.SecondValue = raw.SecondValue;
      ULARGE_INTEGER ts;
      ts.LowPart = raw.TimeStamp.dwLowDateTime;
      ts.HighPart = raw.TimeStamp.dwHighDateTime;
      sample.TimeStamp = static_cast<std::int64_t>(ts.QuadPart);
      LONGLONG base = 0;
      if (::PdhGetCounterTimeBase(counters[i], &base) == ERROR_SUCCESS) sample.Frequency = base;
      out[i] = ToCounterSample(sample);
    }
    return out;
  }

  Result<std::vector<std::string>> Expand(std::string_view path) override {
    std::lock_guard lock(mu_);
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

 private:
  std::mutex mu_;
};

}  // namespace

CounterSource& HostCounters() {
  static PdhCounters source;
  return source;
}

}  // namespace ostrel::platform
