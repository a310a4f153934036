/*
 * Appends text to a log file through one descriptor that stays open for the object's lifetime.
 * Write does not take the flock itself, so writers that must not interleave have to put Lock and
 * Unlock around their writes.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/append_file.h"
#include "platform/linux/unique_fd.h"

namespace ostrel::platform {
namespace {

class LinuxAppendFile final : public AppendFile {
 public:
  LinuxAppendFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}

  Error Write(std::string_view text) override {
    std::size_t done = 0;
    // A write may take fewer bytes than asked: if 60 of 100 go out, the next round sends the other
    // 40.
    while (done < text.size()) {
      ssize_t n = ::write(fd_.get(), text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      // A return of 0 sets no errno, so EIO stands in for it.
      if (n <= 0) return Error("write " + path_ + ": " + std::strerror(n < 0 ? errno : EIO));
      done += static_cast<std::size_t>(n);
    }
    return Error();
  }

  // Asks the descriptor, not the path, so after a rename it still identifies the file being
  // written.
  Result<FileIdentity> Identity() override {
    struct stat st {};
    if (::fstat(fd_.get(), &st) != 0) return Error("status " + path_ + ": " + std::strerror(errno));
    return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  }

  // flock: held by the open file, so it is free again when a writer dies.
  void Lock() override {
    while (::flock(fd_.get(), LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  void Unlock() override { (void)::flock(fd_.get(), LOCK_UN); }

 private:
  UniqueFd fd_;
  std::string path_;
};

}  // namespace

Result<std::unique_ptr<AppendFile>> OpenAppendFile(const std::string& path) {
  // O_NOFOLLOW makes the open fail when the last path component is a symbolic link. The mode 0640,
  // reduced by the umask, applies only to a file created here.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0640);
  if (fd < 0) return Error("can't open logfile " + path + ": " + std::strerror(errno));
  return std::unique_ptr<AppendFile>(std::make_unique<LinuxAppendFile>(fd, path));
}

}  // namespace ostrel::platform
