// Which service units are reported, from a recorded ListUnits / ListUnitFiles pair of a
// Debian host (trimmed): stopped services nothing refers to and never-loaded installed
// ones appear, "not-found" stubs and template files do not.
#include "platform/linux/service_unit_set.h"

#include <gtest/gtest.h>

namespace ostrel::platform {
namespace {

TEST(ServiceUnitSet, LoadedUnitsAndInstalledFilesMerge) {
  const std::vector<LoadedUnitRecord> loaded = {
      {"ssh.service", "loaded", "active", "running", "/org/freedesktop/systemd1/unit/ssh_2eservice"},
      {"cron.service", "loaded", "inactive", "dead", "/org/freedesktop/systemd1/unit/cron_2eservice"},
      // Referred to by a Wants= but installed nowhere.
      {"plymouth-quit.service", "not-found", "inactive", "dead",
       "/org/freedesktop/systemd1/unit/plymouth_2dquit_2eservice"},
      {"getty@tty1.service", "loaded", "active", "running", "/org/freedesktop/systemd1/unit/getty_40tty1_2eservice"},
      {"systemd-journald.socket", "loaded", "active", "running",
       "/org/freedesktop/systemd1/unit/systemd_2djournald_2esocket"},
      {"rsync.service", "masked", "inactive", "dead", "/org/freedesktop/systemd1/unit/rsync_2eservice"},
  };
  const std::vector<UnitFileRecord> files = {
      {"/lib/systemd/system/ssh.service", "enabled"},
      {"/lib/systemd/system/cron.service", "enabled"},
      {"/lib/systemd/system/getty@.service", "enabled"},
      {"/lib/systemd/system/apache2.service", "disabled"},
      {"/etc/systemd/system/backup.service", "static"},
      {"/lib/systemd/system/rsync.service", "masked"},
      {"/lib/systemd/system/fstrim.timer", "enabled"},
  };
  const std::vector<ServiceUnitRef> want = {
      {"ssh.service", "/org/freedesktop/systemd1/unit/ssh_2eservice", "enabled"},
      {"cron.service", "/org/freedesktop/systemd1/unit/cron_2eservice", "enabled"},
      {"getty@tty1.service", "/org/freedesktop/systemd1/unit/getty_40tty1_2eservice", ""},
      {"rsync.service", "/org/freedesktop/systemd1/unit/rsync_2eservice", "masked"},
      {"apache2.service", "", "disabled"},
      {"backup.service", "", "static"},
  };
  EXPECT_EQ(MergeServiceUnits(loaded, files), want);
}

TEST(ServiceUnitSet, EitherListAlone) {
  EXPECT_TRUE(MergeServiceUnits({}, {}).empty());
  EXPECT_EQ(MergeServiceUnits({}, {{"/lib/systemd/system/a.service", "disabled"}}),
            (std::vector<ServiceUnitRef>{{"a.service", "", "disabled"}}));
  EXPECT_EQ(MergeServiceUnits({{"b.service", "loaded", "active", "running", "/p/b"}}, {}),
            (std::vector<ServiceUnitRef>{{"b.service", "/p/b", ""}}));
  // ".service" alone is no unit name.
  EXPECT_TRUE(MergeServiceUnits({}, {{"/lib/systemd/system/.service", "static"}}).empty());
}

// ExecMainCode is the si_code of the main process's end: only CLD_EXITED (1) makes
// ExecMainStatus an exit status; killed (2) or dumped (3), it holds a signal number.
TEST(ServiceUnitSet, ExitCodeOnlyFromAnExit) {
  struct Case {
    std::int32_t code, status;
    std::uint32_t exit_code;
  } cases[] = {{0, 0, 0}, {1, 0, 0}, {1, 3, 3}, {1, 203, 203}, {2, 9, 0}, {2, 15, 0}, {3, 11, 0}};
  for (const auto& c : cases) EXPECT_EQ(ServiceExitCode(c.code, c.status), c.exit_code) << c.code << "/" << c.status;
}

}  // namespace
}  // namespace ostrel::platform
