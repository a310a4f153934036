#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/file_system.h"
#include "platform/linux/unique_fd.h"
#include "util/no_destructor.h"

namespace ostrel::platform {
namespace {

Error SysError(const char* op, const std::string& path, int err) {
  return Error(std::string(op) + " " + path + ": " + std::strerror(err));
}

std::string DirectoryOf(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

class LinuxFileSystem final : public FileSystem {
 public:
  Result<FileInfo> Stat(const std::string& path) override {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return SysError("stat", path, errno);
    return FileInfo{static_cast<std::int64_t>(st.st_mtim.tv_sec), static_cast<std::int64_t>(st.st_size)};
  }

  Result<std::string> ReadFile(const std::string& path) override {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return SysError("open", path, errno);
    std::string out;
    char buf[8192];
    for (;;) {
      ssize_t n = ::read(fd.get(), buf, sizeof buf);
      if (n < 0) {
        if (errno == EINTR) continue;
        return SysError("read", path, errno);
      }
      if (n == 0) break;
      out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
  }

  Error WriteFileSynced(const std::string& path, std::string_view content) override {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return SysError("remove", path, errno);
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (fd.get() < 0) return SysError("open", path, errno);
    std::size_t done = 0;
    while (done < content.size()) {
      ssize_t n = ::write(fd.get(), content.data() + done, content.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        return SysError("write", path, errno);
      }
      done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd.get()) != 0) return SysError("fsync", path, errno);
    if (fd.Close() != 0) return SysError("close", path, errno);
    return Error();
  }

  Error CopyPermissions(const std::string& from, const std::string& to) override {
    struct stat src {};
    if (::stat(from.c_str(), &src) != 0) return SysError("stat", from, errno);
    struct stat dst {};
    if (::stat(to.c_str(), &dst) != 0) return SysError("stat", to, errno);
    // Owner first: changing the owner may clear set-id bits, which chmod then restores.
    // Only what differs is changed: an agent that does not run as root may not give a file
    // away, nor take a group it is not in, but it need not for an ownership already right.
    const uid_t uid = src.st_uid != dst.st_uid ? src.st_uid : static_cast<uid_t>(-1);
    const gid_t gid = src.st_gid != dst.st_gid ? src.st_gid : static_cast<gid_t>(-1);
    if ((uid != static_cast<uid_t>(-1) || gid != static_cast<gid_t>(-1)) &&
        ::chown(to.c_str(), uid, gid) != 0) {
      const int err = errno;
      // Such an agent writes the file through a group that may write it: the group stays
      // (so the permission bits mean what they meant) and the agent's user becomes the
      // owner. A group it cannot give would hand the bits to another group: that fails.
      if (err != EPERM || uid == static_cast<uid_t>(-1)) return SysError("chown", to, err);
      if (gid != static_cast<gid_t>(-1) && ::chown(to.c_str(), static_cast<uid_t>(-1), gid) != 0) {
        return SysError("chown", to, errno);
      }
    }
    if (::chmod(to.c_str(), src.st_mode & 07777) != 0) return SysError("chmod", to, errno);
    return Error();
  }

  Error ReplaceFile(const std::string& from, const std::string& to) override {
    if (::rename(from.c_str(), to.c_str()) != 0) return SysError("rename", from, errno);
    // Make the new directory entry durable too; a failure here leaves a complete file either way.
    UniqueFd dir(::open(DirectoryOf(to).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) ::fsync(dir.get());
    return Error();
  }

  Error RemoveFile(const std::string& path) override {
    if (::unlink(path.c_str()) != 0) return SysError("remove", path, errno);
    return Error();
  }

  Result<std::string> ResolveLinks(const std::string& path) override {
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    if (!real) return SysError("resolve", path, errno);
    return std::string(real.get());
  }
};

}  // namespace

FileSystem& LocalFileSystem() {
  static NoDestructor<LinuxFileSystem> fs;  // read by background threads until exit
  return *fs;
}

char PathSeparator() { return '/'; }

}  // namespace ostrel::platform
