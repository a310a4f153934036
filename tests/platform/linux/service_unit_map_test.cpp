/*
 * Checks how systemd units become service rows, once from recorded properties and once against the
 * running host. Recorded key=value blocks are parsed into unit structs, each beside the row it
 * should give, and then mapped one at a time with MapSystemdUnit. The live test instead compares
 * the names from ListServiceStates with a set merged from two systemctl listings. Only names are
 * compared there, so a service that changes state between the queries does no harm.
 */
#include "platform/linux/service_unit_map.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>

#include "platform/process_runner.h"
#include "platform/service_states.h"

namespace ostrel::platform {
namespace {

struct Recorded {
  SystemdServiceUnit unit;
  std::string expect;  // StartMode|State|Status
  std::uint32_t exit_code = 0;
};

// The blocks of tests/data/linux/systemd_service_units.txt.
std::vector<Recorded> ReadRecorded() {
  std::ifstream in(std::string(OSTREL_TEST_DATA) + "/linux/systemd_service_units.txt");
  std::vector<Recorded> out;
  std::map<std::string, std::string> block;
  auto flush = [&] {
    // Lets several blank lines stand between blocks, or at the end, without producing an empty
    // record.
    if (block.empty()) return;
    Recorded r;
    r.unit.Id = block["Id"];
    r.unit.ActiveState = block["ActiveState"];
    r.unit.SubState = block["SubState"];
    r.unit.UnitFileState = block["UnitFileState"];
    r.unit.CanStart = block["CanStart"] == "yes";
    // operator[] yields an empty string for a missing key, and stoul and stoi throw on that. So
    // MainPID and ExecMainStatus are required in each block, while the keys tested with contains()
    // are optional.
    r.unit.MainPID = static_cast<std::uint32_t>(std::stoul(block["MainPID"]));
    r.unit.ExecMainCode = block.contains("ExecMainCode") ? std::stoi(block["ExecMainCode"]) : 1;
    r.unit.ExecMainStatus = std::stoi(block["ExecMainStatus"]);
    // A block gives ExitCode only where the row should differ from ExecMainStatus, as when that
    // holds a signal number.
    r.exit_code = block.contains("ExitCode") ? static_cast<std::uint32_t>(std::stoul(block["ExitCode"]))
                                             : static_cast<std::uint32_t>(r.unit.ExecMainStatus);
    r.expect = block["Expect"];
    out.push_back(r);
    block.clear();
  };
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("#")) continue;
    if (line.empty()) {
      flush();
      continue;
    }
    // Only the first "=" splits the line, so a value may contain more of them.
    auto eq = line.find('=');
    block[line.substr(0, eq)] = line.substr(eq + 1);
  }
  // The last block may end at the end of the file with no blank line after it.
  flush();
  return out;
}

TEST(SystemdServiceRow, RecordedUnitsBecomeTheRowsTheServiceCheckReports) {
  auto recorded = ReadRecorded();
  // A missing data file reads as no records, and the loop below would then pass without checking
  // anything.
  ASSERT_GE(recorded.size(), 10u);
  for (const auto& r : recorded) {
    Win32_Service row = MapSystemdUnit(r.unit);
    EXPECT_EQ(row.StartMode + "|" + row.State + "|" + row.Status, r.expect) << r.unit.Id;
    EXPECT_EQ(row.Name, r.unit.Id);
    EXPECT_EQ(row.ProcessId, r.unit.MainPID) << r.unit.Id;
    EXPECT_EQ(row.ExitCode, r.exit_code) << r.unit.Id;
  }
}

// On a host with a system bus the rows name the same services systemctl lists; without
// one the query fails with a message that says so, and gives no rows.
TEST(SystemdServiceRow, LiveQueryMatchesSystemctlOrFailsCleanly) {
  // Starts with one row so that the failure branch can tell a cleared list from one left
  // untouched.
  std::vector<Win32_Service> rows{Win32_Service{}};
  Error err = ListServiceStates(rows);
  if (err) {
    EXPECT_TRUE(rows.empty());
    EXPECT_TRUE(err.Message().starts_with("service states: ")) << err.Message();
    std::cout << "[ no systemd on the system bus here: " << err.Message() << " ]" << std::endl;
    return;
  }
  ASSERT_FALSE(rows.empty());
  // Loaded service units other than not-found stubs, and installed service files other
  // than templates.
  auto systemctl = [](std::vector<std::string> args) {
    ProcessRequest request;
    request.program = "systemctl";
    request.search_path = true;
    request.args = std::move(args);
    ProcessOutcome outcome = RunProcess(request);
    EXPECT_FALSE(outcome.error) << outcome.error.Message();
    return outcome.output;
  };
  std::set<std::string> from_systemctl;
  std::istringstream units(systemctl({"list-units", "--type=service", "--all", "--plain", "--no-legend"}));
  for (std::string line; std::getline(units, line);) {
    std::istringstream fields(line);
    std::string unit, load;
    fields >> unit;
    // systemctl may put a status marker before the unit name; it is skipped so that the next two
    // fields are the name and the load state.
    if (unit == "●" || unit == "*") fields >> unit;
    fields >> load;
    if (unit.ends_with(".service") && load != "not-found") from_systemctl.insert(unit);
  }
  std::istringstream files(systemctl({"list-unit-files", "--type=service", "--plain", "--no-legend"}));
  for (std::string line; std::getline(files, line);) {
    std::istringstream fields(line);
    std::string unit;
    fields >> unit;
    if (unit.ends_with(".service") && !unit.ends_with("@.service")) from_systemctl.insert(unit);
  }
  std::set<std::string> from_bus;
  for (const auto& r : rows) from_bus.insert(r.Name);
  EXPECT_EQ(from_bus, from_systemctl);
}

}  // namespace
}  // namespace ostrel::platform
