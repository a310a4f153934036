/*
 * Drives a load of simulated agents against a collector. A starter thread launches agent threads
 * at a set pace; each one decodes its own copy of the recorded packs, then loops through dialling,
 * handshaking, sending what is due and waiting in a read until the next due time, and redials
 * after a failure. Session owns one connection and its keys, and its Open has to succeed before
 * packs are sent or frames drained, because those steps use the connection, keys and cipher that
 * Open sets up. The agent threads share the options and recorded packs, which they read, and the
 * atomic counters.
 */
#include "loadgen/fleet.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <span>

#include "io/net_helpers.h"
#include "lang/license/license.h"
#include "lang/pack/pack_io.h"
#include "lang/pack/param_pack.h"
#include "net/frame.h"
#include "net/handshake.h"
#include "net/protect.h"
#include "platform/tcp.h"
#include "util/clock.h"
#include "util/crypto/cypher.h"

namespace ostrel::loadgen {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kKeepAlive = 15s;
constexpr auto kTimeSync = 30s;
constexpr auto kIoTimeout = 10s;
constexpr auto kRedial = 3s;

// One session of one simulated agent.
class Session {
 public:
  // Keeps a reference to the options, so they must outlive the session; RunAgent passes the
  // Fleet's own member. The access cipher is built from the project key and serves the handshake,
  // while packs go through the session cipher made in Open.
  Session(const FleetOptions& o, std::int64_t pcode, const Bytes& key, std::int32_t oid, std::string name)
      : o_(o), pcode_(pcode), oid_(oid), name_(std::move(name)), access_(key, 0, o.cypher_level) {}

  Error Open() {
    auto conn = platform::DialTcp(o_.host, o_.port, kIoTimeout);
    if (!conn) return conn.Err();
    conn_ = std::move(*conn);
    // A distinct address per agent in its hello: 10.x.y.z.
    const std::int32_t ip = 0x0A000000 | (oid_ & 0xFFFFFF);
    // For agent id 100000 (0x0186A0) the address is 10.1.134.160. Ids that differ only above the
    // low 24 bits get the same one.
    net::HelloFields hello{o_.cypher_level, pcode_, oid_, name_, ip};
    if (Error e = Write(net::keyReset(hello, &access_))) return e;
    NetReadHelper in(*conn_);
    // The deadline stops a silent collector from holding this thread, and with it Fleet::Stop,
    // which joins the thread.
    conn_->SetReadDeadline(Clock::now() + kIoTimeout);
    net::KeyResetReply reply = net::readKeyResetEx(
        [&](std::size_t n) { return in.ReadBytes(static_cast<std::int64_t>(n)); }, pcode_, oid_);
    conn_->SetReadDeadline(std::nullopt);
    if (reply.Status != net::KeyResetStatus::kOk) return Error("handshake refused");
    auto keys = net::ReadKeyResetBody(reply.Body, o_.cypher_level, &access_);
    if (!keys) return keys.Err();
    keys_ = *keys;
    cypher_ = std::make_unique<crypto::Cypher>(keys_.SecureKey, keys_.HideKey, o_.cypher_level);
    return Error();
  }

  Error Write(const Bytes& bytes) {
    NetWriteHelper out(*conn_);
    return out.WriteBytes(bytes, kIoTimeout);
  }

  // Writes the project, agent id and time into the caller's pack, so one decoded pack can be sent
  // again and again, but must not be shared between agent threads. Gives the size of the whole
  // frame, not of the pack.
  Result<std::size_t> SendPack(std::uint8_t flag, Pack& pack) {
    pack.Pcode = pcode_;
    pack.Oid = oid_;
    pack.Time = SysNow();
    auto body = net::ProtectBody(flag, ToBytesPack(pack), o_.cypher_level, cypher_.get());
    if (!body) return Error("pack could not be protected");
    Bytes frame = net::EncodeFrame(flag, pcode_, oid_, keys_.TransferKey, *body);
    if (Error e = Write(frame)) return e;
    return frame.size();
  }

  Result<std::size_t> SendTimeSync() {
    Bytes frame =
        net::EncodeFrame(net::framecode::kTimeSync, pcode_, oid_, keys_.TransferKey, net::TimeSyncRequestBody(SysNow()));
    if (Error e = Write(frame)) return e;
    return frame.size();
  }

  // Waits until `until` for a frame from the collector and reads it whole. Gives false when
  // none came; an error when the session ended.
  Result<bool> Drain(Clock::time_point until) {
    NetReadHelper in(*conn_);
    conn_->SetReadDeadline(until);
    // One byte is read by itself so that a timeout here means that no part of a frame was taken.
    // Waiting for the whole header under this deadline could stop halfway through it and lose the
    // frame boundary.
    auto first = in.ReadBytes(1);
    if (!first) {
      // An idle wait is told from a lost connection by this exact text, so it has to match the
      // message of the connection's timeout error.
      if (first.Err().Message() == "i/o timeout") return false;
      return first.Err();
    }
    // A frame has begun, so the rest gets a new deadline even if `until` is about to pass.
    conn_->SetReadDeadline(Clock::now() + kIoTimeout);
    auto rest = in.ReadBytes(static_cast<std::int64_t>(net::kFrameHeaderSize - 1));
    if (!rest) return rest.Err();
    Bytes head = *first;
    head.insert(head.end(), rest->begin(), rest->end());
    auto header = net::DecodeFrameHeader(std::span<const std::uint8_t, net::kFrameHeaderSize>(head.data(), net::kFrameHeaderSize));
    // The length comes from the peer, so it is checked before it sets the size of a read.
    if (header.Length < 0 || header.Length > net::kMaxFrameBody) return Error("frame length out of range");
    // The content is not used; reading it leaves the stream at the start of the next frame.
    auto body = in.ReadBytes(header.Length);
    if (!body) return body.Err();
    return true;
  }

 private:
  const FleetOptions& o_;
  std::int64_t pcode_;
  std::int32_t oid_;
  std::string name_;
  crypto::Cypher access_;
  std::unique_ptr<platform::TcpConn> conn_;
  net::SessionKeys keys_;
  std::unique_ptr<crypto::Cypher> cypher_;
};

}  // namespace

Fleet::Fleet(FleetOptions options, std::vector<RecordedPack> packs)
    : options_(std::move(options)), packs_(std::move(packs)) {}

Fleet::~Fleet() { Stop(); }

void Fleet::Start() {
  starter_ = std::jthread([this](std::stop_token token) {
    // 200 connects per second gives 5000 microseconds between starts. The lower bound of 1
    // prevents a division by zero.
    const auto pace = std::chrono::microseconds(1'000'000 / std::max(options_.connects_per_second, 1));
    auto next = Clock::now();
    std::mutex mu;
    std::condition_variable_any cv;
    for (int i = 0; i < options_.agents && !token.stop_requested(); ++i) {
      agents_.emplace_back([this, i](std::stop_token t) { RunAgent(i, t); });
      // Advancing from the previous target, not from the current time, lets a slow launch be made
      // up by shorter waits after it.
      next += pace;
      std::unique_lock lock(mu);
      // Nothing notifies this condition and its predicate stays false, so the wait ends at `next`
      // or on a stop request.
      cv.wait_until(lock, token, next, [] { return false; });
    }
  });
}

void Fleet::Stop() {
  // Assigning an empty jthread requests a stop and joins the old thread, so agents_ is no longer
  // being changed when the next lines walk it.
  starter_ = std::jthread();  // no agent is added after this
  // Asking them all before clear() joins them lets the agents wind down together. Otherwise idle
  // waits of up to 500 ms could add up, to as much as 50 s for 100 agents.
  for (auto& a : agents_) a.request_stop();
  agents_.clear();
}

void Fleet::RunAgent(int index, std::stop_token token) {
  const auto key = license::Parse(options_.license);
  const std::int32_t oid = options_.first_oid + index;
  const std::string name = options_.name_prefix + std::to_string(index);
  // Decoded once per agent; a pack that does not decode (LoadPacks checks them) is skipped.
  std::vector<std::unique_ptr<Pack>> packs;
  for (const auto& p : packs_) {
    auto pack = ToPack(p.bytes);
    // A null entry holds the place, so the same index fits packs, packs_ and due.
    packs.push_back(pack ? std::move(*pack) : nullptr);
  }
  std::mutex mu;
  std::condition_variable_any cv;
  while (!token.stop_requested()) {
    Session session(options_, key.Pcode, key.SecureKey, oid, name);
    if (Error e = session.Open()) {
      ++counts_.failures;
      std::unique_lock lock(mu);
      cv.wait_for(lock, token, kRedial, [] { return false; });
      continue;
    }
    ++counts_.sessions;
    ++counts_.connected;
    const auto start = Clock::now();
    // Spread over each interval, as agents started at different times would be.
    // Texts behind hashes first, once per session, as the agent sends them before it uses them.
    std::vector<Clock::time_point> due;
    for (std::size_t i = 0; i < packs_.size(); ++i) {
      // With index 3, pack 2 and a 5 s interval the offset is (23757 + 1994) % 5000 = 751 ms.
      // Interval 0 is handled apart, as it would make the modulus zero.
      const int interval_ms = packs_[i].interval_s * 1000;
      due.push_back(interval_ms == 0 ? start
                                     : start + std::chrono::milliseconds(
                                                   (index * 7919 + static_cast<int>(i) * 997) % interval_ms));
    }
    auto keep_alive_due = start + kKeepAlive;
    auto time_sync_due = start;
    Error failed;
    while (!token.stop_requested() && !failed) {
      const auto now = Clock::now();
      auto sent = [&](Result<std::size_t> r) {
        if (!r) {
          failed = r.Err();
          return;
        }
        counts_.bytes += static_cast<std::int64_t>(*r);
      };
      if (now >= time_sync_due) {
        sent(session.SendTimeSync());
        time_sync_due = now + kTimeSync;
      }
      for (std::size_t i = 0; i < packs.size() && !failed; ++i) {
        if (now < due[i] || !packs[i]) continue;
        sent(session.SendPack(packs_[i].code, *packs[i]));
        ++counts_.packs;
        // Adding to the old due time keeps the agent's offset within the interval, however late
        // this pass ran. A pack with interval 0 is not due again until a new session rebuilds the
        // list.
        due[i] = packs_[i].interval_s == 0 ? Clock::time_point::max() : due[i] + std::chrono::seconds(packs_[i].interval_s);
      }
      if (now >= keep_alive_due && !failed) {
        ParamPack keep_alive;
        keep_alive.Id = 1;
        sent(session.SendPack(net::framecode::kPlain, keep_alive));
        keep_alive_due = now + kKeepAlive;
      }
      if (failed) break;
      // A stop request does not wake the read in Drain, so the 500 ms cap bounds how long an idle
      // agent takes to notice one.
      auto next = std::min({keep_alive_due, time_sync_due, Clock::now() + 500ms});
      for (const auto& d : due) next = std::min(next, d);
      auto got = session.Drain(next);
      if (!got) {
        failed = got.Err();
      } else if (*got) {
        ++counts_.frames_in;
      }
    }
    // Reached after a failure and after a stop alike, so it balances the increment made when the
    // session opened. A stop by itself is not counted as a failure.
    --counts_.connected;
    if (failed) {
      ++counts_.failures;
      std::unique_lock lock(mu);
      cv.wait_for(lock, token, kRedial, [] { return false; });
    }
  }
}

}  // namespace ostrel::loadgen
