/*
 * Turns the packs that agents send into JSON. PackToJson writes the header fields that packs share
 * and asks Fields for the rest, which picks a converter by the pack's class; values of open-ended
 * shape go through ValueToJson, which calls itself for nested lists and maps. Packs often carry
 * the hash of a text instead of the text, so the text table is passed down as an optional pointer,
 * and a hash it cannot resolve is still written as a number. No state is kept between calls: the
 * result depends on the pack and on what the table knows at that moment.
 */
#include "collector/pack_json.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <exception>

#include "lang/pack/attr_pack.h"
#include "lang/pack/extension_pack.h"
#include "lang/pack/param_pack.h"
#include "lang/pack/sm_base_pack.h"
#include "lang/pack/sm_disk_perf_pack.h"
#include "lang/pack/sm_down_check_pack.h"
#include "lang/pack/sm_log_event_pack.h"
#include "lang/pack/sm_net_perf_pack.h"
#include "lang/pack/sm_ping_pack.h"
#include "lang/pack/sm_proc_perf_pack.h"
#include "lang/pack/sm_tcp_perf_pack.h"
#include "lang/pack/tag_count_pack.h"
#include "lang/pack/text_pack.h"
#include "lang/value/values.h"
#include "util/ip_util.h"

namespace ostrel::collector {
namespace {

using nlohmann::json;

// The hash is written whether or not the text is known, so a reader can still match it later. An
// unknown text leaves the key out instead of writing null: {"hash": 7} against {"hash": 7, "text":
// "sda"}.
json HashJson(std::int32_t hash, std::optional<std::string> text) {
  json j = {{"hash", hash}};
  if (text) j["text"] = std::move(*text);
  return j;
}

// A field that carries the hash of a text of kind `div`.
json HashField(const TextTable* texts, std::uint8_t div, std::int32_t hash) {
  // The kind is part of the lookup, so a caller must pass the one that belongs to the field; a
  // null table counts as text not known.
  return HashJson(hash, texts ? texts->Find(div, hash) : std::nullopt);
}

json Ip4Text(std::int32_t ip) { return iputil::ToStringFrInt(ip); }

// An address held as bytes: dotted for four bytes, hex otherwise.
json AddressBytes(const Bytes& ip) {
  if (ip.size() == 4) return iputil::ToString(ip);
  // Sixteen bytes give 32 hex digits without colons, and an empty address gives an empty string.
  return HexText(ip.data(), ip.size());
}

// Starts from json::array() so that an empty vector is written as [] and not as null. Float
// elements take the detour through FloatJson, and the choice is made at compile time because the
// other element types, text among them, do not fit its parameter.
template <typename T>
json ArrayJson(const std::vector<T>& values) {
  json out = json::array();
  for (const T& v : values) {
    if constexpr (std::is_same_v<T, float>) {
      out.push_back(FloatJson(v));
    } else {
      out.push_back(v);
    }
  }
  return out;
}

// The concrete class decides which keys appear, and "layout" names that choice for the reader. A
// dynamic_cast of a null pointer gives null, so a missing Cpu and one of another class both end as
// JSON null.
json CpuJson(const Cpu* cpu) {
  if (const auto* w = dynamic_cast<const CpuWindow*>(cpu)) {
    return {{"layout", "windows"},
            {"User", FloatJson(w->User)},
            {"System", FloatJson(w->System)},
            {"Idle", FloatJson(w->Idle)},
            {"ProcessorQueueLength", FloatJson(w->ProcessorQueueLength)}};
  }
  if (const auto* l = dynamic_cast<const CpuLinux*>(cpu)) {
    return {{"layout", "linux"},
            {"User", FloatJson(l->User)},
            {"System", FloatJson(l->System)},
            {"Idle", FloatJson(l->Idle)},
            {"Nice", FloatJson(l->Nice)},
            {"Irq", FloatJson(l->Irq)},
            {"Softirq", FloatJson(l->Softirq)},
            {"Steal", FloatJson(l->Steal)},
            {"Iowait", FloatJson(l->Iowait)},
            {"Load1", FloatJson(l->Load1)},
            {"Load5", FloatJson(l->Load5)},
            {"Load15", FloatJson(l->Load15)}};
  }
  return nullptr;
}

// Works like CpuJson, null included. The two layouts share names such as Total and Pused, but the
// pool counters exist only for windows, and Buffers, Shared and the slab figures only for linux,
// so a reader should look at "layout" before relying on those.
json MemoryJson(const Memory* memory) {
  if (const auto* w = dynamic_cast<const MemoryWindow*>(memory)) {
    return {{"layout", "windows"},
            {"Total", w->Total},
            {"Free", w->Free},
            {"Cached", w->Cached},
            {"Used", w->Used},
            {"Pused", FloatJson(w->Pused)},
            {"Available", w->Available},
            {"Pavailable", FloatJson(w->Pavailable)},
            {"PageFault", FloatJson(w->PageFault)},
            {"SwapUsed", w->SwapUsed},
            {"SwapPused", FloatJson(w->SwapPused)},
            {"SwapTotal", w->SwapTotal},
            {"PoolPagedBytes", w->PoolPagedBytes},
            {"PoolNonpagedBytes", w->PoolNonpagedBytes}};
  }
  if (const auto* l = dynamic_cast<const MemoryLinux*>(memory)) {
    return {{"layout", "linux"},
            {"Total", l->Total},
            {"Free", l->Free},
            {"Cached", l->Cached},
            {"Used", l->Used},
            {"Pused", FloatJson(l->Pused)},
            {"Available", l->Available},
            {"Pavailable", FloatJson(l->Pavailable)},
            {"Buffers", l->Buffers},
            {"Shared", l->Shared},
            {"SwapUsed", l->SwapUsed},
            {"SwapPused", FloatJson(l->SwapPused)},
            {"SwapTotal", l->SwapTotal},
            {"PageFault", FloatJson(l->PageFault)},
            {"Slab", l->Slab},
            {"SReclaimable", l->SReclaimable},
            {"SUnreclaim", l->SUnreclaim}};
  }
  return nullptr;
}

json BaseFields(const SMBasePack& p) {
  json cores = json::array();
  // A core that cannot be converted still adds a null, so the position in the array stays the
  // position in the pack.
  for (const auto& core : p.CpuCore) cores.push_back(CpuJson(core.get()));
  return {{"IP", Ip4Text(p.IP)},
          {"OS", p.OS},
          {"Cpu", CpuJson(p.Cpu.get())},
          {"CpuCore", std::move(cores)},
          {"Memory", MemoryJson(p.Memory.get())},
          {"UpTime", p.UpTime},
          {"EpochTime", p.EpochTime}};
}

// One object per disk, in the pack's order. Each hashed field is looked up under its own kind, so
// swapping two kinds would compile but lose the text or give a wrong one.
json DiskFields(const SMDiskPerfPack& p, const TextTable* t) {
  json disks = json::array();
  for (const DiskPerf& d : p.Disk) {
    disks.push_back({{"DeviceID", HashField(t, textdiv::kDiskDeviceId, d.DeviceID)},
                     {"MountPoint", HashField(t, textdiv::kDiskMountPoint, d.MountPoint)},
                     {"FileSystem", HashField(t, textdiv::kDiskFileSystem, d.FileSystem)},
                     {"FreeSpace", d.FreeSpace},
                     {"UsedSpace", d.UsedSpace},
                     {"TotalSpace", d.TotalSpace},
                     {"FreePercent", FloatJson(d.FreePercent)},
                     {"UsedPercent", FloatJson(d.UsedPercent)},
                     {"Blksize", d.Blksize},
                     {"ReadIops", d.ReadIops},
                     {"WriteIops", d.WriteIops},
                     {"ReadBps", d.ReadBps},
                     {"WriteBps", d.WriteBps},
                     {"IOPercent", FloatJson(d.IOPercent)},
                     {"Count", d.Count},
                     {"QueueLength", FloatJson(d.QueueLength)},
                     {"InodeTotal", d.InodeTotal},
                     {"InodeUsed", d.InodeUsed},
                     {"InodeUsedPercent", FloatJson(d.InodeUsedPercent)},
                     {"MountOption", HashField(t, textdiv::kDiskMountOption, d.MountOption)}});
  }
  return {{"OS", p.OS}, {"Disk", std::move(disks)}};
}

// One object per interface entry, in the pack's order. Desc is a hash to resolve, while the
// address comes as bytes and may be longer than four, hence AddressBytes here and not Ip4Text.
json NetFields(const SMNetPerfPack& p, const TextTable* t) {
  json nets = json::array();
  for (const NetPerf& n : p.Net) {
    nets.push_back({{"Desc", HashField(t, textdiv::kNetDescription, n.Desc)},
                    {"IP", AddressBytes(n.IP)},
                    {"HwAddr", n.HwAddr},
                    {"TrafficIn", n.TrafficIn},
                    {"TrafficOut", n.TrafficOut},
                    {"PacketIn", n.PacketIn},
                    {"PacketOut", n.PacketOut},
                    {"ErrorOut", n.ErrorOut},
                    {"ErrorIn", n.ErrorIn},
                    {"DroppedOut", n.DroppedOut},
                    {"DroppedIn", n.DroppedIn},
                    {"Count", n.Count}});
  }
  return {{"OS", p.OS}, {"Net", std::move(nets)}};
}

// Builds the two inner lists of each process first and then moves them into its row; they are
// declared inside the loop so that every process starts with empty ones. A process without
// connections or files gets [] for them.
json ProcFields(const SMProcPerfPack& p, const TextTable* t) {
  json procs = json::array();
  for (const ProcPerf& r : p.Proc) {
    json net = json::array();
    for (const ProcNetPerf& n : r.Net) net.push_back({{"IP", n.IP}, {"Port", n.Port}, {"Count", n.Count}});
    json files = json::array();
    for (const ProcFilePerf& f : r.File) {
      files.push_back({{"FilePath", HashField(t, textdiv::kProcessFilePath, f.FilePath)}, {"Size", f.Size}});
    }
    procs.push_back({{"Ppid", r.Ppid},
                     {"Pid", r.Pid},
                     {"Cpu", FloatJson(r.Cpu)},
                     {"MemoryBytes", r.MemoryBytes},
                     {"MemoryPercent", FloatJson(r.MemoryPercent)},
                     {"ReadBps", FloatJson(r.ReadBps)},
                     {"WriteBps", FloatJson(r.WriteBps)},
                     {"Cmd1", HashField(t, textdiv::kProcessName, r.Cmd1)},
                     {"Cmd2", HashField(t, textdiv::kProcessCommandLine, r.Cmd2)},
                     {"ReadIops", FloatJson(r.ReadIops)},
                     {"WriteIops", FloatJson(r.WriteIops)},
                     {"User", HashField(t, textdiv::kProcessUser, r.User)},
                     {"State", HashField(t, textdiv::kProcessState, r.State)},
                     {"CreateTime", r.CreateTime},
                     {"Group", r.Group},
                     {"Net", std::move(net)},
                     {"File", std::move(files)},
                     {"MemoryShared", r.MemoryShared},
                     {"OpenFileDescriptors", r.OpenFileDescriptors}});
  }
  return {{"OS", p.OS}, {"Proc", std::move(procs)}};
}

json TcpFields(const SMTCPPerfPack& p) {
  json ports = json::array();
  for (const TCPPortPerf& port : p.Ports) ports.push_back({{"Port", port.Port}, {"IsAlive", port.IsAlive}});
  return {{"Ports", std::move(ports)}};
}

// Keeps an absent text (null) apart from an empty one (""). Both branches are spelled as json
// because the conditional operator needs one common type.
json OptionalText(const std::optional<std::string>& text) { return text ? json(*text) : json(nullptr); }

// Each event carries the full set of keys, the Win ones included, whatever its source. Texts that
// are not there show as null, so a reader need not test for missing keys.
json LogEventFields(const SMLogEventPack& p) {
  json events = json::array();
  for (const SMLogEvent& e : p.Events) {
    events.push_back({{"EventSource", e.EventSource},
                      {"Severity", e.Severity},
                      {"FilePath", OptionalText(e.FilePath)},
                      {"LogContent", OptionalText(e.LogContent)},
                      {"WinLogFile", OptionalText(e.WinLogFile)},
                      {"WinType", e.WinType},
                      {"WinSourceName", OptionalText(e.WinSourceName)},
                      {"WinEventCode", e.WinEventCode},
                      {"WinCreateTime", e.WinCreateTime}});
  }
  return {{"Events", std::move(events)}};
}

json DownCheckFields(const SMDownCheckPack& p) {
  json fields = {{"ver", p.ver}, {"RecordCount", p.RecordCount}};
  // The records travel as bytes inside the pack and are read only here.
  try {
    // Collected in a local array and stored only after the loop, so a failure while reading never
    // leaves a partial list in the result.
    json records = json::array();
    for (const DownCheckRec& r : p.GetRecords()) {
      records.push_back({{"Name", r.Name}, {"Host", r.Host}, {"Port", r.Port}, {"Ok", r.Ok}});
    }
    fields["Records"] = std::move(records);
  } catch (const std::exception& e) {
    // Unreadable records do not cost the whole pack: the version and count stay, Records becomes
    // null, and the error text and raw bytes are kept for diagnosis. Bytes 01 ff are written as
    // "01ff".
    fields["Records"] = nullptr;
    fields["RecordsError"] = e.what();
    fields["RecordsBytes"] = HexText(p.Records.data(), p.Records.size());
  }
  return fields;
}

json ParamFields(const ParamPack& p, const TextTable* t) {
  // An object even when the table is empty. Keys come out sorted, as nlohmann::json keeps its
  // objects, and not in the table's order; if a key came twice, the later value would win.
  json params = json::object();
  for (const auto& entry : p.table) params[entry.key] = ValueToJson(entry.value, t);
  return {{"Id", p.Id}, {"Request", p.Request}, {"Response", p.Response}, {"params", std::move(params)}};
}

// The hash is a plain number here and not a HashField, because the record itself brings the text
// that belongs to it.
json TextFields(const TextPack& p) {
  json records = json::array();
  for (const TextRec& r : p.records) records.push_back({{"Div", r.Div}, {"Hash", r.Hash}, {"Text", r.Text}});
  return {{"records", std::move(records)}};
}

// Tags and Data may be null pointers; ValueToJson turns those into JSON null, so both keys are
// always present.
json TagCountFields(const TagCountPack& p, const TextTable* t) {
  return {{"Category", p.Category},
          {"tagHash", p.tagHash},
          {"Tags", ValueToJson(p.Tags.get(), t)},
          {"Data", ValueToJson(p.Data.get(), t)}};
}

json ExtensionFields(const ExtensionPack& p, const TextTable* t) {
  json header = json::object();
  // Header entries are assigned directly, while Value and Meta can nest and need ValueToJson.
  for (const auto& entry : p.Header) header[entry.key] = entry.value;
  return {{"IsProjectWide", p.IsProjectWide},
          {"Header", std::move(header)},
          {"Value", ValueToJson(p.Value.get(), t)},
          {"Meta", ValueToJson(p.Meta.get(), t)}};
}

// The values with every number key that the header names replaced by its text (the web
// check's URL -> metric name -> value); keys the header does not name stay in decimal.
json ResolvedExtensionValues(const SMExtension& p, const TextTable* t) {
  // A key missing from the header and a key whose header value is not a text both fail the cast
  // and fall back to the number: 12 becomes "12".
  auto name = [&](std::int32_t key) {
    auto text = std::dynamic_pointer_cast<TextValue>(p.header->GetRaw(key));
    return text ? text->Val : std::to_string(key);
  };
  json out = json::object();
  for (auto keys = p.values->Keys(); keys.HasMoreElements();) {
    const std::int32_t key = keys.NextKey();
    ValuePtr v = p.values->GetRaw(key);
    // Names are applied on two levels. With header {1: "home", 2: "status"}, the values {1: {2:
    // 200}} become {"home": {"status": 200}}. A map nested deeper goes through ValueToJson and
    // keeps its decimal keys.
    if (auto inner = std::dynamic_pointer_cast<IntMapValue>(v)) {
      json metrics = json::object();
      for (auto ik = inner->Keys(); ik.HasMoreElements();) {
        const std::int32_t k = ik.NextKey();
        metrics[name(k)] = ValueToJson(inner->GetRaw(k).get(), t);
      }
      // Two keys with the same header text share one entry, and the later one replaces the
      // earlier.
      out[name(key)] = std::move(metrics);
    } else {
      out[name(key)] = ValueToJson(v.get(), t);
    }
  }
  return out;
}

// The unresolved header and values are written next to "resolved", so nothing is lost when two
// keys resolve to the same name.
json SMExtensionFields(const SMExtension& p, const TextTable* t) {
  return {{"ver", p.ver},
          {"isProjectwide", p.isProjectwide},
          {"header", ValueToJson(p.header.get(), t)},
          {"values", ValueToJson(p.values.get(), t)},
          {"meta", ValueToJson(p.meta.get(), t)},
          {"resolved", ResolvedExtensionValues(p, t)}};
}

// The first cast that succeeds decides. PackTypeName tests the same classes in the same order,
// which keeps "type" and "fields" in agreement; a new pack class needs a line in both.
json Fields(const Pack& pack, const TextTable* t) {
  if (const auto* p = dynamic_cast<const ParamPack*>(&pack)) return ParamFields(*p, t);
  if (const auto* p = dynamic_cast<const TextPack*>(&pack)) return TextFields(*p);
  if (const auto* p = dynamic_cast<const SMBasePack*>(&pack)) return BaseFields(*p);
  if (const auto* p = dynamic_cast<const SMDiskPerfPack*>(&pack)) return DiskFields(*p, t);
  if (const auto* p = dynamic_cast<const SMNetPerfPack*>(&pack)) return NetFields(*p, t);
  if (const auto* p = dynamic_cast<const SMProcPerfPack*>(&pack)) return ProcFields(*p, t);
  if (const auto* p = dynamic_cast<const SMTCPPerfPack*>(&pack)) return TcpFields(*p);
  if (const auto* p = dynamic_cast<const SMLogEventPack*>(&pack)) return LogEventFields(*p);
  if (const auto* p = dynamic_cast<const SMDownCheckPack*>(&pack)) return DownCheckFields(*p);
  if (const auto* p = dynamic_cast<const SMPingPack*>(&pack)) {
    return {{"IP", Ip4Text(p->IP)}, {"OS", p->OS}, {"Core", p->Core}};
  }
  if (const auto* p = dynamic_cast<const TagCountPack*>(&pack)) return TagCountFields(*p, t);
  if (const auto* p = dynamic_cast<const AttrPack*>(&pack)) return {{"Attr", ValueToJson(p->Attr.get(), t)}};
  if (const auto* p = dynamic_cast<const ExtensionPack*>(&pack)) return ExtensionFields(*p, t);
  if (const auto* p = dynamic_cast<const SMExtension*>(&pack)) return SMExtensionFields(*p, t);
  // A class not listed above gives an empty object and not null, so "fields" is an object for
  // every pack.
  return json::object();
}

}  // namespace

// Two lowercase digits per byte, the high half first, so the byte 10 is written as "0a". With a
// length of 0 the pointer is not read and the result is empty.
std::string HexText(const std::uint8_t* data, std::size_t len) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(len * 2);
  for (std::size_t i = 0; i < len; ++i) {
    out.push_back(kDigits[data[i] >> 4]);
    out.push_back(kDigits[data[i] & 0x0F]);
  }
  return out;
}

// Widening a float directly shows digits it never had: 0.1f would print as 0.10000000149011612.
// to_chars gives the shortest decimal that reads back as the same float, here "0.1", and parsing
// that as a double gives a number that prints as 0.1.
json FloatJson(float v) {
  if (!std::isfinite(v)) return static_cast<double>(v);  // printed as null
  char buf[32];
  // One byte of the buffer is held back because to_chars writes no terminator and strtod needs
  // one. The shortest form of a float is far below 31 characters, so the fallback after this is a
  // mere precaution.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf - 1, v);
  if (ec != std::errc()) return static_cast<double>(v);
  *end = '\0';
  return std::strtod(buf, nullptr);
}

// The type code chooses the static_cast, so each case relies on a value's code matching its real
// class. Lists and maps recurse with the same table, which lets hashes at any depth be resolved.
json ValueToJson(const Value* value, const TextTable* texts) {
  if (value == nullptr) return nullptr;
  switch (value->GetValueType()) {
    case valuetype::kNull:
      return nullptr;
    case valuetype::kBool:
      return static_cast<const BoolValue*>(value)->Val;
    case valuetype::kDecimal:
      return static_cast<const DecimalValue*>(value)->Val;
    case valuetype::kInt:
      return static_cast<const IntValue*>(value)->Val;
    case valuetype::kLong:
      return static_cast<const LongValue*>(value)->Val;
    case valuetype::kFloat:
      return FloatJson(static_cast<const FloatValue*>(value)->Val);
    case valuetype::kDouble:
      return static_cast<const DoubleValue*>(value)->Val;
    case valuetype::kText:
      return static_cast<const TextValue*>(value)->Val;
    case valuetype::kTextHash: {
      std::int32_t hash = static_cast<const TextHashValue*>(value)->Val;
      // The value does not say which kind of text it hashes, so the search runs over all kinds
      // with FindAny, unlike HashField, which knows the kind.
      return HashJson(hash, texts ? texts->FindAny(hash) : std::nullopt);
    }
    case valuetype::kBlob: {
      const Bytes& b = static_cast<const BlobValue*>(value)->Val;
      // Wrapped in an object so that a reader can tell bytes from a text that happens to look like
      // hex; addresses below are wrapped for the same reason.
      return {{"blob", HexText(b.data(), b.size())}};
    }
    case valuetype::kIp4Addr:
      return {{"ip4", value->ToString()}};
    case valuetype::kList: {
      json out = json::array();
      for (const ValuePtr& v : static_cast<const ListValue*>(value)->Values()) {
        out.push_back(ValueToJson(v, texts));
      }
      return out;
    }
    case valuetype::kIntArray:
      return ArrayJson(static_cast<const IntArray*>(value)->Val);
    case valuetype::kFloatArray:
      return ArrayJson(static_cast<const FloatArray*>(value)->Val);
    case valuetype::kTextArray:
      return ArrayJson(static_cast<const TextArray*>(value)->Val);
    case valuetype::kLongArray:
      return ArrayJson(static_cast<const LongArray*>(value)->Val);
    case valuetype::kMap: {
      json out = json::object();
      for (const auto& entry : static_cast<const MapValue*>(value)->table) {
        out[entry.key] = ValueToJson(entry.value, texts);
      }
      return out;
    }
    case valuetype::kIntMap: {
      json out = json::object();
      for (const auto& entry : static_cast<const IntMapValue*>(value)->table) {
        // JSON object keys must be strings, so the number is written in decimal: -5 becomes "-5".
        // A reader cannot tell this from a text map with the same keys.
        out[std::to_string(entry.key)] = ValueToJson(entry.value, texts);
      }
      return out;
    }
    default:
      // A type without a case of its own still shows its code and its text form, so it is noticed
      // in the output and not dropped.
      return {{"unknown_type", value->GetValueType()}, {"text", value->ToString()}};
  }
}

// Keep this list in step with Fields. A class not listed is called "Pack", and the "code" that
// PackToJson writes beside it still tells which one it was.
std::string PackTypeName(const Pack& pack) {
  if (dynamic_cast<const ParamPack*>(&pack)) return "ParamPack";
  if (dynamic_cast<const TextPack*>(&pack)) return "TextPack";
  if (dynamic_cast<const SMBasePack*>(&pack)) return "SMBasePack";
  if (dynamic_cast<const SMDiskPerfPack*>(&pack)) return "SMDiskPerfPack";
  if (dynamic_cast<const SMNetPerfPack*>(&pack)) return "SMNetPerfPack";
  if (dynamic_cast<const SMProcPerfPack*>(&pack)) return "SMProcPerfPack";
  if (dynamic_cast<const SMTCPPerfPack*>(&pack)) return "SMTCPPerfPack";
  if (dynamic_cast<const SMLogEventPack*>(&pack)) return "SMLogEventPack";
  if (dynamic_cast<const SMDownCheckPack*>(&pack)) return "SMDownCheckPack";
  if (dynamic_cast<const SMPingPack*>(&pack)) return "SMPingPack";
  if (dynamic_cast<const TagCountPack*>(&pack)) return "TagCountPack";
  if (dynamic_cast<const AttrPack*>(&pack)) return "AttrPack";
  if (dynamic_cast<const ExtensionPack*>(&pack)) return "ExtensionPack";
  if (dynamic_cast<const SMExtension*>(&pack)) return "SMExtension";
  return "Pack";
}

json PackToJson(const Pack& pack, const TextTable* texts) {
  json header = {{"pcode", pack.Pcode},
                 {"oid", pack.Oid},
                 {"okind", pack.Okind},
                 {"onode", pack.Onode},
                 {"time", pack.Time}};
  // The agent announces its own name under its object id.
  if (texts != nullptr) {
    // The object id serves as the hash for this lookup. "oname" is left out while the table does
    // not hold the name, so packs converted before it is learned carry the bare oid.
    if (auto name = texts->Find(textdiv::kObjectName, pack.Oid)) header["oname"] = *name;
  }
  return {{"type", PackTypeName(pack)},
          {"code", pack.GetPackType()},
          {"header", std::move(header)},
          {"fields", Fields(pack, texts)}};
}

}  // namespace ostrel::collector
