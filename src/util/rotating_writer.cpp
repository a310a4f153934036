#include "util/rotating_writer.h"

#include <algorithm>
#include <charconv>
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

Error RotatingWriter::Write(std::string_view text) {
  std::lock_guard lock(mutex_);
  auto len = static_cast<std::int64_t>(text.size());
  if (len > settings_.max_bytes) {
    return Error("write length " + std::to_string(len) + " exceeds maximum file size " +
                 std::to_string(settings_.max_bytes));
  }
  if (!file_) {
    if (Error err = OpenExistingOrNew(text.size())) return err;
  } else if (size_ + len > settings_.max_bytes) {
    if (Error err = Rotate()) return err;
  }
  std::size_t written = std::fwrite(text.data(), 1, text.size(), file_.get());
  std::fflush(file_.get());
  size_ += static_cast<std::int64_t>(written);
  if (written != text.size()) return Error("short write to " + FilePath().string());
  return Error();
}

Error RotatingWriter::OpenExistingOrNew(std::size_t write_len) {
  Prune();
  std::error_code ec;
  auto path = FilePath();
  auto existing = fs::file_size(path, ec);
  if (ec) return OpenNew();
  if (static_cast<std::int64_t>(existing) + static_cast<std::int64_t>(write_len) > settings_.max_bytes) {
    return Rotate();
  }
  file_.reset(std::fopen(path.string().c_str(), "ab"));
  if (!file_) return OpenNew();
  size_ = static_cast<std::int64_t>(existing);
  return Error();
}

Error RotatingWriter::Rotate() {
  file_.reset();
  std::error_code ec;
  auto path = FilePath();
  if (fs::exists(path, ec)) {
    auto when = clock_();
    fs::path backup = dir_ / BackupName(base_, when);
    // Two rotations within one millisecond must not overwrite a backup.
    for (int i = 0; i < 1000 && fs::exists(backup, ec); ++i) {
      when += std::chrono::milliseconds(1);
      backup = dir_ / BackupName(base_, when);
    }
    fs::rename(path, backup, ec);
    if (ec) return Error("can't rename log file: " + ec.message());
  }
  Error err = OpenNew();
  Prune();
  return err;
}

Error RotatingWriter::OpenNew() {
  std::error_code ec;
  fs::create_directories(dir_, ec);
  auto path = FilePath();
  file_.reset(std::fopen(path.string().c_str(), "wb"));
  if (!file_) return Error("can't open new logfile: " + path.string());
  size_ = 0;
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
