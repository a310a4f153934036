/*
 * Accepts connections on the peer port on one thread and hands each to a short-lived task that
 * writes the hello. RunLoop keeps the cycle of listening, accepting and closing; Answer starts the
 * tasks and clears away finished ones. listener_ and stopped_ are shared with Stop under
 * listener_mutex_, and the count of running answers is shared with the tasks. Stop is final:
 * stopped_ is never reset, so a later Run returns without listening.
 */
#include "agent/check/hello_listener.h"

#include <algorithm>

#include "agent/check/hello.h"
#include "agent/service/background_task.h"
#include "platform/thread_name.h"
#include "util/log.h"
#include "util/no_destructor.h"
#include "util/panic_logger.h"

namespace ostrel::check {

HelloListener::HelloListener(HelloListenerEnv env) : env_(std::move(env)) {
  if (!env_.config) env_.config = config::GetConfig;
  if (!env_.listen) env_.listen = platform::ListenTcp;
  if (!env_.sleep) env_.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  if (!env_.start) env_.start = [](std::function<void()> work) { return std::jthread(std::move(work)); };
}

HelloListener::~HelloListener() { Stop(); }

void HelloListener::Stop() {
  std::lock_guard lock(listener_mutex_);
  stopped_ = true;
  if (listener_) listener_->Close();
}

void HelloListener::CloseListener() {
  port_ = 0;
  std::lock_guard lock(listener_mutex_);
  if (listener_) listener_->Close();
  listener_.reset();
}

bool HelloListener::Stopped() {
  std::lock_guard lock(listener_mutex_);
  return stopped_;
}

void HelloListener::Run(std::stop_token stop) {
  try {
    RunLoop(stop);
  } catch (...) {
    // A fault must not leave the port taken: the run after it could never listen again.
    CloseListener();
    throw;
  }
  CloseListener();
}

void HelloListener::RunLoop(std::stop_token stop) {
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
    // Accept runs outside the mutex, or Stop could not take it to close the listener. The plain
    // pointer stays valid meanwhile because only this thread replaces or frees the object.
    platform::TcpListener* listener = nullptr;
    {
      std::lock_guard lock(listener_mutex_);
      listener_ = std::move(*listening);
      listener = listener_.get();
      // Stop may have run while listen was under way and found no listener to close; closing it
      // here lets the Accept below fail instead of waiting.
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
    CloseListener();
    env_.sleep(kListenRetry);
  }
}

void HelloListener::Answer(std::unique_ptr<platform::TcpConn> conn, std::chrono::milliseconds timeout) {
  // Erasing a task joins its thread. The thread sets done as its last step, so the join is short.
  tasks_.remove_if([](const Task& t) { return t.done->load(); });
  if (answering_->load() >= kMaxAnsweringTasks) {
    conn->Close();
    return;
  }
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<platform::TcpConn> shared(std::move(conn));
  // Counted before the thread exists, so that the task's own decrement cannot come first.
  ++*answering_;
  try {
    tasks_.push_back(Task{done, env_.start([conn = shared, timeout, done, answering = answering_] {
                            platform::NameThisThread("hello-answer");
                            // The fault boundary keeps an exception from skipping the decrement
                            // below, which would use up one of the 16 places for good.
                            PanicLogger([&] { AnswerHello(*conn, timeout); });
                            --*answering;
                            *done = true;
                          })});
  } catch (const std::exception& e) {
    // No thread for this connection: it is closed unanswered and the listener goes on.
    --*answering_;
    log::Error("downcheck.hello", "could not start a task to answer", shared->RemoteAddress(), e.what(),
               "(the host is out of threads or memory; the next connection is tried again)");
    shared->Close();
  }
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
