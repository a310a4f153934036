// Catches what the data channels would send: packs, and the texts behind hashes.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "agent/data/data_channels.h"
#include "lang/pack/text_pack.h"

namespace ostrel::testing {

// Takes over the process-wide pack sender for its lifetime, so only one can be in use at a time.
// It cannot be copied because the sender holds its address.
class PackCapture {
 public:
  PackCapture() {
    data::SetPackSender([this](std::uint8_t flag, std::unique_ptr<Pack> pack) {
      std::lock_guard lock(mutex_);
      // Text packs are broken up into their records and dropped; other packs are kept.
      if (auto* t = dynamic_cast<TextPack*>(pack.get())) {
        for (auto& r : t->records) texts_.push_back(r);
        return;
      }
      flags_.push_back(flag);
      packs_.push_back(std::move(pack));
    });
  }
  ~PackCapture() { data::SetPackSender(nullptr); }
  PackCapture(const PackCapture&) = delete;
  PackCapture& operator=(const PackCapture&) = delete;

  // Every text sent so far (the queued ones are flushed first).
  std::vector<TextRec> Texts() {
    // Flushed before locking: the sender takes the same mutex, which is not recursive.
    data::FlushHashTexts();
    std::lock_guard lock(mutex_);
    return texts_;
  }
  bool HasText(std::uint8_t div, std::int32_t hash, const std::string& text) {
    for (const auto& r : Texts())
      if (r.Div == div && r.Hash == hash && r.Text == text) return true;
    return false;
  }
  std::size_t PackCount() {
    std::lock_guard lock(mutex_);
    return packs_.size();
  }
  // Gives the packs of type P in the order sent. The pointers are borrowed and end with this
  // object.
  template <typename P>
  std::vector<const P*> Packs() {
    std::lock_guard lock(mutex_);
    std::vector<const P*> out;
    for (const auto& p : packs_)
      if (auto* x = dynamic_cast<const P*>(p.get())) out.push_back(x);
    return out;
  }

 private:
  std::mutex mutex_;
  std::vector<std::uint8_t> flags_;
  std::vector<std::unique_ptr<Pack>> packs_;
  std::vector<TextRec> texts_;
};

}  // namespace ostrel::testing
