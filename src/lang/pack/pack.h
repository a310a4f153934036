// A pack: one message between the agent and the collection server.
#pragma once

#include <cstdint>
#include <string>

#include "io/data_input.h"
#include "io/data_output.h"

namespace ostrel {

// The header every pack embeds first.
struct AbstractPack {
  std::int64_t Pcode = 0;
  std::int32_t Oid = 0;
  std::int32_t Okind = 0;  // always 0 in the agent's own packs
  std::int32_t Onode = 0;  // always 0 in the agent's own packs
  std::int64_t Time = 0;   // ms since the epoch, server-aligned

  // Short form (Okind and Onode 0): Pcode decimal, Oid int, Time long.
  // Long form: byte 9, Pcode decimal, Oid, Okind, Onode ints, Time long.
  void WriteHeader(DataOutputX& out) const;
  // A first byte above 8 marks the long form; otherwise it is the Pcode's lead byte.
  void ReadHeader(DataInputX& in);
  // "\nPcode= 1 ,Oid= 2 ,Okind= 0 ,ONode= 0 ,Time= 3\n"
  std::string HeaderText() const;
};

class Pack : public AbstractPack {
 public:
  virtual ~Pack() = default;
  virtual std::int16_t GetPackType() const = 0;
  virtual void Write(DataOutputX& out) const = 0;
  virtual void Read(DataInputX& in) = 0;
  virtual std::string ToString() const { return HeaderText(); }
};

// Pack type codes.
namespace packtype {
inline constexpr std::int16_t kParam = 0x0100;
inline constexpr std::int16_t kText = 0x0700;
inline constexpr std::int16_t kExtension = 0x1600;  // ExtensionPack and SMExtension
inline constexpr std::int16_t kTagCount = 0x1601;
inline constexpr std::int16_t kDiskPerf = 0x3001;
inline constexpr std::int16_t kNetPerf = 0x3002;
inline constexpr std::int16_t kProcPerf = 0x3003;
inline constexpr std::int16_t kTcpPerf = 0x3004;
inline constexpr std::int16_t kLogEvent = 0x3005;
inline constexpr std::int16_t kDownCheck = 0x3006;
inline constexpr std::int16_t kBase = 0x3008;
inline constexpr std::int16_t kAttr = 0x3011;
inline constexpr std::int16_t kPing = 0x3012;
}  // namespace packtype

}  // namespace ostrel
