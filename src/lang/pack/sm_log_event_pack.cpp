#include "lang/pack/sm_log_event_pack.h"

#include "lang/pack/sm_record_io.h"

namespace ostrel {

namespace {
template <class Writer>
void WriteOptionalText(Writer& out, const std::optional<std::string>& text) {
  out.WriteText(text ? std::string_view(*text) : std::string_view());
}
}  // namespace

void SMLogEvent::Write(DataOutputX& out) const {
  smpack::WriteInBlob(out, [&](auto& o) {
    o.WriteByte(EventSource).WriteByte(Severity);
    WriteOptionalText(o, FilePath);
    WriteOptionalText(o, LogContent);
    WriteOptionalText(o, WinLogFile);
    o.WriteInt(WinType);
    WriteOptionalText(o, WinSourceName);
    o.WriteInt(WinEventCode).WriteLong(WinCreateTime);
  });
}

void SMLogEvent::Read(DataInputX& in) {
  smpack::ReadInBlob(in, [&](DataInputX& i) {
    EventSource = i.ReadByte();
    Severity = i.ReadByte();
    FilePath = i.ReadText();
    LogContent = i.ReadText();
    WinLogFile = i.ReadText();
    WinType = i.ReadInt();
    WinSourceName = i.ReadText();
    WinEventCode = i.ReadInt();
    WinCreateTime = i.ReadLong();
  });
}

void SMLogEventPack::Write(DataOutputX& out) const {
  WriteHeader(out);
  smpack::WriteList(out, Events);
}

void SMLogEventPack::Read(DataInputX& in) {
  ReadHeader(in);
  smpack::ReadList(in, in.ReadDecimal(), Events, smpack::NegativeCount::kEmpty);
}

}  // namespace ostrel
