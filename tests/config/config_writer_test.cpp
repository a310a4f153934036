/*
 * Checks how a configuration store writes values back into its file, and how the file's keys are
 * read and composed for that. Most tests put a known text on disk, call SetValues on a store built
 * over it, and then compare the file with an exact text or read it back through the properties
 * parser. Failing or slow storage comes from a file system handed to the store through its
 * options, so the store's own code runs unchanged. The last two tests leave the store out and run
 * ReadConfigSimple and ComposeConfigText directly.
 */
#include <gmock/gmock.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>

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

// Holds the forms a rewrite meets: keys out of order, blanks around "=", one line ending in CRLF,
// and alpha given twice, where the later x survives. The first line has no "=" and is lost, while
// "#commented=yes" has one and is kept as a key.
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

// One new tcp.check key removes tcp.check.a and tcp.check.b, because the given keys replace their
// whole family. license is written although the file lacks it, with an empty value. After the
// three leading keys the order is by byte, so "#commented" comes before "agentless.interval".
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
  // The new text passes through a file of this name before it takes the old one's place, so none
  // may remain after success.
  EXPECT_FALSE(std::filesystem::exists(path_ + ".bak"));
}

// Setting log.event.z removes log.file.x as well as log.event.y, and agentless.timeout removes
// agentless.interval. The tcp.check keys stay, since none of that family was given.
TEST_F(ConfigWrite, LogFamiliesGoTogetherAndTheSeparatorIsTheModules) {
  WriteFile(kFile, kSecond);
  ConfigStore store(Options());
  SetLineSeparator("\r\n");
  Error err = store.SetValues({{"log.event.z", "c"}, {"agentless.timeout", "1"}});
  // The separator is shared by the whole module, so it is put back before the assertion below,
  // which may leave the test early and would otherwise pass CRLF on to later tests.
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
  // Puts the modification time back to the second the first reload saw, so the time alone cannot
  // reveal the change.
  SetModSecond(kSecond);
  Reload(store);
  EXPECT_TRUE(store.Get()->Debug);
  EXPECT_EQ(store.Get()->License, "a");
}

TEST_F(ConfigWrite, FailureAtAnyStepLeavesTheOldFile) {
  // The failures differ in what they leave behind. kWrite puts half of the text on disk before its
  // error, kShortWrite reports success but a size one byte too small for the ".bak" file, and the
  // other two fail once the text is complete.
  for (auto fail : {FailingFileSystem::Fail::kWrite, FailingFileSystem::Fail::kShortWrite,
                    FailingFileSystem::Fail::kCopyPermissions, FailingFileSystem::Fail::kReplace}) {
    WriteFile(kFile, kSecond);
    FailingFileSystem fs;
    fs.fail = fail;
    ConfigStore store(Options(&fs));
    ostrel::testing::LogCapture capture(false);
    Error err = store.SetValues({{"license", "new"}});
    std::string log = capture.Text();
    // The number tells which step of the loop failed, from 1 for kWrite to 4 for kReplace.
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
  // No file has been written yet, so the read itself fails, and SetValues must not create a file
  // holding just the new key.
  ConfigStore store(Options());
  {
    ostrel::testing::LogCapture capture(false);
    EXPECT_TRUE(store.SetValues({{"license", "new"}}));
    EXPECT_THAT(capture.Text(), HasSubstr("Config.SetValues err: "));
  }
  EXPECT_FALSE(std::filesystem::exists(path_));

  // This file can be read but gives no keys: its lines are a comment without "=", blanks, and an
  // entry whose key is empty. The log therefore shows no read error but 0 items, and the text must
  // stay as it is.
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
  // Only root can give a file to another user, so the owner is checked in that case alone; the
  // permission bits are checked for everyone.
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
  // The file already exists and is open to everyone. A mode passed when opening applies only to a
  // file being created, so this shows that old permissions do not survive either.
  ASSERT_EQ(::chmod(fresh.c_str(), 0666), 0);
  ASSERT_FALSE(platform::LocalFileSystem().WriteFileSynced(fresh, "license=secret\n"));
  struct stat st {};
  ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0077, 0u);
  // "license=" is 8 bytes, "secret" 6 and the newline 1, together 15.
  EXPECT_EQ(st.st_size, 15);
}

// Whatever the server sends is either written so that the next start reads it back exactly,
// with every other key intact, or refused with the file left as it was.
TEST_F(ConfigWrite, HostileKeysAndValuesReadBackAsSentOrAreRefused) {
  struct Case {
    std::string key;
    std::string value;
    bool writable;
  };
  // Refused are values containing "${", line breaks in a key or value, an empty key and bytes that
  // are not UTF-8. A line break in a value would otherwise start a second entry, here
  // log.allow.script. A lone "}" or a "${ref}" in the key is harmless and must be written.
  const Case cases[] = {
      {"log.file.path", "C:\\Program Files\\Ostrel\\", true},  // trailing backslash
      {"log.file.path", "C:\\temp\\new\\table", true},         // \t and \n as text
      {"oname", "  two leading blanks", true},
      {"oname", "trailing blanks  ", true},
      {"oname", "tab\tand\fform feed", true},
      {"oname", "=starts with equals", true},
      {"oname", ":starts with colon", true},
      {"oname", "#not a comment", true},
      {"oname", "\\u0041 stays six characters", true},
      {"oname", "\xed\x95\x9c\xea\xb5\xad \xc3\xbc", true},  // UTF-8 text
      {"oname", "}", true},
      {"oname", "", true},
      {"my key", "blank in key", true},
      {"#hash", "not a comment", true},
      {"!bang", "not a comment", true},
      {"a:b", "colon in key", true},
      {"a=b", "equals in key", true},
      {"back\\slash", "x", true},
      {"tab\tkey", "x", true},
      {"${ref}", "key is never expanded", true},
      {"oname", "${", false},
      {"oname", "${HOME}", false},
      {"oname", "a${license}b", false},
      {"oname", "line\nlog.allow.script=/bin/sh", false},
      {"oname", "cr\r", false},
      {"bad\nkey", "x", false},
      {"", "empty key", false},
      {"oname", "\xff\xfe not UTF-8", false},
  };
  const std::string original = "license=abc\nostrel.server.host=10.0.0.1\nzeta=last\n";
  for (const Case& c : cases) {
    WriteFile(original, kSecond);
    ConfigStore store(Options());
    Error err = store.SetValues({{c.key, c.value}});
    const std::string text = ReadFile();
    auto loaded = properties::Load(text + "\n", properties::Encoding::kUtf8);
    ASSERT_TRUE(loaded) << c.key << " = " << c.value << "\n" << text << loaded.Err().Message();
    if (!c.writable) {
      EXPECT_TRUE(err) << c.key << " = " << c.value;
      EXPECT_EQ(text, original) << c.key << " = " << c.value;
      continue;
    }
    ASSERT_FALSE(err) << c.key << " = " << c.value << ": " << err.Message();
    auto back = loaded->TryGet(c.key);
    ASSERT_TRUE(back) << c.key << "\n" << text;
    // Compared with an optional that holds the value, so in the row with an empty value a missing
    // key does not pass for an empty one.
    EXPECT_EQ(*back, std::optional<std::string>(c.value)) << c.key << "\n" << text;
    EXPECT_EQ(loaded->Get("license"), "abc") << c.key << "\n" << text;
    EXPECT_EQ(loaded->Get("zeta"), "last") << c.key << "\n" << text;
    // The count relies on no writable row using a key of the original text; a row that set license
    // would give 4. It also catches a value that spilled over into an entry of its own.
    EXPECT_EQ(loaded->k.size(), 5u) << text;  // the three read, createdtime and the new one
  }
}

// Among several values, a refused one is reported and the others are written.
TEST_F(ConfigWrite, ARefusedValueDoesNotStopTheOthers) {
  WriteFile("license=abc\n", kSecond);
  ConfigStore store(Options());
  Error err = store.SetValues({{"oname", "${"}, {"debug", "true"}});
  ASSERT_TRUE(err);
  EXPECT_THAT(err.Message(), HasSubstr("oname"));
  EXPECT_THAT(ReadFile(), HasSubstr("debug=true\n"));
  // The refused key must be absent altogether, not written with an empty value.
  EXPECT_THAT(ReadFile(), ::testing::Not(HasSubstr("oname")));
}

TEST_F(ConfigWrite, ALinkedFileIsWrittenAtItsTargetAndStaysALink) {
  std::filesystem::create_directory(dir_ / "real");
  const auto target = dir_ / "real" / "ostrel.conf";
  std::ofstream(target) << "license=abc\n";
  // The link's text is relative, so it has to be resolved from the link's own directory and not
  // from the working directory.
  std::filesystem::create_symlink(std::filesystem::path("real") / "ostrel.conf", path_);
  ConfigStore store(Options());
  ASSERT_FALSE(store.SetValues({{"debug", "true"}}));
  // Renaming the new file over path_ itself would have put a plain file where the link was.
  EXPECT_TRUE(std::filesystem::is_symlink(path_));
  std::ifstream in(target);
  EXPECT_THAT(std::string(std::istreambuf_iterator<char>(in), {}), HasSubstr("debug=true\n"));
  EXPECT_FALSE(std::filesystem::exists(path_ + ".bak"));
  EXPECT_FALSE(std::filesystem::exists(target.string() + ".bak"));
}

// The first write-back to read the file waits (a little) for a second one to read it too:
// unless write-backs are serialised, both start from the same file and one's key is lost.
class RendezvousFileSystem : public FailingFileSystem {
 public:
  Result<std::string> ReadFile(const std::string& path) override {
    {
      std::unique_lock lock(mutex_);
      ++readers_;
      cv_.notify_all();
      // Ends at the second reader or after 300 ms, so a lone reader is delayed but never stuck.
      // The count is not reset, so later calls pass at once.
      cv_.wait_for(lock, std::chrono::milliseconds(300), [this] { return readers_ >= 2; });
    }
    // Read outside the lock, so two callers that met above can both go on.
    return FailingFileSystem::ReadFile(path);
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int readers_ = 0;
};

TEST_F(ConfigWrite, ConcurrentWriteBacksKeepBothUpdates) {
  WriteFile("license=abc\n", kSecond);
  RendezvousFileSystem fs;
  ConfigStore store(Options(&fs));
  Error first, second;
  {
    // Both threads join at the end of the block, so the errors and the file are looked at only
    // after both calls have returned.
    std::jthread a([&] { first = store.SetValues({{"debug", "true"}}); });
    std::jthread b([&] { second = store.SetValues({{"downcheck.target", "1:h:10120"}}); });
  }
  ASSERT_FALSE(first) << first.Message();
  ASSERT_FALSE(second) << second.Message();
  EXPECT_THAT(ReadFile(), HasSubstr("debug=true\n"));
  EXPECT_THAT(ReadFile(), HasSubstr("downcheck.target=1:h:10120\n"));
  EXPECT_FALSE(std::filesystem::exists(path_ + ".bak"));
}

// An agent that does not run as root writes a file owned by root and writable by the
// agent's group: the group stays, the agent's user becomes the owner, the write lands.
TEST_F(ConfigWrite, UnprivilegedWriteBackKeepsTheGroupAndSucceeds) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to prepare files of other owners";
  constexpr uid_t kUser = 65534;
  constexpr gid_t kGroup = 65534;
  // Replacing a file needs write access to its directory, which the unprivileged child gets here.
  ASSERT_EQ(::chmod(dir_.c_str(), 0777), 0);
  WriteFile("license=abc\n", kSecond);
  ASSERT_EQ(::chown(path_.c_str(), 0, kGroup), 0);
  ASSERT_EQ(::chmod(path_.c_str(), 0660), 0);
  // A group the agent is not in cannot be given: that write-back fails and leaves no ".bak".
  const std::string foreign = (dir_ / "foreign.conf").string();
  std::ofstream(foreign) << "license=abc\n";
  ASSERT_EQ(::chown(foreign.c_str(), 0, 0), 0);
  // Everyone may read and write this file, so the group that cannot be given is what makes the
  // write-back fail.
  ASSERT_EQ(::chmod(foreign.c_str(), 0666), 0);

  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child drops root for good while the parent keeps it for the checks. It leaves through
  // _exit, so the test's cleanup does not run twice, and 10, 11 or 12 tells which step failed.
  if (child == 0) {
    // The user is changed last because the first two calls need root. Clearing the extra groups
    // matters too: a remaining group 0 would let the child give foreign.conf its group.
    if (::setgroups(0, nullptr) != 0 || ::setgid(kGroup) != 0 || ::setuid(kUser) != 0) ::_exit(10);
    ConfigStoreOptions o;
    o.path = [this] { return path_; };
    o.now_ms = [] { return std::int64_t{0}; };
    ConfigStore mine(o);
    if (mine.SetValues({{"debug", "true"}})) ::_exit(11);
    ConfigStoreOptions f = o;
    f.path = [foreign] { return foreign; };
    ConfigStore other(f);
    if (!other.SetValues({{"debug", "true"}})) ::_exit(12);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  struct stat st {};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  // The owner was 0 before; a process without root cannot give its new file to another user.
  EXPECT_EQ(st.st_uid, kUser);
  EXPECT_EQ(st.st_gid, kGroup);
  EXPECT_EQ(st.st_mode & 07777, 0660u);
  EXPECT_THAT(ReadFile(), HasSubstr("debug=true\n"));
  EXPECT_FALSE(std::filesystem::exists(path_ + ".bak"));
  EXPECT_FALSE(std::filesystem::exists(foreign + ".bak"));
}

TEST(ConfigSimpleReading, KeysInTheirWrittenForm) {
  // A repeated key takes its last value, the split is at the first "=", and blanks and the CR are
  // trimmed. "b" without "=" becomes an empty value, whereas "=2" and "! other" are dropped.
  EXPECT_EQ(ReadConfigSimple("a = 1 \r\nb\n=2\nc=x=y\n  d=\na=3\n#note=kept\n! other\n"),
            (std::map<std::string, std::string>{
                {"#note", "kept"}, {"a", "3"}, {"b", ""}, {"c", "x=y"}, {"d", ""}}));
}

// Writing the keys back must mean to the parser exactly what the file meant.
TEST(ConfigSimpleReading, WriteBackKeepsEveryKeyTheParserReads) {
  // Each text uses syntax that a plain split at "=" would misread: other separators, continued
  // lines, escaped characters in keys. In the fifth, two backslashes stand for one; written back
  // singly, it would join "after=1" to the path.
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
    // Goes through the keys of the first reading only, so keys added by the writing are allowed
    // but none may be lost or changed.
    for (const std::string& key : before->Keys()) {
      EXPECT_EQ(after->Get(key), before->Get(key)) << "key " << key << " of\n"
                                                   << file << "\nwritten\n"
                                                   << written;
    }
  }
}

}  // namespace
}  // namespace ostrel::config
