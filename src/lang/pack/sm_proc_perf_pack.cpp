/*
 * Encodes the process report: a pack of process blobs, each holding two nested lists of endpoint
 * and file blobs. The nested records share their field lists with their own Write methods through
 * two generic lambdas, since a process is written through counting and memory writers that those
 * methods do not accept. Reading needs no such detour, as ReadList calls each record's Read on the
 * reader of the enclosing blob.
 */
#include "lang/pack/sm_proc_perf_pack.h"

#include "lang/pack/sm_record_io.h"

namespace ostrel {

namespace {

// Generic in the writer, so one field order serves measuring and writing. ProcNetPerf::Read must
// match it.
constexpr auto kNetFields = [](auto& o, const ProcNetPerf& r) {
  o.WriteInt(r.IP).WriteShort(r.Port).WriteInt(r.Count);
};
constexpr auto kFileFields = [](auto& o, const ProcFilePerf& r) { o.WriteInt(r.FilePath).WriteLong(r.Size); };

// Decimal count, then each record in its blob.
template <class Writer, class Rec, class Fields>
void WriteInnerList(Writer& o, const std::vector<Rec>& list, const Fields& fields) {
  o.WriteDecimal(static_cast<std::int64_t>(list.size()));
  // The enclosing blob is measured before it is written, so this loop runs twice per process and
  // must produce the same bytes both times.
  for (const Rec& r : list) smpack::WriteInBlob(o, [&](auto& w) { fields(w, r); });
}

}  // namespace

void ProcNetPerf::Write(DataOutputX& out) const {
  smpack::WriteInBlob(out, [&](auto& o) { kNetFields(o, *this); });
}

void ProcNetPerf::Read(DataInputX& in) {
  smpack::ReadInBlob(in, [&](DataInputX& i) {
    IP = i.ReadInt();
    // Read as unsigned: port 50000 would turn into -15536 as a signed 16-bit number.
    Port = i.ReadUnsignedShort();
    Count = i.ReadInt();
  });
}

void ProcFilePerf::Write(DataOutputX& out) const {
  smpack::WriteInBlob(out, [&](auto& o) { kFileFields(o, *this); });
}

void ProcFilePerf::Read(DataInputX& in) {
  smpack::ReadInBlob(in, [&](DataInputX& i) {
    FilePath = i.ReadInt();
    Size = i.ReadLong();
  });
}

void ProcPerf::Write(DataOutputX& out) const {
  smpack::WriteInBlob(out, [&](auto& o) {
    o.WriteInt(Ppid).WriteInt(Pid).WriteFloat(Cpu).WriteDecimal(MemoryBytes);
    o.WriteFloat(MemoryPercent).WriteFloat(ReadBps).WriteFloat(WriteBps);
    o.WriteInt(Cmd1).WriteInt(Cmd2).WriteFloat(ReadIops).WriteFloat(WriteIops);
    o.WriteInt(User).WriteInt(State).WriteLong(CreateTime).WriteDecimal(Group);
    // Each list sits in the middle of the record with its count directly before it, so Read must
    // finish Net before File and both before MemoryShared.
    WriteInnerList(o, Net, kNetFields);
    WriteInnerList(o, File, kFileFields);
    o.WriteDecimal(MemoryShared).WriteDecimal(OpenFileDescriptors);
  });
}

void ProcPerf::Read(DataInputX& in) {
  smpack::ReadInBlob(in, [&](DataInputX& i) {
    Ppid = i.ReadInt();
    Pid = i.ReadInt();
    Cpu = i.ReadFloat();
    MemoryBytes = i.ReadDecimal();
    MemoryPercent = i.ReadFloat();
    ReadBps = i.ReadFloat();
    WriteBps = i.ReadFloat();
    Cmd1 = i.ReadInt();
    Cmd2 = i.ReadInt();
    ReadIops = i.ReadFloat();
    WriteIops = i.ReadFloat();
    User = i.ReadInt();
    State = i.ReadInt();
    CreateTime = i.ReadLong();
    Group = i.ReadDecimal();
    // A refused count in a nested list throws out of the whole pack read, not just this process.
    smpack::ReadList(i, i.ReadDecimal(), Net, smpack::NegativeCount::kRefuse);
    smpack::ReadList(i, i.ReadDecimal(), File, smpack::NegativeCount::kRefuse);
    MemoryShared = i.ReadDecimal();
    OpenFileDescriptors = i.ReadDecimal();
  });
}

void SMProcPerfPack::Write(DataOutputX& out) const {
  // A report of every process is large: grow the writer once, by an estimate
  // that covers a process with its endpoints and files.
  std::size_t estimate = 32;
  // An endpoint blob takes 1 + 10 bytes and a file blob 1 + 12. The 96 covers 56 bytes of
  // fixed-width fields and leaves 40 for six Decimals and the prefix. Two endpoints and three
  // files give 96 + 22 + 39 = 157.
  for (const ProcPerf& p : Proc) estimate += 96 + 11 * p.Net.size() + 13 * p.File.size();
  out.Reserve(estimate);
  WriteHeader(out);
  out.WriteShort(OS);
  smpack::WriteList(out, Proc);
}

// Proc is replaced, not extended: ReadList clears it before it adds records.
void SMProcPerfPack::Read(DataInputX& in) {
  ReadHeader(in);
  OS = in.ReadShort();
  smpack::ReadList(in, in.ReadDecimal(), Proc, smpack::NegativeCount::kRefuse);
}

}  // namespace ostrel
