// TextPack (1792): the texts behind text hashes, as TextRec records.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lang/pack/pack.h"

namespace ostrel {

// Div codes: which kind of text a record carries.
namespace textdiv {
inline constexpr std::uint8_t kObjectName = 13;  // Hash is the object id itself
inline constexpr std::uint8_t kDiskDeviceId = 21;
inline constexpr std::uint8_t kDiskMountPoint = 22;
inline constexpr std::uint8_t kDiskFileSystem = 23;
inline constexpr std::uint8_t kNetDescription = 24;  // Hash: low 32 bits of HashAddr
inline constexpr std::uint8_t kProcessName = 26;
inline constexpr std::uint8_t kProcessCommandLine = 27;
inline constexpr std::uint8_t kProcessUser = 28;
inline constexpr std::uint8_t kProcessState = 29;
inline constexpr std::uint8_t kProcessFilePath = 30;
inline constexpr std::uint8_t kDiskMountOption = 33;
}  // namespace textdiv

// One text behind a hash.
struct TextRec {
  std::uint8_t Div = 0;
  std::int32_t Hash = 0;  // HashStr of Text
  std::string Text;
  bool operator==(const TextRec&) const = default;
};

class TextPack final : public Pack {
 public:
  std::vector<TextRec> records;

  TextPack() { records.reserve(32); }
  std::int16_t GetPackType() const override { return packtype::kText; }
  // Decimal record count, then per record: Div byte, Hash int, Text.
  void Write(DataOutputX& out) const override;
  // A negative record count, or one larger than the bytes left, is a fault.
  void Read(DataInputX& in) override;
};

}  // namespace ostrel
