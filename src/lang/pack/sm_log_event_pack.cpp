/*
 * Encodes log findings and divides a long list of them into groups small enough for one pack each.
 * WriteFields holds the single field order that both Write and WireSize use, so the measured size
 * matches the bytes written. SplitLogEvents relies on that size to shorten an oversized finding
 * and to decide when a new group starts.
 */
#include "lang/pack/sm_log_event_pack.h"

#include "lang/pack/sm_record_io.h"

namespace ostrel {

namespace {
template <class Writer>
void WriteOptionalText(Writer& out, const std::optional<std::string>& text) {
  out.WriteText(text ? std::string_view(*text) : std::string_view());
}
}  // namespace

template <class Writer>
void SMLogEvent::WriteFields(Writer& o) const {
  // Templated on the writer because it runs with a SizeCounter as well as with the writers that
  // store bytes. Read must follow this order.
  o.WriteByte(EventSource).WriteByte(Severity);
  WriteOptionalText(o, FilePath);
  WriteOptionalText(o, LogContent);
  WriteOptionalText(o, WinLogFile);
  o.WriteInt(WinType);
  WriteOptionalText(o, WinSourceName);
  o.WriteInt(WinEventCode).WriteLong(WinCreateTime);
}

void SMLogEvent::Write(DataOutputX& out) const {
  smpack::WriteInBlob(out, [&](auto& o) { WriteFields(o); });
}

std::size_t SMLogEvent::WireSize() const {
  smpack::SizeCounter fields;
  WriteFields(fields);
  // The prefix counts too: 300 bytes of fields need a 3-byte prefix and give 303.
  return smpack::BlobPrefixSize(fields.Size()) + fields.Size();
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
  // Unlike the disk, network and process packs, a negative count here gives an empty list instead
  // of a throw.
  smpack::ReadList(in, in.ReadDecimal(), Events, smpack::NegativeCount::kEmpty);
}

std::vector<std::vector<SMLogEvent>> SplitLogEvents(std::vector<SMLogEvent> events, std::size_t budget) {
  std::vector<std::vector<SMLogEvent>> out;
  std::size_t bytes = 0;
  for (auto& e : events) {
    std::size_t size = e.WireSize();
    if (size > budget && e.LogContent) {
      // One finding alone over the budget: its text is cut so that it still travels.
      const std::size_t over = size - budget;
      // With a budget of 100, a size of 130 and 50 bytes of text, 30 must go and 20 stay. The loop
      // below then steps back while the first dropped byte is a UTF-8 continuation byte, so no
      // character is split.
      std::size_t keep = e.LogContent->size() > over ? e.LogContent->size() - over : 0;
      while (keep > 0 && (static_cast<unsigned char>((*e.LogContent)[keep]) & 0xC0) == 0x80) --keep;  // whole characters
      e.LogContent->resize(keep);
      // Measured again because the cut may go further back than asked and a shorter text may need
      // a shorter length prefix.
      size = e.WireSize();
    }
    // The empty test comes first because back() needs a group to exist. If bytes stay under the
    // budget, 25,000 findings give groups of 10,000, 10,000 and 5,000.
    if (out.empty() || bytes + size > budget || out.back().size() >= kLogEventsPerPack) {
      out.emplace_back();
      bytes = 0;
    }
    bytes += size;
    out.back().push_back(std::move(e));
  }
  return out;
}

}  // namespace ostrel
