/*
 * Turns one connection's byte stream into events, decoded packs and answers to requests. Run
 * drives the reading thread: Handshake checks the hello and hands out new keys, then ReadLoop
 * passes each frame to HandleFrame, which leads by way of HandleBody to HandlePack. Request runs
 * on another thread and leaves a queue in pending_ under its number; HandlePack fills that queue
 * when a pack with the same Response arrives. hello_, keys_ and cypher_ are written before ready_
 * is set and read without a lock afterwards, so other threads must check Ready() first.
 */
#include "collector/session.h"

#include <algorithm>
#include <exception>
#include <span>

#include "collector/agent_pack.h"
#include "collector/pack_json.h"
#include "io/net_helpers.h"
#include "lang/pack/pack_io.h"
#include "lang/pack/text_pack.h"
#include "lang/value/value_io.h"
#include "net/protect.h"
#include "platform/random.h"
#include "util/ip_util.h"

namespace ostrel::collector {
namespace {

using nlohmann::json;

// Levels above 0 are key lengths in bits: Handshake divides them by 8, so 192 asks for a 24-byte
// session key.
bool KnownLevel(int level) { return level == 0 || level == 128 || level == 192 || level == 256; }

// A random 32-bit key that is never 0 (0 is what an agent holds before its
// first handshake).
Result<std::int32_t> RandomKey() {
  for (;;) {
    std::uint8_t b[4];
    if (Error e = platform::RandomBytes(b, sizeof b)) return e;
    // Each byte is widened to unsigned before its shift, as a top byte of 128 or more would not
    // fit a shifted int. Bytes 0, 0, 1, 2 give 258.
    auto key = static_cast<std::int32_t>((std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) |
                                         (std::uint32_t{b[2]} << 8) | b[3]);
    if (key != 0) return key;
  }
}

// The IPv4 address of "a.b.c.d:port" as a number, first octet most
// significant; 0 for anything else.
std::int32_t Ipv4Of(const std::string& address) {
  auto colon = address.rfind(':');
  // Without a colon rfind gives npos, and substr then keeps the whole string.
  std::string host = address.substr(0, colon);
  auto bytes = iputil::ToBytes(host);
  if (bytes.size() != 4) return 0;
  return static_cast<std::int32_t>((std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
                                   (std::uint32_t{bytes[2]} << 8) | bytes[3]);
}

const char* ModeName(std::uint8_t code) {
  // Has to come before the mask below, which looks at the low two bits only and would give this
  // code the name of a mode.
  if (code == net::framecode::kTimeSync) return "time_sync";
  switch (code & 3) {
    case 0:
      return "plain";
    case 1:
      return "hide";
    case 2:
      return "secure";
    default:
      return "none";
  }
}

}  // namespace

// remote_ is read through the member conn_ because the parameter is empty after the move. This
// relies on conn_ being declared before remote_.
Session::Session(Server& server, int id, std::unique_ptr<platform::TcpConn> conn)
    : server_(server), id_(id), conn_(std::move(conn)), remote_(conn_->RemoteAddress()) {}

void Session::Emit(json event) {
  event["conn"] = id_;
  server_.Emit(std::move(event));
}

// Touches the connection only. The reading thread finds its read failing and does the rest of the
// clean-up in Run.
void Session::Close() { conn_->Close(); }

AgentInfo Session::Info() const {
  return AgentInfo{id_, remote_, hello_.Pcode, hello_.Oid, hello_.Oname, hello_.CypherLevel};
}

void Session::Run() {
  // Replies to the memory and heap-dump requests carry 32- and 64-bit integer values.
  SetReadsFixedWidthIntegers(true);
  std::string reason;
  try {
    if (Error e = Handshake()) {
      // Handshake has already emitted its own error event, so the message is only kept for the
      // "disconnected" event.
      reason = e.Message();
    } else {
      reason = ReadLoop();
    }
  } catch (const std::exception& e) {
    // An exception leaving the thread body would end the whole process, so it becomes the reason
    // for closing this one connection.
    reason = std::string("session fault: ") + e.what();
    Emit({{"event", "error"}, {"error", reason}, {"action", "closed"}});
  } catch (...) {
    reason = "session fault";
    Emit({{"event", "error"}, {"error", reason}, {"action", "closed"}});
  }
  // The order matters: ready_ falls before FailPending so that new requests are refused while the
  // waiting ones are released early instead of sitting out their timeout. finished_ comes last,
  // after the final use of the session's members and server_ on this thread.
  conn_->Close();
  ready_.store(false, std::memory_order_release);
  FailPending("connection closed");
  Emit({{"event", "disconnected"}, {"remote", remote_}, {"reason", reason}});
  finished_.store(true, std::memory_order_release);
}

Result<Bytes> Session::ReadExactly(std::size_t n) {
  // Grown as the bytes arrive, so that a length field alone cannot make the
  // collector hold a large buffer.
  constexpr std::size_t kChunk = 64 * 1024;
  Bytes out;
  out.reserve(std::min(n, kChunk));
  std::uint8_t chunk[kChunk];
  while (out.size() < n) {
    // Never asks for more than is still missing, so the next frame's bytes stay in the connection.
    // For n = 150000 with full reads, the sizes are 65536, 65536 and 18928.
    auto got = conn_->Read(chunk, std::min(n - out.size(), kChunk));
    if (!got) return got.Err();
    out.insert(out.end(), chunk, chunk + *got);
  }
  return out;
}

Result<net::Frame> Session::ReadFrame(std::int32_t max_body) {
  auto head = ReadExactly(net::kFrameHeaderSize);
  if (!head) return head.Err();
  net::Frame frame;
  frame.Header = net::DecodeFrameHeader(
      std::span<const std::uint8_t, net::kFrameHeaderSize>(head->data(), net::kFrameHeaderSize));
  // The negative check must precede the cast to size_t, where -1 would become a huge count. After
  // this error the body is still unread, so the stream is no longer at a frame boundary and both
  // callers give the connection up.
  if (frame.Header.Length < 0 || frame.Header.Length > max_body) {
    return Error("frame body length " + std::to_string(frame.Header.Length) + " outside 0.." +
                 std::to_string(max_body));
  }
  auto body = ReadExactly(static_cast<std::size_t>(frame.Header.Length));
  if (!body) return body.Err();
  frame.Body = std::move(*body);
  return frame;
}

Error Session::Handshake() {
  // Reports a refusal as an event and also returns it as the error that makes Run close the
  // connection. Fields in `extra` are merged into the event.
  auto fail = [&](const std::string& why, json extra = json::object()) {
    json event = {{"event", "error"}, {"error", why}, {"action", "closed"}};
    event.update(extra);
    Emit(std::move(event));
    return Error(why);
  };

  // One deadline covers header and body together, so a hello arriving in small pieces gains no
  // extra time. It is cleared afterwards because ReadLoop sets one only when an idle timeout is
  // configured.
  conn_->SetReadDeadline(std::chrono::steady_clock::now() + kHelloTimeout);
  auto frame = ReadFrame(kMaxHelloBody);
  conn_->SetReadDeadline(std::nullopt);
  if (!frame) return fail("no hello: " + frame.Err().Message());

  const net::FrameHeader& h = frame->Header;
  auto level = net::HelloCypherLevel(h.Code, h.TransferKey);
  if (!level) return fail("first frame is not a hello", {{"code", h.Code}, {"transfer_key", h.TransferKey}});
  if (!KnownLevel(*level)) return fail("unsupported cypher level " + std::to_string(*level));
  // A negative option accepts whichever known level the agent announces.
  int wanted = server_.options_.cypher_level;
  if (wanted >= 0 && *level != wanted) {
    return fail("cypher level mismatch: the agent uses " + std::to_string(*level) + ", the server " +
                std::to_string(wanted));
  }
  if (h.Pcode != server_.pcode_) {
    return fail("hello for another project", {{"pcode", h.Pcode}, {"expected_pcode", server_.pcode_}});
  }

  // The server's secure key opens the hello and also serves for the reply that carries the new
  // keys; cypher_, made from those keys, is for the frames that follow.
  crypto::Cypher access(server_.secure_key_, 0, *level);
  auto hello = net::ParseHello(*frame, &access);
  if (!hello) return fail("bad hello: " + hello.Err().Message() + " (does the agent use this license?)");

  net::SessionKeys keys;
  auto transfer = RandomKey();
  auto hide = RandomKey();
  if (!transfer || !hide)
    return fail("no random keys: " + (transfer ? hide.Err() : transfer.Err()).Message());
  keys.TransferKey = *transfer;
  keys.HideKey = *hide;
  // A session key as long as the cipher's key (16 bytes at level 0, where it is not used).
  keys.SecureKey.resize(*level > 0 ? static_cast<std::size_t>(*level / 8) : 16);
  if (Error e = platform::RandomBytes(keys.SecureKey.data(), keys.SecureKey.size())) {
    return fail("no random keys: " + e.Message());
  }
  keys.PublicIp = Ipv4Of(remote_);

  Bytes reply = net::MakeKeyResetReply(hello->Pcode, hello->Oid, keys, *level, &access);
  // The reply goes out before ready_ is set, so no SendPack from another thread can reach the
  // agent ahead of its keys.
  if (Error e = WriteRaw(reply)) return fail("key reset reply not sent: " + e.Message());

  // `hello` and `keys` are moved from here on; the lines below must use the members.
  hello_ = std::move(*hello);
  keys_ = std::move(keys);
  cypher_ = crypto::NewCypher(keys_.SecureKey, keys_.HideKey, *level);
  if (!hello_.Oname.empty()) server_.texts_.Add(textdiv::kObjectName, hello_.Oid, hello_.Oname);
  ready_.store(true, std::memory_order_release);

  Emit({{"event", "handshake"},
        {"pcode", hello_.Pcode},
        {"oid", hello_.Oid},
        {"oname", hello_.Oname},
        {"ip", iputil::ToStringFrInt(hello_.Ip)},
        {"public_ip", iputil::ToStringFrInt(keys_.PublicIp)},
        {"cypher_level", hello_.CypherLevel},
        {"transfer_key", keys_.TransferKey}});
  return Error();
}

std::string Session::ReadLoop() {
  const auto idle = server_.options_.idle_timeout;
  for (;;) {
    // Renewed once per frame, not per read: a whole frame has to arrive within the idle time. Zero
    // means waiting without limit.
    if (idle.count() > 0) conn_->SetReadDeadline(std::chrono::steady_clock::now() + idle);
    auto frame = ReadFrame(net::kMaxFrameBody);
    if (!frame) {
      // Asked first, because closing from this side also makes the read fail and would otherwise
      // be reported as an error.
      if (conn_->IsClosed()) return "closed by the collector";
      const std::string& why = frame.Err().Message();
      // Failures are told apart by their text, so these strings must match the messages of the
      // connection's Read.
      if (why == "EOF") return "closed by the agent";
      std::string reason = why == "i/o timeout" ? "no frame for " + std::to_string(idle.count()) + " ms"
                                                : "read failed: " + why;
      Emit({{"event", "error"}, {"error", reason}, {"action", "closed"}});
      return reason;
    }
    if (!HandleFrame(std::move(*frame))) return "frame for another project or agent";
  }
}

bool Session::HandleFrame(net::Frame frame) {
  const net::FrameHeader& h = frame.Header;
  // A foreign project or agent id ends the session, whereas the faults further down cost only the
  // frame.
  if (h.Pcode != hello_.Pcode || h.Oid != hello_.Oid) {
    Emit({{"event", "error"},
          {"error", "frame for another project or agent"},
          {"code", h.Code},
          {"pcode", h.Pcode},
          {"oid", h.Oid},
          {"action", "closed"}});
    return false;
  }
  // The body has already been read in full, so the stream stands at the next header and reading
  // can go on.
  if (h.TransferKey != keys_.TransferKey) {
    Emit({{"event", "error"},
          {"error", "wrong transfer key"},
          {"code", h.Code},
          {"transfer_key", h.TransferKey},
          {"action", "dropped"}});
    return true;
  }
  if (h.Code == net::framecode::kTimeSync) {
    HandleTimeSync(frame);
    return true;
  }

  Bytes body;
  if ((h.Code & 3) == 0) {
    body = std::move(frame.Body);  // plain: the agent's keep-alive travels so
  } else {
    // Only Body is moved out of the frame; `h` refers to Header and stays valid for the events
    // below. At level 0 no cipher is passed, although cypher_ is set.
    net::Unprotected got =
        net::UnprotectBody(h.Code, h.TransferKey, std::move(frame.Body), hello_.CypherLevel,
                           keys_.TransferKey, hello_.CypherLevel > 0 ? cypher_.get() : nullptr);
    if (got.Fate != net::BodyFate::kPack) {
      Emit({{"event", "error"},
            {"error", "frame code carries no pack"},
            {"code", h.Code},
            {"action", "dropped"}});
      return true;
    }
    body = std::move(got.Body);
  }

  // Caught here, a pack that throws while being decoded or reported is dropped alone; one level
  // up, in Run, the exception would end the connection.
  try {
    HandleBody(h.Code, body);
  } catch (const std::exception& e) {
    Emit({{"event", "error"},
          {"error", std::string("pack not handled: ") + e.what()},
          {"code", h.Code},
          {"action", "dropped"}});
  }
  return true;
}

void Session::HandleBody(std::uint8_t code, const Bytes& body) {
  auto pack = DecodeAgentPack(body);
  if (!pack) {
    Emit({{"event", "error"},
          {"error", pack.Err().Message()},
          {"code", code},
          {"body_bytes", body.size()},
          {"action", "dropped"}});
    return;
  }
  // A null pack without an error means a type the decoder does not know. The type is read again
  // from the front of the body for the event.
  if (*pack == nullptr) {
    DataInputX in(body);
    Emit({{"event", "error"},
          {"error", "unknown pack type"},
          {"code", code},
          {"pack_type", in.ReadShort()},
          {"action", "dropped"}});
    return;
  }
  HandlePack(code, std::move(*pack));
}

void Session::HandleTimeSync(const net::Frame& frame) {
  std::int64_t agent_time = net::ReadTimeSyncRequest(frame.Body);
  std::int64_t server_time = server_.NowMs();
  bool answered = false;
  if (server_.options_.answer_time_sync) {
    // An Error tests true on failure, so the negation means "sent". `answered` is therefore false
    // both when answering is switched off and when the write failed.
    answered = !SendFrame(net::framecode::kTimeSync, net::TimeSyncReplyBody(agent_time, server_time),
                          keys_.TransferKey);
  }
  Emit({{"event", "time_sync"},
        {"agent_time", agent_time},
        {"server_time", server_time},
        {"answered", answered}});
}

void Session::HandlePack(std::uint8_t code, std::unique_ptr<Pack> pack) {
  // Stored before PackToJson runs, so that the pack's own texts can already be found when it is
  // decoded for display.
  if (auto* text = dynamic_cast<TextPack*>(pack.get())) {
    for (TextRec& r : text->records) server_.texts_.Add(r.Div, r.Hash, r.Text);
  }
  // Runs on the reading thread: no further frame is read until the callback returns.
  if (server_.options_.on_pack) server_.options_.on_pack(id_, code, *pack);
  json decoded = PackToJson(*pack, &server_.texts_);

  if (auto* param = dynamic_cast<ParamPack*>(pack.get())) {
    if (param->Id == 1 && param->Request == 0 && param->Response == 0) {
      bool answered = false;
      if (server_.options_.answer_keep_alive) {
        AnswerKeepAlive();
        answered = true;
      }
      Emit({{"event", "keep_alive"}, {"mode", ModeName(code)}, {"answered", answered}, {"pack", decoded}});
      return;
    }
    if (param->Response != 0) {
      // The entry is taken out at the first match, so a second reply with the same number is
      // reported as an ordinary pack. The shared pointer keeps the queue alive even if the
      // requester gives up meanwhile.
      std::shared_ptr<ReplyQueue> waiting;
      {
        std::lock_guard lock(pending_mu_);
        auto it = pending_.find(param->Response);
        if (it != pending_.end()) {
          waiting = it->second;
          pending_.erase(it);
        }
      }
      if (waiting) {
        Emit({{"event", "reply"}, {"mode", ModeName(code)}, {"request", param->Response}, {"pack", decoded}});
        // The event above took a copy, so the value can be moved; the return keeps the emptied one
        // from being emitted below.
        waiting->TryPut(std::move(decoded));
        return;
      }
    }
  }
  Emit({{"event", "pack"}, {"mode", ModeName(code)}, {"pack", std::move(decoded)}});
}

// A failed send is only reported here; ending the session is left to the read loop.
void Session::AnswerKeepAlive() {
  ParamPack answer;
  answer.Pcode = hello_.Pcode;
  answer.Oid = hello_.Oid;
  answer.Time = server_.NowMs();
  answer.Id = 1;
  // An agent above level 0 takes only hidden or enciphered bodies.
  if (Error e = SendPack(net::framecode::kSecure, answer, std::nullopt)) {
    Emit({{"event", "error"}, {"error", "keep-alive answer not sent: " + e.Message()}});
  }
}

Error Session::WriteRaw(const Bytes& bytes) {
  // Held until the whole buffer is written. One call must carry a complete frame, or frames of
  // other threads could land inside it.
  std::lock_guard lock(write_mu_);
  NetWriteHelper out(*conn_);
  return out.WriteBytes(bytes, std::chrono::duration_cast<std::chrono::milliseconds>(kWriteTimeout));
}

// Sends the body as given: SendPack protects it beforehand, and time synchronisation replies go
// out unprotected.
Error Session::SendFrame(std::uint8_t code, const Bytes& body, std::int32_t transfer_key) {
  return WriteRaw(net::EncodeFrame(code, hello_.Pcode, hello_.Oid, transfer_key, body));
}

Error Session::SendPack(std::uint8_t code, const Pack& pack,
                        std::optional<std::int32_t> transfer_key_override) {
  if (!Ready()) return Error("connection " + std::to_string(id_) + " has no session");
  auto body = net::ProtectBody(code, ToBytesPack(pack), hello_.CypherLevel, cypher_.get());
  if (!body) return Error("pack could not be protected");
  // An override changes only the key in the header; the body is still protected with the session's
  // cypher.
  return SendFrame(code, *body, transfer_key_override.value_or(keys_.TransferKey));
}

Result<json> Session::Request(const ParamPack& request, std::int64_t number,
                              std::chrono::milliseconds timeout, bool expect_reply) {
  if (!Ready()) return Error("connection " + std::to_string(id_) + " has no session");
  // Project, agent id, time and request number are set here, whatever `request` holds for them;
  // the other fields and the table are copied.
  ParamPack out;
  out.Pcode = hello_.Pcode;
  out.Oid = hello_.Oid;
  out.Okind = request.Okind;
  out.Onode = request.Onode;
  out.Time = server_.NowMs();
  out.Id = request.Id;
  out.Request = number;
  out.Response = request.Response;
  for (const auto& entry : request.table) out.Put(entry.key, entry.value);

  if (!expect_reply) {
    Emit({{"event", "request"}, {"request", number}, {"pack", PackToJson(out, &server_.texts_)}});
    if (Error e = SendPack(net::framecode::kSecure, out, std::nullopt)) return e;
    return json();
  }
  // Registered before sending, since the reply could otherwise arrive before anyone waits for it.
  // One place is enough: whoever removes the entry from pending_ puts a single result.
  auto queue = std::make_shared<ReplyQueue>(1);
  {
    std::lock_guard lock(pending_mu_);
    // emplace leaves an existing entry alone, so the earlier request with this number still gets
    // its reply.
    if (!pending_.emplace(number, queue).second) {
      return Error("request " + std::to_string(number) + " is already waiting for its reply");
    }
  }
  auto forget = [&] {
    std::lock_guard lock(pending_mu_);
    pending_.erase(number);
  };
  Emit({{"event", "request"}, {"request", number}, {"pack", PackToJson(out, &server_.texts_)}});
  if (Error e = SendPack(net::framecode::kSecure, out, std::nullopt)) {
    forget();
    return e;
  }
  // Waits without holding a lock. It must not run on the session's own thread, for instance from
  // on_pack, because that thread has to read the reply.
  auto reply = queue->TakeFor(timeout);
  if (!reply) {
    forget();
    return Error("no reply to request " + std::to_string(number) + " within " +
                 std::to_string(timeout.count()) + " ms");
  }
  // May also hold the error that FailPending put there when the connection ended.
  return std::move(*reply);
}

void Session::FailPending(const std::string& why) {
  std::map<std::int64_t, std::shared_ptr<ReplyQueue>> pending;
  {
    std::lock_guard lock(pending_mu_);
    // Emptied under the lock but answered outside it, so waking requesters do not contend for
    // pending_mu_.
    pending.swap(pending_);
  }
  for (auto& [number, queue] : pending) queue->TryPut(Error(why));
}

}  // namespace ostrel::collector
