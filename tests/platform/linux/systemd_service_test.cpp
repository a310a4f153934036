// The service commands against a temporary unit directory and a stand-in systemctl.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <vector>

#include "agent/service/service_control.h"
#include "platform/linux/systemd_unit.h"
#include "platform/service_manager.h"
#include "util/temp_dir.h"

namespace ostrel::platform {
namespace {

using ostrel::testing::ReadFile;
using ostrel::testing::TempDir;
using ostrel::testing::WriteFile;

// A systemctl that logs its arguments, keeps the unit's state in a file ("stop" moves it
// to whatever "stop-state" holds), and fails every command named in "fail". It knows the
// unit in the unit directory, or else the package's unit that "vendor" names.
constexpr const char* kFakeSystemctl = R"SH(#!/bin/sh
dir="$(dirname "$0")"
echo "$*" >> "$dir/calls"
if [ -f "$dir/fail" ] && grep -qx "$1" "$dir/fail"; then echo "Failed to $1 unit: Access denied" >&2; exit 4; fi
case "$1" in
  show)
    for unit; do :; done
    frag=""
    if [ -f "$OSTREL_SYSTEMD_UNIT_DIR/$unit" ]; then frag="$OSTREL_SYSTEMD_UNIT_DIR/$unit";
    elif [ -f "$dir/vendor" ]; then frag="$(cat "$dir/vendor")"; fi
    echo "ActiveState=$(cat "$dir/state")"
    if [ -n "$frag" ]; then echo "LoadState=loaded"; else echo "LoadState=not-found"; fi
    echo "FragmentPath=$frag" ;;
  start) echo active > "$dir/state" ;;
  stop) cat "$dir/stop-state" > "$dir/state" ;;
esac
exit 0
)SH";

class SystemdServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(units_);
    WriteFile(bin_.File("systemctl"), kFakeSystemctl);
    ::chmod(bin_.File("systemctl").c_str(), 0755);
    WriteFile(bin_.File("state"), "inactive\n");
    WriteFile(bin_.File("stop-state"), "inactive\n");
    ::setenv("OSTREL_SYSTEMD_UNIT_DIR", units_.c_str(), 1);
    ::setenv("OSTREL_SYSTEMCTL", bin_.File("systemctl").c_str(), 1);
  }
  // The directories go away with the fixture, so later tests must not inherit paths into them.
  void TearDown() override {
    ::unsetenv("OSTREL_SYSTEMD_UNIT_DIR");
    ::unsetenv("OSTREL_SYSTEMCTL");
  }

  service::ServiceControlDeps Deps() {
    service::ServiceControlDeps d = service::HostServiceControl("unused");
    d.exe_path = [] { return Result<std::string>(std::string("/opt/ostrel dazez/ostrel-agent")); };
    d.now = [this] { return clock_; };
    // Sleeping only moves the clock that now() reads, so a wait runs to its time-out without real
    // delay. The two must share clock_: if sleep did not advance it, a wait for a state that never
    // comes would not end.
    d.sleep = [this](std::chrono::milliseconds ms) { clock_ += ms; };
    // Reports each variable as empty, so an OSTREL_HOME set in the developer's shell cannot change
    // the expected unit text.
    d.env = [](const char*) { return std::string(); };
    return d;
  }
  // The log grows over the whole test and is not cleared between commands, so expectations list
  // all the calls so far.
  std::string Calls() { return ReadFile(bin_.File("calls")); }
  std::string UnitFile() const { return units_ + "/ostrel-dazez.service"; }

  TempDir bin_;
  TempDir unit_root_;
  // Initialised from unit_root_, so it must stay declared after it: members are initialised in
  // declaration order.
  std::string units_ = unit_root_.File("system");
  std::chrono::steady_clock::time_point clock_{};
};

// Compared as a whole, so a changed order or an added directive in the generator needs the same
// edit here. The install path contains a space: directives that split their value into words quote
// it, while WorkingDirectory takes the rest of the line as it is. The "-" before a writable path
// lets the unit start even if that path does not exist.
constexpr const char* kUnitText =
    "# Ostrel Dazez\n"
    "[Unit]\n"
    "Description=Monitor Server Health\n"
    "Wants=network-online.target\n"
    "After=network-online.target\n"
    "\n"
    "[Service]\n"
    "Type=notify\n"
    "NotifyAccess=main\n"
    "WatchdogSec=60\n"
    "Environment=\"OSTREL_HOME=/opt/ostrel dazez\"\n"
    "WorkingDirectory=/opt/ostrel dazez\n"
    "ExecStartPre=\"/opt/ostrel dazez/ostrel-agent\" check\n"
    "ExecStart=\"/opt/ostrel dazez/ostrel-agent\"\n"
    "Restart=on-failure\n"
    "RestartSec=5\n"
    "RestartPreventExitStatus=78\n"
    "KillMode=mixed\n"
    "RuntimeDirectory=ostrel\n"
    "RuntimeDirectoryMode=0700\n"
    "UMask=0027\n"
    "LimitNOFILE=65536\n"
    "ReadWritePaths=\"-/opt/ostrel dazez\"\n"
    "ProtectSystem=full\n"
    "ProtectHome=read-only\n"
    "PrivateTmp=yes\n"
    "PrivateMounts=yes\n"
    "ProtectKernelTunables=yes\n"
    "ProtectKernelModules=yes\n"
    "ProtectKernelLogs=yes\n"
    "ProtectControlGroups=yes\n"
    "ProtectHostname=yes\n"
    "ProtectClock=yes\n"
    "RestrictSUIDSGID=yes\n"
    "RestrictRealtime=yes\n"
    "RestrictNamespaces=yes\n"
    "LockPersonality=yes\n"
    "NoNewPrivileges=yes\n"
    "RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6 AF_NETLINK\n"
    "SystemCallArchitectures=native\n"
    "SystemCallFilter=@system-service\n"
    "SystemCallErrorNumber=EPERM\n"
    "CapabilityBoundingSet=CAP_DAC_READ_SEARCH CAP_DAC_OVERRIDE CAP_SYS_PTRACE CAP_KILL CAP_CHOWN "
    "CAP_FOWNER CAP_SETUID CAP_SETGID CAP_NET_RAW CAP_NET_BIND_SERVICE\n"
    "\n"
    "[Install]\n"
    "WantedBy=multi-user.target\n";

TEST_F(SystemdServiceTest, InstallWritesAnEnabledUnitOnce) {
  ASSERT_FALSE(service::InstallService("Ostrel Dazez", "Monitor Server Health", Deps()));
  EXPECT_EQ(ReadFile(UnitFile()), kUnitText);
  struct stat st {};
  ASSERT_EQ(::stat(UnitFile().c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  // The lookup comes first, and daemon-reload comes before enable so that systemd has read the new
  // file by then. The log is checked before the second install, which may add to it.
  EXPECT_EQ(Calls(),
            "show --property=LoadState,FragmentPath ostrel-dazez.service\n"
            "daemon-reload\nenable ostrel-dazez.service\n");

  EXPECT_EQ(service::InstallService("Ostrel Dazez", "Monitor Server Health", Deps()).Message(),
            "service Ostrel Dazez already exists");
}

TEST_F(SystemdServiceTest, FailedEnableLeavesNoUnit) {
  WriteFile(bin_.File("fail"), "enable\n");
  EXPECT_EQ(service::InstallService("Ostrel Dazez", "Monitor Server Health", Deps()).Message(),
            "systemctl enable ostrel-dazez.service: exit status 4: Failed to enable unit: Access denied");
  // The unit was already written when enable failed. Left behind, it would make the next attempt
  // report that the service already exists.
  EXPECT_FALSE(std::filesystem::exists(UnitFile()));
}

TEST_F(SystemdServiceTest, StartStopRemove) {
  ASSERT_FALSE(service::InstallService("Ostrel Dazez", "Monitor Server Health", Deps()));
  ASSERT_FALSE(service::StartService("Ostrel Dazez", Deps()));
  EXPECT_EQ(ReadFile(bin_.File("state")), "active\n");
  ASSERT_FALSE(service::ControlService("Ostrel Dazez", svccmd::kStop, svcstate::kStopped, Deps()));
  ASSERT_FALSE(service::RemoveService("Ostrel Dazez", Deps()));
  EXPECT_FALSE(std::filesystem::exists(UnitFile()));
  // Each of the four commands begins by looking the unit up through LoadState and FragmentPath.
  // Start and stop use --no-block, so systemctl does not wait for the job; for the stop, the
  // polling does that.
  EXPECT_EQ(Calls(),
            "show --property=LoadState,FragmentPath ostrel-dazez.service\n"
            "daemon-reload\nenable ostrel-dazez.service\n"
            "show --property=LoadState,FragmentPath ostrel-dazez.service\n"
            "start --no-block ostrel-dazez.service\n"
            "show --property=LoadState,FragmentPath ostrel-dazez.service\n"
            "stop --no-block ostrel-dazez.service\nshow --property=ActiveState ostrel-dazez.service\n"
            "show --property=LoadState,FragmentPath ostrel-dazez.service\n"
            "disable ostrel-dazez.service\ndaemon-reload\n");
  EXPECT_EQ(service::RemoveService("Ostrel Dazez", Deps()).Message(),
            "service Ostrel Dazez is not installed");
}

TEST_F(SystemdServiceTest, StopThatHangsTimesOut) {
  ASSERT_FALSE(service::InstallService("Ostrel Dazez", "Monitor Server Health", Deps()));
  // From now on a stop leaves the unit in "deactivating", which never counts as stopped. The
  // polling then runs until the simulated clock passes the limit.
  WriteFile(bin_.File("stop-state"), "deactivating\n");
  EXPECT_EQ(service::ControlService("Ostrel Dazez", svccmd::kStop, svcstate::kStopped, Deps()).Message(),
            "timeout waiting for service to go to state=1");
}

TEST_F(SystemdServiceTest, CommandsOnAMissingServiceOrAFailingSystemctl) {
  // rfind(prefix, 0) can match only at position 0, so this is a "starts with" test that leaves the
  // rest of the message open.
  EXPECT_EQ(service::StartService("Ostrel Dazez", Deps()).Message().rfind("could not access service: ", 0),
            0u);
  ASSERT_FALSE(service::InstallService("Ostrel Dazez", "Monitor Server Health", Deps()));
  // Only "start" fails while "show" still works, so the error must come from the start step and
  // not from the lookup.
  WriteFile(bin_.File("fail"), "start\n");
  EXPECT_EQ(service::StartService("Ostrel Dazez", Deps()).Message(),
            "could not start service: systemctl start --no-block ostrel-dazez.service: exit status 4: "
            "Failed to start unit: Access denied");
  ::setenv("OSTREL_SYSTEMCTL", bin_.File("missing").c_str(), 1);
  // Here the program cannot be run at all, so the lookup already fails and the message is about
  // access, even though the unit file exists.
  EXPECT_EQ(
      service::StartService("Ostrel Dazez", Deps()).Message().rfind("could not access service: start ", 0),
      0u);
}

// The package's unit lives in /lib: the commands reach it through systemd, install does not
// write a second unit that would shadow it, and remove leaves it to the package.
TEST_F(SystemdServiceTest, ThePackagesUnitIsFoundAndNeitherShadowedNorRemoved) {
  WriteFile(bin_.File("vendor"), "/lib/systemd/system/ostrel-dazez.service");
  ASSERT_FALSE(service::StartService("Ostrel Dazez", Deps()));
  EXPECT_EQ(ReadFile(bin_.File("state")), "active\n");
  ASSERT_FALSE(service::ControlService("Ostrel Dazez", svccmd::kStop, svcstate::kStopped, Deps()));
  // The unit directory is empty at this point, so the refusal has to rest on what systemd reports
  // and not on a file found there.
  EXPECT_EQ(service::InstallService("Ostrel Dazez", "Monitor Server Health", Deps()).Message(),
            "service Ostrel Dazez already exists");
  EXPECT_FALSE(std::filesystem::exists(UnitFile()));
  EXPECT_EQ(service::RemoveService("Ostrel Dazez", Deps()).Message(),
            "ostrel-dazez.service is installed by a package (/lib/systemd/system/ostrel-dazez.service): "
            "remove the package instead (apt remove ostrel-agent)");
  // The refusal must come before any change: disabling the packaged unit would alter it even if
  // its file stayed.
  EXPECT_EQ(Calls().find("disable"), std::string::npos);
}

// Lines of the unit that start with prefix.
std::vector<std::string> LinesWith(const std::string& text, const std::string& prefix) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(prefix)) out.push_back(line);
  return out;
}

TEST_F(SystemdServiceTest, InstallRecordsTheHomeOfTheInstallAndTheLogDirectory) {
  struct Case {
    std::map<std::string, std::string> env;
    // Compared in order: home, then configuration, then log directory, which is not the sorted
    // order of the env map above.
    std::vector<std::string> environment;  // Environment= lines
    std::string working_directory;
    // The home comes first, then the log directory. When both are the same directory, a single
    // line is expected.
    std::vector<std::string> writable;
    // Whether a ProtectHome= line is expected. Read-only home directories would get in the way of
    // an agent whose own home lies under /home, so the line is left out there.
    bool protect_home;
  };
  const Case cases[] = {
      // No OSTREL_HOME: the executable's directory, where the log also goes.
      {{},
       {"Environment=\"OSTREL_HOME=/opt/ostrel dazez\""},
       "WorkingDirectory=/opt/ostrel dazez",
       {"ReadWritePaths=\"-/opt/ostrel dazez\""},
       true},
      // A packaged agent: configuration in /etc (read-only but for its directory), log elsewhere.
      {{{"OSTREL_HOME", "/etc/ostrel/"}, {"OSTREL_LOG_DIR", "/var/log/ostrel"}, {"OSTREL_CONFIG", "a.conf"}},
       {"Environment=\"OSTREL_HOME=/etc/ostrel\"", "Environment=\"OSTREL_CONFIG=a.conf\"",
        "Environment=\"OSTREL_LOG_DIR=/var/log/ostrel\""},
       "WorkingDirectory=/etc/ostrel",
       {"ReadWritePaths=\"-/etc/ostrel\"", "ReadWritePaths=\"-/var/log/ostrel\""},
       true},
      // A home under /home keeps /home writable; the log stays beside the executable.
      {{{"OSTREL_HOME", "/home/ops/50%"}},
       {"Environment=\"OSTREL_HOME=/home/ops/50%%\""},
       "WorkingDirectory=/home/ops/50%%",
       {"ReadWritePaths=\"-/home/ops/50%%\"", "ReadWritePaths=\"-/opt/ostrel dazez\""},
       false},
  };
  for (const auto& c : cases) {
    service::ServiceControlDeps d = Deps();
    // An unset variable reads as an empty string. Capturing c by reference is fine because d lives
    // no longer than this pass of the loop.
    d.env = [&c](const char* name) {
      auto it = c.env.find(name);
      return it == c.env.end() ? std::string() : it->second;
    };
    ASSERT_FALSE(service::InstallService("Ostrel Dazez", "Monitor Server Health", d));
    std::string unit = ReadFile(UnitFile());
    // Prints the whole unit with any failure in this pass, which also shows which case it was.
    SCOPED_TRACE(unit);
    EXPECT_EQ(LinesWith(unit, "Environment="), c.environment);
    EXPECT_EQ(LinesWith(unit, "WorkingDirectory="), std::vector<std::string>{c.working_directory});
    EXPECT_EQ(LinesWith(unit, "ReadWritePaths="), c.writable);
    EXPECT_EQ(LinesWith(unit, "ProtectHome=").size(), c.protect_home ? 1u : 0u);
    for (const char* line :
         {"Restart=on-failure", "ProtectSystem=full", "PrivateTmp=yes", "ProtectKernelTunables=yes",
          "ProtectControlGroups=yes", "RestrictSUIDSGID=yes", "LockPersonality=yes"})
      EXPECT_EQ(LinesWith(unit, line).size(), 1u) << line;
    // A root service gains nothing from setuid helpers: privileges are never raised.
    EXPECT_EQ(LinesWith(unit, "NoNewPrivileges=yes").size(), 1u);
    // The cases share one unit directory, so without this the next install would be refused as
    // already existing.
    ASSERT_FALSE(service::RemoveService("Ostrel Dazez", d));
  }
}

// systemd's own check of an installed unit, with a home whose name needs quoting.
TEST_F(SystemdServiceTest, SystemdAcceptsTheInstalledUnit) {
  const char* analyze = "/usr/bin/systemd-analyze";
  if (::access(analyze, X_OK) != 0)
    GTEST_SKIP() << "systemd-analyze is not installed (Debian package systemd)";
  TempDir root;
  // The space tests the quoting, and the "%" tests the escaping, since systemd would otherwise
  // read it as the start of a specifier.
  std::string home = root.File("ostrel dazez 50%");
  std::filesystem::create_directories(home);
  std::string exe = home + "/ostrel-agent";
  // The verifier also checks that the command in ExecStart exists and is executable, so a stub is
  // needed although it is never run.
  WriteFile(exe, "#!/bin/sh\n");
  ::chmod(exe.c_str(), 0755);
  service::ServiceControlDeps d = Deps();
  d.exe_path = [exe] { return Result<std::string>(exe); };
  d.env = [](const char* name) {
    // Wrapped in std::string because comparing two const char pointers would compare addresses and
    // not text.
    return std::string(name == std::string("OSTREL_LOG_DIR") ? "/var/log/ostrel" : "");
  };
  ASSERT_FALSE(service::InstallService("Ostrel Dazez", "Monitor Server Health", d));
  std::string out = root.File("verify.out");
  // std::system returns only a status, so both output streams go to a file that is read back for
  // the checks below.
  std::string command = std::string(analyze) + " verify '" + UnitFile() + "' > '" + out + "' 2>&1";
  int status = std::system(command.c_str());
  std::string said = ReadFile(out);
  EXPECT_EQ(status, 0) << said;
  // Warnings about the unit (an unknown or unparsable line) do not change the exit status.
  std::istringstream lines(said);
  // Only lines that name this unit count, so complaints about other units of the host do not fail
  // the test.
  for (std::string line; std::getline(lines, line);)
    EXPECT_EQ(line.find("ostrel-dazez.service"), std::string::npos) << line << "\n" << ReadFile(UnitFile());
}

TEST(SystemdUnit, NameAndExecStartQuoting) {
  EXPECT_EQ(SystemdUnitName("Ostrel Dazez"), "ostrel-dazez.service");
  // Both kinds of slash become dashes, so the name stays a single file inside the unit directory.
  EXPECT_EQ(SystemdUnitName("a/b\\c"), "a-b-c.service");
  ServiceConfig c;
  c.Description = "d";
  c.ExecutablePath = R"(/opt/50%"x"\agent)";
  auto text = SystemdUnitText("S", c);
  ASSERT_TRUE(text.Ok());
  // The path /opt/50%"x"\agent changes in three ways: "%" is doubled, each quote gets a backslash,
  // and the backslash is doubled.
  EXPECT_NE(text->find("ExecStart=\"/opt/50%%\\\"x\\\"\\\\agent\"\n"), std::string::npos) << *text;
  // A line break inside a value would end the directive and begin another one, here an extra
  // command to run. Such a value is refused and not escaped, and the home directory below follows
  // the same rule.
  c.ExecutablePath = "/opt/a\nExecStartPre=/bin/evil";
  EXPECT_FALSE(SystemdUnitText("S", c).Ok());
  c.ExecutablePath = "/opt/a";
  c.HomeDirectory = "/opt/a\nExecStartPre=/bin/evil";
  EXPECT_FALSE(SystemdUnitText("S", c).Ok());
  c.HomeDirectory = "relative/home";
  EXPECT_EQ(SystemdUnitText("S", c).Err().Message(), "agent home is not an absolute path: relative/home");
}

TEST(SystemdSession, InteractiveUnlessSystemdStartedTheProcess) {
  // Needs both a non-empty invocation id and a parent named systemd. Child processes inherit the
  // id through the environment, so the id alone does not show who started this one.
  EXPECT_TRUE(StartedBySystemd("0123456789abcdef", "systemd"));
  EXPECT_FALSE(StartedBySystemd(nullptr, "systemd"));
  EXPECT_FALSE(StartedBySystemd("", "systemd"));
  EXPECT_FALSE(StartedBySystemd("0123456789abcdef", "bash"));  // a script of a unit's process
  // This test runs from a shell or a test runner: interactive, with or without the id.
  ::setenv("INVOCATION_ID", "0123456789abcdef0123456789abcdef", 1);
  EXPECT_EQ(IsInteractiveSession().Value(), true);
  ::unsetenv("INVOCATION_ID");
  EXPECT_EQ(IsInteractiveSession().Value(), true);
}

}  // namespace
}  // namespace ostrel::platform
