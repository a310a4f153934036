#include "agent/data/data_channels.h"

#include <atomic>
#include <mutex>
#include <thread>

#include "lang/pack/text_pack.h"
#include "security/security_master.h"
#include "util/blocking_queue.h"
#include "util/clock.h"
#include "util/log.h"
#include "util/no_destructor.h"
#include "util/panic_logger.h"

namespace ostrel::data {
namespace {

constexpr std::size_t kTextQueueCapacity = 5120;

std::atomic<std::shared_ptr<const PackSender>>& Sender() {
  static NoDestructor<std::atomic<std::shared_ptr<const PackSender>>> sender;
  return *sender;
}

std::atomic<std::int64_t> g_flush_interval_ms{1000};

// The text collector: a bounded queue and its flush task, created on first use.
class DataText {
 public:
  DataText()
      : flusher_([this](std::stop_token stop) {
          while (!stop.stop_requested()) {
            PanicLogger([this] { Flush(); });
            std::this_thread::sleep_for(std::chrono::milliseconds(g_flush_interval_ms.load()));
          }
        }) {}

  void Put(TextRec rec) { buffer_.Put(std::move(rec)); }

  void Flush() {
    std::lock_guard lock(flush_mutex_);
    std::size_t n = buffer_.Size();
    if (n == 0) return;
    auto pack = std::make_unique<TextPack>();
    pack->records.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      auto rec = buffer_.TryTake();
      if (!rec) break;
      pack->records.push_back(std::move(*rec));
    }
    auto& master = secure::GetSecurityMaster();
    pack->Pcode = master.PCODE;
    pack->Oid = master.OID;
    pack->Time = Now();
    SendSecure(std::move(pack));
  }

 private:
  BlockingQueue<TextRec> buffer_{kTextQueueCapacity};
  std::mutex flush_mutex_;
  std::jthread flusher_;  // last: starts once the queue exists
};

DataText& Collector() {
  static NoDestructor<DataText> collector;
  return *collector;
}

void SendWith(std::uint8_t flag, std::unique_ptr<Pack> pack) {
  auto sender = Sender().load();
  if (sender && *sender) (*sender)(flag, std::move(pack));
}

}  // namespace

void SetPackSender(PackSender sender) {
  Sender().store(std::make_shared<const PackSender>(std::move(sender)));
}

void SendSecure(std::unique_ptr<Pack> pack) { SendWith(kFlagSecure, std::move(pack)); }
void SendHide(std::unique_ptr<Pack> pack) { SendWith(kFlagHide, std::move(pack)); }

void SendHashText(std::uint8_t div, std::int32_t hash, std::string text) {
  Collector().Put(TextRec{div, hash, std::move(text)});
}

void FlushHashTexts() { Collector().Flush(); }

void SetTextFlushInterval(std::chrono::milliseconds interval) { g_flush_interval_ms = interval.count(); }

}  // namespace ostrel::data
