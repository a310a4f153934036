#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "config/config.h"
#include "config/config_store.h"
#include "config_fixture.h"
#include "test_file_systems.h"
#include "util/log_capture.h"
#include "util/properties/properties.h"

namespace ostrel::config {
namespace {

using testing::ConfigFileTest;
using testing::FailingFileSystem;
using ::testing::HasSubstr;

using ConfigWrite = ConfigFileTest;

const char kFile[] =
    "# Agent settings\n"
    "zeta=1\n"
    "tcp.check.a = 1.2.3.4:80\n"
    "tcp.check.b=1.2.3.4:81\r\n"
    "ostrel.server.host = 10.0.0.1\n"
    "alpha : ignored\n"
    "alpha = x\n"
    "#commented=yes\n"
    "log.file.x=a\n"
    "log.event.y=b\n"
    "agentless.interval=9000\n";

TEST_F(ConfigWrite, FamilyReplacedLeadingKeysFirstRestSortedCommentsGone) {
  WriteFile(kFile, kSecond);
  ConfigStore store(Options());
  ASSERT_FALSE(store.SetValues({{"tcp.check.new", "5.6.7.8:22"}, {"createdtime", "17"}}));
  EXPECT_EQ(ReadFile(),
            "license=\n"
            "ostrel.server.host=10.0.0.1\n"
            "createdtime=17\n"
            "#commented=yes\n"
            "agentless.interval=9000\n"
            "alpha=x\n"
            "log.event.y=b\n"
            "log.file.x=a\n"
            "tcp.check.new=5.6.7.8:22\n"
            "zeta=1\n");
  EXPECT_FALSE(std::filesystem::exists(path_ + ".bak"));
}

TEST_F(ConfigWrite, LogFamiliesGoTogetherAndTheSeparatorIsTheModules) {
  WriteFile(kFile, kSecond);
  ConfigStore store(Options());
  SetLineSeparator("\r\n");
  Error err = store.SetValues({{"log.event.z", "c"}, {"agentless.timeout", "1"}});
  SetLineSeparator("\n");
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(ReadFile(),
            "license=\r\nostrel.server.host=10.0.0.1\r\ncreatedtime=\r\n#commented=yes\r\n"
            "agentless.timeout=1\r\nalpha=x\r\nlog.event.z=c\r\ntcp.check.a=1.2.3.4:80\r\n"
            "tcp.check.b=1.2.3.4:81\r\nzeta=1\r\n");
}

TEST_F(ConfigWrite, NextReloadPicksTheWriteUpEvenInTheSameSecond) {
  WriteFile("license=a\ndebug=false\n", kSecond);
  ConfigStore store(Options());
  store.ReloadStep();
  ASSERT_FALSE(store.SetValues({{"debug", "true"}}));
  SetModSecond(kSecond);
  Reload(store);
  EXPECT_TRUE(store.Get()->Debug);
  EXPECT_EQ(store.Get()->License, "a");
}

TEST_F(ConfigWrite, FailureAtAnyStepLeavesTheOldFile) {
  for (auto fail : {FailingFileSystem::Fail::kWrite, FailingFileSystem::Fail::kShortWrite,
                    FailingFileSystem::Fail::kCopyPermissions, FailingFileSystem::Fail::kReplace}) {
    WriteFile(kFile, kSecond);
    FailingFileSystem fs;
    fs.fail = fail;
    ConfigStore store(Options(&fs));
    ostrel::testing::LogCapture capture(false);
    Error err = store.SetValues({{"license", "new"}});
    std::string log = capture.Text();
    EXPECT_TRUE(err) << static_cast<int>(fail);
    EXPECT_THAT(log, HasSubstr("[Error]"));
    EXPECT_EQ(ReadFile(), kFile) << static_cast<int>(fail);
    EXPECT_FALSE(std::filesystem::exists(path_ + ".bak")) << static_cast<int>(fail);
  }
}

TEST_F(ConfigWrite, UnwritableBackupPathLeavesTheOldFile) {
  WriteFile(kFile, kSecond);
  std::filesystem::create_directory(path_ + ".bak");
  ConfigStore store(Options());
  EXPECT_TRUE(store.SetValues({{"license", "new"}}));
  EXPECT_EQ(ReadFile(), kFile);
}

TEST_F(ConfigWrite, NothingWrittenWithoutAReadableFileOfKeys) {
  ConfigStore store(Options());
  {
    ostrel::testing::LogCapture capture(false);
    EXPECT_TRUE(store.SetValues({{"license", "new"}}));
    EXPECT_THAT(capture.Text(), HasSubstr("Config.SetValues err: "));
  }
  EXPECT_FALSE(std::filesystem::exists(path_));

  WriteFile("# only a comment\n\n   \n = empty key\n", kSecond);
  ostrel::testing::LogCapture capture(false);
  EXPECT_TRUE(store.SetValues({{"license", "new"}}));
  EXPECT_THAT(capture.Text(), HasSubstr("Config.SetValues err: <nil> items: 0"));
  EXPECT_EQ(ReadFile(), "# only a comment\n\n   \n = empty key\n");
}

TEST_F(ConfigWrite, KeepsPermissionBitsAndOwner) {
  WriteFile(kFile, kSecond);
  ASSERT_EQ(::chmod(path_.c_str(), 0640), 0);
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(path_.c_str(), 1234, 5678), 0);
  }
  ConfigStore store(Options());
  ASSERT_FALSE(store.SetValues({{"license", "new"}}));
  struct stat st {};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  if (root) {
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 5678u);
  }
  EXPECT_THAT(ReadFile(), HasSubstr("license=new\n"));
}

TEST_F(ConfigWrite, NewFilesAreOwnerOnly) {
  const std::string fresh = (dir_ / "fresh").string();
  std::ofstream(fresh) << "stale";
  ASSERT_EQ(::chmod(fresh.c_str(), 0666), 0);
  ASSERT_FALSE(platform::LocalFileSystem().WriteFileSynced(fresh, "license=secret\n"));
  struct stat st {};
  ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0077, 0u);
  EXPECT_EQ(st.st_size, 15);
}

TEST(ConfigSimpleReading, KeysInTheirWrittenForm) {
  EXPECT_EQ(ReadConfigSimple("a = 1 \r\nb\n=2\nc=x=y\n  d=\na=3\n#note=kept\n! other\n"),
            (std::map<std::string, std::string>{
                {"#note", "kept"}, {"a", "3"}, {"b", ""}, {"c", "x=y"}, {"d", ""}}));
}

// Writing the keys back must mean to the parser exactly what the file meant.
TEST(ConfigSimpleReading, WriteBackKeepsEveryKeyTheParserReads) {
  const char* const files[] = {
      "ostrel.server.host: 10.0.0.1\nlicense abc\n",
      "tcp.check.a=1.2.3.4:80,\\\n    1.2.3.4:81\nnext=1\n",
      "tcp.check.a=1.2.3.4:80,\\\r\nnext=1\r\n",
      "my\\:key=v\nsp\\ ace = x \nkey = =x\n",
      "path=C:\\\\\nafter=1\n",
      "a=1\nref=${a}/x\n\tindented\tvalue\n",
  };
  for (const char* file : files) {
    auto before = properties::Load(file, properties::Encoding::kUtf8);
    ASSERT_TRUE(before) << file;
    const std::string written = ComposeConfigText(ReadConfigSimple(file), "\n");
    auto after = properties::Load(written, properties::Encoding::kUtf8);
    ASSERT_TRUE(after) << written;
    for (const std::string& key : before->Keys()) {
      EXPECT_EQ(after->Get(key), before->Get(key)) << "key " << key << " of\n"
                                                   << file << "\nwritten\n"
                                                   << written;
    }
  }
}

}  // namespace
}  // namespace ostrel::config
