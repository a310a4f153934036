/*
 * Runs the peer list update against real loopback sockets and a real config store. A fake agent
 * accepts connections and exchanges the 12-byte hello, while the fixture gives the process a known
 * identity and passes the update hooks that read and write the store. The tests then compare three
 * things: what the peer saw, what the store holds and what was written to the config file. Stop
 * the fake peer before reading what it received, as its thread fills that buffer without a lock.
 */
#include "agent/control/handle/peer_list.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "config/config_fixture.h"
#include "config/config_store.h"
#include "io/net_helpers.h"
#include "platform/tcp.h"
#include "security/security_master.h"

namespace ostrel::control {
namespace {

using config::testing::ConfigFileTest;

// An agent on a loopback port: sends its hello to every connection (or stays silent) and
// keeps the 12 bytes each caller answers with.
class FakePeer {
 public:
  FakePeer(std::int64_t pcode, std::int32_t oid, bool silent) {
    auto listener = platform::ListenTcp("127.0.0.1", 0);
    if (!listener) {
      // No thread is started in this case; Port() then gives 0 and Stop() does nothing.
      ADD_FAILURE() << listener.Err().Message();
      return;
    }
    listener_ = std::move(*listener);
    thread_ = std::jthread([this, pcode, oid, silent] {
      for (;;) {
        auto conn = listener_->Accept();
        // Accept fails once Stop() closes the listener, and that is how the thread ends.
        if (!conn) return;
        ++accepted_;
        if (silent) {
          // Holding the connection keeps it open, so the caller meets silence and has to run into
          // its time-out. Letting it go out of scope would end the connection and test a different
          // failure.
          silent_conns_.push_back(std::move(*conn));
          continue;
        }
        Bytes hello;
        // Big-endian, eight bytes of pcode and then four of oid. An oid of 12345 is 0x3039 and
        // goes out as 0, 0, 0x30, 0x39.
        for (int s = 56; s >= 0; s -= 8) hello.push_back(static_cast<std::uint8_t>(pcode >> s));
        for (int s = 24; s >= 0; s -= 8) hello.push_back(static_cast<std::uint8_t>(oid >> s));
        NetWriteHelper(**conn).WriteBytes(hello, std::chrono::seconds(5));
        (*conn)->SetReadDeadline(std::chrono::steady_clock::now() + std::chrono::seconds(5));
        auto got = NetReadHelper(**conn).ReadBytes(12);
        // Stays empty unless the full 12 bytes arrived in time.
        if (got) received_ = *got;
        (*conn)->Close();
      }
    });
  }
  ~FakePeer() { Stop(); }

  void Stop() {
    // Closing comes first, since it releases the blocked Accept; joining before that would wait
    // forever. A second call is harmless, so tests may stop the peer early and leave the
    // destructor to repeat it.
    if (listener_) listener_->Close();
    if (thread_.joinable()) thread_.join();
  }
  int Port() const { return listener_ ? listener_->Port() : 0; }
  int Accepted() const { return accepted_; }
  const Bytes& Received() const { return received_; }

 private:
  std::unique_ptr<platform::TcpListener> listener_;
  std::atomic<int> accepted_{0};
  Bytes received_;
  std::vector<std::unique_ptr<platform::TcpConn>> silent_conns_;
  // Declared last, so it is destroyed before the members its loop uses.
  std::jthread thread_;
};

class PeerListTest : public ConfigFileTest {
 protected:
  // Eight different bytes, so a wrong byte order or a shifted field shows up in what the peer
  // receives.
  static constexpr std::int64_t kPcode = 0x0102030405060708;
  static constexpr std::int32_t kOid = 777;

  PeerListTest()
      : pcode_before_(secure::GetSecurityMaster().PCODE), oid_before_(secure::GetSecurityMaster().OID) {
    // The identity is shared by the whole process, so the old values are saved first and put back
    // in the destructor; otherwise later tests would run with this one.
    secure::GetSecurityMaster().PCODE = kPcode;
    secure::GetSecurityMaster().OID = kOid;
  }
  ~PeerListTest() override {
    secure::GetSecurityMaster().PCODE = pcode_before_;
    secure::GetSecurityMaster().OID = oid_before_;
  }

  void Load(const std::string& text) {
    WriteFile(text, kSecond);
    // A new store for each load, so no targets carry over from an earlier text.
    store_ = std::make_unique<config::ConfigStore>(Options());
    Reload(*store_);
  }

  void Update(std::shared_ptr<MapValue> peers) {
    PeerListOptions o;
    o.targets = [this] { return store_->Get()->GetDowncheckTarget(); };
    o.set_values = [this](const std::map<std::string, std::string>& v) {
      // Counts writes before passing them on, which lets a test tell "nothing written" from "the
      // same text written again".
      ++writes_;
      return store_->SetValues(v);
    };
    o.set_targets = [this](config::DownCheckTargets t) { store_->SetDowncheckTarget(std::move(t)); };
    // Short enough to keep the silent peer test quick, and ample for an answer over loopback.
    o.timeout = std::chrono::milliseconds(300);
    UpdatePeerListWith(peers, o);
  }

  static std::shared_ptr<MapValue> Peers(
      const std::vector<std::pair<std::string, std::vector<std::string>>>& in) {
    auto peers = std::make_shared<MapValue>();
    for (const auto& [id, addrs] : in) {
      auto list = peers->NewList(id);
      for (const auto& a : addrs) list->AddString(a);
    }
    return peers;
  }

  std::int64_t pcode_before_;
  std::int32_t oid_before_;
  std::unique_ptr<config::ConfigStore> store_;
  int writes_ = 0;
};

TEST_F(PeerListTest, AnsweringPeerBecomesADownCheckTarget) {
  Load("license=abc\n");
  FakePeer peer(99, 12345, false);
  const std::string addr = "127.0.0.1:" + std::to_string(peer.Port());
  // The agent's own id is listed too, with the same address: it must not be contacted.
  auto peers = Peers({{std::to_string(kOid), {addr}}, {"12345", {addr, "no-port", "127.0.0.1:x"}}});
  peers->PutString("54321", "127.0.0.1:1");  // not a list: skipped
  Update(peers);
  peer.Stop();

  // One connection in total: the entry under the own id and the two malformed addresses must not
  // add to it.
  EXPECT_EQ(peer.Accepted(), 1);
  EXPECT_EQ(peer.Received(), (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 3, 9}));  // own hello, 777 = 0x309
  // A target is keyed as id:ip:port, and the same text is written to the config file.
  const std::string target = "12345:127.0.0.1:" + std::to_string(peer.Port());
  auto conf = store_->Get();
  ASSERT_EQ(conf->DownCheckTarget.size(), 1u);
  EXPECT_EQ(conf->DownCheckTarget.at(target), (config::DownCheckItem{"12345", "127.0.0.1", peer.Port()}));
  const std::string file = ReadFile();
  EXPECT_NE(file.find("downcheck.enabled=true"), std::string::npos) << file;
  EXPECT_NE(file.find("downcheck.target=" + target), std::string::npos) << file;
  EXPECT_NE(file.find("license=abc"), std::string::npos) << file;
}

TEST_F(PeerListTest, SilentPeerIsLeftOutWithinTheTimeOut) {
  Load("license=abc\n");
  FakePeer peer(99, 12345, true);
  Update(Peers({{"12345", {"127.0.0.1:" + std::to_string(peer.Port())}}}));
  peer.Stop();
  EXPECT_EQ(peer.Accepted(), 1);
  // A peer that accepts but sends no hello does not count as answering, and with no targets from
  // before there is nothing to save.
  EXPECT_EQ(writes_, 0);
  EXPECT_TRUE(store_->Get()->DownCheckTarget.empty());
}

TEST_F(PeerListTest, ExistingTargetsAreWrittenBackWhenNoPeerAnswers) {
  Load("license=abc\ndowncheck.target=web:10.0.0.5:80\n");
  // Opening and closing a listener yields a port that was free a moment ago, so a connection to it
  // should be refused at once.
  auto closed = platform::ListenTcp("127.0.0.1", 0);
  ASSERT_TRUE(closed);
  const int port = (*closed)->Port();
  (*closed)->Close();
  Update(Peers({{"12345", {"127.0.0.1:" + std::to_string(port)}}}));
  // The update still writes once, because the targets already in the config are enough to switch
  // the down check on.
  EXPECT_EQ(writes_, 1);
  const std::string file = ReadFile();
  EXPECT_NE(file.find("downcheck.enabled=true"), std::string::npos) << file;
  EXPECT_NE(file.find("downcheck.target=web:10.0.0.5:80"), std::string::npos) << file;
}

TEST_F(PeerListTest, PortsOutsideTheirRangeAreNeverDialledNorWritten) {
  // 65536 more than the peer's port would reach the peer if the port were wrapped.
  Load("license=abc\ndowncheck.target=web:10.0.0.5:80,bad:10.0.0.6:70000\n");
  FakePeer peer(99, 12345, false);
  // Cut to 16 bits, the first and last ports equal the peer's own: port 50000 would be sent as
  // 115536 and wrap back to 50000. No accepted connection therefore means the range is checked
  // before the number is narrowed.
  Update(Peers({{"12345",
                 {"127.0.0.1:" + std::to_string(peer.Port() + 65536), "127.0.0.1:0", "127.0.0.1:-5",
                  "127.0.0.1:" + std::to_string(peer.Port() + 65536 * 16)}}}));
  peer.Stop();
  EXPECT_EQ(peer.Accepted(), 0);
  EXPECT_EQ(writes_, 1);
  const std::string file = ReadFile();
  // The newline in the pattern shows that the good target ends the line, so the entry with port
  // 70000 was dropped from the list.
  EXPECT_NE(file.find("downcheck.target=web:10.0.0.5:80\n"), std::string::npos) << file;
  EXPECT_EQ(file.find("70000"), std::string::npos) << file;
  EXPECT_EQ(store_->Get()->DownCheckTarget.size(), 1u);
}

TEST_F(PeerListTest, NothingToWriteWithoutPeersOrTargets) {
  Load("license=abc\n");
  // A null map and an empty one are both accepted and must leave the file alone.
  Update(nullptr);
  Update(Peers({}));
  EXPECT_EQ(writes_, 0);
}

}  // namespace
}  // namespace ostrel::control
