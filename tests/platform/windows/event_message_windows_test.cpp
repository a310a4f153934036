// Event messages formatted as Event Viewer shows them, from the message file of a test
// source registered for the test: a DLL built beside the tests from
// tests/data/windows/event_messages_test.mc.
#include "platform/windows/event_message_windows.h"

#include <gtest/gtest.h>

#include "platform/executable_path.h"
#include "platform/windows/wide_text.h"

namespace ostrel::platform {
namespace {

const wchar_t* const kSourceKey = L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\OstrelMessageTest";

class EventMessageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = ExecutableDir();
    ASSERT_TRUE(dir) << dir.Err().Message();
    // A missing file first, then the DLL through an environment reference: the value is
    // split at ';' and expanded.
    std::string native = *dir;  // LoadLibraryEx wants backslashes
    for (char& c : native)
      if (c == '/') c = '\\';
    ASSERT_TRUE(SetEnvironmentVariableW(L"OSTREL_TEST_MESSAGE_DIR", Widen(native).c_str()));
    const std::wstring files = L"C:\\no\\such\\messages.dll;%OSTREL_TEST_MESSAGE_DIR%\\ostrel-test-messages.dll";
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kSourceKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    LSTATUS set = RegSetValueExW(key, L"EventMessageFile", 0, REG_EXPAND_SZ,
                                 reinterpret_cast<const BYTE*>(files.c_str()),
                                 static_cast<DWORD>((files.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
    ASSERT_EQ(set, ERROR_SUCCESS);
  }
  void TearDown() override { RegDeleteKeyW(HKEY_LOCAL_MACHINE, kSourceKey); }
};

TEST_F(EventMessageTest, MessageOfTheFullEventIdWithTheEventsStrings) {
  EventMessages messages;
  auto format = [&](const char* source, DWORD id, std::vector<std::wstring> strings) {
    return messages.Format("Application", source, id, strings);
  };
  EXPECT_EQ(format("OstrelMessageTest", 0xC00003E8, {L"D:", L"3"}), "The disk D: failed 3 times.");
  // The event id without its severity bits (the code Event Viewer lists) names no message.
  EXPECT_EQ(format("OstrelMessageTest", 1000, {L"D:", L"3"}), std::nullopt);
  // Strings the message names but the event lacks are empty, not read past the end.
  EXPECT_EQ(format("OstrelMessageTest", 0x400003E9, {L"\u00E9t\u00E9"}), "Inserts: \xC3\xA9t\xC3\xA9,  and .");
  EXPECT_EQ(format("OstrelMessageTest", 0xC00007D0, {}), std::nullopt);
  EXPECT_EQ(format("NoSuchSourceHere", 0xC00003E8, {L"D:"}), std::nullopt);
}

}  // namespace
}  // namespace ostrel::platform
