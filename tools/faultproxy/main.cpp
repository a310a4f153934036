// ostrel-faultproxy: a TCP proxy between an agent and its collection server that
// injects named faults, for the soak run (scripts/soak.sh).
//
//   ostrel-faultproxy --listen HOST:PORT --target HOST:PORT --seed N [--faults FILE]
//                     [--capture DIR]
//
// With --capture, the first frames of each code in each direction are written
// to DIR as they travelled ("up-CODE-N.bin" from the agent, "down-CODE-N.bin"
// from the server): the fuzz dictionaries and seeds are taken from them.
//
// Every accepted agent connection is passed through frame by frame. While FILE
// exists, each new connection gets one fault drawn from a random generator
// seeded with N (the file may list the fault names to draw from, separated by
// blanks; empty means all of them):
//
//   silent        accepts, reads the hello and never answers (half-open server)
//   stop_reading  after a few seconds stops reading from the agent; answers its
//                 time synchronisation itself so that only the agent's write
//                 deadline can end the session (the proxy's own writes to the
//                 agent wait as long as the fault lasts)
//   cut_up        cuts an agent frame in the middle and closes both ends
//   cut_down      cuts a server frame in the middle and closes both ends
//   garbage       sends the agent random bytes between two frames
//   truncated     sends a frame header announcing more body than follows, then
//                 nothing more from the server
//   oversized     sends a frame announcing 8 MiB + 1 body bytes and streams them
//   wrong_key     sends frames with a wrong transfer key (dropped by the agent;
//                 the session stays)
//   wrong_pcode   sends a frame for another project (the agent closes the session)
//
// When FILE appears, the connections open at that moment are closed ("kicked"),
// so that the agent's next connection, made at once, meets the fault without the
// server having to be stopped.
//
// One JSON object per line on standard output: "accepted", "injected",
// "closed" (with the connection's life in milliseconds), "upstream_down",
// "kicked".
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "net/frame.h"
#include "platform/tcp.h"

namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using Clock = std::chrono::steady_clock;
namespace net = ostrel::net;
namespace platform = ostrel::platform;

const std::vector<std::string> kAllFaults = {"silent",    "stop_reading", "cut_up",
                                             "cut_down",  "garbage",      "truncated",
                                             "oversized", "wrong_key",    "wrong_pcode"};

// A connection held in a fault is let go after this long whatever the agent does.
constexpr auto kMaxHold = 200s;

std::mutex g_out_mu;
void Emit(json event) {
  event["ts"] = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
  std::lock_guard lock(g_out_mu);
  std::cout << event.dump() << std::endl;
}

std::string g_capture_dir;
constexpr int kCapturesPerCode = 4;

void Capture(const char* direction, const ostrel::Bytes& frame) {
  if (g_capture_dir.empty() || frame.size() < net::kFrameHeaderSize) return;
  static std::mutex mu;
  static std::map<std::string, int> counts;
  std::string key = std::string(direction) + "-" + std::to_string(frame[1]);
  std::lock_guard lock(mu);
  int n = counts[key]++;
  if (n >= kCapturesPerCode) return;
  std::ofstream(g_capture_dir + "/" + key + "-" + std::to_string(n) + ".bin", std::ios::binary)
      .write(reinterpret_cast<const char*>(frame.data()), static_cast<std::streamsize>(frame.size()));
}

bool ReadExactly(platform::TcpConn& conn, std::uint8_t* buf, std::size_t n) {
  while (n > 0) {
    auto got = conn.Read(buf, n);
    if (!got) return false;
    buf += *got;
    n -= *got;
  }
  return true;
}

bool WriteAll(platform::TcpConn& conn, const std::uint8_t* buf, std::size_t n,
              Clock::duration limit = 10s) {
  conn.SetWriteDeadline(Clock::now() + limit);
  while (n > 0) {
    auto put = conn.Write(buf, n);
    if (!put) return false;
    buf += *put;
    n -= *put;
  }
  return true;
}

// A header followed by a body of at most 8 MiB.
bool ReadFrame(platform::TcpConn& conn, net::FrameHeader& header, ostrel::Bytes& raw) {
  raw.resize(net::kFrameHeaderSize);
  if (!ReadExactly(conn, raw.data(), raw.size())) return false;
  header =
      net::DecodeFrameHeader(std::span<const std::uint8_t, net::kFrameHeaderSize>(raw.data(), raw.size()));
  if (header.Length < 0 || header.Length > net::kMaxFrameBody) return false;
  raw.resize(net::kFrameHeaderSize + static_cast<std::size_t>(header.Length));
  return ReadExactly(conn, raw.data() + net::kFrameHeaderSize, static_cast<std::size_t>(header.Length));
}

class Link {
 public:
  Link(int id, std::unique_ptr<platform::TcpConn> agent, std::string target, std::string fault,
       std::uint64_t seed)
      : id_(id), agent_(std::move(agent)), target_(std::move(target)), fault_(std::move(fault)), rng_(seed) {
    // Faults strike 2 to 10 s after the connection opens.
    trigger_ =
        Clock::now() + std::chrono::milliseconds(std::uniform_int_distribution<int>(2000, 10000)(rng_));
  }

  void Run() {
    started_ = Clock::now();
    Emit({{"event", "accepted"}, {"conn", id_}, {"fault", fault_}});
    if (fault_ == "silent") {
      RunSilent();
    } else {
      RunProxied();
    }
    agent_->Close();
    if (server_) server_->Close();
    Emit({{"event", "closed"},
          {"conn", id_},
          {"fault", fault_},
          {"reason", reason_},
          {"life_ms",
           std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started_).count()}});
    done_.store(true);
  }

  bool Done() const { return done_.load(); }
  int Id() const { return id_; }
  // Ends the link from outside: both ends closed, the pumps' reads fail.
  void Kick() {
    SetReason("kicked");
    agent_->Close();
    std::lock_guard lock(server_mu_);
    if (server_) server_->Close();
  }

 private:
  void SetReason(const std::string& why) {
    std::lock_guard lock(mu_);
    if (reason_.empty()) reason_ = why;
  }

  void RunSilent() {
    // Takes whatever the agent writes and never answers.
    agent_->SetReadDeadline(Clock::now() + kMaxHold);
    std::uint8_t buf[4096];
    for (;;) {
      auto got = agent_->Read(buf, sizeof buf);
      if (!got) {
        SetReason(got.Err().Message() == "EOF" ? "agent closed" : "hold ended: " + got.Err().Message());
        return;
      }
    }
  }

  void RunProxied() {
    auto host = target_.substr(0, target_.rfind(':'));
    int port = std::stoi(target_.substr(target_.rfind(':') + 1));
    auto server = platform::DialTcp(host, port, 2000ms);
    if (!server) {
      Emit({{"event", "upstream_down"}, {"conn", id_}, {"error", server.Err().Message()}});
      SetReason("upstream down");
      return;
    }
    {
      std::lock_guard lock(server_mu_);
      server_ = std::move(*server);
    }
    std::jthread up([this] { PumpUp(); });
    PumpDown();
    up.join();
  }

  // Agent to server, frame by frame.
  void PumpUp() {
    net::FrameHeader h;
    ostrel::Bytes raw;
    for (;;) {
      if (fault_ == "stop_reading" && Clock::now() >= trigger_) {
        StopReading();
        return;
      }
      if (!ReadFrame(*agent_, h, raw)) {
        SetReason("agent closed");
        break;
      }
      if (h.Code <= 2 || h.Code == net::framecode::kTimeSync) transfer_key_.store(h.TransferKey);
      if (fault_ == "cut_up" && Clock::now() >= trigger_ && raw.size() > net::kFrameHeaderSize) {
        std::size_t part = std::uniform_int_distribution<std::size_t>(1, raw.size() - 1)(rng_);
        WriteAll(*server_, raw.data(), part);
        Injected({{"bytes", part}, {"of", raw.size()}});
        SetReason("cut");
        break;
      }
      Capture("up", raw);
      if (!WriteAll(*server_, raw.data(), raw.size())) {
        SetReason("server gone");
        break;
      }
    }
    agent_->Close();
    server_->Close();
  }

  void StopReading() {
    Injected(json::object());
    // The agent still hears time synchronisation answers, so its silence rule
    // stays content; only its write deadline ends the session.
    auto until = Clock::now() + kMaxHold;
    while (Clock::now() < until) {
      {
        std::lock_guard lock(write_mu_);
        ostrel::Bytes reply = net::EncodeFrame(net::framecode::kTimeSync, pcode_.load(), oid_.load(),
                                               transfer_key_.load(), net::TimeSyncReplyBody(0, NowMs()));
        if (!WriteAll(*agent_, reply.data(), reply.size(), AgentWriteLimit())) {
          SetReason("agent closed");
          break;
        }
      }
      std::this_thread::sleep_for(5s);
    }
    SetReason("hold ended");
    agent_->Close();
    server_->Close();
  }

  // Server to agent, frame by frame.
  void PumpDown() {
    net::FrameHeader h;
    ostrel::Bytes raw;
    bool first = true;
    for (;;) {
      if (!ReadFrame(*server_, h, raw)) {
        SetReason("server closed");
        break;
      }
      if (first) {  // the handshake reply names the agent
        pcode_.store(h.Pcode);
        oid_.store(h.Oid);
        first = false;
      } else if (Clock::now() >= trigger_ && !injected_) {
        if (!InjectDown(raw)) break;
      }
      if (fault_ == "wrong_key" && injected_ && Clock::now() >= next_wrong_key_) {
        if (!Send(Forged(h.Pcode, h.Oid, h.TransferKey + 1 + static_cast<int>(rng_() % 1000), 64))) break;
        next_wrong_key_ = Clock::now() + 3s;
      }
      if (holding_) {
        // Nothing more from the server: the agent waits for the rest of a frame.
        std::this_thread::sleep_until(started_ + kMaxHold);
        SetReason("hold ended");
        break;
      }
      Capture("down", raw);
      std::lock_guard lock(write_mu_);
      if (!WriteAll(*agent_, raw.data(), raw.size(), AgentWriteLimit())) {
        SetReason("agent gone");
        break;
      }
    }
    agent_->Close();
    server_->Close();
  }

  // Gives false when the link is to end.
  bool InjectDown(const ostrel::Bytes& next) {
    std::int64_t pcode = pcode_.load();
    std::int32_t oid = oid_.load();
    std::int32_t key = transfer_key_.load();
    if (fault_ == "cut_down") {
      injected_ = true;
      std::size_t part = std::uniform_int_distribution<std::size_t>(1, next.size() - 1)(rng_);
      std::lock_guard lock(write_mu_);
      WriteAll(*agent_, next.data(), part);
      Injected({{"bytes", part}, {"of", next.size()}});
      SetReason("cut");
      return false;
    }
    if (fault_ == "garbage") {
      injected_ = true;
      ostrel::Bytes junk(std::uniform_int_distribution<std::size_t>(1, 4096)(rng_));
      for (auto& b : junk) b = static_cast<std::uint8_t>(rng_());
      Injected({{"bytes", junk.size()}});
      return Send(junk);
    }
    if (fault_ == "truncated") {
      injected_ = true;
      ostrel::Bytes frame = Forged(pcode, oid, key, 1000);
      frame.resize(net::kFrameHeaderSize + 500);
      Injected({{"bytes", frame.size()}});
      holding_ = true;
      return Send(frame);
    }
    if (fault_ == "oversized") {
      injected_ = true;
      ostrel::Bytes head = Forged(pcode, oid, key, 0);
      std::int32_t n = net::kMaxFrameBody + 1;
      head[18] = static_cast<std::uint8_t>(n >> 24);
      head[19] = static_cast<std::uint8_t>(n >> 16);
      head[20] = static_cast<std::uint8_t>(n >> 8);
      head[21] = static_cast<std::uint8_t>(n);
      Injected({{"announced", n}});
      if (!Send(head)) return false;
      ostrel::Bytes chunk(64 * 1024, 0x5A);
      std::int64_t sent = 0;
      while (sent < n) {
        std::lock_guard lock(write_mu_);
        if (!WriteAll(*agent_, chunk.data(), chunk.size())) break;
        sent += static_cast<std::int64_t>(chunk.size());
      }
      Emit({{"event", "oversized_body"}, {"conn", id_}, {"sent", sent}});
      SetReason(sent >= n ? "oversized body sent" : "agent closed on oversized frame");
      return false;
    }
    if (fault_ == "wrong_key") {
      injected_ = true;
      next_wrong_key_ = Clock::now();
      Injected(json::object());
      return true;
    }
    if (fault_ == "wrong_pcode") {
      injected_ = true;
      Injected(json::object());
      return Send(Forged(pcode + 1, oid, key, 64));
    }
    return true;
  }

  ostrel::Bytes Forged(std::int64_t pcode, std::int32_t oid, std::int32_t key, std::size_t body) {
    ostrel::Bytes bytes(body);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(rng_());
    return net::EncodeFrame(net::framecode::kSecure, pcode, oid, key, bytes);
  }

  bool Send(const ostrel::Bytes& bytes) {
    std::lock_guard lock(write_mu_);
    if (WriteAll(*agent_, bytes.data(), bytes.size())) return true;
    SetReason("agent gone");
    return false;
  }

  // A server that stops reading still sends: the agent that no longer reads what
  // comes because its own writes are stuck is not to be let go by the proxy first.
  Clock::duration AgentWriteLimit() const { return fault_ == "stop_reading" ? Clock::duration(kMaxHold) : 10s; }

  void Injected(json extra) {
    json event = {{"event", "injected"}, {"conn", id_}, {"fault", fault_}};
    event.update(extra);
    Emit(std::move(event));
  }

  static std::int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  }

  int id_;
  std::unique_ptr<platform::TcpConn> agent_;
  std::unique_ptr<platform::TcpConn> server_;
  std::string target_;
  std::string fault_;
  std::mt19937_64 rng_;
  Clock::time_point started_;
  Clock::time_point trigger_;
  Clock::time_point next_wrong_key_;
  bool injected_ = false;  // the down pump's own
  bool holding_ = false;
  std::atomic<std::int64_t> pcode_{0};
  std::atomic<std::int32_t> oid_{0};
  std::atomic<std::int32_t> transfer_key_{0};
  std::mutex write_mu_;   // writes to the agent
  std::mutex server_mu_;  // setting server_ against Kick
  std::mutex mu_;
  std::string reason_;
  std::atomic<bool> done_{false};
};

// The fault names listed in `path`, all of them for an empty file; none when it is missing.
std::vector<std::string> FaultsEnabled(const std::string& path) {
  if (path.empty() || !std::filesystem::exists(path)) return {};
  std::ifstream in(path);
  std::vector<std::string> names;
  for (std::string word; in >> word;) names.push_back(word);
  return names.empty() ? kAllFaults : names;
}

int Usage(const std::string& why) {
  std::cerr << "ostrel-faultproxy: " << why
            << "\nusage: ostrel-faultproxy --listen HOST:PORT --target HOST:PORT --seed N [--faults FILE]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string listen, target, faults_file;
  std::uint64_t seed = 0;
  bool have_seed = false;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string name = argv[i], value = argv[i + 1];
    if (name == "--listen") {
      listen = value;
    } else if (name == "--target") {
      target = value;
    } else if (name == "--faults") {
      faults_file = value;
    } else if (name == "--capture") {
      g_capture_dir = value;
    } else if (name == "--seed") {
      seed = std::stoull(value);
      have_seed = true;
    } else {
      return Usage("unknown option " + name);
    }
  }
  if (listen.empty() || target.empty() || !have_seed)
    return Usage("--listen, --target and --seed are needed");
  auto colon = listen.rfind(':');
  if (colon == std::string::npos) return Usage("--listen needs HOST:PORT: " + listen);
  auto listener = platform::ListenTcp(listen.substr(0, colon), std::stoi(listen.substr(colon + 1)));
  if (!listener) {
    std::cerr << "ostrel-faultproxy: cannot listen on " << listen << ": " << listener.Err().Message() << "\n";
    return 1;
  }
  Emit({{"event", "listening"}, {"port", (*listener)->Port()}, {"target", target}, {"seed", seed}});

  std::mt19937_64 rng(seed);
  struct Running {
    std::shared_ptr<Link> link;
    std::jthread thread;
  };
  std::list<Running> links;
  std::mutex links_mu;
  // Kicks the open connections when the faults file appears.
  std::jthread watch([&](std::stop_token stop) {
    bool had = false;
    while (!stop.stop_requested()) {
      bool has = !faults_file.empty() && std::filesystem::exists(faults_file);
      if (has && !had) {
        std::lock_guard lock(links_mu);
        for (auto& r : links) {
          if (r.link->Done()) continue;
          Emit({{"event", "kicked"}, {"conn", r.link->Id()}});
          r.link->Kick();
        }
      }
      had = has;
      std::this_thread::sleep_for(100ms);
    }
  });
  for (int id = 1;; ++id) {
    auto conn = (*listener)->Accept();
    if (!conn) {
      std::this_thread::sleep_for(100ms);
      continue;
    }
    std::lock_guard lock(links_mu);
    links.remove_if([](const Running& r) { return r.link->Done(); });
    auto enabled = FaultsEnabled(faults_file);
    std::string fault = "none";
    std::uint64_t link_seed = rng();
    if (!enabled.empty()) fault = enabled[rng() % enabled.size()];
    auto link = std::make_shared<Link>(id, std::move(*conn), target, fault, link_seed);
    links.push_back({link, std::jthread([link] { link->Run(); })});
  }
}
