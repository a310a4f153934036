// Functions of a library the agent opens on first use (dlopen), so a host that never needs
// the library never maps it.
#pragma once

#include <dlfcn.h>

#include <string>

namespace ostrel::platform {

// Points `target` at `name` in `lib`; false with `error` naming the library and the symbol
// when the installed library lacks it (`fix` is appended to the error).
template <typename F>
bool ResolveSymbol(void* lib, const char* library, const char* name, F& target, std::string& error,
                   const char* fix = "") {
  void* symbol = ::dlsym(lib, name);
  if (!symbol) {
    error = std::string(library) + " has no " + name + fix;
    return false;
  }
  target = reinterpret_cast<F>(symbol);
  return true;
}

}  // namespace ostrel::platform
