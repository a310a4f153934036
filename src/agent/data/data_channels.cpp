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
// The server refuses a frame body over 8 MiB; a text pack stays below it with room for
// the pack header and the cipher's padding.
constexpr std::size_t kTextPackBudget = 8 * 1024 * 1024 - 64 * 1024;

// Bytes one record adds to a text pack: Div, Hash, the text's length prefix and the text.
std::size_t RecordBytes(const TextRec& rec) { return 1 + 4 + 5 + rec.Text.size(); }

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
