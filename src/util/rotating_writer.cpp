#include "util/rotating_writer.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <system_error>
#include <utility>
#include <vector>

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using std::chrono::system_clock;

// "YYYY-MM-DDTHH-MM-SS.mmm" is 23 characters.
constexpr std::size_t kStampLen = 23;

// Limits that would overflow the arithmetic below are clamped; no limit falls back to the default size.
RotationSettings Sanitized(RotationSettings s) {
  constexpr std::int64_t kMaxAgeDays = 36500;
  if (s.max_bytes <= 0) s.max_bytes = RotationSettings{}.max_bytes;
  s.max_age_days = std::min(s.max_age_days, kMaxAgeDays);
  return s;
}

bool ReadNumber(std::string_view text, std::size_t pos, std::size_t len, int& out) {
  if (pos + len > text.size()) return false;
  for (std::size_t i = pos; i < pos + len; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  auto r = std::from_chars(text.data() + pos, text.data() + pos + len, out);
  return r.ec == std::errc();
}

}  // namespace

RotatingWriter::RotatingWriter(fs::path dir, std::string base, RotationSettings settings, Clock clock)
    : dir_(std::move(dir)),
      base_(std::move(base)),
      settings_(Sanitized(settings)),
      clock_(clock ? std::move(clock) : Clock([] { return system_clock::now(); })) {}

std::string RotatingWriter::BackupName(const std::string& base, system_clock::time_point t) {
  using namespace std::chrono;
  auto ms = floor<milliseconds>(t);
  auto day = floor<days>(ms);
  year_month_day ymd{day};
  hh_mm_ss hms{ms - day};
  char stamp[48];
  std::snprintf(stamp, sizeof stamp, "%04d-%02u-%02uT%02d-%02d-%02d.%03d", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                static_cast<int>(hms.seconds().count()), static_cast<int>(hms.subseconds().count()));
  return base + "-" + stamp + ".log";
}

std::optional<system_clock::time_point> RotatingWriter::BackupTime(const std::string& base,
                                                                   const std::string& name) {
  using namespace std::chrono;
  std::string_view n = name;
  std::string prefix = base + "-";
  if (n.size() != prefix.size() + kStampLen + 4 || n.substr(0, prefix.size()) != prefix ||
      n.substr(n.size() - 4) != ".log") {
    return std::nullopt;
  }
  std::string_view s = n.substr(prefix.size(), kStampLen);
  int y, mo, d, h, mi, se, ms;
  if (!ReadNumber(s, 0, 4, y) || s[4] != '-' || !ReadNumber(s, 5, 2, mo) || s[7] != '-' ||
      !ReadNumber(s, 8, 2, d) || s[10] != 'T' || !ReadNumber(s, 11, 2, h) || s[13] != '-' ||
      !ReadNumber(s, 14, 2, mi) || s[16] != '-' || !ReadNumber(s, 17, 2, se) || s[19] != '.' ||
      !ReadNumber(s, 20, 3, ms)) {
    return std::nullopt;
  }
  year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  if (!ymd.ok() || h > 23 || mi > 59 || se > 60) return std::nullopt;
  return sys_days{ymd} + hours{h} + minutes{mi} + seconds{se} + milliseconds{ms};
}

namespace {
constexpr int kMaxFollows = 64;
}  // namespace

Error RotatingWriter::Write(std::string_view text) {
  std::lock_guard lock(mutex_);
  auto len = static_cast<std::int64_t>(text.size());
  if (len > settings_.max_bytes) {
    return Error("write length " + std::to_string(len) + " exceeds maximum file size " +
                 std::to_string(settings_.max_bytes));
  }
  // A second pass follows a rotation by another writer to the new file.
  for (int pass = 0;; ++pass) {
    if (!file_) {
      if (Error err = Open()) return err;
    }
    bool reopen = false;
    Error err = WriteLocked(text, reopen);
    if (!reopen) return err;
    file_.reset();
    // The other writer may rotate the file again while this one waits for its lock (with a
    // small size limit and a busy writer, several times in a row); a name that never
    // settles means the identity cannot be read and the line is given up.
    if (pass == kMaxFollows) return Error("log file " + FilePath().string() + " keeps moving; the line is lost");
  }
}

Error RotatingWriter::Open() {
  if (!pruned_) {
    Prune();
    pruned_ = true;
  }
  std::error_code ec;
  fs::create_directories(dir_, ec);
  auto opened = platform::OpenAppendFile(FilePath().string());
  if (!opened) return opened.Err();
  auto identity = (*opened)->Identity();
  if (!identity) return identity.Err();
  file_ = std::move(*opened);
  identity_ = *identity;
  return Error();
}

Error RotatingWriter::WriteLocked(std::string_view text, bool& reopen) {
  struct Held {
    platform::AppendFile& file;
    explicit Held(platform::AppendFile& f) : file(f) { file.Lock(); }
    ~Held() { file.Unlock(); }
  } held(*file_);
  // The name may now reach another file: another writer rotated this one away (or
  // someone removed it). Writing on would feed a backup that pruning deletes.
  auto now = platform::StatLogFile(FilePath().string());
  if (!now) return now.Err();
  if (!*now || (*now)->identity != identity_) {
    reopen = true;
    return Error();
  }
  if ((*now)->size + static_cast<std::int64_t>(text.size()) > settings_.max_bytes) {
    // Still under this file's lock, so another writer that waits for it finds the name
    // moved and follows it rather than rotating the new file too.
    if (Error err = Rotate()) return err;
    reopen = true;
    return Error();
  }
  return file_->Write(text);
}

Error RotatingWriter::Rotate() {
  std::error_code ec;
  auto path = FilePath();
  auto when = clock_();
  fs::path backup = dir_ / BackupName(base_, when);
  // Two rotations within one millisecond must not overwrite a backup.
  for (int i = 0; i < 1000 && fs::exists(backup, ec); ++i) {
    when += std::chrono::milliseconds(1);
    backup = dir_ / BackupName(base_, when);
  }
  fs::rename(path, backup, ec);
  if (ec) return Error("can't rename log file: " + ec.message());
  Prune();
  return Error();
}

void RotatingWriter::Prune() {
  if (settings_.max_backups <= 0 && settings_.max_age_days <= 0) return;
  std::vector<std::pair<system_clock::time_point, fs::path>> backups;
  std::error_code ec;
  for (fs::directory_iterator it(dir_, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    auto when = BackupTime(base_, it->path().filename().string());
    if (when) backups.emplace_back(*when, it->path());
  }
  std::sort(backups.begin(), backups.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  auto cutoff = clock_() - std::chrono::days(settings_.max_age_days);
  for (std::size_t i = 0; i < backups.size(); ++i) {
    bool too_many = settings_.max_backups > 0 && i >= static_cast<std::size_t>(settings_.max_backups);
    bool too_old = settings_.max_age_days > 0 && backups[i].first < cutoff;
    if (too_many || too_old) fs::remove(backups[i].second, ec);
  }
}

}  // namespace ostrel
