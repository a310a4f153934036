#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/log_file.h"

namespace ostrel::platform {
namespace {

LogFileStatus FromStat(const struct stat& st) {
  LogFileStatus s;
  s.identity = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  s.size = st.st_size;
  s.mod_time_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  s.mode = st.st_mode & 07777;
  s.links = static_cast<std::uint32_t>(st.st_nlink);
  s.regular = S_ISREG(st.st_mode);
  return s;
}

class LinuxLogFile final : public LogFileHandle {
 public:
  LinuxLogFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~LinuxLogFile() override { ::close(fd_); }
  LinuxLogFile(const LinuxLogFile&) = delete;
  LinuxLogFile& operator=(const LinuxLogFile&) = delete;

  Result<LogFileStatus> Status() override {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return Error(path_ + ": " + std::strerror(errno));
    return FromStat(st);
  }

  Result<std::size_t> ReadAt(std::int64_t offset, char* buffer, std::size_t size) override {
    for (;;) {
      ssize_t n = ::pread(fd_, buffer, size, offset);
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return Error(path_ + ": read failed: " + std::strerror(errno));
    }
  }

 private:
  int fd_;
  std::string path_;
};

}  // namespace

Result<std::optional<LogFileStatus>> StatLogFile(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return std::optional<LogFileStatus>(FromStat(st));
  if (errno == ENOENT || errno == ENOTDIR) return std::optional<LogFileStatus>();
  return Error(path + ": " + std::strerror(errno));
}

Result<std::unique_ptr<LogFileHandle>> OpenLogFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error(path + ": cannot open for reading: " + std::strerror(errno));
  return std::unique_ptr<LogFileHandle>(std::make_unique<LinuxLogFile>(fd, path));
}

std::string FileModeText(const LogFileStatus& status) {
  std::string text = status.regular ? "-" : "?";
  const char* letters = "rwxrwxrwx";
  for (int bit = 0; bit < 9; ++bit) text += (status.mode & (0400u >> bit)) ? letters[bit] : '-';
  return text;
}

}  // namespace ostrel::platform
