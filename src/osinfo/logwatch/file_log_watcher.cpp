/*
 * Follows log files as they grow and tests each new line against the configured conditions. One
 * thread turns the configuration into compiled conditions in configured_ and raises generation_
 * under status_mutex_; the reading thread copies them when that number moves, finds the files
 * behind each name, reads on from the stored positions and puts matches into waiting_. Collectors
 * empty waiting_ under match_mutex_. Files are keyed by volume and index rather than by path, so a
 * renamed file keeps its position. Within a pass the order is scan, resume, follow, save, each
 * step relying on what the one before it set.
 */
#include "osinfo/logwatch/file_log_watcher.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include "config/config.h"
#include "osinfo/logwatch/line_reader.h"
#include "platform/host_name.h"
#include "platform/local_time.h"
#include "platform/stop_wait.h"
#include "platform/thread_name.h"
#include "util/log.h"
#include "util/monotonic_clock.h"
#include "util/no_destructor.h"
#include "util/panic_logger.h"

namespace ostrel::osinfo {
namespace {

// Counted in MatchLine, which pauses for a millisecond each time this many lines have gone by, so
// that a large backlog does not hold the processor.
constexpr std::size_t kPauseEveryLines = 60;
constexpr std::int64_t kDefaultLineLimit = 1000;

std::int64_t WallMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// "2026-12-16 20:56:01.123456789 +0100 CET"
std::string ModTimeText(std::int64_t ns, const LocalTimeFunction& local) {
  // Division rounds toward zero, so a time before 1970 with a fraction needs one second less to
  // keep the fraction positive: -1 ns gives seconds -1 and fraction 999999999.
  std::int64_t seconds = ns / 1'000'000'000 - (ns % 1'000'000'000 < 0 ? 1 : 0);
  std::int64_t fraction = ns - seconds * 1'000'000'000;
  std::tm tm = local(static_cast<std::time_t>(seconds));
  char date[32], zone[48], frac[16];
  std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &tm);
  std::strftime(zone, sizeof zone, "%z %Z", &tm);
  std::snprintf(frac, sizeof frac, ".%09lld", static_cast<long long>(fraction));
  return std::string(date) + frac + " " + zone;
}


// A file elsewhere in `dir` with this identity: where a closed file was renamed to.
std::optional<std::string> FindByIdentity(const std::string& path, const platform::FileIdentity& id) {
  // Looks at the directory itself, not below it; a bare file name has no parent path, hence the
  // ".". A directory error ends the search like an unsuccessful one, and an entry that cannot be
  // looked at is passed over.
  std::error_code ec;
  const auto dir = std::filesystem::path(path).parent_path();
  std::filesystem::directory_iterator it(dir.empty() ? "." : dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const std::string candidate = it->path().string();
    auto st = platform::StatLogFile(candidate);
    if (st && *st && (*st)->regular && (*st)->identity == id) return candidate;
  }
  return std::nullopt;
}

}  // namespace

// The functions read the configuration when they are called, so a changed limit or condition is
// seen without building the watcher again. mono_ms is left to the constructor's default.
FileWatcherOptions HostFileWatcherOptions() {
  FileWatcherOptions o;
  o.now_ms = WallMillis;
  o.local_time = platform::LocalTime;
  o.conditions = [] { return config::SearchKey("log.file."); };
  o.line_limit = [] { return static_cast<std::int64_t>(config::GetConfig()->LogSkipThreshold); };
  o.agent_event = AgentEventAsync;
  o.pause = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  o.state_path = WatchStatePath();
  o.host_name = platform::HostName;
  return o;
}

// Fills the gaps so that the passes can call these functions without testing them. o_.pause gets
// no default: an empty one means no pausing, and each use has to test it.
FileLogWatcher::FileLogWatcher(FileWatcherOptions options) : o_(std::move(options)) {
  if (!o_.now_ms) o_.now_ms = WallMillis;
  if (!o_.mono_ms) o_.mono_ms = MonotonicNow;
  if (!o_.host_name) o_.host_name = [] { return std::string(); };
  if (!o_.local_time) o_.local_time = platform::LocalTime;
  if (!o_.conditions) o_.conditions = [] { return std::map<std::string, std::string>(); };
  if (!o_.line_limit) o_.line_limit = [] { return kDefaultLineLimit; };
  if (!o_.agent_event) o_.agent_event = [](EventTags, EventFields) {};
}

// Both threads are told to stop before the members' destructors join either of them, so they wind
// down side by side instead of one after the other.
FileLogWatcher::~FileLogWatcher() {
  condition_thread_.request_stop();
  read_thread_.request_stop();
  sleep_cv_.notify_all();
}

// Further calls do nothing, because started_ lets the threads be created once. The reading thread
// is the one given a has_work test; the condition thread must keep its interval, as its pass is
// what notices new configuration.
void FileLogWatcher::Start() {
  std::call_once(started_, [this] {
    condition_thread_ = std::jthread([this](std::stop_token stop) {
      platform::NameThisThread("logfile-cond");
      Loop(stop, o_.condition_interval, &FileLogWatcher::ConditionPass);
    });
    read_thread_ = std::jthread([this](std::stop_token stop) {
      platform::NameThisThread("logfile-read");
      Loop(stop, o_.read_interval, &FileLogWatcher::ReadPass, &FileLogWatcher::HasFilesToRead);
    });
  });
}

void FileLogWatcher::Loop(std::stop_token stop, std::chrono::milliseconds interval,
                          void (FileLogWatcher::*pass)(), bool (FileLogWatcher::*has_work)() const) {
  // The pass comes first, then the wait, so a started thread works at once. PanicLogger stands
  // around each pass separately, inside the loop rather than around it.
  while (!stop.stop_requested()) {
    PanicLogger([&] { (this->*pass)(); });
    std::unique_lock lock(sleep_mutex_);
    if (!platform::WaitUnlessStopped(sleep_cv_, lock, stop, interval)) return;
    // Runs with sleep_mutex_ held and calls HasFilesToRead, which takes status_mutex_. The order
    // is therefore sleep_mutex_ before status_mutex_, and no code may take them the other way
    // round.
    if (has_work)
      platform::WaitUntilUnlessStopped(sleep_cv_, lock, stop, [&] { return (this->*has_work)(); });
  }
}

bool FileLogWatcher::HasFilesToRead() const {
  // The generation test matters when the last name is removed as well as when the first one comes:
  // one more pass has to run to take over the empty configuration and let go of the files.
  std::lock_guard lock(status_mutex_);
  // snapshot_ is the reading thread's, and this runs on it.
  return !snapshot_.empty() || generation_ != snapshot_generation_;
}

void FileLogWatcher::ConditionPass() {
  const auto entries = o_.conditions();
  bool changed = false;
  {
    // This scope must end before sleep_mutex_ is taken below: the reading thread locks
    // status_mutex_ while holding sleep_mutex_, and nesting them here in the opposite order could
    // deadlock.
    std::lock_guard lock(status_mutex_);
    const std::uint64_t before = generation_;
    UpdateConfigured(entries);
    changed = generation_ != before;
  }
  if (changed) {
    { std::lock_guard wake(sleep_mutex_); }  // the reading thread is in its wait or before its check
    sleep_cv_.notify_all();
  }
}

// Brings configured_ in line with the entries and raises generation_ for each difference, so an
// unchanged configuration costs the reading thread no copy. The caller holds status_mutex_.
void FileLogWatcher::UpdateConfigured(const std::map<std::string, std::string>& entries) {
  // What the configuration no longer has is what is left of this copy at the end.
  std::map<std::string, std::map<std::string, bool>> left;
  for (const auto& [name, conditions] : configured_) {
    auto& names = left[name];
    for (const auto& [cname, c] : conditions) names[cname] = true;
  }
  for (const auto& [key, value] : entries) {
    // An entry with an empty value or a key that does not parse is treated as absent: its
    // condition, if there was one, stays in `left` and is removed at the end.
    if (value.empty()) continue;
    auto k = ParseLogFileKey(key);
    if (!k) continue;
    ParsedLogConfig p = parseLogConfig(value);
    p.Condition.TriggerId = k->TriggerId;
    // Strikes the condition off the list of things to remove. Once a file has nothing left to
    // remove its entry goes too, since an empty entry in the last loop means that the whole name
    // is dropped.
    if (auto it = left.find(p.FileName); it != left.end()) {
      it->second.erase(k->ConditionName);
      if (it->second.empty()) left.erase(it);
    }
    ConditionMap& conditions = configured_[p.FileName];
    auto& slot = conditions[k->ConditionName];
    // An equal condition keeps its compiled object, so patterns are compiled again just for real
    // changes. Replacing the slot does not disturb matches still waiting, which share ownership of
    // the old object.
    if (!slot || slot->Condition != p.Condition) {
      slot = CompileCondition(p.Condition);
      ++generation_;
    }
  }
  for (const auto& [name, cnames] : left) {
    auto it = configured_.find(name);
    if (it == configured_.end()) continue;
    // A name whose last condition disappears goes in two passes: the first erases the condition
    // below and leaves an empty map, the next finds that map empty and erases the name. Both raise
    // generation_.
    if (cnames.empty()) {
      configured_.erase(it);
      ++generation_;
      continue;
    }
    for (const auto& [cname, unused] : cnames) it->second.erase(cname);
    ++generation_;
  }
}

std::map<std::string, std::vector<std::string>> FileLogWatcher::ConfiguredNames() const {
  // Hands out a copy, so the caller can use the names without holding the lock.
  std::lock_guard lock(status_mutex_);
  std::map<std::string, std::vector<std::string>> out;
  for (const auto& [name, conditions] : configured_) {
    auto& list = out[name];
    for (const auto& [cname, c] : conditions) list.push_back(cname);
  }
  return out;
}

// One round of the reading thread. names_, saved_ and the open file count are used here without a
// lock, so this must not run on two threads at once.
void FileLogWatcher::ReadPass() {
  const std::int64_t pass = pass_++;
  // The configured statuses are copied only after the condition thread changed them.
  bool refresh = false;
  {
    std::lock_guard lock(status_mutex_);
    // Copying under the lock and working from the copy afterwards keeps slow file access from
    // holding up the condition thread.
    if (generation_ != snapshot_generation_) {
      snapshot_ = configured_;
      snapshot_generation_ = generation_;
      refresh = true;
    }
  }
  if (refresh) {
    // A name no longer configured takes its followed files and their open handles with it. A name
    // that stays keeps files, positions and counters and gets new conditions only.
    for (auto it = names_.begin(); it != names_.end();) {
      if (snapshot_.count(it->first) == 0) {
        it = names_.erase(it);
      } else {
        ++it;
      }
    }
    for (const auto& [name, conditions] : snapshot_) names_[name].LogConditions = conditions;
  }
  if (!state_loaded_) LoadState();
  // Counted afresh in each pass because entries erased together with an open handle do not lower
  // the number. Follow compares it with max_open.
  open_files_ = 0;
  for (const auto& [name, w] : names_)
    for (const auto& [id, f] : w.Files) open_files_ += f.Handle ? 1 : 0;
  for (auto& [name, w] : names_) {
    if (w.FirstPass < 0) w.FirstPass = pass;
    Scan(name, w, pass);
    // Has to come after Scan, which fills w.Files, and before Follow, which fixes the starting
    // position. Saved positions are used once; those of names not configured stay in saved_ and
    // are written back by SaveState.
    if (auto it = saved_.find(name); it != saved_.end()) {
      Resume(w, std::move(it->second));
      saved_.erase(it);
    }
    // Files renamed away first: their lines were written before the new file's.
    for (bool named : {false, true}) {
      for (auto it = w.Files.begin(); it != w.Files.end();) {
        if (it->second.Named == named && Follow(name, w, it->second)) {
          it = w.Files.erase(it);
        } else {
          ++it;
        }
      }
    }
  }
  SaveState();
  passes_.fetch_add(1);
}

void FileLogWatcher::LoadState() {
  // Set before anything can fail, so the file is read once per run whatever the outcome.
  state_loaded_ = true;
  if (o_.state_path.empty()) return;
  auto state = ReadWatchState(o_.state_path);
  if (!state) {
    log::Info("log file positions of the previous run are not used:", state.Err().Message(),
              "(the file is written anew; files start at their end)");
    return;
  }
  const std::string host = o_.host_name();
  // Volume and index numbers identify a file on one machine only, so positions from another host
  // could fall on unrelated files. A state without a host name is accepted.
  if (!state->Host.empty() && state->Host != host) {
    log::Info("log file positions of the previous run are not used:", o_.state_path, "was written on host",
              state->Host, "not on", host, "(the file is written anew; files start at their end)");
    return;
  }
  for (SavedFile& f : state->Files) saved_[f.Name].push_back(std::move(f));
}

// Gives each saved file its position back. A file still found under the name gets it directly; one
// renamed while the agent was down is looked for beside its old path and followed until it is
// drained. When that search or the opening fails, the saved position is given up.
void FileLogWatcher::Resume(WatchedName& w, std::vector<SavedFile> saved) {
  for (SavedFile& s : saved) {
    const std::pair<std::uint64_t, std::uint64_t> key{s.Identity.volume, s.Identity.index};
    if (auto it = w.Files.find(key); it != w.Files.end()) {
      // A negative FilePos means that reading has not begun. Once it has, the saved position is
      // out of date and is ignored.
      if (it->second.FilePos < 0) {
        it->second.ResumeAt = s.Position;
        it->second.ResumeHead = s.Head;
      }
      continue;
    }
    // Its name now reaches another file: the file there is new since the last run, and
    // the old one, when it is still beside its old name, is read on from where it was.
    for (auto& [id, f] : w.Files)
      if (f.Named && f.RealFilePath == s.Path && f.FilePos < 0) f.StartAtEnd = false;
    auto moved = FindByIdentity(s.Path, s.Identity);
    if (!moved) continue;
    auto h = platform::OpenLogFile(*moved);
    if (!h) continue;
    auto st = (*h)->Status();
    // The path may have come to mean another file between the search and the opening, so the
    // opened handle itself is asked.
    if (!st || st->identity != s.Identity) continue;
    FollowedFile& f = w.Files[key];
    f.RealFilePath = s.Path;
    f.Handle = std::move(*h);
    f.ResumeAt = s.Position;
    f.ResumeHead = s.Head;
    ++open_files_;
  }
}

void FileLogWatcher::SaveState() {
  if (o_.state_path.empty()) return;
  const std::int64_t mono = o_.mono_ms();
  // state_due_ moves only when there is something to write. The first change after a quiet time is
  // therefore written at once, and changes in quick succession at most every state_interval.
  if (mono < state_due_) return;
  WatchState state;
  state.Host = o_.host_name();
  for (const auto& [name, w] : names_) {
    for (const auto& [id, f] : w.Files) {
      if (f.FilePos < 0 || !f.FileInfo) continue;
      // A held tail is read again after a restart, so that its line is seen whole.
      std::int64_t pos = f.FilePos;
      // With FilePos 500 and a held tail of 20 bytes, 480 is saved. Tails marked overlong or skip
      // are not to be seen as whole lines, so their position is saved as it is.
      if (!f.Tail.overlong && !f.Tail.skip) pos -= f.Tail.bytes;
      state.Files.push_back(SavedFile{name, f.RealFilePath, f.FileInfo->identity, pos, f.Head});
    }
  }
  for (const auto& [name, files] : saved_)  // names not configured yet
    state.Files.insert(state.Files.end(), files.begin(), files.end());
  std::string text = FormatWatchState(state);
  if (text == state_written_) return;
  state_due_ = mono + o_.state_interval.count();
  // After a failure state_written_ keeps its old text, so the write is tried again once the
  // interval is over. The error is logged again only when its message changes.
  if (Error err = WriteWatchStatePart(o_.state_path, WatchStatePart::kFiles, state)) {
    if (err.Message() != state_error_)
      log::Error("log file positions cannot be kept for the next run:", err.Message(),
                 "(check that the agent home is writable)");
    state_error_ = err.Message();
    return;
  }
  state_error_.clear();
  state_written_ = std::move(text);
}

void FileLogWatcher::NoteError(WatchedName& w, const std::string& path, const std::string& error) {
  // The same error for the same path is reported once. Scan and Reopen erase the entry when the
  // path is absent or opens, so a failure that comes back later is reported anew.
  auto [it, fresh] = w.Errors.try_emplace(path, error);
  if (!fresh && it->second == error) return;
  it->second = error;
  o_.agent_event({{"event", "LogFileError"}, {"logfile", path}}, {{"error", error}});
}

void FileLogWatcher::Scan(const std::string& name, WatchedName& w, std::int64_t pass) {
  // Named is worked out from nothing in each scan: a file that no path reaches below stays false,
  // and Follow treats it as renamed away or deleted.
  for (auto& [id, f] : w.Files) f.Named = false;
  // The directives are expanded with the current time, so a name containing a date moves to the
  // next file by itself.
  for (const std::string& path : ExpandWildcards(ExpandDirectives(name, o_.now_ms(), o_.local_time))) {
    auto st = platform::StatLogFile(path);
    if (!st) {
      // A file deleted while still open elsewhere may refuse its name for a while: when
      // the file last seen here says so, the name is taken as free.
      bool deleted = false;
      for (auto& [id, f] : w.Files) {
        if (f.RealFilePath != path || !f.Handle) continue;
        auto held = f.Handle->Status();
        deleted = deleted || (held && held->links == 0);
      }
      if (deleted) continue;
      NoteError(w, path, st.Err().Message());
      // The name could not be looked at (a network filesystem that gives no answer, a
      // directory that refuses it): that is no sign its file moved, so the file followed
      // under it is kept where it was, not let go and later read again as a new one.
      for (auto& [id, f] : w.Files)
        if (f.RealFilePath == path) f.Named = true;
      continue;
    }
    if (!*st) {
      w.Errors.erase(path);
      continue;
    }
    const platform::LogFileStatus& now = **st;
    if (!now.regular) {
      NoteError(w, path, path + ": " + platform::NotRegularText());
      continue;
    }
    // Looked up by identity: a file that was renamed to another path matching the name is found
    // here again and keeps its position, while a new file at an old path gets its own entry.
    auto [it, fresh] = w.Files.try_emplace({now.identity.volume, now.identity.index});
    FollowedFile& f = it->second;
    if (fresh) {
      o_.agent_event({{"event", "LogFileDetected"}, {"logfile", path}},
                     {{"Mode", platform::FileModeText(now)},
                      {"ModTime", ModTimeText(now.mod_time_ns, o_.local_time)},
                      {"Size", now.size}});
      // Only what was there when the name was first looked at is old news; a file that
      // appears later is read from its start.
      f.StartAtEnd = pass == w.FirstPass;
    }
    f.Named = true;
    f.RealFilePath = path;
    // A closed file is compared with the status Follow took last. Opening it without a change
    // would undo the closing that keeps the number of open files down.
    if (!f.Handle && f.FileInfo && f.FilePos >= 0 && now.size == f.FileInfo->size &&
        now.mod_time_ns == f.FileInfo->mod_time_ns) {
      continue;  // closed and unchanged: nothing to open
    }
    if (!f.Handle) Reopen(w, f, path, now.identity);
  }
}

// Opens a file for Scan and counts it. On false the file has no handle, and a following scan can
// try again.
bool FileLogWatcher::Reopen(WatchedName& w, FollowedFile& f, const std::string& path,
                            const platform::FileIdentity& identity) {
  auto h = platform::OpenLogFile(path);
  if (!h) {
    NoteError(w, path, h.Err().Message());
    return false;
  }
  auto st = (*h)->Status();
  if (!st) {
    NoteError(w, path, st.Err().Message());
    return false;
  }
  w.Errors.erase(path);
  if (st->identity != identity) return false;  // replaced since its status was taken: next pass
  f.Handle = std::move(*h);
  ++open_files_;
  return true;
}

TextEncoding FileLogWatcher::EncodingOf(FollowedFile& f, bool* pending) {
  constexpr std::size_t kMarkBytes = 3;
  // The remembered head usually holds the byte-order mark already; the file is read just when
  // fewer than three bytes are known. A failed read leaves the text empty, as for an empty file.
  std::string head = f.Head.substr(0, kMarkBytes);
  if (head.size() < kMarkBytes) {
    head.assign(kMarkBytes, '\0');
    auto got = f.Handle->ReadAt(0, head.data(), head.size());
    head.resize(got ? *got : 0);
  }
  return osinfo::EncodingOf(head, pending);
}

// Sets the first position and decides whether the bytes up to the next line feed are the rest of
// an older line. The handle must be open.
void FileLogWatcher::StartAt(FollowedFile& f, std::int64_t at) {
  const TextEncoding encoding = EncodingOf(f, nullptr);
  const bool utf16 = IsUtf16(encoding);
  // In UTF-16 a position of 101 becomes 100; starting at an odd byte would pair the halves of
  // neighbouring characters.
  if (utf16 && at % 2) --at;  // between code units: the mark before them is two bytes
  f.FilePos = at;
  // Starting inside a line: its rest is not a line of its own.
  bool line_start = at <= static_cast<std::int64_t>(MarkBytes(encoding));
  if (!line_start) {
    // The unit just before the start must be a line feed: one byte, or in UTF-16 the bytes 0A 00
    // for little endian and 00 0A for big endian. If it cannot be read, the start counts as a line
    // start, so a line is kept rather than dropped.
    char last[2] = {'\n', '\0'};
    const std::size_t unit = utf16 ? 2 : 1;
    auto got = f.Handle->ReadAt(at - static_cast<std::int64_t>(unit), last, unit);
    if (!got || *got != unit) {
      line_start = true;
    } else if (!utf16) {
      line_start = last[0] == '\n';
    } else {
      const bool big = encoding == TextEncoding::kUtf16Be;
      line_start = last[big ? 0 : 1] == '\0' && last[big ? 1 : 0] == '\n';
    }
  }
  f.Tail.skip = !line_start;
}

// Reads one file on and decides about its handle. True tells ReadPass to erase the entry, after
// the held tail has been matched; false keeps it, with or without an open handle.
bool FileLogWatcher::Follow(const std::string& name, WatchedName& w, FollowedFile& f) {
  if (!f.Handle) {
    if (f.Named) {
      if (!f.Tail.Empty() && o_.mono_ms() - f.TailSince >= o_.tail_wait.count()) ReleaseTail(name, w, f);
      return false;  // unchanged, or could not be opened (reported)
    }
    // Renamed while closed: it is found again by identity beside its old name.
    auto moved = f.FileInfo ? FindByIdentity(f.RealFilePath, f.FileInfo->identity) : std::nullopt;
    // The "gone" errors are placeholders that lead to the exit below. Without FileInfo, `st` is an
    // error and the test stops before FileInfo is used.
    auto h = moved ? platform::OpenLogFile(*moved) : Result<std::unique_ptr<platform::LogFileHandle>>(Error("gone"));
    auto st = h ? (*h)->Status() : Result<platform::LogFileStatus>(Error("gone"));
    if (!st || st->identity != f.FileInfo->identity) {
      ReleaseTail(name, w, f);
      return true;
    }
    f.Handle = std::move(*h);
    ++open_files_;
  }
  auto st = f.Handle->Status();
  if (!st) {
    NoteError(w, f.RealFilePath, st.Err().Message());
    if (f.Named) return false;
    ReleaseTail(name, w, f);
    return true;
  }
  if (f.FilePos < 0 && f.ResumeAt) {
    // Where the previous run stopped, when the file still begins as it did then.
    std::string head(std::min<std::int64_t>(st->size, static_cast<std::int64_t>(f.ResumeHead.size())), '\0');
    auto got = f.Handle->ReadAt(0, head.data(), head.size());
    const bool same = got && *got == head.size() && f.ResumeHead.compare(0, head.size(), head) == 0;
    // A saved position beyond the end cannot belong to the present content: 5000 in a file of 3000
    // bytes starts at 0, as does a file whose first bytes differ.
    const std::int64_t at = same && *f.ResumeAt <= st->size ? *f.ResumeAt : 0;
    if (at > 0) f.Head = head;
    f.ResumeAt.reset();
    StartAt(f, at);
  }
  if (f.FilePos < 0) StartAt(f, f.StartAtEnd ? st->size : 0);
  const bool changed = !f.FileInfo || st->size != f.FileInfo->size || st->mod_time_ns != f.FileInfo->mod_time_ns;
  // Two signs of a rewritten file. A size of 200 with FilePos 800 shows it directly; a file
  // already written past 800 again is recognized by its first bytes, which are read just when size
  // or time changed.
  bool rewritten = st->size < f.FilePos;
  if (!rewritten && changed && !f.Head.empty()) {
    std::string head(std::min<std::int64_t>(st->size, static_cast<std::int64_t>(f.Head.size())), '\0');
    auto got = f.Handle->ReadAt(0, head.data(), head.size());
    rewritten = got && *got == head.size() && f.Head.compare(0, head.size(), head) != 0;
  }
  if (rewritten) {
    // Emptied (and perhaps written again): what was held is all there was of that line.
    ReleaseTail(name, w, f);
    f.FilePos = 0;
    // The head must go with the old content, or EncodingOf would judge the new content by the old
    // mark. It is filled again further down.
    f.Head.clear();
  }
  // Taken before reading, so lines written during the read show up as a change on the next pass.
  f.FileInfo = *st;
  // Read to its end: nothing left, or only part of a character still being written.
  bool at_end = true;
  bool moved = false;
  if (st->size > f.FilePos) {
    const std::int64_t before = f.FilePos;
    watchInc(name, w, f);
    moved = f.FilePos != before;
    // More than one batch of lines may be waiting. As long as the position moves but stays below
    // the size, the file is not at its end and is neither closed nor let go.
    at_end = f.FilePos >= st->size || !moved;
  }
  if (moved) {
    f.QuietPasses = 0;
  } else {
    ++f.QuietPasses;
  }
  constexpr std::size_t kHeadBytes = 64;
  // The head grows with a short file: 20 bytes known of a file now 50 long are read again as 50,
  // until 64 are held.
  if (f.Head.size() < kHeadBytes && st->size > static_cast<std::int64_t>(f.Head.size())) {
    std::string head(std::min<std::int64_t>(st->size, kHeadBytes), '\0');
    auto got = f.Handle->ReadAt(0, head.data(), head.size());
    if (got) f.Head = head.substr(0, *got);
  }
  if (!f.Tail.Empty() && o_.mono_ms() - f.TailSince >= o_.tail_wait.count()) ReleaseTail(name, w, f);
  if (!f.Named) {
    // Renamed away or deleted: read on (a writer may not have reopened yet) until its end
    // and quiet, or deleted.
    if (at_end && (st->links == 0 || f.QuietPasses >= o_.drain_quiet_passes)) {
      ReleaseTail(name, w, f);
      return true;
    }
    return false;
  }
  // Closing keeps the entry with its position and head, and Scan opens the file again when its
  // size or time changes. Above max_open, files that were read to their end are closed without
  // waiting to be quiet.
  if (at_end && (f.QuietPasses >= o_.close_quiet_passes || open_files_ > o_.max_open)) {
    f.Handle.reset();
    --open_files_;
  }
  return false;
}

// Matches a last line that got no line feed, either because the wait ran out or because the file
// is finished or rewritten. Without a held tail nothing is matched.
void FileLogWatcher::ReleaseTail(const std::string& name, WatchedName& w, FollowedFile& f) {
  if (!f.Tail.Empty()) MatchLine(name, w, f, TailAsLine(f.Tail), o_.now_ms());
  f.Tail.Clear();
}

// Tests one line against each condition of the name, so a line can give several matches. The
// returned view may lie in utf8_scratch_, which the next call uses again; copy it before then, as
// watchInc does.
std::string_view FileLogWatcher::MatchLine(const std::string& name, WatchedName& w, const FollowedFile& f,
                                           std::string_view line, std::int64_t now) {
  line = AsUtf8(line, utf8_scratch_);
  // The count runs on from file to file: three files with 20 new lines each make one pause.
  if (++lines_since_pause_ % kPauseEveryLines == 0 && o_.pause) o_.pause(std::chrono::milliseconds(1));
  for (const auto& [cname, c] : w.LogConditions) {
    if (!c->Usable() || !c->Matches(line)) continue;
    if (c->Excluded(line)) {
      log::Debug("watchInc pattern excluded:", line);
      if (o_.pause) o_.pause(std::chrono::milliseconds(1));
      continue;
    }
    // Reached after the exclusion test, so excluded lines do not count toward the condition. Count
    // decides whether this hit becomes a match.
    if (w.Counters.Count(f.RealFilePath, c->Condition, now)) AddMatch(name, f, line, c);
  }
  return line;
}

void FileLogWatcher::watchInc(const std::string& name, WatchedName& w, FollowedFile& f) {
  std::int64_t limit = o_.line_limit();
  if (limit <= 0) limit = kDefaultLineLimit;
  // Taken once per batch, so the counters see the same time for all lines read in it.
  const std::int64_t now = o_.now_ms();
  bool pending = false;
  const TextEncoding encoding = EncodingOf(f, &pending);
  // The position stays where it was, and the next pass tries again.
  if (pending) return;  // the byte-order mark is not all written yet
  std::string last;
  const bool held = !f.Tail.Empty();
  auto result = ReadLines(*f.Handle, encoding, f.FilePos, static_cast<std::size_t>(limit), f.Tail,
                          [&](std::string_view line) { last.assign(MatchLine(name, w, f, line, now)); });
  if (result.limit_reached) {
    o_.agent_event({{"event", "LogFileSkipped"}, {"logfile", f.RealFilePath}},
                   {{"LineLimit", limit},
                    {"LastLog", last},
                    {"Hint", std::string("add log.skip.threshold=new line count")}});
  }
  if (result.error) NoteError(w, f.RealFilePath, result.error.Message());
  // The wait for a line feed counts from the tail's last growth.
  if (!f.Tail.Empty() && (result.position > f.FilePos || !held)) f.TailSince = o_.mono_ms();
  f.FilePos = result.position;
}

// Stores a match and reports logs that lost older ones to the limits. The losses are gathered
// under match_mutex_ and the events sent after it is released, so a slow event does not block a
// collector.
void FileLogWatcher::AddMatch(const std::string& name, const FollowedFile& f, std::string_view line,
                              const std::shared_ptr<const CompiledCondition>& c) {
  std::vector<std::string> report;
  {
    std::lock_guard lock(match_mutex_);
    waiting_.SetLimits({o_.max_waiting, o_.max_waiting_bytes, o_.max_waiting_bytes_total});
    const std::size_t bytes = line.size() + f.RealFilePath.size();
    for (const auto& lost : waiting_.Add(name, LogMatch{f.RealFilePath, std::string(line), c}, bytes)) {
      // A log's loss is told once until the matches are collected; GetNewLogEvents clears the
      // marks.
      bool& reported = dropped_reported_[lost];
      if (!reported) report.push_back(lost);
      reported = true;
    }
  }
  for (const auto& lost : report) {
    o_.agent_event(
        {{"event", "LogMatchDropped"}, {"logfile", lost}},
        {{"MatchLimit", static_cast<std::int64_t>(o_.max_waiting)},
         {"ByteLimit", static_cast<std::int64_t>(o_.max_waiting_bytes)},
         {"Hint",
          std::string("matching lines are kept until the server collects them; the oldest were dropped")}});
  }
}

// Empties the store, so each match is handed out once. The lock covers the taking alone; the
// events are built afterwards.
std::vector<LogEvent> FileLogWatcher::GetNewLogEvents() {
  std::vector<std::pair<std::string, LogMatch>> taken;
  {
    std::lock_guard lock(match_mutex_);
    taken = waiting_.Take();
    dropped_reported_.clear();
  }
  std::vector<LogEvent> out;
  out.reserve(taken.size());
  for (auto& [name, m] : taken) {
    // The match holds its own share of the condition, so this works even if the configuration has
    // dropped it since.
    const LogCondition& c = m.Condition->Condition;
    out.push_back(LogEvent{std::move(m.Reallogfile), std::move(m.Logline), c.Severity, c.TriggerId,
                           c.RegexPattern + " e:" + c.RegexExcludePattern});
  }
  return out;
}

// Built on the first call and not destroyed at exit, so its threads cannot meet a watcher already
// torn down. Calling this does not start them; InitFileLogWatcher does.
FileLogWatcher& ProcessFileLogWatcher() {
  static NoDestructor<FileLogWatcher> watcher(HostFileWatcherOptions());
  return *watcher;
}

void InitFileLogWatcher() { ProcessFileLogWatcher().Start(); }

std::vector<LogEvent> GetNewLogEvents() { return ProcessFileLogWatcher().GetNewLogEvents(); }

}  // namespace ostrel::osinfo
