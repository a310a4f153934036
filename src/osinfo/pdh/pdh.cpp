/*
 * Keeps queries and their counters behind numeric handles and fills them from the current counter
 * source. A caller opens a query, adds counters, collects, reads values and closes the query; each
 * collection moves a counter's current sample to previous, which is what rates are computed from.
 * One mutex guards the whole registry. While IsLoaded is false the Pdh functions return kStatusOk
 * and leave their output arguments untouched, so callers check IsLoaded or preset their outputs.
 */
#include "osinfo/pdh/pdh.h"

#include <atomic>
#include <map>
#include <mutex>

#include "config/config.h"
#include "osinfo/pdh/counter_math.h"
#include "osinfo/pdh/counter_source.h"
#include "util/no_destructor.h"

namespace ostrel::pdh {
namespace {

// Null selects the host's source. The pointer is not owned, so a test must keep its source alive
// until it is replaced and no collection still uses it.
std::atomic<platform::CounterSource*> g_test_source{nullptr};

struct CounterEntry {
  PDH_HQUERY query = 0;
  std::string path;
  platform::CounterType type = platform::CounterType::kRawCount;
  std::int64_t frequency = 0;  // the counter's time base, ticks per second
  PDH_RAW_COUNTER current;
  PDH_RAW_COUNTER previous;
  bool has_current = false;
  bool has_previous = false;
};

// Queries and counters draw handles from the same sequence, so one number never names both. It
// starts at 1, which leaves 0 for "no handle".
struct Registry {
  std::mutex mutex;
  std::uint64_t next = 1;
  std::map<PDH_HQUERY, std::vector<PDH_HCOUNTER>> queries;
  std::map<PDH_HCOUNTER, CounterEntry> counters;
};

Registry& Reg() {
  static NoDestructor<Registry> r;  // task threads may outlive main
  return *r;
}

// A failed sample passes on only its status; its time and values are not copied.
PDH_RAW_COUNTER ToRaw(const platform::CounterSample& s) {
  PDH_RAW_COUNTER r;
  r.CStatus = s.Status;
  if (s.Status != kStatusOk) return r;
  r.TimeStamp = ToFileTime(s.TimeStamp);
  r.FirstValue = s.FirstValue;
  r.SecondValue = s.SecondValue;
  r.MultiCount = s.MultiCount;
  return r;
}

}  // namespace

platform::CounterSource& CurrentCounterSource() {
  if (auto* s = g_test_source.load()) return *s;
  return platform::HostCounters();
}

void SetCounterSourceForTest(platform::CounterSource* source) { g_test_source.store(source); }

// Nothing is loaded here: the configuration's WmiEnabled switch decides.
bool IsLoaded() { return config::GetConfig()->WmiEnabled; }

PDH_STATUS PdhOpenQuery(PDH_HQUERY* query) {
  if (!IsLoaded()) return kStatusOk;
  auto& r = Reg();
  std::lock_guard lock(r.mutex);
  PDH_HQUERY q = r.next++;
  // Creates the entry with an empty counter list; adding and collecting refuse a handle without
  // one.
  r.queries[q];
  *query = q;
  return kStatusOk;
}

PDH_STATUS PdhAddEnglishCounter(PDH_HQUERY query, const std::string& path, PDH_HCOUNTER* counter) {
  if (!IsLoaded()) return kStatusOk;
  // A missing instance may appear later (a disk attached, an interface created); an
  // unknown object or counter never will.
  PDH_STATUS st = CurrentCounterSource().Validate(path);
  if (st != kStatusOk && st != kCstatusNoInstance) return st;
  auto& r = Reg();
  std::lock_guard lock(r.mutex);
  auto q = r.queries.find(query);
  if (q == r.queries.end()) return kInvalidHandle;
  PDH_HCOUNTER c = r.next++;
  r.counters[c].query = query;
  r.counters[c].path = path;
  // The link is kept both ways: the query's list drives collecting and closing, the entry's query
  // handle serves removal.
  q->second.push_back(c);
  *counter = c;
  return kStatusOk;
}

PDH_STATUS PdhCloseQuery(PDH_HQUERY query) {
  if (!IsLoaded()) return kStatusOk;
  auto& r = Reg();
  std::lock_guard lock(r.mutex);
  auto q = r.queries.find(query);
  if (q == r.queries.end()) return kInvalidHandle;
  // Counters go before the query, since its list is the way to find them.
  for (PDH_HCOUNTER c : q->second) r.counters.erase(c);
  r.queries.erase(q);
  return kStatusOk;
}

PDH_STATUS PdhRemoveCounter(PDH_HCOUNTER counter) {
  if (!IsLoaded()) return kStatusOk;
  auto& r = Reg();
  std::lock_guard lock(r.mutex);
  auto it = r.counters.find(counter);
  if (it == r.counters.end()) return kInvalidHandle;
  // The handle must leave the query's list too, or the next collection would recreate an empty
  // entry through operator[].
  if (auto q = r.queries.find(it->second.query); q != r.queries.end()) std::erase(q->second, counter);
  r.counters.erase(it);
  return kStatusOk;
}

PDH_STATUS PdhCollectQueryData(PDH_HQUERY query) {
  if (!IsLoaded()) return kStatusOk;
  auto& r = Reg();
  std::vector<PDH_HCOUNTER> handles;
  std::vector<std::string> paths;
  {
    std::lock_guard lock(r.mutex);
    auto q = r.queries.find(query);
    if (q == r.queries.end()) return kInvalidHandle;
    // Handles and paths are copied in the same order, so samples[i] later belongs to handles[i].
    handles = q->second;
    for (PDH_HCOUNTER c : handles) paths.push_back(r.counters[c].path);
  }
  // Sampled outside the lock: reading the host's files takes a while.
  auto samples = CurrentCounterSource().Collect(paths);
  std::lock_guard lock(r.mutex);
  for (std::size_t i = 0; i < handles.size() && i < samples.size(); ++i) {
    auto it = r.counters.find(handles[i]);
    if (it == r.counters.end()) continue;  // closed meanwhile
    CounterEntry& e = it->second;
    // A failed sample is shifted and stored like a good one. After good, failed, good, a rate has
    // no value because its previous sample failed; one more good sample restores it.
    e.previous = e.current;
    e.has_previous = e.has_current;
    e.current = ToRaw(samples[i]);
    e.has_current = true;
    // Type and time base come only from good samples; a failure keeps those last known.
    if (samples[i].Status == kStatusOk) {
      e.type = samples[i].Type;
      e.frequency = samples[i].Frequency;
    }
  }
  return kStatusOk;
}

// kStatusOk means only that a sample exists. A failed one sets raw->CStatus and leaves the other
// fields alone, so callers check both.
PDH_STATUS PdhGetRawCounterValue(PDH_HCOUNTER counter, PDH_RAW_COUNTER* raw) {
  if (!IsLoaded()) return kStatusOk;
  auto& r = Reg();
  std::lock_guard lock(r.mutex);
  auto it = r.counters.find(counter);
  if (it == r.counters.end()) return kInvalidHandle;
  if (!it->second.has_current) return kInvalidData;
  if (it->second.current.CStatus == kStatusOk)
    *raw = it->second.current;
  else
    raw->CStatus = it->second.current.CStatus;
  return kStatusOk;
}

PDH_STATUS PdhGetFormattedCounterValue(PDH_HCOUNTER counter, std::uint32_t format,
                                       PDH_FMT_COUNTERVALUE_DOUBLE* value) {
  if (!IsLoaded()) return kStatusOk;
  auto& r = Reg();
  std::lock_guard lock(r.mutex);
  auto it = r.counters.find(counter);
  if (it == r.counters.end()) return kInvalidHandle;
  const CounterEntry& e = it->second;
  if (!e.has_current) return kInvalidData;
  // Before a second collection there is no previous sample, and a comparing type returns
  // kCstatusInvalidData.
  auto v = CalculateCounter(e.type, format, e.current, e.has_previous ? &e.previous : nullptr, e.frequency);
  if (v.CStatus != kStatusOk) return v.CStatus;
  *value = v;
  return kStatusOk;
}

// Only the type and time base come from the handle; both samples are the caller's, so `older` may
// stem from a query closed long ago. The counter must have been collected successfully once, or
// its type is still the default kRawCount.
PDH_STATUS PdhCalculateCounterFromRawValue(PDH_HCOUNTER counter, std::uint32_t format,
                                           const PDH_RAW_COUNTER* newer, const PDH_RAW_COUNTER* older,
                                           PDH_FMT_COUNTERVALUE_DOUBLE* value) {
  if (!IsLoaded()) return kStatusOk;
  if (!newer) return kInvalidData;
  platform::CounterType type;
  std::int64_t frequency = 0;
  {
    // The lock covers just the copying; the calculation needs nothing from the registry.
    auto& r = Reg();
    std::lock_guard lock(r.mutex);
    auto it = r.counters.find(counter);
    if (it == r.counters.end()) return kInvalidHandle;
    type = it->second.type;
    frequency = it->second.frequency;
  }
  auto v = CalculateCounter(type, format, *newer, older, frequency);
  if (v.CStatus != kStatusOk) return v.CStatus;
  *value = v;
  return kStatusOk;
}

PDH_STATUS PdhValidatePath(const std::string& path) {
  if (!IsLoaded()) return kStatusOk;
  return CurrentCounterSource().Validate(path);
}

// Unlike the Pdh functions, this reports an error when not loaded. Both failures begin with the
// same words, followed by the status number or the source's own message.
Result<std::vector<std::string>> ExpandWildCardPath(const std::string& path) {
  if (!IsLoaded()) return Error("ExpandWildCardPath Failed " + std::to_string(kInvalidHandle));
  auto list = CurrentCounterSource().Expand(path);
  if (!list) return Error("ExpandWildCardPath Failed " + list.Err().Message());
  return list;
}

}  // namespace ostrel::pdh
