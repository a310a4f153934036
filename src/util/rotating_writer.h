// A log file that is moved aside to a time-stamped backup before it would grow past its
// size limit; old backups are pruned by count and by age. Several processes may write the
// same file (the supervisor and its child): each appends, takes the file's writers' lock
// to judge its size and rotate it, and follows the name to the new file when another
// process rotated it.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/append_file.h"
#include "util/result.h"

namespace ostrel {

struct RotationSettings {
  std::int64_t max_bytes = 10 * 1048576;  // a larger single write fails
  std::int64_t max_backups = 2;           // 0 or less keeps every backup
  std::int64_t max_age_days = 37;         // 0 or less keeps backups of any age
};

class RotatingWriter {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  // Writes `<dir>/<base>.log`; backups are `<dir>/<base>-YYYY-MM-DDTHH-MM-SS.mmm.log` (UTC).
  RotatingWriter(std::filesystem::path dir, std::string base, RotationSettings settings, Clock clock = {});
  RotatingWriter(const RotatingWriter&) = delete;
  RotatingWriter& operator=(const RotatingWriter&) = delete;

  // Appends the text in one piece; writes from several threads never interleave.
  Error Write(std::string_view text);

  std::filesystem::path FilePath() const { return dir_ / (base_ + ".log"); }

  // The backup name for a rotation at `t`, e.g. error-2024-03-01T09-05-07.123.log.
  static std::string BackupName(const std::string& base, std::chrono::system_clock::time_point t);
  // The rotation time encoded in a backup name, or nothing when the name is not a backup of `base`.
  static std::optional<std::chrono::system_clock::time_point> BackupTime(const std::string& base,
                                                                         const std::string& name);

 private:
  Error Open();
  Error WriteLocked(std::string_view text, bool& reopen);
  Error Rotate();
  void Prune();

  const std::filesystem::path dir_;
  const std::string base_;
  const RotationSettings settings_;
  const Clock clock_;

  std::mutex mutex_;
  std::unique_ptr<platform::AppendFile> file_;
  platform::FileIdentity identity_;  // of the file that file_ writes
  bool pruned_ = false;
};

}  // namespace ostrel
