// Watched log files on Windows (or Wine): a file deleted while the watcher holds it is
// "delete pending" and its name refuses to be created again until the last handle closes,
// so the watcher must take it as gone and let it go.
#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>

#include "osinfo/logwatch/file_log_watcher.h"
#include "platform/log_file.h"
#include "platform/windows/wide_text.h"
#include "util/temp_dir.h"

namespace ostrel::platform {
namespace {

void Append(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::app) << text;
}

// Wine keeps a deleted file's name until the last handle closes but never reports the
// file as delete pending, so there is nothing to tell it by.
bool UnderWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

TEST(WindowsLogFile, DeletedFileHeldOpenHasNoLinks) {
  if (UnderWine()) GTEST_SKIP() << "Wine does not report delete pending";
  testing::TempDir dir;
  const std::string log = dir.File("app.log");
  Append(log, "one\n");
  auto file = OpenLogFile(log);
  ASSERT_TRUE(file) << file.Err().Message();
  ASSERT_TRUE(DeleteFileW(Widen(log).c_str()));
  auto st = (*file)->Status();
  ASSERT_TRUE(st) << st.Err().Message();
  EXPECT_EQ(st->links, 0u);
}

TEST(WindowsLogFile, WatcherLetsADeletedFileGoSoItsNameCanBeCreatedAgain) {
  if (UnderWine()) GTEST_SKIP() << "Wine does not report delete pending";
  testing::TempDir dir;
  const std::string log = dir.File("app.log");
  Append(log, "");
  osinfo::FileWatcherOptions o;
  o.conditions = [&] { return std::map<std::string, std::string>{{"log.file.t.c", "1," + log + ","}}; };
  osinfo::FileLogWatcher watcher(o);
  watcher.ConditionPass();
  watcher.ReadPass();
  Append(log, "before the delete\n");
  ASSERT_TRUE(DeleteFileW(Widen(log).c_str()));
  watcher.ReadPass();
  HANDLE again = CreateFileW(Widen(log).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_NE(again, INVALID_HANDLE_VALUE) << "error " << GetLastError();
  if (again != INVALID_HANDLE_VALUE) CloseHandle(again);
  auto events = watcher.GetNewLogEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].LogContent, "before the delete");
}

}  // namespace
}  // namespace ostrel::platform
