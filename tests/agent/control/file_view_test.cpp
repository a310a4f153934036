/*
 * Drives the file list and file read commands from request to reply against a real log in the
 * fixture's home. SetUp writes 27000 bytes of fixed-width lines and a config naming two viewable
 * paths, of which one has no file behind it. Since a line is 9 bytes, the expected offsets can be
 * worked out by hand. The tests share that log and differ in the path, position and length they
 * send.
 */
#include <gtest/gtest.h>

#include "agent/control/control_commands.h"
#include "agent/control/control_fixture.h"
#include "lang/value/values.h"

namespace ostrel::control::testing {
namespace {

class FileViewTest : public ControlTest {
 protected:
  void SetUp() override {
    ControlTest::SetUp();
    log_ = home_.File("app.log");
    std::string text;
    // Adding 1000 and dropping the first digit pads to three digits: i = 2 gives "1002", then
    // "002". Labels repeat after 1000 lines, so the file ends with 998 and 999.
    for (int i = 0; i < 3000; ++i) text += "line " + std::to_string(1000 + i).substr(1) + "\n";  // 9 bytes
    WriteFile(log_, text);
    WriteConfig("license=abc\nwebview.allow.app=" + log_ + "\nwebview.allow.gone=" + home_.File("gone.log") +
                "\n");
  }

  std::unique_ptr<ParamPack> Read(const std::string& file, std::int64_t pos, std::int64_t length) {
    auto request = Request(cmd::kFileRead);
    request->PutString("file", file);
    request->PutLong("pos", pos);
    request->PutLong("length", length);
    return Reply(std::move(request));
  }

  std::string log_;
};

TEST_F(FileViewTest, ListingHoldsAllowedFilesThatExistWithTheirSizes) {
  auto reply = Reply(Request(cmd::kFileList));
  auto files = reply->GetMap("files");
  ASSERT_TRUE(files);
  auto size = ValueAs<DecimalValue>(files->Get(log_));
  ASSERT_TRUE(size);
  EXPECT_EQ(size->Val, 3000 * 9);
  EXPECT_FALSE(files->ContainsKey(home_.File("gone.log")));
}

TEST_F(FileViewTest, ReadGivesTheWindowAndCapsTheLength) {
  // Offset 18 is the start of the third line. Two lines give 18 bytes, short of the 20 asked for,
  // so a third is added and next becomes 18 + 27 = 45.
  auto reply = Read(log_, 18, 20);
  EXPECT_EQ(reply->GetLong("before"), 0);
  EXPECT_EQ(reply->GetLong("next"), 18 + 27);
  EXPECT_EQ(reply->GetString("text"), "line 002\nline 003\nline 004\n");

  auto capped = Read(log_, 0, 100000);
  // Whole lines until 8000 bytes are reached: 889 lines of 9 bytes.
  EXPECT_EQ(capped->GetString("text").size(), 8001u);
  EXPECT_EQ(capped->GetLong("next"), 8001);
}

TEST_F(FileViewTest, NegativePositionReadsTheEndAndNegativeLengthReadsNothing) {
  auto tail = Read(log_, -5, 18);
  EXPECT_EQ(tail->GetString("text"), "line 998\nline 999\n");
  EXPECT_EQ(tail->GetLong("next"), -1);

  auto none = Read(log_, 0, -100);
  EXPECT_EQ(none->GetString("text"), "");
}

TEST_F(FileViewTest, PathsThatAreNotListedWordForWordAreRefused) {
  const std::string dir = home_.path().string();
  // Several of these would open the same log if the path were normalised. The last one equals the
  // allowed path up to its NUL, so a comparison that stopped there would accept it.
  for (const std::string& path :
       {std::string("/etc/passwd"), dir + "//app.log", dir + "/./app.log", dir + "/x/../app.log", log_ + ".",
        log_ + "/", std::string("app.log"), std::string(""), log_ + std::string(1, '\0') + "x"}) {
    auto reply = Read(path, 0, 100);
    EXPECT_EQ(reply->GetLong("before"), 0) << path;
    EXPECT_EQ(reply->GetLong("next"), -1) << path;
    EXPECT_EQ(reply->GetString("text"), "file is not allowed to view: " + path);
  }
}

TEST_F(FileViewTest, AllowedFileThatCannotBeReadGivesTheErrorText) {
  // This path is on the allow list but has no file, so it gets past the refusal tested above and
  // fails at the read itself.
  auto reply = Read(home_.File("gone.log"), 0, 100);
  EXPECT_EQ(reply->GetLong("before"), 0);
  EXPECT_EQ(reply->GetLong("next"), -1);
  EXPECT_NE(reply->GetString("text").find("gone.log"), std::string::npos);
}

TEST_F(FileViewTest, ValuesOfTheWrongKindReadAsAbsent) {
  auto request = Request(cmd::kFileRead);
  request->PutString("file", log_);
  // Had the text "9" been converted, next could not be 0; the position and the length both fall
  // back to zero.
  request->PutString("pos", "9");
  request->Put("length", std::make_shared<TextValue>("10"));
  auto reply = Reply(std::move(request));
  EXPECT_EQ(reply->GetString("text"), "");
  EXPECT_EQ(reply->GetLong("next"), 0);
}

}  // namespace
}  // namespace ostrel::control::testing
