// The agent's transport, made on first use and kept for the life of the
// process: the entry points the boot, the data channels, the counter manager
// and the control handler use.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "lang/pack/pack.h"
#include "net/tcp_session.h"
#include "net/transport.h"
#include "util/blocking_queue.h"
#include "util/result.h"

namespace ostrel::net {

Transport& GetTransport();

// Starts the sender and the receiver, then waits for a connected,
// time-synchronised session.
void StartNet();
// Starts the sender once; the boot makes Send the data channels' way out.
void InitSender();
void InitReceiver();
void Send(std::uint8_t flag, std::unique_ptr<Pack> pack);
std::shared_ptr<TcpSession> GetTcpSession();
// Closes the session and connects a new one (after a jump of the clock).
void Reconnect();
void WaitForConnection();
bool IsSessionOK();
bool IsTImeSynced();
BlockingQueue<std::unique_ptr<Pack>>& RecvBuffer();
void SetSessionPingCheck(bool on);

// The connection test of the command line, on a private session: the server
// list ("/"-separated) and the access key, when not empty, replace the
// configured ones. Gives the failure message ("invalid license error",
// "connection to <list> 6600 failed", "sending data to <list> 6600 failed",
// "Received no response"), or no error when the server answered the time
// synchronisation.
Error RunNetSyncTest(const std::string& serverList, const std::string& accessKey,
                     const Timings& timings = {});
// As RunNetSyncTest; a failure goes to standard error behind the local date
// and time and ends the process with status 1.
void NetSyncTest(const std::string& serverList, const std::string& accessKey);

}  // namespace ostrel::net
