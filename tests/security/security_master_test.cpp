/*
 * Checks how the agent gets its identity and keys: a license yields the project code, security key
 * and cypher, configuration and surroundings yield the agent's id and name, and a handshake reply
 * fills the session's keys. GetSecurityMaster and GetSecuritySession give process-wide objects
 * whose values outlive a test, so a test must set what it relies on. The fixture resets only the
 * values writer, the attribute document and the host name variable. Log output is captured to
 * prove that keys never appear in it, and a small local HTTP server supplies the attribute
 * document.
 */
#include "security/security_master.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "io/data_output.h"
#include "io/net_helpers.h"
#include "lang/license/license.h"
#include "net/handshake.h"
#include "net/net_cypher_key.h"
#include "platform/host_name.h"
#include "platform/tcp.h"
#include "security/access_key_report.h"
#include "util/hash/hash.h"
#include "util/log_capture.h"

namespace ostrel::secure {
namespace {

// Predictable bytes counting up from 0x61: Key(3) is 61 62 63. Key(16) is therefore the first half
// of Key(32).
Bytes Key(std::size_t n) {
  Bytes key(n);
  for (std::size_t i = 0; i < n; ++i) key[i] = static_cast<std::uint8_t>(0x61 + i);
  return key;
}

// Restores the process-wide pieces a test changes.
class SecureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Values meant for the configuration file land in written_ instead, and the empty Error
    // reports success to the caller.
    SetValuesWriter([this](const std::map<std::string, std::string>& values) {
      written_.push_back(values);
      return Error();
    });
    // A document kept from an earlier test would otherwise supply the agent name here.
    ResetAttrDocument();
    ::unsetenv("OSTREL_HOSTNAME");
  }
  void TearDown() override {
    // The writer set in SetUp captures this fixture, so it must be gone before the fixture is
    // destroyed.
    SetValuesWriter(nullptr);
    ResetAttrDocument();
    ::unsetenv("OSTREL_HOSTNAME");
  }

  // One map for each call of the writer; empty means that nothing was to be saved.
  std::vector<std::map<std::string, std::string>> written_;
};

TEST_F(SecureTest, ResetLicenseLogsTheProjectCodeButNeverTheKey) {
  ostrel::testing::LogCapture log;
  const std::string key = license::Make(987654321, Key(16));
  auto& master = GetSecurityMaster();
  master.resetLicense(key, 128);
  EXPECT_EQ(master.PCODE.load(), 987654321);
  EXPECT_EQ(*master.SECURE_KEY.Load(), Key(16));
  ASSERT_TRUE(master.Cypher.Load());
  // The block size is the level in bits divided by 8: 128 gives 16 here, and 256 gives 32 in the
  // access cypher test.
  EXPECT_EQ(master.Cypher.Load()->Block(), 16);
  EXPECT_NE(log.Text().find("[License : pcode= 987654321]"), std::string::npos) << log.Text();
  EXPECT_EQ(log.Text().find(key), std::string::npos);
}

TEST_F(SecureTest, WatchTakesEachNewKeyOnceAndKeepsTheLastForAnEmptyOne) {
  ostrel::testing::LogCapture log;
  auto& master = GetSecurityMaster();
  LicenseWatch watch;
  config::Config conf;
  conf.CypherLevel = 128;
  conf.License = license::Make(111, Key(16));
  watch.Step(conf);
  // The second step with an unchanged key must not install or log it again; the log check at the
  // end proves it.
  watch.Step(conf);
  EXPECT_EQ(master.PCODE.load(), 111);
  // An emptied setting must not wipe a working identity, so project 111 stays in force.
  conf.License = "";
  watch.Step(conf);
  EXPECT_EQ(master.PCODE.load(), 111);
  conf.License = license::Make(222, Key(16));
  watch.Step(conf);
  EXPECT_EQ(master.PCODE.load(), 222);
  const std::string text = log.Text();
  EXPECT_NE(text.find("pcode= 111"), std::string::npos);
  EXPECT_EQ(text.find("pcode= 111"), text.rfind("pcode= 111"));  // once
}

// An agent without a usable key cannot connect: one error line per change of the key,
// never the key itself.
TEST_F(SecureTest, AMissingOrMalformedKeyIsLoggedOncePerChange) {
  ostrel::testing::LogCapture log(false);
  AccessKeyReport report;
  // Both are well-formed licenses that each lack one part: the project code is 0, or the security
  // key has no bytes.
  const std::string no_project = license::Make(0, Key(16));
  const std::string no_key = license::Make(333, Bytes{});
  struct Step {
    std::string key;
    const char* logged;  // the new line, or nullptr
  };
  // The order matters, since each row is judged against the one before it. A repeated key is
  // silent, a usable key logs no error, and the missing-key text differs between the start and a
  // key that was emptied later.
  const Step steps[] = {
      {"", "access key missing: set \"license\""},
      {"", nullptr},
      {no_project, "access key malformed: it holds no project code"},
      {no_project, nullptr},
      {no_key, "access key malformed: it holds no security key"},
      {license::Make(444, Key(16)), nullptr},
      {license::Make(444, Key(16)), nullptr},
      {"", "access key missing: \"license\" is empty"},
  };
  // The captured text keeps growing, so this offset cuts out what the latest step added.
  std::size_t seen = 0;
  for (const Step& step : steps) {
    report.Step(step.key);
    const std::string text = log.Text();
    const std::string added = text.substr(seen);
    seen = text.size();
    if (step.logged) {
      EXPECT_NE(added.find(step.logged), std::string::npos) << added;
      // Equal first and last positions mean that the step logged no more than one error.
      EXPECT_EQ(added.find("[Error]"), added.rfind("[Error]")) << added;
    } else {
      EXPECT_EQ(added.find("[Error]"), std::string::npos) << step.key << "\n" << added;
    }
    // Searching for an empty key would match at position 0 and fail the check. The whole log is
    // searched, not just the added part.
    if (!step.key.empty()) {
      EXPECT_EQ(text.find(step.key), std::string::npos);
    }
  }
}

TEST_F(SecureTest, AccessCypherFollowsTheConfiguredLevel) {
  auto& master = GetSecurityMaster();
  master.resetLicense(license::Make(5, Key(32)), 128);
  // When the level asked for is the installed one, the very same cypher object comes back.
  EXPECT_EQ(master.AccessCypher(128), master.Cypher.Load());
  auto at256 = master.AccessCypher(256);
  ASSERT_TRUE(at256);
  EXPECT_EQ(at256->Block(), 32);
  // The expected bytes come from a cypher built separately from all 32 key bytes, so cutting the
  // key to 16 would be noticed.
  EXPECT_EQ(at256->Encrypt(Bytes(32, 1)), crypto::Cypher(Key(32), 0, 256).Encrypt(Bytes(32, 1)));
}

TEST_F(SecureTest, AgentIdFromConfigurationOrAddressHash) {
  auto& master = GetSecurityMaster();
  config::Config conf;
  // A configured id is used as it stands, with no hashing and nothing saved.
  conf.Oid = 77;
  conf.IPReg = false;
  master.DecideAgentOnameOid("10.1.2.3", conf);
  EXPECT_EQ(master.OID.load(), 77);
  EXPECT_EQ(master.IP.load(), 0x0A010203);
  EXPECT_TRUE(written_.empty());

  conf.Oid = 0;
  conf.IPReg = true;
  master.DecideAgentOnameOid("10.1.2.3", conf);
  EXPECT_EQ(master.OID.load(), HashStr("OSTREL_SM010.1.2.3"));
  EXPECT_TRUE(written_.empty());

  conf.CreatedTime = 1700000000;
  conf.IPReg = false;  // the id is then kept in the file
  master.DecideAgentOnameOid("10.1.2.3", conf);
  EXPECT_EQ(master.OID.load(), HashStr("OSTREL_SM170000000010.1.2.3"));
  ASSERT_EQ(written_.size(), 1u);
  // Comparing the whole map shows that the id was the only value saved.
  EXPECT_EQ(written_[0], (std::map<std::string, std::string>{{"oid", std::to_string(master.OID.load())}}));
}

TEST_F(SecureTest, AddressThatIsNotADottedQuadGivesZero) {
  config::Config conf;
  conf.Oid = 1;
  GetSecurityMaster().DecideAgentOnameOid("[::1]", conf);
  // Another test may have left an address in the shared master, so zero has to be stored, not
  // merely left alone.
  EXPECT_EQ(GetSecurityMaster().IP.load(), 0);
}

// Sources are added from weakest to strongest without removing the earlier ones, so each step
// shows the new source overriding those below it.
TEST_F(SecureTest, AgentNameFromEnvironmentThenConfigurationThenHost) {
  auto& master = GetSecurityMaster();
  config::Config conf;
  conf.Oid = 1;
  master.DecideAgentOnameOid("10.0.0.1", conf);
  EXPECT_EQ(master.Oname(), platform::HostName());
  EXPECT_FALSE(master.Oname().empty());
  conf.Oname = "from-config";
  master.DecideAgentOnameOid("10.0.0.1", conf);
  EXPECT_EQ(master.Oname(), "from-config");
  ::setenv("OSTREL_HOSTNAME", "from-env", 1);
  master.DecideAgentOnameOid("10.0.0.1", conf);
  EXPECT_EQ(master.Oname(), "from-env");
}

// Serves one JSON body to each HTTP request, `count` times.
class JsonServer {
 public:
  JsonServer(std::string body, int count) {
    // Port 0 lets the system pick a free port, which Url() then reads back from the listener.
    listener_ = std::move(*platform::ListenTcp("127.0.0.1", 0));
    thread_ = std::jthread([this, body = std::move(body), count] {
      for (int i = 0; i < count; ++i) {
        auto conn = listener_->Accept();
        if (!conn) return;
        std::string request;
        std::uint8_t buf[512];
        // The request may arrive in pieces, so reading goes on until the blank line that ends the
        // HTTP headers.
        while (request.find("\r\n\r\n") == std::string::npos) {
          auto n = (*conn)->Read(buf, sizeof buf);
          if (!n) break;
          request.append(reinterpret_cast<char*>(buf), *n);
        }
        std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                            std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
        // Counted before the reply leaves: the client may check as soon as it has read it.
        served_++;
        NetWriteHelper((**conn)).WriteBytes(Bytes(reply.begin(), reply.end()), std::chrono::seconds(5));
        (*conn)->Close();
      }
    });
  }
  // Closing the listener wakes a thread still waiting in Accept for a request that never came;
  // without it the join that follows could hang.
  ~JsonServer() { listener_->Close(); }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(listener_->Port()) + "/attr"; }
  int Served() const { return served_.load(); }

 private:
  std::unique_ptr<platform::TcpListener> listener_;
  std::atomic<int> served_{0};
  // Declared last so that it is destroyed, and thereby joined, first, while the listener and the
  // counter it uses still exist.
  std::jthread thread_;
};

TEST_F(SecureTest, AttributeDocumentNameWinsAndIsFetchedOnce) {
  // Ready for two requests although one is expected, so an unwanted second fetch would be answered
  // and counted.
  JsonServer server(R"({"name":"from-attr","zone":3})", 2);
  ::setenv("OSTREL_HOSTNAME", "from-env", 1);
  config::Config conf;
  conf.Oid = 1;
  conf.AttrUrl = server.Url();
  auto& master = GetSecurityMaster();
  master.DecideAgentOnameOid("10.0.0.1", conf);
  EXPECT_EQ(master.Oname(), "from-attr");
  master.DecideAgentOnameOid("10.0.0.1", conf);
  EXPECT_EQ(master.Oname(), "from-attr");
  EXPECT_EQ(server.Served(), 1);  // the document is kept
}

TEST_F(SecureTest, AttributeNameThatIsNotATextFallsThrough) {
  // The document is valid JSON but its name is a number, so the next source, the environment, must
  // win.
  JsonServer server(R"({"name":42})", 1);
  ::setenv("OSTREL_HOSTNAME", "from-env", 1);
  config::Config conf;
  conf.Oid = 1;
  conf.AttrUrl = server.Url();
  GetSecurityMaster().DecideAgentOnameOid("10.0.0.1", conf);
  EXPECT_EQ(GetSecurityMaster().Oname(), "from-env");
}

TEST_F(SecureTest, HandshakeReplyInstallsTheSessionKeys) {
  auto& master = GetSecurityMaster();
  // The reply body is made with the master's cypher, so the license has to be installed first.
  master.resetLicense(license::Make(5, Key(16)), 128);
  // In order: transfer key, security key, hide key and public address, the last being 127.0.0.2.
  net::SessionKeys keys{0x01020304, Key(16), 0x0A0B0C0D, 0x7F000002};
  Bytes body = net::MakeKeyResetBody(keys, 128, master.Cypher.Load().get());
  ASSERT_FALSE(UpdateNetCypherKey(body, 128));
  auto& session = GetSecuritySession();
  EXPECT_EQ(session.TRANSFER_KEY.load(), 0x01020304);
  EXPECT_EQ(*session.SECURE_KEY.Load(), Key(16));
  EXPECT_EQ(session.HIDE_KEY.load(), 0x0A0B0C0D);
  EXPECT_EQ(master.PUBLIC_IP.load(), 0x7F000002);
  ASSERT_TRUE(session.Cypher.Load());
  Bytes data(16, 7);
  // The session cypher must mix in the hide key, unlike the access cypher, which is built with 0.
  EXPECT_EQ(session.Cypher.Load()->Encrypt(data), crypto::Cypher(Key(16), 0x0A0B0C0D, 128).Encrypt(data));

  // A reply with a negative key length changes nothing.
  DataOutputX bad;
  bad.WriteInt(99).WriteByte(254).WriteInt(-5);
  EXPECT_TRUE(UpdateNetCypherKey(std::move(bad).ToByteArray(), 0));
  // The leading 99 of the bad reply must not reach the session, so nothing may be stored before
  // the whole body has been read successfully.
  EXPECT_EQ(session.TRANSFER_KEY.load(), 0x01020304);
}

TEST_F(SecureTest, WaitForInitForGivesUpWithoutAnAccessKey) {
  auto& master = GetSecurityMaster();
  // The master is shared with other tests, so its cypher is put back at the end. Run alone, this
  // test may find none, and a fresh one is then installed for the second wait.
  auto saved = master.Cypher.Load();
  master.Cypher.StorePtr(nullptr);
  EXPECT_FALSE(master.WaitForInitFor(0.05));
  master.Cypher.StorePtr(saved ? saved : crypto::NewCypher(Key(16), 0, 128));
  EXPECT_TRUE(master.WaitForInitFor(0.05));
}

}  // namespace
}  // namespace ostrel::secure
