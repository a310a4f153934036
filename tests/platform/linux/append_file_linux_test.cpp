#include "platform/append_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "util/temp_dir.h"

namespace ostrel::platform {
namespace {

// The descriptor of this process that writes path, or -1.
int DescriptorOf(const std::string& path) {
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (std::filesystem::read_symlink(e.path(), ec) == path) return std::stoi(e.path().filename().string());
  }
  return -1;
}

// Scripts and the child that the agent starts must not inherit its log; a new log is
// readable by the owner's group (adm on a packaged host), by no one else.
TEST(AppendFileLinux, IsAppendOnlyCloseOnExecAndGroupReadable) {
  testing::TempDir dir;
  std::string path = dir.File("error.log");
  ::umask(022);
  auto file = OpenAppendFile(path);
  ASSERT_TRUE(file.Ok()) << file.Err().Message();
  ASSERT_FALSE((*file)->Write("one\n"));
  int fd = DescriptorOf(path);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
  EXPECT_TRUE(::fcntl(fd, F_GETFL) & O_APPEND);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

}  // namespace
}  // namespace ostrel::platform
