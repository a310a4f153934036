#include "agent/data/data_channels.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "lang/pack/text_pack.h"
#include "platform/stop_wait.h"
#include "platform/thread_name.h"
#include "security/security_master.h"
#include "util/blocking_queue.h"
#include "util/clock.h"
#include "util/log.h"
#include "util/no_destructor.h"
#include "util/panic_logger.h"

namespace ostrel::data {
namespace {

constexpr std::size_t kTextQueueCapacity = 5120;
// The server refuses a frame body over 8 MiB; a text pack stays below it with room for
// the pack header and the cipher's padding.
constexpr std::size_t kTextPackBudget = 8 * 1024 * 1024 - 64 * 1024;

// Bytes one record adds to a text pack: Div, Hash, the text's length prefix and the text.
std::size_t RecordBytes(const TextRec& rec) { return 1 + 4 + 5 + rec.Text.size(); }

std::atomic<std::shared_ptr<const PackSender>>& Sender() {
  static NoDestructor<std::atomic<std::shared_ptr<const PackSender>>> sender;
  return *sender;
}

// The text collector: a bounded queue and its flush task, created on first use.
class DataText {
 public:
  DataText()
      : flusher_([this](std::stop_token stop) {
          platform::NameThisThread("text-flush");
          FlushLoop(stop);
        }) {}

  void Put(TextRec rec) {
    buffer_.Put(std::move(rec));
    std::lock_guard lock(wake_mutex_);
    if (queued_) return;  // the flusher is already awake or counting down its interval
    queued_ = true;
    wake_.notify_one();
  }

  // A new interval ends the current countdown, which starts again with it.
  void SetInterval(std::chrono::milliseconds interval) {
    std::lock_guard lock(wake_mutex_);
    interval_ = interval;
    ++interval_changes_;
    wake_.notify_one();
  }

  // Everything queued right now leaves in order, in as few text packs as keep each
  // under the frame limit.
  void Flush() {
    std::lock_guard lock(flush_mutex_);
    std::size_t n = buffer_.Size();
    if (n == 0) return;
    std::unique_ptr<TextPack> pack;
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < n; ++i) {
      auto rec = buffer_.TryTake();
      if (!rec) break;
      const std::size_t size = RecordBytes(*rec);
      if (size > kTextPackBudget) {
        log::Error("text record dropped: div", static_cast<int>(rec->Div), "hash", rec->Hash, "holds",
                   rec->Text.size(), "bytes, over the frame limit");
        continue;
      }
      if (pack && bytes + size > kTextPackBudget) {
        send(std::move(pack));
        bytes = 0;
      }
      if (!pack) pack = std::make_unique<TextPack>();
      pack->records.push_back(std::move(*rec));
      bytes += size;
    }
    if (pack) send(std::move(pack));
  }

 private:
  static void send(std::unique_ptr<TextPack> pack) {
    auto& master = secure::GetSecurityMaster();
    pack->Pcode = master.PCODE;
    pack->Oid = master.OID;
    pack->Time = Now();
    SendSecure(std::move(pack));
  }

  // Sleeps while nothing is queued (an idle agent does not wake every second for an empty
  // queue); from the first record on it waits one interval, so that what comes meanwhile
  // leaves in the same pack, and flushes.
  void FlushLoop(std::stop_token stop) {
    std::unique_lock lock(wake_mutex_);
    while (platform::WaitUntilUnlessStopped(wake_, lock, stop, [this] { return queued_; })) {
      for (;;) {
        const std::uint64_t seen = interval_changes_;
        if (!platform::WaitForUnlessStopped(wake_, lock, stop, interval_,
                                            [&] { return interval_changes_ != seen; }))
          return;
        if (interval_changes_ == seen) break;
      }
      queued_ = false;  // records put from here on wake the next round
      lock.unlock();
      PanicLogger([this] { Flush(); });
      lock.lock();
    }
  }

  BlockingQueue<TextRec> buffer_{kTextQueueCapacity};
  std::mutex flush_mutex_;
  std::mutex wake_mutex_;
  std::condition_variable_any wake_;
  bool queued_ = false;  // a record was put since the last flush began
  std::chrono::milliseconds interval_{1000};
  std::uint64_t interval_changes_ = 0;
  std::jthread flusher_;  // last: starts once the rest exists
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

bool HasPackSender() {
  auto sender = Sender().load();
  return sender && *sender;
}

void SendSecure(std::unique_ptr<Pack> pack) { SendWith(kFlagSecure, std::move(pack)); }
void SendHide(std::unique_ptr<Pack> pack) { SendWith(kFlagHide, std::move(pack)); }

void SendHashText(std::uint8_t div, std::int32_t hash, std::string text) {
  Collector().Put(TextRec{div, hash, std::move(text)});
}

void FlushHashTexts() { Collector().Flush(); }

void SetTextFlushInterval(std::chrono::milliseconds interval) { Collector().SetInterval(interval); }

}  // namespace ostrel::data
