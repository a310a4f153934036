/*
 * Produces the list of packs that the simulated agents send, and moves it to and from a file.
 * Recording starts a collector in this process, points a real agent at it through a temporary
 * configuration, and gathers packs in a callback until the expected kinds have arrived or time
 * runs out. Text packs are placed ahead of the periodic ones, and the file keeps that order, which
 * the fleet follows when it sends.
 */
#include "loadgen/recorded_packs.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

#include "collector/pack_json.h"
#include "collector/server.h"
#include "lang/license/license.h"
#include "lang/pack/pack_io.h"
#include "lang/pack/tag_count_pack.h"

namespace ostrel::loadgen {
namespace {

// LoadPacks compares the whole first line with this text, so changing it makes existing files
// unreadable; a new entry layout calls for a new text.
constexpr const char* kMagic = "ostrel-loadgen packs 2";

// The agent's periodic packs with no configuration, and their tasks' default intervals.
const std::map<std::string, int> kPeriodic = {
    {"SMBasePack", 5},     {"SMNetPerfPack", 5},  {"SMDiskPerfPack", 5},
    {"SMProcPerfPack", 20}, {"SMTCPPerfPack", 20}, {"TagCountPack/sm_netstat", 60},
};

// The agent as a child process; stopped with the object.
class AgentProcess {
 public:
  AgentProcess(const std::string& exe, const std::string& home) {
    pid_ = fork();
    if (pid_ == 0) {
      // The environment is set after the fork, so it changes in the child and not in the recorder.
      setenv("OSTREL_HOME", home.c_str(), 1);
      setenv("OSTREL_LOG_DIR", home.c_str(), 1);
      setenv("OSTREL_PIPE", (home + "/heartbeat.sock").c_str(), 1);
      std::freopen((home + "/agent.out").c_str(), "w", stdout);
      std::freopen((home + "/agent.out").c_str(), "a", stderr);
      execl(exe.c_str(), exe.c_str(), "foreground", static_cast<char*>(nullptr));
      // Reached only if execl failed. _exit ends the child without running the exit handlers or
      // flushing the stdio buffers copied from the parent.
      _exit(127);
    }
  }
  ~AgentProcess() {
    // pid_ is -1 after a failed fork, and kill(-1, ...) would signal every process this user may
    // signal.
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    // Waiting reaps the child and makes sure it has exited before its home directory is removed.
    waitpid(pid_, nullptr, 0);
  }
  // Tells only that the fork worked. If the executable could not be run, that shows later as a
  // missing SMBasePack.
  bool Started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

}  // namespace

Result<std::vector<RecordedPack>> RecordFromAgent(const std::string& agent_exe, std::chrono::seconds limit) {
  if (::access(agent_exe.c_str(), X_OK) != 0)
    return Error("agent executable " + agent_exe + " not found; give its path with --agent");
  auto key = license::NewSecureKey(128);
  if (!key) return key.Err();
  const std::string license_key = license::Make(1001, *key);

  // The callback uses these by reference, so they are declared before the server and outlive it.
  // The mutex guards both containers.
  std::mutex mu;
  std::condition_variable cv;
  std::map<std::string, RecordedPack> latest;
  std::vector<RecordedPack> texts;
  collector::ServerOptions options;
  options.license = license_key;
  options.on_event = [](const nlohmann::json&) {};
  options.on_pack = [&](int, std::uint8_t code, const Pack& pack) {
    std::string kind = collector::PackTypeName(pack);
    // Tag packs of different categories share a type, so the category joins the name, giving for
    // example "TagCountPack/sm_netstat". The result must match a key of kPeriodic, or the pack is
    // dropped.
    if (const auto* tags = dynamic_cast<const TagCountPack*>(&pack)) kind += "/" + tags->Category;
    std::lock_guard lock(mu);
    if (kind == "TextPack") {
      // Texts are all kept, since each can carry different content; a periodic kind below is
      // overwritten by its newest pack.
      texts.push_back({kind, 0, code, ToBytesPack(pack)});
    } else if (auto it = kPeriodic.find(kind); it != kPeriodic.end()) {
      latest[kind] = {kind, it->second, code, ToBytesPack(pack)};
      cv.notify_all();
    }
  };
  collector::Server server(std::move(options));
  if (Error e = server.Start()) return e;

  std::error_code ec;
  const auto home = std::filesystem::temp_directory_path() / ("ostrel-loadgen-record-" + std::to_string(getpid()));
  std::filesystem::create_directories(home, ec);
  // Needs the port, so the server is started first. The temporary stream closes at the end of this
  // statement, which puts the configuration on disk before the agent starts.
  std::ofstream(home / "ostrel.conf") << "license=" << license_key
                                      << "\nostrel.server.host=127.0.0.1\nostrel.server.port=" << server.Port()
                                      << "\n";
  {
    AgentProcess agent(agent_exe, home.string());
    if (!agent.Started()) return Error("cannot start " + agent_exe);
    // Declared after the agent, so it is released before the agent's destructor waits for the
    // child, and callbacks are not blocked meanwhile.
    std::unique_lock lock(mu);
    cv.wait_for(lock, limit, [&] { return latest.size() == kPeriodic.size(); });
  }
  server.Stop();
  std::filesystem::remove_all(home, ec);

  std::lock_guard lock(mu);
  // Running out of time is an error only without this pack; with it, the list may lack other
  // kinds.
  if (!latest.contains("SMBasePack"))
    return Error("the agent sent no SMBasePack within " + std::to_string(limit.count()) + " s");
  std::vector<RecordedPack> packs = std::move(texts);
  for (auto& [kind, pack] : latest) packs.push_back(std::move(pack));
  return packs;
}

Error SavePacks(const std::string& path, const std::vector<RecordedPack>& packs) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << kMagic << "\n";
  for (const auto& p : packs) {
    // The kind must hold no whitespace, because LoadPacks reads these fields with >>. The next
    // entry follows the bytes directly, with no separator.
    out << p.kind << ' ' << p.interval_s << ' ' << static_cast<int>(p.code) << ' ' << p.bytes.size() << "\n";
    out.write(reinterpret_cast<const char*>(p.bytes.data()), static_cast<std::streamsize>(p.bytes.size()));
  }
  // Closing first flushes the buffer, so a full disk shows in the check below.
  out.close();
  if (!out) return Error("cannot write recorded packs to " + path);
  return Error();
}

Result<std::vector<RecordedPack>> LoadPacks(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Error("cannot read recorded packs " + path);
  std::string line;
  if (!std::getline(in, line) || line != kMagic)
    return Error(path + " is not a file of recorded packs (record one with ostrel-loadgen record)");
  std::vector<RecordedPack> packs;
  RecordedPack p;
  int code = 0;
  std::size_t length = 0;
  while (in >> p.kind >> p.interval_s >> code >> length) {
    // Extraction stops before the newline; left there, it would shift the pack by one byte.
    in.get();  // the newline
    // Checked before the resize, so a damaged length cannot ask for more than 16 MiB.
    if (length > 16 * 1024 * 1024 || p.interval_s < 0 || code < 0 || code > 2)
      return Error(path + ": the entry of " + p.kind + " is damaged");
    p.code = static_cast<std::uint8_t>(code);
    p.bytes.resize(length);
    in.read(reinterpret_cast<char*>(p.bytes.data()), static_cast<std::streamsize>(length));
    // Decoding here is a check; the raw bytes are what is kept, and each agent decodes them again.
    auto pack = in ? ToPack(p.bytes) : Result<std::unique_ptr<Pack>>(Error("cut short"));
    if (!pack) return Error(path + ": the pack of " + p.kind + " is cut short or damaged");
    // A kind the pack reader does not build (the port check's pack) cannot be re-addressed
    // to a simulated agent: it is left out.
    if (*pack) packs.push_back(p);
  }
  if (packs.empty()) return Error(path + " holds no packs");
  return packs;
}

}  // namespace ostrel::loadgen
