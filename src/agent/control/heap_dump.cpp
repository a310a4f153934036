// Heap reports in the agent home (request 38): "dump" writes one named by the time,
// "list" lists the reports there.
#include <algorithm>
#include <filesystem>
#include <limits>
#include <system_error>
#include <vector>

#include "agent/control/control_commands.h"
#include "lang/value/number_values.h"
#include "platform/heap.h"
#include "util/clock.h"

namespace ostrel::control {
namespace {

namespace fs = std::filesystem;

constexpr const char* kDumpExtension = ".dump";

// Puts something in the reply just when writing fails. At time 1700000000000 the report is named
// "1700000000000.dump".
void Dump(ParamPack& p, const std::string& home) {
  std::string path = (fs::path(home) / (std::to_string(Now()) + kDumpExtension)).string();
  if (Error err = platform::WriteHeapProfile(path)) p.PutString("error", err.Message());
}

void List(ParamPack& p, const std::string& home) {
  std::error_code ec;
  std::vector<std::string> names;
  // An error while stepping also ends the loop, and ec then tells it apart from the normal end.
  for (fs::directory_iterator it(home, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.ends_with(kDumpExtension)) names.push_back(name);
  }
  if (ec) {
    p.PutString("error", home + ": " + ec.message());
    return;
  }
  // Directory order is unspecified. Names are compared as text, which puts times with the same
  // number of digits in order of age.
  std::sort(names.begin(), names.end());

  auto files = std::make_shared<MapValue>();
  auto name_list = files->NewList("name");
  auto size_list = files->NewList("size");
  for (const std::string& name : names) {
    std::string path = (fs::path(home) / name).lexically_normal().string();
    auto status = fs::status(path, ec);
    std::uintmax_t size = 0;
    // An entry that is not a regular file, such as a directory with this extension, is listed with
    // size 0.
    if (!ec && fs::is_regular_file(status)) size = fs::file_size(path, ec);
    if (ec) {
      p.PutString("error", path + ": " + ec.message());
      // The listing stops at the first entry that cannot be examined; those gathered before it are
      // still sent.
      break;
    }
    // Sizes travel as 32-bit integers; a larger report shows the largest one.
    auto size32 = static_cast<std::int32_t>(std::min<std::uintmax_t>(
        size, static_cast<std::uintmax_t>(std::numeric_limits<std::int32_t>::max())));
    // Path and size are added together, after the checks, because the two lists are matched by
    // position.
    name_list->AddString(path);
    size_list->Add(std::make_shared<IntValue>(size32));
  }
  p.PutMap("files", files);
  p.Put("ok", std::make_shared<BoolValue>(true));
}

}  // namespace

// A "cmd" other than these two leaves the pack as it came.
void HandleHeapDump(ParamPack& p, const ConfigAccess& config) {
  const std::string cmd = p.GetString("cmd");
  if (cmd == "dump") {
    Dump(p, config.Home());
  } else if (cmd == "list") {
    List(p, config.Home());
  }
}

}  // namespace ostrel::control
