// A tiny HTTP server for tests, on the project's TCP listener: test scaffolding only.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "io/net_helpers.h"
#include "platform/tcp.h"

namespace ostrel::check::testing {

using namespace std::chrono_literals;

// A tiny HTTP server for the test: each request gets the reply the script gives for its
// number (0 first), after the script's delay.
class TinyHttpServer {
 public:
  struct Reply {
    std::chrono::milliseconds delay{0};
    // The whole answer as sent, status line included. Empty text closes the connection without a
    // word.
    std::string text;
  };
  using Script = std::function<Reply(int request)>;

  explicit TinyHttpServer(Script script) : script_(std::move(script)) {
    listener_ = std::move(*platform::ListenTcp("127.0.0.1", 0));
    thread_ = std::jthread([this] {
      // Connections are served one after another, so a reply's delay also holds up the next.
      for (int i = 0;; ++i) {
        auto conn = listener_->Accept();
        // Closing the listener makes Accept fail, which is the way out of this loop.
        if (!conn) return;
        std::string request;
        std::uint8_t buf[512];
        (*conn)->SetReadDeadline(std::chrono::steady_clock::now() + 5s);
        while (request.find("\r\n\r\n") == std::string::npos) {
          auto n = (*conn)->Read(buf, sizeof buf);
          if (!n) break;
          request.append(reinterpret_cast<char*>(buf), *n);
        }
        {
          std::lock_guard lock(mutex_);
          // Recorded before the reply goes out, so a client that has its answer finds its request
          // in Requests().
          requests_.push_back(request);
        }
        Reply reply = script_(i);
        std::this_thread::sleep_for(reply.delay);
        NetWriteHelper(**conn).WriteBytes(Bytes(reply.text.begin(), reply.text.end()), 5s);
        (*conn)->Close();
      }
    });
  }
  // thread_ is declared last and so destroyed first: its join finishes while the script, the mutex
  // and the request list still exist.
  ~TinyHttpServer() { listener_->Close(); }

  std::string Url(const std::string& path = "/health") const {
    return "http://127.0.0.1:" + std::to_string(listener_->Port()) + path;
  }
  std::vector<std::string> Requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  // extra_headers must end each line with CRLF, because the blank line that closes the header
  // block follows directly. The body "ok" matches the Content-Length of 2.
  static std::string Status(int code, const std::string& extra_headers = "") {
    return "HTTP/1.1 " + std::to_string(code) + " X\r\nContent-Length: 2\r\nConnection: close\r\n" +
           extra_headers + "\r\nok";
  }

 private:
  Script script_;
  std::unique_ptr<platform::TcpListener> listener_;
  std::mutex mutex_;
  std::vector<std::string> requests_;
  std::jthread thread_;
};

}  // namespace ostrel::check::testing
