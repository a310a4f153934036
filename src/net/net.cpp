/*
 * Gives the rest of the agent free functions over one shared Transport. Each call fetches it
 * through GetTransport, so whichever comes first creates it.
 */
#include "net/net.h"

#include "util/no_destructor.h"

namespace ostrel::net {

Transport& GetTransport() {
  // A function-local static is constructed once, even when several threads make the first call
  // together.
  static NoDestructor<Transport> transport;
  return *transport;
}

void StartNet() {
  // Both ends are started before the wait, which blocks the caller.
  InitSender();
  InitReceiver();
  WaitForConnection();
}

void InitSender() { GetTransport().InitSender(); }

void InitReceiver() { GetTransport().InitReceiver(); }

void Send(std::uint8_t flag, std::unique_ptr<Pack> pack) {
  // Repeated on each Send, so a pack can be sent without StartNet having run; this relies on later
  // InitSender calls doing nothing.
  InitSender();
  GetTransport().Send(flag, std::move(pack));
}

std::shared_ptr<TcpSession> GetTcpSession() { return GetTransport().GetTcpSession(); }
void Reconnect() { GetTransport().Reconnect(); }
void WaitForConnection() { GetTransport().WaitForConnection(); }
bool IsSessionOK() { return GetTransport().IsSessionOK(); }
bool IsTImeSynced() { return GetTransport().IsTImeSynced(); }
BlockingQueue<std::unique_ptr<Pack>>& RecvBuffer() { return GetTransport().RecvBuffer(); }
void SetSessionPingCheck(bool on) { GetTransport().SetSessionPingCheck(on); }

}  // namespace ostrel::net
