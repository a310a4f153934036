/*
 * Runs GetUrlResp against real sockets on the loopback address. Three of the tests start a small
 * server that holds a canned response, hand its Url to GetUrlResp, and check the decoded JSON
 * document or the returned Error. The server answers on a thread of its own, so the request line
 * it saw can be read only once that thread has ended. The last test needs no server, since it
 * checks addresses that cannot be fetched.
 */
#include "util/net_util.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "platform/tcp.h"

namespace ostrel {
namespace {

using namespace std::chrono_literals;

// Answers one HTTP request on 127.0.0.1 with a fixed response, then closes.
class OneShotHttpServer {
 public:
  explicit OneShotHttpServer(std::string response) {
    // Port 0 lets the system choose a free port, so test runs side by side do not collide; Port()
    // then tells which one was chosen.
    auto listener = platform::ListenTcp("127.0.0.1", 0);
    EXPECT_TRUE(listener.Ok()) << listener.Err().Message();
    listener_ = std::move(*listener);
    port_ = listener_->Port();
    thread_ = std::jthread([this, response = std::move(response)] {
      auto conn = listener_->Accept();
      if (!conn.Ok()) return;
      auto& c = **conn;
      // Bounds the wait for a client that connects but does not finish its headers, which would
      // otherwise hold up the join in the destructor.
      c.SetReadDeadline(std::chrono::steady_clock::now() + 5s);
      std::string request;
      std::uint8_t buf[1024];
      // The blank line that ends the headers may be split between two reads, so the search covers
      // everything received so far.
      while (request.find("\r\n\r\n") == std::string::npos) {
        auto n = c.Read(buf, sizeof buf);
        if (!n.Ok()) return;
        request.append(reinterpret_cast<const char*>(buf), *n);
      }
      request_line_ = request.substr(0, request.find("\r\n"));
      std::size_t sent = 0;
      // A write may take only part of the data; sent marks where the next one goes on.
      while (sent < response.size()) {
        auto n =
            c.Write(reinterpret_cast<const std::uint8_t*>(response.data()) + sent, response.size() - sent);
        if (!n.Ok()) return;
        sent += *n;
      }
      c.Close();
    });
  }
  ~OneShotHttpServer() {
    // If no client ever connected, the thread is still waiting in Accept, so the listener is
    // closed before the join.
    listener_->Close();
    if (thread_.joinable()) thread_.join();
  }

  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  // Waits for the thread, which makes its write to request_line_ visible here. Call it once, after
  // the request was made: a second join throws, and without a request it blocks.
  std::string RequestLine() {
    thread_.join();
    return request_line_;
  }

 private:
  std::unique_ptr<platform::TcpListener> listener_;
  int port_ = 0;
  std::string request_line_;
  std::jthread thread_;
};

// Content-Length counts the bytes of the body, 16 for {"error":"down"}.
std::string Response(const std::string& status, const std::string& body) {
  return "HTTP/1.1 " + status +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

TEST(GetUrlResp, DecodesTheJsonBody) {
  OneShotHttpServer server(Response("200 OK", R"({"name":"web-01","tags":["a","b"]})"));
  nlohmann::json doc;
  Error err = GetUrlResp(server.Url("/attr?id=7"), doc);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(doc["name"], "web-01");
  EXPECT_EQ(doc["tags"].size(), 2u);
  EXPECT_EQ(server.RequestLine(), "GET /attr?id=7 HTTP/1.1");
}

TEST(GetUrlResp, DecodesTheBodyWhateverTheStatus) {
  OneShotHttpServer server(Response("500 Internal Server Error", R"({"error":"down"})"));
  nlohmann::json doc;
  EXPECT_FALSE(GetUrlResp(server.Url("/"), doc));
  EXPECT_EQ(doc["error"], "down");
}

TEST(GetUrlResp, ABodyThatIsNotJsonIsAnError) {
  OneShotHttpServer server(Response("200 OK", "<html>maintenance</html>"));
  nlohmann::json doc;
  Error err = GetUrlResp(server.Url("/"), doc);
  ASSERT_TRUE(err);
  EXPECT_THAT(err.Message(), ::testing::HasSubstr("parse error"));
}

TEST(GetUrlResp, ARefusedConnectionOrAnotherSchemeIsAnError) {
  // Taken from a listener that is closed again, so nothing should be accepting connections on this
  // port.
  int closed_port;
  {
    auto listener = platform::ListenTcp("127.0.0.1", 0);
    ASSERT_TRUE(listener.Ok());
    closed_port = (*listener)->Port();
    (*listener)->Close();
  }
  nlohmann::json doc;
  // Both rounds share doc, which must still be null after each failure.
  for (const std::string& url :
       {"http://127.0.0.1:" + std::to_string(closed_port) + "/", std::string("file:///etc/hostname")}) {
    Error err = GetUrlResp(url, doc);
    ASSERT_TRUE(err) << url;
    EXPECT_FALSE(err.Message().empty());
    EXPECT_TRUE(doc.is_null());
  }
}

}  // namespace
}  // namespace ostrel
