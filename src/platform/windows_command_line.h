// How a Windows command line is put together for a program and its arguments. Plain
// logic, so the quoting and refusal rules are tested on every host.
//
// A program is started with one command-line string that the program splits again. An
// ordinary program splits it with the C runtime's rules, so every argument is quoted
// to come back unchanged. A batch script (.bat, .cmd) runs through "cmd.exe /d /s /c",
// and cmd reads the line first: &|<>^ end or redirect the command, % and ! expand
// variables, a quote changes what the others mean and a line break ends the line. No
// quoting stops all of them, so an argument holding one is refused instead: an argument
// sent from outside must never become a command.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace ostrel::platform {

// True for a file name ending in .bat or .cmd (any case), judged on the name Windows opens:
// path normalisation drops the trailing dots and spaces of the last component, so
// "run.bat." and "run.cmd " start run.bat and run.cmd through cmd.exe.
bool IsBatchScript(std::string_view program);

// True when the last component of the path ends in a dot or a space: the file Windows opens
// is not the one the name shows.
bool EndsInDotOrSpace(std::string_view program);

// One argument quoted for the C runtime's splitting.
std::string QuoteProgramArgument(std::string_view arg);

struct WindowsCommandLine {
  std::string application;  // the program CreateProcess starts; empty: search by the line's first word
  std::string line;         // the whole command line
};

// The command line for program and args. system_dir is where cmd.exe lives
// ("C:\Windows\System32"); resolved_program, when given, is the program's full path as
// Windows resolves it (GetFullPathNameW), and it too decides whether cmd.exe will read the
// line. A program ending in a dot or a space is refused, and so is a batch script whose
// path or arguments hold a character cmd would interpret; the error names the argument.
Result<WindowsCommandLine> BuildWindowsCommandLine(const std::string& program,
                                                   const std::vector<std::string>& args, bool search_path,
                                                   const std::string& system_dir,
                                                   std::string_view resolved_program = {});

}  // namespace ostrel::platform
