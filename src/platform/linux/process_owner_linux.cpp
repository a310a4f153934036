/*
 * Finds the account name of a process's owner by taking the real uid from its status file and
 * looking it up in the user database. Names stay in a map for the life of this process, guarded by
 * a mutex. A status that cannot be read or parsed gives an empty string.
 */
#include <pwd.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <vector>

#include "platform/linux/process_files_parse.h"
#include "platform/linux/procfs_read.h"
#include "platform/linux/user_name.h"
#include "platform/process_owner.h"

namespace ostrel::platform {

namespace procfs {

std::string UserName(std::uint32_t uid) {
  static std::mutex mutex;
  static std::map<std::uint32_t, std::string> names;  // uid -> name; accounts rarely change
  std::lock_guard lock(mutex);
  if (auto it = names.find(uid); it != names.end()) return it->second;
  // Stands as the name when the uid has no account.
  std::string name = std::to_string(uid);
  passwd pw{};
  passwd* found = nullptr;
  std::vector<char> buf(16384);
  if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_name)
    name = found->pw_name;
  names.emplace(uid, name);
  return name;
}

}  // namespace procfs

std::string ProcessOwner(std::uint32_t pid) {
  std::string text;
  if (procfs::ReadKernelFile("/proc/" + std::to_string(pid) + "/status", text) != 0) return "";
  auto uid = procfs::ParseStatusUid(text);
  return uid ? procfs::UserName(*uid) : std::string();
}

}  // namespace ostrel::platform
