#include "agent/secure/security_master.h"

#include "util/no_destructor.h"

namespace ostrel::secure {

// Records only; the access-key watch and the identity decisions build on them.
SecurityMaster& GetSecurityMaster() {
  static NoDestructor<SecurityMaster> master;
  return *master;
}

SecuritySession& GetSecuritySession() {
  static NoDestructor<SecuritySession> session;
  return *session;
}

}  // namespace ostrel::secure
