/*
 * Carries one connection from dialing to closing. open() dials and runs the handshake while the
 * connection sits in pending_, then publishes it in client_, from which Send(), Read() and Close()
 * take it. The handshake installs the shared session keys, so it must finish before frames are
 * sent. Close() may come from any task and reaches both slots; each user holds its own shared
 * pointer, so the connection object outlives a concurrent close.
 */
#include "net/tcp_session.h"

#include <exception>

#include "io/net_helpers.h"
#include "net/fault_text.h"
#include "net/frame.h"
#include "net/handshake.h"
#include "net/net_cypher_key.h"
#include "security/security_master.h"
#include "util/log.h"

namespace ostrel::net {
// The address part of "a.b.c.d:port" (the text up to the first ":" that is
// not empty) or of "[v6 address]:port" (the text inside the brackets, which
// holds colons of its own).
std::string LocalIpText(const std::string& local) {
  // The brackets are handled first because the colon split below would cut a v6 address apart.
  if (!local.empty() && local.front() == '[') {
    std::size_t close = local.find(']');
    if (close != std::string::npos) return local.substr(1, close - 1);
  }
  std::size_t pos = 0;
  while (pos <= local.size()) {
    std::size_t colon = local.find(':', pos);
    std::string part = local.substr(pos, colon == std::string::npos ? std::string::npos : colon - pos);
    // Empty parts are skipped, so ":5000" gives "5000".
    if (!part.empty()) return part;
    if (colon == std::string::npos) break;
    pos = colon + 1;
  }
  return "";
}

TcpSession::TcpSession(std::shared_ptr<SessionEnv> env) : env_(std::move(env)) {}

TcpSession::~TcpSession() { Close(); }

std::string TcpSession::RemoteAddress() const {
  auto conn = client_.load();
  return conn ? conn->RemoteAddress() : std::string();
}

// The sixth failure adds the limit line (5 + 1 == 6). The handshake tests the count before calling
// this, so the first six failures still print their own lines.
void TcpSession::countFailure(const std::string& error) {
  if (env_->logCount.fetch_add(1) + 1 == kHandshakeLogLimit) {
    log::Info("Log Limit(", kHandshakeLogLimit, ") reached. Omitting further log", error);
  }
}

// Returns false on any failure and leaves the retry to the caller. A failed dial moves dest on; a
// failed handshake keeps the same server.
bool TcpSession::open() {
  if (client_.load()) return true;
  try {
    auto conf = env_->config();
    auto& master = secure::GetSecurityMaster();
    // Without a valid access key there is nothing to prove to the server.
    if (master.PCODE.load() == 0) {
      Close();
      return false;
    }
    if (conf->OstrelHost.empty()) {
      Close();
      return false;
    }
    // Wraps after the last server, 2 to 3 to 0 with three of them, and also covers a list that has
    // become shorter.
    if (dest < 0 || dest >= static_cast<int>(conf->OstrelHost.size())) dest = 0;
    const std::string& host = conf->OstrelHost[static_cast<std::size_t>(dest)];
    const std::string address = host + ":" + std::to_string(conf->OstrelPort);
    log::Info("connecting ", address);
    auto dialed = platform::DialTcp(host, conf->OstrelPort, env_->timings.dial_timeout);
    if (!dialed) {
      log::Info("connection error ", dialed.Err().Message());
      ++dest;
      return false;
    }
    std::shared_ptr<platform::TcpConn> conn = std::move(*dialed);
    pending_.store(conn);
    // Close() from another task now reaches this connection; a stop asked
    // before that is seen here.
    bool ok = !env_->stop.stop_requested() && handshake(*conn, *conf);
    pending_.store(nullptr);
    // Close() may have reached the connection through pending_ even though the handshake
    // succeeded; a closed connection must not be published.
    if (!ok || conn->IsClosed()) {
      conn->Close();
      return false;
    }
    // Set before client_ is stored, so a task that finds the connection finds its start time
    // already there.
    Started = env_->now();
    // The handshake's deadlines are fixed points in time; left in place they would fail later
    // reads, which wait without limit.
    conn->SetReadDeadline(std::nullopt);
    conn->SetWriteDeadline(std::nullopt);
    client_.store(conn);
    log::Info("connected to ", conn->RemoteAddress());
    return true;
  } catch (...) {
    log::Info("TcpSession.open", FaultText());
    pending_.store(nullptr);
    Close();
    return false;
  }
}

// Decides the agent id, sends the hello, reads the reply and installs its keys. The id must come
// first, since the hello carries it and the reply is read against it.
bool TcpSession::handshake(platform::TcpConn& conn, const config::Config& conf) {
  auto& master = secure::GetSecurityMaster();
  // Recorded before the outcome is known, so a failed attempt also updates the list.
  hosts = conf.OstrelHost;
  log::Info("resetting key ");
  master.DecideAgentOnameOid(LocalIpText(conn.LocalAddress()), conf);

  // keyReset: the hello, enciphered with the access-key cipher.
  if (!master.WaitForInit(env_->stop)) return false;
  Bytes hello;
  // A fault here leaves the hello empty, which then takes the same path as a failed write and is
  // counted with the others.
  try {
    auto access = master.AccessCypher(conf.CypherLevel);
    hello =
        keyReset({conf.CypherLevel, master.PCODE.load(), master.OID.load(), master.Oname(), master.IP.load()},
                 access.get());
  } catch (...) {
    log::Info(FaultText());
    hello.clear();
  }

  const auto timeout = env_->timings.io_timeout;
  conn.SetWriteDeadline(std::chrono::steady_clock::now() + timeout);
  Result<std::size_t> written =
      hello.empty() ? Result<std::size_t>(Error("empty hello")) : conn.Write(hello.data(), hello.size());
  // A partial write is a failure too, as the server could not read the rest of the hello.
  if (!written || *written != hello.size()) {
    std::string error = written ? "short write" : written.Err().Message();
    if (env_->logCount.load() < kHandshakeLogLimit) log::Info("Error TS149", error);
    conn.Close();
    countFailure(error);
    return false;
  }

  log::Info("resetting key request sent");
  NetReadHelper in(conn);
  ReadExactly read = [&](std::size_t n) -> Result<Bytes> {
    // Renewed for each read, so the timeout bounds every part of the reply and not the whole
    // exchange.
    conn.SetReadDeadline(std::chrono::steady_clock::now() + timeout);
    return in.ReadBytes(static_cast<std::int64_t>(n));
  };
  KeyResetReply reply = readKeyResetEx(read, master.PCODE.load(), master.OID.load());
  // A good status with an empty body still fails, because there would be no keys to install.
  if (reply.Status != KeyResetStatus::kOk || reply.Body.empty()) {
    if (env_->logCount.load() < kHandshakeLogLimit) {
      std::string_view text = KeyResetLogText(reply.Status);
      if (!text.empty()) {
        if (reply.Status == KeyResetStatus::kBodyTooLong) {
          log::Info(text);
        } else {
          log::Info(text, reply.Err.Message());
        }
      }
      log::Info("Error TS156");
    }
    conn.Close();
    countFailure(reply.Err.Message());
    return false;
  }

  log::Info("resetting key request complete");
  // Uses the level the hello was made with, not the current one, so a configuration change during
  // the handshake cannot mix two levels.
  if (Error e = secure::UpdateNetCypherKey(reply.Body, conf.CypherLevel)) {
    log::Info("TcpSession.open", e.Message());
    conn.Close();
    return false;
  }
  return true;
}

// False means the frame was not sent: there was no connection, or the write failed and the session
// is now closed.
bool TcpSession::Send(std::uint8_t code, std::span<const std::uint8_t> body) {
  auto conn = client_.load();
  if (!conn) return false;
  try {
    auto& master = secure::GetSecurityMaster();
    Bytes frame = EncodeFrame(code, master.PCODE.load(), master.OID.load(),
                              secure::GetSecuritySession().TRANSFER_KEY.load(), body);
    Error error;
    {
      // Only the write is under the lock; the frame is built before it and Close() runs after its
      // release.
      std::lock_guard lock(write_mutex_);
      error = NetWriteHelper(*conn).WriteBytes(frame, env_->timings.io_timeout);
    }
    if (error) {
      log::Info("TcpSession.Send Write Failed:", error.Message());
      Close();
      return false;
    }
    return true;
  } catch (...) {
    log::Info("TcpSession.Send", FaultText());
    Close();
    return false;
  }
}

// Blocks until a whole frame arrives or the connection ends. Header and body are read in turn, so
// two concurrent readers would split a frame between them.
std::optional<TcpReturn> TcpSession::Read() {
  auto conn = client_.load();
  if (!conn) return std::nullopt;
  try {
    NetReadHelper in(*conn);
    auto head = in.ReadBytes(static_cast<std::int64_t>(kFrameHeaderSize));
    if (!head) {
      Close();
      return std::nullopt;
    }
    FrameHeader header =
        DecodeFrameHeader(std::span<const std::uint8_t, kFrameHeaderSize>(head->data(), kFrameHeaderSize));
    // The length comes from the wire and is signed, so both ends are checked before the body is
    // read.
    if (header.Length < 0 || header.Length > kMaxFrameBody) {
      Close();
      return std::nullopt;
    }
    auto body = in.ReadBytes(header.Length);
    if (!body) {
      Close();
      return std::nullopt;
    }
    auto& master = secure::GetSecurityMaster();
    // The body has already been consumed, so the stream stands at the next frame, and LastReceived
    // is left untouched.
    if (header.Pcode != master.PCODE.load() || header.Oid != master.OID.load()) return std::nullopt;
    LastReceived = env_->now();
    return TcpReturn{header.Code, std::move(*body), header.TransferKey};
  } catch (...) {
    log::Info("TcpSession.Read", FaultText());
    Close();
    return std::nullopt;
  }
}

// The exchange hands each connection to one caller, so repeated or concurrent calls are harmless
// and later ones find nothing to close.
void TcpSession::Close() {
  if (auto pending = pending_.exchange(nullptr)) pending->Close();
  auto conn = client_.exchange(nullptr);
  if (!conn) return;
  log::Debug("TcpSession.Close");
  // An exception leaving here would skip the reset below and, coming from the destructor, end the
  // program.
  try {
    conn->Close();
  } catch (...) {
  }
  // Zero makes the liveness rule pass over this session.
  Started = 0;
}

}  // namespace ostrel::net
