/*
 * Turns the Win32_Service rows of a WMI query into one pack each and sends them, on a timer. A
 * pass fills in the default functions, queries, then builds and sends row by row; a failed query
 * ends it before anything is sent. StartAll is the way in and starts this timer after the web
 * check's.
 */
#include "agent/check/service_check.h"

#include <mutex>
#include <string>

#include "agent/check/web_check.h"
#include "agent/data/data_channels.h"
#include "config/config.h"
#include "osinfo/wmi/wmi.h"
#include "security/security_master.h"
#include "util/clock.h"
#include "util/log.h"
#include "util/no_destructor.h"
#include "util/panic_logger.h"
#include "util/safe_for.h"
#include "util/singleton.h"

namespace ostrel::check {
namespace {

Error QueryServices(std::vector<platform::Win32_Service>& rows) {
  return wmi::Query(wmi::CreateQuery<platform::Win32_Service>(""), rows);
}

// Says why there are no service rows, once for each reason in a row: the next passes of
// the same outage stay quiet.
void ReportNoRows(const std::string& why) {
  static NoDestructor<std::mutex> mutex;
  static NoDestructor<std::string> last;
  std::lock_guard lock(*mutex);
  if (*last == why) return;
  *last = why;
  log::Info("service.listservices", "no service states are sent:", why);
}

// The static holds one timer for the life of the process, and the language runs its initialisation
// once even when threads call together. The interval is handed over as a function, so each call of
// it reads the current configuration.
void StartServiceCheck() {
  static NoDestructor<std::unique_ptr<Singleton>> runner(NewSingletonTimer(
      "servicecheck",
      [] { PanicLogger([] { Safe("service.listservices", [] { RunServiceCheckPass({}); }); }); },
      [] { return config::GetConfig()->WinServiceInterval; }));
  (*runner)->Start();
}

}  // namespace

std::unique_ptr<TagCountPack> MakeServicePack(const platform::Win32_Service& row, std::int64_t now) {
  auto& master = secure::GetSecurityMaster();
  auto pack = std::make_unique<TagCountPack>();
  pack->Category = kServiceCategory;
  pack->Pcode = master.PCODE.load();
  pack->Oid = master.OID.load();
  pack->Time = now;
  // The name is a tag and the rest are fields: it tells the packs of one pass apart.
  pack->PutTags("name", row.Name);
  pack->Put("startMode", row.StartMode);
  pack->Put("processId", static_cast<std::int64_t>(row.ProcessId));
  pack->Put("state", row.State);
  pack->Put("status", row.Status);
  pack->Put("exitCode", static_cast<std::int64_t>(row.ExitCode));
  return pack;
}

void RunServiceCheckPass(ServiceCheckEnv env) {
  if (!env.query) env.query = QueryServices;
  if (!env.send) env.send = data::SendHide;
  if (!env.now) env.now = Now;
  // Read before the query, so that all packs of one pass carry the same time.
  const std::int64_t now = env.now();
  std::vector<platform::Win32_Service> rows;
  if (Error err = env.query(rows)) {
    ReportNoRows(err.Message());
    return;
  }
  for (const auto& row : rows) env.send(MakeServicePack(row, now));
}

bool StartAll() {
  if (config::GetConfig()->SampleType == "basic") return false;
  StartWebCheck();
  StartServiceCheck();
  return true;
}

}  // namespace ostrel::check
