#include "agent/check/hello_listener.h"

#include <algorithm>

#include "agent/check/hello.h"
#include "agent/service/background_task.h"
#include "platform/thread_name.h"
#include "util/no_destructor.h"
#include "util/panic_logger.h"

namespace ostrel::check {

HelloListener::HelloListener(HelloListenerEnv env) : env_(std::move(env)) {
  if (!env_.config) env_.config = config::GetConfig;
  if (!env_.listen) env_.listen = platform::ListenTcp;
  if (!env_.sleep) env_.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
}

HelloListener::~HelloListener() { Stop(); }

void HelloListener::Stop() {
  std::lock_guard lock(listener_mutex_);
  stopped_ = true;
  if (listener_) listener_->Close();
}

bool HelloListener::Stopped() {
  std::lock_guard lock(listener_mutex_);
  return stopped_;
}

void HelloListener::Run(std::stop_token stop) {
  while (!stop.stop_requested() && !Stopped()) {
    const auto c = env_.config();
    if (!c->DownCheckListenEnabled) {
      env_.sleep(kListenRetry);
      continue;
    }
    auto listening = env_.listen("0.0.0.0", c->PeerPort);
    if (!listening) {
      env_.sleep(kListenRetry);
      continue;
    }
    const auto timeout = std::chrono::milliseconds(std::max(c->DownCheckTimeout, 0));
    platform::TcpListener* listener = nullptr;
    {
      std::lock_guard lock(listener_mutex_);
      listener_ = std::move(*listening);
      listener = listener_.get();
      if (stopped_) listener->Close();
    }
    port_ = listener->Port();
    for (;;) {
      auto conn = listener->Accept();
      if (!conn) break;
      env_.sleep(kBeforeAnswer);
      Answer(std::move(*conn), timeout);
      env_.sleep(kAfterAnswer);
    }
    port_ = 0;
    if (stop.stop_requested() || Stopped()) break;
    env_.sleep(kListenRetry);
    {
      std::lock_guard lock(listener_mutex_);
      listener_->Close();
      listener_.reset();
    }
    env_.sleep(kListenRetry);
  }
}

void HelloListener::Answer(std::unique_ptr<platform::TcpConn> conn, std::chrono::milliseconds timeout) {
  tasks_.remove_if([](const Task& t) { return t.done->load(); });
  if (answering_->load() >= kMaxAnsweringTasks) {
    conn->Close();
    return;
  }
  auto done = std::make_shared<std::atomic<bool>>(false);
  ++*answering_;
  tasks_.push_back(Task{done, std::jthread([conn = std::move(conn), timeout, done, answering = answering_] {
                          platform::NameThisThread("hello-answer");
                          PanicLogger([&] { AnswerHello(*conn, timeout); });
                          --*answering;
                          *done = true;
                        })});
}

void StartHello() {
  static std::once_flag once;
  std::call_once(once, [] {
    service::StartBackgroundTask("downcheck.hello", [] {
      static NoDestructor<HelloListener> listener(HelloListenerEnv{});
      for (;;) {
        PanicLogger([] { listener->Run({}); });
        std::this_thread::sleep_for(kAfterFault);
      }
    });
  });
}

}  // namespace ostrel::check
