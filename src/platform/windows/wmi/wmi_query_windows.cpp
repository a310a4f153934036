// Management queries over COM: IWbemLocator -> ROOT\CIMV2 -> IWbemServices::ExecQuery with a
// forward-only enumerator; each row's properties become text by name and fill the class
// record. COM is initialised once on each thread that queries and released when it ends.
#include <objbase.h>
#include <oleauto.h>
#include <wbemidl.h>
#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/windows/native_rows.h"
#include "platform/windows/wide_text.h"
#include "platform/wmi_classes.h"
#include "platform/wmi_perf_classes.h"
#include "platform/wmi_row_wait.h"
#include "platform/wmi_rows.h"

namespace ostrel::platform {
namespace {

template <typename T>
class ComPtr {
 public:
  ComPtr() = default;
  ~ComPtr() {
    if (p_) p_->Release();
  }
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  T** Put() { return &p_; }
  T* operator->() const { return p_; }
  T* Get() const { return p_; }

 private:
  T* p_ = nullptr;
};

class Bstr {
 public:
  explicit Bstr(const wchar_t* text) : s_(::SysAllocString(text)) {}
  ~Bstr() { ::SysFreeString(s_); }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  BSTR Get() const { return s_; }

 private:
  BSTR s_;
};

class Variant {
 public:
  Variant() { ::VariantInit(&v_); }
  ~Variant() { ::VariantClear(&v_); }
  Variant(const Variant&) = delete;
  Variant& operator=(const Variant&) = delete;
  VARIANT* Put() {
    ::VariantClear(&v_);
    return &v_;
  }
  const VARIANT& Get() const { return v_; }

 private:
  VARIANT v_;
};

std::string Hex(HRESULT hr) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08lX", static_cast<unsigned long>(hr));
  return buf;
}

// The text of a property value; false for null, empty and array values.
bool VariantText(const VARIANT& v, std::string& out) {
  switch (v.vt) {
    case VT_BSTR:
      out = Narrow(v.bstrVal, static_cast<int>(::SysStringLen(v.bstrVal)));
      return true;
    case VT_BOOL:
      out = v.boolVal ? "TRUE" : "FALSE";
      return true;
    case VT_I1:
      out = std::to_string(static_cast<int>(v.cVal));
      return true;
    case VT_UI1:
      out = std::to_string(v.bVal);
      return true;
    case VT_I2:
      out = std::to_string(v.iVal);
      return true;
    case VT_UI2:
      out = std::to_string(v.uiVal);
      return true;
    // WMI hands uint32 properties over as VT_I4: the bits are the unsigned value.
    case VT_I4:
      out = std::to_string(static_cast<std::uint32_t>(v.lVal));
      return true;
    case VT_UI4:
      out = std::to_string(v.ulVal);
      return true;
    case VT_I8:
      out = std::to_string(v.llVal);
      return true;
    case VT_UI8:
      out = std::to_string(v.ullVal);
      return true;
    case VT_INT:
      out = std::to_string(v.intVal);
      return true;
    case VT_UINT:
      out = std::to_string(v.uintVal);
      return true;
    default:
      return false;
  }
}

// COM for the calling thread for the length of one query: joined at its start, left at its
// end, after every interface of the query is released. Never from a thread-local destructor:
// those run under the loader lock when the thread ends, where CoUninitialize may deadlock.
class QueryCom {
 public:
  QueryCom() {
    HRESULT hr = ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    ok_ = SUCCEEDED(hr) || hr == RPC_E_CHANGED_MODE;
    release_ = SUCCEEDED(hr);
    if (!ok_) error_ = "COM initialisation failed (" + Hex(hr) + ")";
  }
  ~QueryCom() {
    if (release_) ::CoUninitialize();
  }
  QueryCom(const QueryCom&) = delete;
  QueryCom& operator=(const QueryCom&) = delete;
  bool Ok() const { return ok_; }
  const std::string& ErrorText() const { return error_; }

 private:
  bool ok_ = false;
  bool release_ = false;
  std::string error_;
};

// Once per process, with the calling thread in COM: the apartment is kept alive between
// queries (so that one query's leaving does not tear COM down, and the next one's joining
// is cheap), and the process's COM security is set.
void SetUpProcessCom() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Windows 8 and later; before, COM stays up only while a query runs.
    using Increment = HRESULT(WINAPI*)(void**);
    if (HMODULE ole = ::GetModuleHandleW(L"ole32.dll"))
      if (auto increment = reinterpret_cast<Increment>(
              reinterpret_cast<void*>(::GetProcAddress(ole, "CoIncrementMTAUsage")))) {
        void* cookie = nullptr;
        increment(&cookie);  // held until the process ends
      }
    // Fails with RPC_E_TOO_LATE when something else set it first; the defaults then hold.
    ::CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT,
                           RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE, nullptr);
  });
}

// Runs the query and hands each row, as text by property name, to `each`.
template <typename Each>
Error RunQuery(std::string_view wql, const std::vector<std::string_view>& fields, Each each) {
  QueryCom com;  // first in, last out: every interface below is released before it leaves
  if (!com.Ok()) return Error(com.ErrorText());
  SetUpProcessCom();
  auto fail = [&](const char* step, HRESULT hr) {
    return Error("WMI query \"" + std::string(wql) + "\": " + step + " failed (" + Hex(hr) +
                 "); check that the Windows Management Instrumentation service runs");
  };
  ComPtr<IWbemLocator> locator;
  HRESULT hr = ::CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                                  reinterpret_cast<void**>(locator.Put()));
  if (FAILED(hr)) return fail("creating the locator", hr);
  ComPtr<IWbemServices> services;
  Bstr ns(L"ROOT\\CIMV2");
  // At most two minutes for the connection: a wedged service must not hold the thread for good.
  hr = locator->ConnectServer(ns.Get(), nullptr, nullptr, nullptr, WBEM_FLAG_CONNECT_USE_MAX_WAIT, nullptr,
                              nullptr, services.Put());
  if (FAILED(hr)) return fail("connecting to ROOT\\CIMV2", hr);
  ::CoSetProxyBlanket(services.Get(), RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr, RPC_C_AUTHN_LEVEL_CALL,
                      RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE);
  Bstr language(L"WQL");
  Bstr query(Widen(wql).c_str());
  ComPtr<IEnumWbemClassObject> rows;
  hr = services->ExecQuery(language.Get(), query.Get(), WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY,
                           nullptr, rows.Put());
  if (FAILED(hr)) return fail("ExecQuery", hr);
  std::vector<std::wstring> wide_fields;
  for (auto f : fields) wide_fields.push_back(Widen(f));
  bool failed = false;
  Error waited = WaitForRows(
      [&](std::chrono::milliseconds step) -> Result<NextRow> {
        ComPtr<IWbemClassObject> obj;
        ULONG got = 0;
        hr = rows->Next(static_cast<long>(step.count()), 1, obj.Put(), &got);
        if (hr == WBEM_S_TIMEDOUT) return NextRow::kTimedOut;  // not the end of the rows
        if (FAILED(hr)) {
          failed = true;
          return fail("reading a row", hr);
        }
        if (got == 0) return NextRow::kEnd;
        WmiRow row;
        for (std::size_t i = 0; i < fields.size(); ++i) {
          Variant v;
          if (FAILED(obj->Get(wide_fields[i].c_str(), 0, v.Put(), nullptr, nullptr))) continue;
          std::string text;
          if (VariantText(v.Get(), text)) row.emplace(std::string(fields[i]), std::move(text));
        }
        each(row);
        return NextRow::kRow;
      },
      RowWait{});
  if (waited && !failed)
    return Error("WMI query \"" + std::string(wql) + "\": " + waited.Message() +
                 "; check that the Windows Management Instrumentation service runs");
  return waited;
}

template <typename Row>
Error QueryClass(std::vector<Row>& out, std::string_view where = {},
                 std::vector<std::string_view> extra_fields = {}) {
  out.clear();
  std::vector<std::string_view> fields(Row::kFields.begin(), Row::kFields.end());
  fields.insert(fields.end(), extra_fields.begin(), extra_fields.end());
  std::string wql = "SELECT " + WmiSelectList<Row>();
  for (auto f : extra_fields) wql.append(", ").append(f);
  wql.append(" FROM ").append(Row::kClass);
  if (!where.empty()) wql.append(" WHERE ").append(where);
  return RunQuery(wql, fields, [&](const WmiRow& row) {
    Row r;
    FillRow(row, r);
    out.push_back(std::move(r));
  });
}

// A performance class: its Name and every numeric property in field order (0 when the
// host leaves one out).
template <typename Row>
Error QueryPerfClass(std::vector<Row>& out) {
  out.clear();
  std::vector<std::string_view> fields(Row::kNumbers.begin(), Row::kNumbers.end());
  fields.insert(fields.end(), Row::kTexts.begin(), Row::kTexts.end());
  std::string wql = "SELECT ";
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i) wql.append(", ");
    wql.append(fields[i]);
  }
  wql.append(" FROM ").append(Row::kClass);
  return RunQuery(wql, fields, [&](const WmiRow& row) {
    Row r;
    if (auto it = row.find("Name"); it != row.end()) r.Name = it->second;
    for (auto name : Row::kNumbers) {
      auto it = row.find(name);
      r.Numbers.emplace_back(std::string(name),
                             it == row.end() ? 0.0 : std::strtod(it->second.c_str(), nullptr));
    }
    out.push_back(std::move(r));
  });
}

}  // namespace

Error QueryRows(std::vector<Win32_Processor>& out) { return QueryClass(out); }
Error QueryRows(std::vector<Win32_ComputerSystem>& out) { return QueryClass(out); }
Error QueryRows(std::vector<Win32_OperatingSystem>& out) { return QueryClass(out); }

// Disks, processes and adapters are read every few seconds: native calls fill their rows (see
// native_rows_windows.cpp), WMI keeps the inventory classes.
Error QueryRows(std::vector<Win32_LogicalDisk>& out) { return NativeLogicalDiskRows(out); }

// Under Wine each WMI query costs dozens of wake-ups through its server; on a real host it
// is an inter-process call to the WMI service every 5 s.
Error QueryRows(std::vector<Win32_NetworkAdapterConfiguration>& out) { return NativeAdapterConfigurationRows(out); }
Error QueryRows(std::vector<Win32_Process>& out) { return NativeProcessRows(out); }
Error QueryRows(std::vector<Win32_PageFileUsage>& out) { return QueryClass(out); }
Error QueryRows(std::vector<Win32_PerfFormattedData_PerfOS_Memory>& out) { return QueryClass(out); }
Error QueryRows(std::vector<Win32_PerfFormattedData_W3SVC_WebService>& out) { return QueryPerfClass(out); }
Error QueryRows(std::vector<Win32_PerfFormattedData_Counters_HTTPServiceRequestQueues>& out) {
  return QueryPerfClass(out);
}

}  // namespace ostrel::platform
