/*
 * Sends dump, list and unknown commands through the heap dump handler and compares the replies
 * with the files on disk. A listing comes back as two parallel lists, so a name and its size share
 * an index. The tests change the home directory directly to reach the empty, mixed and missing
 * cases.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "agent/control/control_fixture.h"
#include "lang/value/values.h"

namespace ostrel::control::testing {
namespace {

using HeapDumpTest = ControlTest;

std::unique_ptr<ParamPack> HeapRequest(const std::string& command) {
  auto request = ControlTest::Request(cmd::kHeapDump);
  request->PutString("cmd", command);
  return request;
}

TEST_F(HeapDumpTest, DumpThenListShowsTheReportWithItsSize) {
  auto dumped = Reply(HeapRequest("dump"));
  EXPECT_FALSE(dumped->table.ContainsKey("error"));

  auto reply = Reply(HeapRequest("list"));
  EXPECT_FALSE(reply->table.ContainsKey("error"));
  auto ok = ValueAs<BoolValue>(reply->Get("ok"));
  ASSERT_TRUE(ok);
  EXPECT_TRUE(ok->Val);
  auto files = reply->GetMap("files");
  ASSERT_TRUE(files);
  auto names = files->GetList("name");
  auto sizes = files->GetList("size");
  // Sizes are asserted before index 0 is read; a fresh home must hold exactly the one dump just
  // made.
  ASSERT_EQ(names->Size(), 1);
  ASSERT_EQ(sizes->Size(), 1);
  const std::string path = names->GetString(0);
  EXPECT_EQ(std::filesystem::path(path).parent_path(), home_.path());
  EXPECT_TRUE(path.ends_with(".dump"));
  auto size = ValueAs<IntValue>(sizes->Get(0));
  ASSERT_TRUE(size);
  EXPECT_GT(size->Val, 0);
  // The reported size must match the finished file, so the report has to be fully written before
  // the listing measures it.
  EXPECT_EQ(static_cast<std::uintmax_t>(size->Val), std::filesystem::file_size(path));
  auto perms = std::filesystem::status(path).permissions();
  // The dump is expected to carry the owner's execute bit; a change of file mode in the writer
  // shows up here.
  EXPECT_NE(perms & std::filesystem::perms::owner_exec, std::filesystem::perms::none);
}

TEST_F(HeapDumpTest, ListGivesEveryDumpInNameOrderAndNothingElse) {
  // Written in reverse order, so the sorted result cannot come from creation order. The .txt file
  // contains ".dump" without ending in it, and the empty dump must still be listed, with size 0.
  WriteFile(home_.File("200.dump"), "abc");
  WriteFile(home_.File("100.dump"), "");
  WriteFile(home_.File("100.dump.txt"), "x");
  auto reply = Reply(HeapRequest("list"));
  auto files = reply->GetMap("files");
  ASSERT_TRUE(files);
  auto names = files->GetList("name");
  auto sizes = files->GetList("size");
  ASSERT_EQ(names->Size(), 2);
  EXPECT_EQ(names->GetString(0), home_.File("100.dump"));
  EXPECT_EQ(names->GetString(1), home_.File("200.dump"));
  EXPECT_EQ(ValueAs<IntValue>(sizes->Get(0))->Val, 0);
  EXPECT_EQ(ValueAs<IntValue>(sizes->Get(1))->Val, 3);
}

TEST_F(HeapDumpTest, EmptyHomeListsTwoEmptyListsAndOk) {
  // With the config file gone there is nothing to list, yet both lists must be present rather than
  // left out.
  std::filesystem::remove(ConfPath());
  auto reply = Reply(HeapRequest("list"));
  auto files = reply->GetMap("files");
  ASSERT_TRUE(files);
  EXPECT_EQ(files->GetList("name")->Size(), 0);
  EXPECT_EQ(files->GetList("size")->Size(), 0);
  EXPECT_TRUE(ValueAs<BoolValue>(reply->Get("ok"))->Val);
}

TEST_F(HeapDumpTest, MissingHomeReportsTheError) {
  // Without the directory, dump and list both fail. A failed listing carries error and no ok, so a
  // caller can tell it from an empty one.
  std::filesystem::remove_all(home_.path());
  EXPECT_TRUE(Reply(HeapRequest("dump"))->table.ContainsKey("error"));
  auto listed = Reply(HeapRequest("list"));
  EXPECT_TRUE(listed->table.ContainsKey("error"));
  EXPECT_FALSE(listed->table.ContainsKey("ok"));
}

TEST_F(HeapDumpTest, OtherCommandsAddNothing) {
  auto reply = Reply(HeapRequest("purge"));
  EXPECT_EQ(reply->table.Size(), 1);  // the request's own "cmd"
}

}  // namespace
}  // namespace ostrel::control::testing
