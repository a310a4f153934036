// SMDownCheckPack: which configured hosts and ports accepted a TCP connection.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "io/bytes.h"
#include "lang/pack/pack.h"

namespace ostrel {

// One down-check result. Written without a blob of its own.
struct DownCheckRec {
  std::string Name;
  std::string Host;
  std::int32_t Port = 0;
  bool Ok = false;

  bool operator==(const DownCheckRec&) const = default;
};

// Name, Host, Port, Ok.
void WriteRec(DataOutputX& out, const DownCheckRec& record);
DownCheckRec ReadRec(DataInputX& in);

struct SMDownCheckPack final : public Pack {
  // Most records SetRecords keeps: their count travels as a signed 16-bit number.
  static constexpr std::size_t kMaxRecords = 32767;

  std::uint8_t ver = 0;  // 1 in the agent's packs
  Bytes Records;         // 16-bit count, then each record with WriteRec
  std::int64_t RecordCount = 0;

  // Serialises the list into Records and sets RecordCount. Records past
  // kMaxRecords are left out, so that the count always matches the records.
  void SetRecords(const std::vector<DownCheckRec>& records);
  // Decodes Records (a reader keeps them as bytes). A negative count gives no
  // records; records stop at the end of the bytes whatever the count says.
  std::vector<DownCheckRec> GetRecords() const;

  std::int16_t GetPackType() const override { return packtype::kDownCheck; }
  void Write(DataOutputX& out) const override;
  void Read(DataInputX& in) override;
};

}  // namespace ostrel
