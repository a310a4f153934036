// The agent's address, name and id, decided afresh on every connect.
#include <cstdlib>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>

#include "platform/host_name.h"
#include "security/security_master.h"
#include "util/hash/hash.h"
#include "util/ip_util.h"
#include "util/log.h"
#include "util/net_util.h"
#include "util/no_destructor.h"

namespace ostrel::secure {
namespace {

// The attribute document of `attr.url`: fetched when none is held yet, then
// kept for the life of the process. A failed fetch (or a body that is not a
// JSON object) leaves it empty, so the next decision tries again.
class AttrDocument {
 public:
  std::string Name(const std::string& url) {
    std::lock_guard lock(mutex_);
    if (doc_.empty()) {
      nlohmann::json body;
      if (!GetUrlResp(url, body) && body.is_object()) {
        for (auto& [key, value] : body.items()) doc_[key] = value;
      }
    }
    auto it = doc_.find("name");
    if (it == doc_.end() || !it->second.is_string()) return "";
    return it->second.get<std::string>();
  }

  void Reset() {
    std::lock_guard lock(mutex_);
    doc_.clear();
  }

 private:
  std::mutex mutex_;
  std::map<std::string, nlohmann::json> doc_;
};

AttrDocument& Attr() {
  static NoDestructor<AttrDocument> doc;
  return *doc;
}

std::atomic<std::shared_ptr<const ValuesWriter>>& Writer() {
  static NoDestructor<std::atomic<std::shared_ptr<const ValuesWriter>>> writer;
  return *writer;
}

Error WriteValues(const std::map<std::string, std::string>& values) {
  auto writer = Writer().load();
  if (writer) return (*writer)(values);
  return config::SetValues(values);
}

std::string AgentName(const config::Config& conf) {
  if (!conf.AttrUrl.empty()) {
    std::string name = Attr().Name(conf.AttrUrl);
    if (!name.empty()) return name;
  }
  if (const char* env = std::getenv("OSTREL_HOSTNAME"); env && *env) return env;
  if (!conf.Oname.empty()) return conf.Oname;
  return platform::HostName();
}

std::int32_t IpNumber(const std::string& ip) {
  auto b = iputil::ToBytes(ip);
  return static_cast<std::int32_t>((static_cast<std::uint32_t>(b[0]) << 24) |
                                   (static_cast<std::uint32_t>(b[1]) << 16) |
                                   (static_cast<std::uint32_t>(b[2]) << 8) | b[3]);
}

}  // namespace

void SetValuesWriter(ValuesWriter writer) {
  if (!writer) {
    Writer().store(nullptr);
    return;
  }
  Writer().store(std::make_shared<const ValuesWriter>(std::move(writer)));
}

void ResetAttrDocument() { Attr().Reset(); }

void SecurityMaster::DecideAgentOnameOid(const std::string& ip) {
  auto conf = CurrentConfig();
  DecideAgentOnameOid(ip, conf ? *conf : config::Config{});
}

void SecurityMaster::DecideAgentOnameOid(const std::string& ip, const config::Config& conf) {
  IP = IpNumber(ip);
  ONAME.Store(AgentName(conf));
  if (conf.Oid != 0) {
    OID = conf.Oid;
  } else {
    OID = HashStr("OSTREL_SM" + std::to_string(conf.CreatedTime) + ip);
    // Without ipreg the id stays fixed from now on: it goes into the file.
    if (!conf.IPReg) (void)WriteValues({{"oid", std::to_string(OID.load())}});
  }
  log::Info("OID:", OID.load(), "ONAME:", Oname());
}

}  // namespace ostrel::secure
