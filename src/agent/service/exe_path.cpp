/*
 * Turns the first process argument into the absolute path of an existing file that is not a
 * directory. Find tries the path as given and then with ".exe" appended, and ExePath runs it
 * inside the fault boundary.
 */
#include "agent/service/exe_path.h"

#include <filesystem>
#include <optional>
#include <system_error>

#include "agent/service/catch_fault.h"
#include "platform/executable_path.h"
#include "platform/file_system.h"

namespace ostrel::service {
namespace {

namespace fs = std::filesystem;

Result<std::string> Find(const std::string& argv0) {
  std::string start = argv0;
  // A name with either separator, such as "bin/agent", stays relative to the current directory; so
  // does a bare name when the executable's directory cannot be told.
  if (!argv0.empty() && argv0.find('/') == std::string::npos && argv0.find('\\') == std::string::npos) {
    if (auto dir = platform::ExecutableDir()) start = *dir + platform::PathSeparator() + argv0;
  }
  std::error_code ec;
  fs::path p = fs::absolute(fs::path(start), ec);
  if (ec) return Error(ec.message());
  Error result;
  fs::file_status st = fs::status(p, ec);
  if (!ec && fs::exists(st)) {
    if (!fs::is_directory(st)) return p.string();
    result = Error(p.string() + " is directory");
  } else {
    auto why = ec ? ec : std::make_error_code(std::errc::no_such_file_or_directory);
    result = Error("stat " + p.string() + ": " + why.message());
  }
  // result keeps the first error, so a failed second try still reports the path as given.
  if (!p.has_extension()) {
    fs::path exe = p;
    exe += ".exe";
    fs::file_status xs = fs::status(exe, ec);
    if (!ec && fs::exists(xs) && !fs::is_directory(xs)) return exe.string();
  }
  return result;
}

}  // namespace

Result<std::string> ExePath(const std::string& argv0) {
  // The empty optional marks a caught fault, apart from an Error that Find returned.
  auto r = CatchAs("exePath", [&]() -> std::optional<Result<std::string>> { return Find(argv0); });
  if (!r) return std::string();
  return *r;
}

}  // namespace ostrel::service
