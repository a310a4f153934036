// The three ways collection tasks, checks and self-reports send anything:
// a pack secured, a pack hidden, or a text that packs refer to by its hash.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "lang/pack/pack.h"

namespace ostrel::data {

// Sending modes, written as the frame's code byte.
inline constexpr std::uint8_t kFlagPlain = 0;
inline constexpr std::uint8_t kFlagHide = 1;
inline constexpr std::uint8_t kFlagSecure = 2;

// The transport's send path (puts the pack on the send queue). The transport
// installs it when it starts; until then packs are dropped. Tests install
// their own to see what would be sent.
using PackSender = std::function<void(std::uint8_t flag, std::unique_ptr<Pack> pack)>;
void SetPackSender(PackSender sender);
// Whether a send path is installed: a report that resets what it covers waits for one
// rather than building a pack that would be dropped.
bool HasPackSender();

void SendSecure(std::unique_ptr<Pack> pack);
void SendHide(std::unique_ptr<Pack> pack);

// Queues one text record (waiting while 5120 are queued); a background task
// sends what is queued as one text pack a second.
void SendHashText(std::uint8_t div, std::int32_t hash, std::string text);

// One flush of the text collector: everything queued right now leaves as one
// text pack. The flush task calls it one second after the first record queued since its
// last flush (and sleeps while nothing is queued); tests call it directly.
void FlushHashTexts();

// Tests run the flush task at another pace (default one second).
void SetTextFlushInterval(std::chrono::milliseconds interval);

}  // namespace ostrel::data
