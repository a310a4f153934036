// Every pack the agent sends, written with the agent's encoding, decoded by the
// collector and printed as JSON: the fields come out as they were written.
#include "collector/pack_json.h"

#include <gtest/gtest.h>

#include <random>

#include "collector/agent_pack.h"
#include "lang/pack/attr_pack.h"
#include "lang/pack/extension_pack.h"
#include "lang/pack/pack_io.h"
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

namespace ostrel::collector {
namespace {

using nlohmann::json;

// Written with ToBytesPack (and secure-mode padding), decoded as the collector does.
json RoundTrip(const Pack& pack, const TextTable* texts = nullptr) {
  // The padding brings the bytes up to a multiple of 16, so the decoder must also cope with bytes
  // left over after the pack's end.
  auto decoded = DecodeAgentPack(ToBytesPackECB(pack, 16));
  EXPECT_TRUE(decoded.Ok()) << decoded.Err().Message();
  // EXPECT_TRUE does not stop the function, so a failed decode has to return before the
  // dereference. The null pointer is a case of its own: the decoder succeeds with it when it does
  // not know the pack code.
  if (!decoded.Ok() || *decoded == nullptr) return nullptr;
  json j = PackToJson(**decoded, texts);
  // Checked here so that every round trip covers the code without each test repeating it.
  EXPECT_EQ(j["code"], pack.GetPackType());
  return j;
}

TEST(PackJson, HeaderOfAnyPack) {
  SMPingPack ping;
  // Needs more than 32 bits, as does the time below, and the oid is negative, so a narrowed or
  // unsigned header field would show up.
  ping.Pcode = 1234567890123;
  ping.Oid = -5;
  ping.Okind = 3;
  ping.Onode = 4;
  ping.Time = 1700000000000;
  json j = RoundTrip(ping);
  EXPECT_EQ(j["type"], "SMPingPack");
  EXPECT_EQ(
      j["header"],
      (json{{"pcode", 1234567890123}, {"oid", -5}, {"okind", 3}, {"onode", 4}, {"time", 1700000000000}}));
}

// Puts one parameter of each value type into a single pack and compares the whole object at once,
// so a type that is lost, added or printed in another form fails the test.
TEST(PackJson, ParamPackWithEveryValueType) {
  ParamPack p;
  p.Id = 23;
  p.Request = 77;
  p.Response = 5;
  auto map = std::make_shared<MapValue>();
  map->PutString("a", "1");
  // NewList returns the list it has added to the map, so the two elements of different types can
  // be chained onto it.
  map->NewList("l")->AddLong(2).AddString("x");
  p.PutMap("map", map);
  p.Put("bool", std::make_shared<BoolValue>(true));
  p.PutLong("dec", -300);
  // 0.1f has no exact binary form. Widened to double it would print as 0.10000000149..., but the
  // JSON must hold the plain 0.1, which the last check of this test turns back into the same
  // float.
  p.Put("float", std::make_shared<FloatValue>(0.1f));
  p.Put("double", std::make_shared<DoubleValue>(2.5));
  p.PutString("text", "héllo");
  // The parameter gives a hash and no kind of text, yet the text filed under kind 27 further down
  // is found for it.
  p.Put("hash", std::make_shared<TextHashValue>(42));
  // Printed as lower-case hex, with the leading zero byte kept: "00ab".
  p.Put("blob", std::make_shared<BlobValue>(Bytes{0x00, 0xAB}));
  p.Put("ip", std::make_shared<IP4Value>(std::array<std::uint8_t, 4>{10, 0, 0, 1}));
  p.Put("ints", std::make_shared<IntArray>(std::vector<std::int32_t>{1, -2}));
  p.Put("floats", std::make_shared<FloatArray>(std::vector<float>{1.5f}));
  p.Put("texts", std::make_shared<TextArray>(std::vector<std::string>{"a", "b"}));
  // 2 to the power of 40 does not fit in 32 bits, so a narrowed element would come out wrong.
  p.Put("longs", std::make_shared<LongArray>(std::vector<std::int64_t>{1LL << 40}));
  auto int_map = NewIntMapValue();
  // JSON object keys are strings, so the key -7 comes out as "-7".
  int_map->Put(-7, std::make_shared<TextValue>("seven"));
  p.Put("intmap", int_map);
  // A null pointer is a legal value: the parameter is kept and printed as null rather than
  // dropped.
  p.Put("null", nullptr);

  TextTable texts;
  texts.Add(27, 42, "cmd.exe /c");
  json j = RoundTrip(p, &texts);
  EXPECT_EQ(j["type"], "ParamPack");
  const json& f = j["fields"];
  EXPECT_EQ(f["Id"], 23);
  EXPECT_EQ(f["Request"], 77);
  EXPECT_EQ(f["Response"], 5);
  // nlohmann reads a braced list as an object when every element is a pair that begins with a
  // string. So {2, "x"} and {"a", "b"} are arrays here, while {{"a", "1"}, ...} is an object.
  EXPECT_EQ(f["params"], (json{{"map", {{"a", "1"}, {"l", {2, "x"}}}},
                               {"bool", true},
                               {"dec", -300},
                               {"float", 0.1},
                               {"double", 2.5},
                               {"text", "héllo"},
                               {"hash", {{"hash", 42}, {"text", "cmd.exe /c"}}},
                               {"blob", {{"blob", "00ab"}}},
                               {"ip", {{"ip4", "10.0.0.1"}}},
                               {"ints", {1, -2}},
                               {"floats", {1.5}},
                               {"texts", {"a", "b"}},
                               {"longs", {1LL << 40}},
                               {"intmap", {{"-7", "seven"}}},
                               {"null", nullptr}}));
  EXPECT_EQ(f["params"]["float"].get<float>(), 0.1f);
}

TEST(PackJson, TextPackRecords) {
  TextPack p;
  // A negative hash must keep its sign, and the backslashes must come through unchanged.
  p.records.push_back({21, -1, "\\\\?\\Volume{1}"});
  p.records.push_back({26, 5, "svchost.exe"});
  json j = RoundTrip(p);
  EXPECT_EQ(j["fields"]["records"], (json{{{"Div", 21}, {"Hash", -1}, {"Text", "\\\\?\\Volume{1}"}},
                                          {{"Div", 26}, {"Hash", 5}, {"Text", "svchost.exe"}}}));
}

TEST(PackJson, BasePackWithWindowsAndLinuxLayouts) {
  SMBasePack p;
  // The address is a signed 32-bit number whose top bit is set, so it is negative. Printed byte by
  // byte from the top, C0 A8 00 01 must give 192.168.0.1.
  p.IP = static_cast<std::int32_t>(0xC0A80001);
  p.OS = 2;
  auto cpu = std::make_unique<CpuWindow>();
  // 12.5 and 80.25 are exact in binary, so the float can be compared directly with a double
  // literal further down.
  cpu->User = 12.5f;
  cpu->Idle = 80.25f;
  p.Cpu = std::move(cpu);
  // The cores get different values, so the check on the second one also proves that their order is
  // kept.
  for (float user : {1.0f, 2.0f}) {
    auto core = std::make_unique<CpuWindow>();
    core->User = user;
    p.CpuCore.push_back(std::move(core));
  }
  auto mem = std::make_unique<MemoryWindow>();
  mem->Total = 8LL << 30;
  // 33.3 is not exact in binary, so its check reads the JSON number back as a float instead of
  // comparing doubles.
  mem->Pused = 33.3f;
  mem->PoolNonpagedBytes = 77;
  p.Memory = std::move(mem);
  p.UpTime = 3600;
  p.EpochTime = 1700000000;
  json f = RoundTrip(p)["fields"];
  EXPECT_EQ(f["IP"], "192.168.0.1");
  EXPECT_EQ(f["OS"], 2);
  EXPECT_EQ(f["Cpu"]["layout"], "windows");
  EXPECT_EQ(f["Cpu"]["User"], 12.5);
  EXPECT_EQ(f["Cpu"]["Idle"], 80.25);
  // ASSERT rather than EXPECT, because the next line indexes the second core.
  ASSERT_EQ(f["CpuCore"].size(), 2u);
  EXPECT_EQ(f["CpuCore"][1]["User"], 2.0);
  EXPECT_EQ(f["Memory"]["Total"], 8LL << 30);
  EXPECT_EQ(f["Memory"]["Pused"].get<float>(), 33.3f);
  EXPECT_EQ(f["Memory"]["PoolNonpagedBytes"], 77);
  EXPECT_EQ(f["UpTime"], 3600);
  EXPECT_EQ(f["EpochTime"], 1700000000);

  SMBasePack linux_pack;
  // A second pack with the Linux structures. The JSON has to name the other layout and print
  // fields that the Windows structures above do not set, such as Load15 and SUnreclaim.
  linux_pack.OS = 1;
  auto lcpu = std::make_unique<CpuLinux>();
  lcpu->Load15 = 0.5f;
  linux_pack.Cpu = std::move(lcpu);
  auto lmem = std::make_unique<MemoryLinux>();
  lmem->SUnreclaim = 9;
  linux_pack.Memory = std::move(lmem);
  f = RoundTrip(linux_pack)["fields"];
  EXPECT_EQ(f["Cpu"]["layout"], "linux");
  EXPECT_EQ(f["Cpu"]["Load15"], 0.5);
  EXPECT_EQ(f["Memory"]["SUnreclaim"], 9);
}

TEST(PackJson, DiskPackResolvesItsHashes) {
  SMDiskPerfPack p;
  p.OS = 2;
  DiskPerf d;
  d.DeviceID = 11;
  d.MountPoint = 12;
  d.FileSystem = 13;
  d.FreeSpace = 100;
  d.UsedSpace = 200;
  d.TotalSpace = 300;
  // The fractions in this test are exact in binary, so the whole disk can be compared as one
  // object.
  d.FreePercent = 33.5f;
  d.UsedPercent = 66.5f;
  d.Blksize = 4096;
  d.ReadIops = 1.25;
  d.WriteIops = 2.5;
  d.ReadBps = 1e6;
  d.WriteBps = 2e6;
  d.IOPercent = 5.0f;
  d.QueueLength = 0.75f;
  d.InodeTotal = 1000;
  d.InodeUsed = 10;
  d.InodeUsedPercent = 1.0f;
  d.MountOption = 14;
  p.Disk.push_back(d);
  // Each text is filed under a kind as well as a hash: the device is looked up as 21, the mount
  // point as 22 and the file system as 23.
  TextTable texts;
  texts.Add(21, 11, "C:");
  texts.Add(22, 12, "C:\\");
  texts.Add(23, 13, "NTFS");
  texts.Add(21, 14, "not a mount option");  // another kind of text: not used for MountOption
  json disk = RoundTrip(p, &texts)["fields"]["Disk"][0];
  // Comparing the full object also catches a field that appears or disappears. Count is not set by
  // the test, so its 1 is the pack's own default. MountOption keeps its bare hash, since 14 is
  // filed under another kind.
  EXPECT_EQ(disk, (json{{"DeviceID", {{"hash", 11}, {"text", "C:"}}},
                        {"MountPoint", {{"hash", 12}, {"text", "C:\\"}}},
                        {"FileSystem", {{"hash", 13}, {"text", "NTFS"}}},
                        {"FreeSpace", 100},
                        {"UsedSpace", 200},
                        {"TotalSpace", 300},
                        {"FreePercent", 33.5},
                        {"UsedPercent", 66.5},
                        {"Blksize", 4096},
                        {"ReadIops", 1.25},
                        {"WriteIops", 2.5},
                        {"ReadBps", 1e6},
                        {"WriteBps", 2e6},
                        {"IOPercent", 5.0},
                        {"Count", 1},
                        {"QueueLength", 0.75},
                        {"InodeTotal", 1000},
                        {"InodeUsed", 10},
                        {"InodeUsedPercent", 1.0},
                        {"MountOption", {{"hash", 14}}}}));
}

TEST(PackJson, NetPack) {
  SMNetPerfPack p;
  p.OS = 2;
  NetPerf n;
  n.Desc = 24;
  n.IP = {10, 0, 0, 5};
  n.HwAddr = "00:11:22:33:44:55";
  // The counters run from 1 to 8 with no value used twice, so any two that are swapped, such as
  // ErrorIn and ErrorOut, fail the comparison.
  n.TrafficIn = 1;
  n.TrafficOut = 2;
  n.PacketIn = 3;
  n.PacketOut = 4;
  n.ErrorOut = 5;
  n.ErrorIn = 6;
  n.DroppedOut = 7;
  n.DroppedIn = 8;
  p.Net.push_back(n);
  NetPerf v6;
  // Sixteen bytes instead of four: a long address is printed as plain hex and not in dotted form.
  v6.IP = Bytes(16, 0xFE);
  p.Net.push_back(v6);
  TextTable texts;
  texts.Add(24, 24, "Intel(R) Ethernet");
  json f = RoundTrip(p, &texts)["fields"];
  // The integers set above come back as floating-point numbers; nlohmann compares the two by
  // value, so 1 equals 1.0.
  EXPECT_EQ(f["Net"][0], (json{{"Desc", {{"hash", 24}, {"text", "Intel(R) Ethernet"}}},
                               {"IP", "10.0.0.5"},
                               {"HwAddr", "00:11:22:33:44:55"},
                               {"TrafficIn", 1.0},
                               {"TrafficOut", 2.0},
                               {"PacketIn", 3.0},
                               {"PacketOut", 4.0},
                               {"ErrorOut", 5.0},
                               {"ErrorIn", 6.0},
                               {"DroppedOut", 7.0},
                               {"DroppedIn", 8.0},
                               {"Count", 1}}));
  EXPECT_EQ(f["Net"][1]["IP"], "fefefefefefefefefefefefefefefefe");
}

TEST(PackJson, ProcPackWithEndpointsAndFiles) {
  SMProcPerfPack p;
  p.OS = 2;
  ProcPerf r;
  r.Ppid = 1;
  r.Pid = 4321;
  r.Cpu = 1.5f;
  r.MemoryBytes = 1 << 20;
  r.MemoryPercent = 0.5f;
  r.ReadBps = 10;
  r.WriteBps = 20;
  r.Cmd1 = 26;
  r.Cmd2 = 27;
  r.ReadIops = 3;
  r.WriteIops = 4;
  r.User = 28;
  r.State = 29;
  r.CreateTime = 1600000000000;
  r.Group = 9;
  // The address, the port and a count. Unlike the IP of the base pack, this address is printed as
  // the plain number.
  r.Net.push_back({0x7F000001, 8080, 2});
  r.File.push_back({30, 555});
  r.MemoryShared = 64;
  r.OpenFileDescriptors = 12;
  p.Proc.push_back(r);
  TextTable texts;
  // Each hash equals the kind it is filed under, and no two are alike. A field looked up under the
  // wrong kind therefore finds nothing and loses its text in the comparison below.
  texts.Add(26, 26, "java.exe");
  texts.Add(27, 27, "java -jar app.jar");
  texts.Add(28, 28, "NT AUTHORITY\\SYSTEM");
  texts.Add(29, 29, "running");
  texts.Add(30, 30, "C:\\app.log");
  json proc = RoundTrip(p, &texts)["fields"]["Proc"][0];
  // The nested endpoints and files are arrays of objects, and a file's path is resolved through
  // the table just like the names of the process itself.
  EXPECT_EQ(proc, (json{{"Ppid", 1},
                        {"Pid", 4321},
                        {"Cpu", 1.5},
                        {"MemoryBytes", 1 << 20},
                        {"MemoryPercent", 0.5},
                        {"ReadBps", 10.0},
                        {"WriteBps", 20.0},
                        {"Cmd1", {{"hash", 26}, {"text", "java.exe"}}},
                        {"Cmd2", {{"hash", 27}, {"text", "java -jar app.jar"}}},
                        {"ReadIops", 3.0},
                        {"WriteIops", 4.0},
                        {"User", {{"hash", 28}, {"text", "NT AUTHORITY\\SYSTEM"}}},
                        {"State", {{"hash", 29}, {"text", "running"}}},
                        {"CreateTime", 1600000000000},
                        {"Group", 9},
                        {"Net", {{{"IP", 0x7F000001}, {"Port", 8080}, {"Count", 2}}}},
                        {"File", {{{"FilePath", {{"hash", 30}, {"text", "C:\\app.log"}}}, {"Size", 555}}}},
                        {"MemoryShared", 64},
                        {"OpenFileDescriptors", 12}}));
}

TEST(PackJson, PortLogEventAndDownCheckPacks) {
  SMTCPPerfPack tcp;
  // One open and one closed port, so a flag that is stuck at either value shows up.
  tcp.Ports = {{80, true}, {443, false}};
  EXPECT_EQ(RoundTrip(tcp)["fields"],
            (json{{"Ports", {{{"Port", 80}, {"IsAlive", true}}, {{"Port", 443}, {"IsAlive", false}}}}}));

  SMLogEventPack log;
  SMLogEvent e;
  // The constant must print as 2, the value expected below. FilePath is left unset on purpose: an
  // empty field is still printed, as an empty string.
  e.EventSource = EVENTSOURCE_WINEVENT;
  e.Severity = 3;
  e.LogContent = "disk full";
  e.WinLogFile = "System";
  e.WinType = 1;
  e.WinSourceName = "Disk";
  e.WinEventCode = 7;
  e.WinCreateTime = 1700000000000;
  log.Events.push_back(e);
  EXPECT_EQ(RoundTrip(log)["fields"]["Events"][0], (json{{"EventSource", 2},
                                                         {"Severity", 3},
                                                         {"FilePath", ""},
                                                         {"LogContent", "disk full"},
                                                         {"WinLogFile", "System"},
                                                         {"WinType", 1},
                                                         {"WinSourceName", "Disk"},
                                                         {"WinEventCode", 7},
                                                         {"WinCreateTime", 1700000000000}}));

  SMDownCheckPack down;
  down.ver = 1;
  // SetRecords packs the list into the record bytes and sets RecordCount, which the test does not
  // set itself. The JSON must show the list unpacked again.
  down.SetRecords({{"web", "10.0.0.9", 80, true}, {"db", "db.local", 5432, false}});
  EXPECT_EQ(RoundTrip(down)["fields"],
            (json{{"ver", 1},
                  {"RecordCount", 2},
                  {"Records",
                   {{{"Name", "web"}, {"Host", "10.0.0.9"}, {"Port", 80}, {"Ok", true}},
                    {{"Name", "db"}, {"Host", "db.local"}, {"Port", 5432}, {"Ok", false}}}}}));
}

TEST(PackJson, DownCheckRecordsThatCannotBeReadAreShownAsBytes) {
  SMDownCheckPack down;
  down.ver = 1;
  down.RecordCount = 1;
  // The four bytes after 254 are FF FF FF F0, which is -16 as a signed 32-bit number.
  down.Records = {0x00, 0x01, 254, 0xFF, 0xFF, 0xFF, 0xF0};  // one record whose name claims -16 bytes
  // Printed directly, without a round trip, because the fault lies in the record bytes, and these
  // are unpacked when the pack is printed.
  json f = PackToJson(down)["fields"];
  // A fault in the records does not fail the whole pack: Records becomes null, the reason goes
  // into RecordsError, and the raw bytes follow as hex so that nothing is lost.
  EXPECT_EQ(f["Records"], nullptr);
  EXPECT_NE(f["RecordsError"].get<std::string>().find("ILLEGAL MEMORY SIZE REQUEST"), std::string::npos);
  EXPECT_EQ(f["RecordsBytes"], "0001fefffffff0");
}

TEST(PackJson, PacksReadByCode) {
  TagCountPack tags;
  tags.Category = "webcheck";
  tags.PutTags("host", "a");
  // An integer and a fraction, to show that each field keeps its own number type.
  tags.Put("elapsed", 12);
  tags.Put("ratio", 0.5);
  json f = RoundTrip(tags)["fields"];
  EXPECT_EQ(f["Category"], "webcheck");
  EXPECT_EQ(f["tagHash"], tags.tagHash);
  // The test does not set the hash. It must have been filled in by now, and the check above wants
  // the decoded pack to carry the same one.
  EXPECT_NE(tags.tagHash, 0);
  EXPECT_EQ(f["Tags"], (json{{"host", "a"}}));
  EXPECT_EQ(f["Data"], (json{{"elapsed", 12}, {"ratio", 0.5}}));

  AttrPack attr;
  // Attr already exists in a new pack, so it can be filled without being created first.
  attr.Attr->PutString("role", "db");
  json a = RoundTrip(attr);
  EXPECT_EQ(a["type"], "AttrPack");
  EXPECT_EQ(a["fields"], (json{{"Attr", {{"role", "db"}}}}));

  // Code 5632 from an agent is its SMExtension.
  SMExtension ext;
  ext.isProjectwide = true;
  // The header gives key 1 the name "url" and the values hold 200 under the same key. Joining the
  // two yields the "resolved" entry {"url": 200}.
  ext.header->Put(1, std::make_shared<TextValue>("url"));
  ext.values->Put(1, std::make_shared<DecimalValue>(200));
  // Key 2 has no name in the header, so it stays under its number in "meta" and adds nothing to
  // "resolved".
  ext.meta->Put(2, std::make_shared<BoolValue>(false));
  json x = RoundTrip(ext);
  EXPECT_EQ(x["type"], "SMExtension");
  // ver is not set above, so the 1 is the pack's default.
  EXPECT_EQ(x["fields"], (json{{"ver", 1},
                               {"isProjectwide", true},
                               {"header", {{"1", "url"}}},
                               {"values", {{"1", 200}}},
                               {"meta", {{"2", false}}},
                               {"resolved", {{"url", 200}}}}));
}

TEST(PackJson, ExtensionPackPrintsItsOwnFields) {
  // Printed straight from memory: the decoder turns an agent's extension into an SMExtension, so a
  // round trip would not give this type back. Its Header maps names to numbers, the reverse of
  // SMExtension's, and its JSON has no "resolved" part.
  auto ext = NewExtensionPack();
  ext->IsProjectWide = true;
  ext->Header.Put("status", 1);
  ext->Value->Put(1, std::make_shared<DecimalValue>(5));
  ext->Meta->PutString("m", "v");
  json j = PackToJson(*ext);
  EXPECT_EQ(j["type"], "ExtensionPack");
  EXPECT_EQ(j["fields"], (json{{"IsProjectWide", true},
                               {"Header", {{"status", 1}}},
                               {"Value", {{"1", 5}}},
                               {"Meta", {{"m", "v"}}}}));
}

TEST(PackJson, ObjectNameJoinsTheHeader) {
  SMPingPack ping;
  ping.Oid = 77;
  TextTable texts;
  // Kind 13 holds object names, and the header's oid serves as the hash.
  texts.Add(13, 77, "web-01");
  EXPECT_EQ(PackToJson(ping, &texts)["header"]["oname"], "web-01");
  // Without a table the key is missing altogether; it is not there with a null or an empty value.
  EXPECT_FALSE(PackToJson(ping)["header"].contains("oname"));
}

TEST(AgentPack, ParseErrorsAndUnknownCodes) {
  // A TagCountPack whose tag position holds a text: a fault of the read.
  Bytes bad = {0x16, 0x01, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x00, 0x00, 50, 0x00};
  // The three outcomes a caller must tell apart are shown here: an error for a pack that breaks
  // off in the reading, success with a null pointer for an unknown code, and the same for no bytes
  // at all. Ok() alone therefore does not allow a dereference.
  auto r = DecodeAgentPack(bad);
  ASSERT_FALSE(r.Ok());
  // rfind with position 0 can match just at the start, so this tests the prefix.
  EXPECT_EQ(r.Err().Message().rfind("Pack parse error ", 0), 0u);
  auto unknown = DecodeAgentPack(Bytes{0x12, 0x34});
  ASSERT_TRUE(unknown.Ok());
  EXPECT_EQ(*unknown, nullptr);
  auto empty = DecodeAgentPack(Bytes{});
  ASSERT_TRUE(empty.Ok());
  EXPECT_EQ(*empty, nullptr);
}

TEST(TextTableTest, BoundedAndKeyedByKind) {
  // Room for two entries, so the third distinct one must push another out.
  TextTable texts(2);
  texts.Add(21, 1, "a");
  // The same hash under another kind is an entry of its own and does not replace "a".
  texts.Add(22, 1, "b");
  EXPECT_EQ(texts.Find(22, 1), "b");
  // Both kinds hold hash 1; the search without a kind gives the one added first.
  EXPECT_EQ(texts.FindAny(1), "a");
  texts.Add(21, 1, "a2");  // replacing keeps the place
  texts.Add(23, 2, "c");   // the oldest goes
  // The entry (21, 1) was replaced but kept its place as the oldest, so it is the one that made
  // room for "c". Had the replacement counted as new, (22, 1) would have gone instead.
  EXPECT_EQ(texts.Size(), 2u);
  EXPECT_EQ(texts.Find(21, 1), std::nullopt);
  EXPECT_EQ(texts.Find(22, 1), "b");
  EXPECT_EQ(texts.Find(23, 2), "c");
}

}  // namespace
}  // namespace ostrel::collector

namespace ostrel::collector {
namespace {

// Damaged copies of real packs of every type: the decoder either reports an
// error or gives a pack that prints; nothing else (the sanitizer build checks
// the memory side).
TEST(AgentPack, DamagedPacksNeverBreakTheDecoder) {
  // Six small packs of different types, each with something nested or of variable length in it, so
  // that the damage also hits lengths, counts and type marks.
  std::vector<Bytes> samples;
  {
    ParamPack p;
    p.Id = 4;
    p.PutString("k", "v");
    p.PutMap("m", std::make_shared<MapValue>());
    samples.push_back(ToBytesPack(p));
    SMProcPerfPack proc;
    // emplace_back returns the new process, which gets one endpoint in the same statement.
    proc.Proc.emplace_back().Net.push_back({1, 2, 3});
    samples.push_back(ToBytesPack(proc));
    SMDownCheckPack down;
    down.SetRecords({{"a", "b", 1, true}});
    samples.push_back(ToBytesPack(down));
    TagCountPack tags;
    tags.PutTags("t", "x");
    tags.Put("f", 1);
    samples.push_back(ToBytesPack(tags));
    SMExtension ext;
    ext.values->Put(1, std::make_shared<TextValue>("x"));
    samples.push_back(ToBytesPack(ext));
    SMBasePack base;
    base.OS = 2;
    base.Cpu = std::make_unique<CpuWindow>();
    base.Memory = std::make_unique<MemoryWindow>();
    samples.push_back(ToBytesPack(base));
  }
  // A fixed seed makes every run damage the same bytes in the same way, so a failing round can be
  // repeated.
  std::mt19937 random(12345);
  TextTable texts;
  int decoded = 0;
  for (int round = 0; round < 3000; ++round) {
    // The rounds take the six samples in turn, 500 rounds each, and every round damages a fresh
    // copy.
    Bytes bytes = samples[round % samples.size()];
    int edits = 1 + static_cast<int>(random() % 4);
    // One to four edits pile up on the same copy. The loop stops once a cut has left nothing,
    // since the remainder by a size of zero below is undefined.
    for (int i = 0; i < edits && !bytes.empty(); ++i) {
      std::size_t at = random() % bytes.size();
      switch (random() % 3) {
        case 0:
          bytes[at] = static_cast<std::uint8_t>(random());
          break;
        // Cuts the pack off at a random place; at = 0 leaves it empty.
        case 1:
          bytes.resize(at);
          break;
        default:
          // Inserting a byte shifts everything behind it, so later fields are read from the wrong
          // offsets.
          bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), static_cast<std::uint8_t>(random()));
          break;
      }
    }
    auto r = DecodeAgentPack(bytes);
    if (!r.Ok()) {
      // Even for random damage an error must come as a parse error with the usual prefix, not in
      // some other form.
      EXPECT_EQ(r.Err().Message().rfind("Pack parse error ", 0), 0u);
      continue;
    }
    // Damage to the code, or a cut down to nothing, gives success without a pack, and there is
    // nothing to print.
    if (*r == nullptr) continue;
    // What still decodes must also print. The dump below replaces bytes that are not valid UTF-8,
    // because nlohmann's default handling would throw on a damaged text.
    json j = PackToJson(**r, &texts);
    (void)j.dump(-1, ' ', false, json::error_handler_t::replace);
    ++decoded;
  }
  // Guards against a test that passes for the wrong reason: if every round ended in an error, the
  // printing would not have been tried at all.
  EXPECT_GT(decoded, 0);
}

}  // namespace
}  // namespace ostrel::collector
