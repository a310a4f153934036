/*
 * Runs the length-limited and fixed-size network reads over a real loopback connection, with the
 * server end writing and the client end reading. The tests cover a message that arrives in pieces,
 * a length that is refused, and a peer that has closed.
 */
#include <gtest/gtest.h>

#include <thread>

#include "io/data_output.h"
#include "io/net_helpers.h"

namespace ostrel {
namespace {

using namespace std::chrono_literals;

struct Pair {
  std::unique_ptr<platform::TcpConn> client, server;
};

Pair Connect() {
  auto listener = platform::ListenTcp("127.0.0.1", 0);
  EXPECT_TRUE(listener.Ok()) << listener.Err().Message();
  Pair p;
  std::jthread acceptor([&] { p.server = std::move(*(*listener)->Accept()); });
  auto c = platform::DialTcp("127.0.0.1", (*listener)->Port(), 3s);
  EXPECT_TRUE(c.Ok());
  p.client = std::move(*c);
  // The acceptor thread fills p.server, so it must have finished before p is returned.
  acceptor.join();
  return p;
}

TEST(NetHelpers, ExactReadsAcrossPartialWrites) {
  Pair p = Connect();
  std::jthread writer([&] {
    // The cuts fall inside the 4-byte length and inside the body, and the last part also carries
    // the short, which the body read must leave in place.
    const Bytes parts[] = {{0x00, 0x00}, {0x00, 0x03, 'a'}, {'b', 'c', 0x12, 0x34}};
    for (const auto& part : parts) {
      ASSERT_FALSE(NetWriteHelper(*p.server).WriteBytes(part, 1s));
      std::this_thread::sleep_for(5ms);
    }
  });
  NetReadHelper r(*p.client);
  auto body = r.ReadIntBytesLimit(100);
  ASSERT_TRUE(body.Ok());
  EXPECT_EQ(*body, (Bytes{'a', 'b', 'c'}));
  auto s = r.ReadShort();
  ASSERT_TRUE(s.Ok());
  EXPECT_EQ(*s, 0x1234);
}

TEST(NetHelpers, LengthLimitRefusesWithoutReadingBody) {
  for (std::int32_t len : {101, -1}) {
    Pair p = Connect();
    DataOutputX out;
    // The marker byte stands where the body would begin; reading it afterwards shows that a
    // refusal consumes the four length bytes and nothing more.
    out.WriteInt(len).WriteByte(0x7E);
    ASSERT_FALSE(NetWriteHelper(*p.server).WriteBytes(out.ToByteArray(), 1s));
    NetReadHelper r(*p.client);
    auto body = r.ReadIntBytesLimit(100);
    ASSERT_FALSE(body.Ok());
    EXPECT_EQ(body.Err().Message(), "ReadIntBytesLimit max reached ");
    auto next = r.ReadByte();
    ASSERT_TRUE(next.Ok());
    EXPECT_EQ(*next, 0x7E);
  }
}

TEST(NetHelpers, ReadErrorAfterPeerCloses) {
  Pair p = Connect();
  p.server->Close();
  auto b = NetReadHelper(*p.client).ReadBytes(4);
  EXPECT_FALSE(b.Ok());
}

}  // namespace
}  // namespace ostrel
