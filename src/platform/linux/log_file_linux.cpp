#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/linux/network_paths.h"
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

// An open descriptor; shared with a call on a network filesystem that may outlive the handle.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { ::close(fd_); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

Result<LogFileStatus> StatusOf(const Fd& fd, const std::string& path) {
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Error(path + ": " + std::strerror(errno));
  return FromStat(st);
}

Result<std::string> ReadBytes(const Fd& fd, std::int64_t offset, std::size_t size, const std::string& path) {
  std::string bytes(size, '\0');
  for (;;) {
    ssize_t n = ::pread(fd.get(), bytes.data(), size, offset);
    if (n >= 0) {
      bytes.resize(static_cast<std::size_t>(n));
      return bytes;
    }
    if (errno != EINTR) return Error(path + ": read failed: " + std::strerror(errno));
  }
}

Result<std::optional<LogFileStatus>> StatPath(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return std::optional<LogFileStatus>(FromStat(st));
  if (errno == ENOENT || errno == ENOTDIR) return std::optional<LogFileStatus>();
  return Error(path + ": " + std::strerror(errno));
}

Result<std::shared_ptr<const Fd>> OpenPath(const std::string& path) {
  // Non-blocking, so that a FIFO put where a log was expected cannot hold the open (or a
  // read) until a writer comes; only regular files are kept.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return Error(path + ": cannot open for reading: " + std::strerror(errno));
  auto file = std::make_shared<const Fd>(fd);
  auto st = StatusOf(*file, path);
  if (!st) return st.Err();
  if (!st->regular) return Error(path + ": " + NotRegularText());
  return file;
}

Error NoAnswer(const std::string& path, const std::string& mount) {
  return Error(path + ": the network filesystem " + mount +
               " gives no answer; the file is passed over until its server answers (check the server and the mount)");
}

// A call on a file of a network filesystem runs with a time limit, so that a server that
// went away stalls one thread, not the reading of every other file.
template <class T>
Result<T> OnMount(const std::optional<std::string>& mount, const std::string& path, std::function<Result<T>()> call) {
  if (!mount) return call();
  auto r = procfs::NetworkLogFileCalls().Run<Result<T>>(*mount, std::move(call));
  if (!r) return NoAnswer(path, *mount);
  return std::move(*r);
}

class LinuxLogFile final : public LogFileHandle {
 public:
  LinuxLogFile(std::shared_ptr<const Fd> fd, std::string path, std::optional<std::string> mount)
      : fd_(std::move(fd)), path_(std::move(path)), mount_(std::move(mount)) {}

  Result<LogFileStatus> Status() override {
    return OnMount<LogFileStatus>(mount_, path_, [fd = fd_, path = path_] { return StatusOf(*fd, path); });
  }

  Result<std::size_t> ReadAt(std::int64_t offset, char* buffer, std::size_t size) override {
    // Read into bytes of the call's own: a late answer must not write into `buffer`.
    auto bytes = OnMount<std::string>(mount_, path_, [fd = fd_, path = path_, offset, size] {
      return ReadBytes(*fd, offset, size, path);
    });
    if (!bytes) return bytes.Err();
    std::memcpy(buffer, bytes->data(), bytes->size());
    return bytes->size();
  }

 private:
  std::shared_ptr<const Fd> fd_;
  std::string path_;
  std::optional<std::string> mount_;  // the network filesystem the file is on
};

}  // namespace

Result<std::optional<LogFileStatus>> StatLogFile(const std::string& path) {
  return OnMount<std::optional<LogFileStatus>>(procfs::HostNetworkMountOf(path), path,
                                               [path] { return StatPath(path); });
}

Result<std::unique_ptr<LogFileHandle>> OpenLogFile(const std::string& path) {
  auto mount = procfs::HostNetworkMountOf(path);
  auto fd = OnMount<std::shared_ptr<const Fd>>(mount, path, [path] { return OpenPath(path); });
  if (!fd) return fd.Err();
  return std::unique_ptr<LogFileHandle>(std::make_unique<LinuxLogFile>(std::move(*fd), path, std::move(mount)));
}

std::string FileModeText(const LogFileStatus& status) {
  std::string text = status.regular ? "-" : "?";
  const char* letters = "rwxrwxrwx";
  for (int bit = 0; bit < 9; ++bit) text += (status.mode & (0400u >> bit)) ? letters[bit] : '-';
  return text;
}

}  // namespace ostrel::platform
