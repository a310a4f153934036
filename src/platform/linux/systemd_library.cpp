/*
 * Opens libsystemd with dlopen and gathers the addresses of its functions in one table that
 * callers use instead of linking to the library. The first call of either public function runs
 * LoadOnce, and a static local keeps the outcome, good or bad, so a failed load is not tried
 * again. LoadSystemd has to come first, since it checks the stored error; Systemd hands out the
 * same table without that check.
 */
#include "platform/linux/systemd_library.h"

#include <dlfcn.h>

#include <string>

#include "platform/linux/library_symbol.h"
#include "util/no_destructor.h"

namespace ostrel::platform {
namespace {

// An empty error is the mark of success. The api starts with null pointers, so entries that a
// failed load did not reach stay null.
struct Loaded {
  SystemdApi api{};
  std::string error;
};

template <typename F>
bool Resolve(void* lib, const char* name, F& target, std::string& error) {
  return ResolveSymbol(lib, "libsystemd.so.0", name, target, error,
                       " (the installed libsystemd0 is too old)");
}

Loaded LoadOnce() {
  Loaded out;
  // RTLD_NOW makes a library with unresolvable references fail here instead of at a later call;
  // RTLD_LOCAL keeps its symbols from being used by libraries loaded afterwards.
  void* lib = ::dlopen("libsystemd.so.0", RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    // Reading dlerror also resets it, so it is read once and kept; it may be null, hence the
    // fallback text.
    const char* why = ::dlerror();
    out.error = std::string("journal and service units not available: ") +
                (why ? why : "libsystemd.so.0 not found") + " (install libsystemd0)";
    return out;
  }
  SystemdApi& a = out.api;
  std::string& e = out.error;
  // The chain stops at the first symbol that fails, so a library lacking just one is refused as a
  // whole.
  if (Resolve(lib, "sd_journal_open", a.journal_open, e) &&
      Resolve(lib, "sd_journal_open_files", a.journal_open_files, e) &&
      Resolve(lib, "sd_journal_open_directory", a.journal_open_directory, e) &&
      Resolve(lib, "sd_journal_close", a.journal_close, e) &&
      Resolve(lib, "sd_journal_has_runtime_files", a.journal_has_runtime_files, e) &&
      Resolve(lib, "sd_journal_has_persistent_files", a.journal_has_persistent_files, e) &&
      Resolve(lib, "sd_journal_add_match", a.journal_add_match, e) &&
      Resolve(lib, "sd_journal_flush_matches", a.journal_flush_matches, e) &&
      Resolve(lib, "sd_journal_get_fd", a.journal_get_fd, e) &&
      Resolve(lib, "sd_journal_get_cursor", a.journal_get_cursor, e) &&
      Resolve(lib, "sd_journal_seek_cursor", a.journal_seek_cursor, e) &&
      Resolve(lib, "sd_journal_test_cursor", a.journal_test_cursor, e) &&
      Resolve(lib, "sd_journal_seek_head", a.journal_seek_head, e) &&
      Resolve(lib, "sd_journal_seek_tail", a.journal_seek_tail, e) &&
      Resolve(lib, "sd_journal_previous", a.journal_previous, e) &&
      Resolve(lib, "sd_journal_next", a.journal_next, e) &&
      Resolve(lib, "sd_journal_process", a.journal_process, e) &&
      Resolve(lib, "sd_journal_get_data", a.journal_get_data, e) &&
      Resolve(lib, "sd_journal_get_realtime_usec", a.journal_get_realtime_usec, e) &&
      Resolve(lib, "sd_bus_open_system", a.bus_open_system, e) &&
      Resolve(lib, "sd_bus_flush_close_unref", a.bus_flush_close_unref, e) &&
      Resolve(lib, "sd_bus_call_method", a.bus_call_method, e) &&
      Resolve(lib, "sd_bus_get_property_string", a.bus_get_property_string, e) &&
      Resolve(lib, "sd_bus_get_property_trivial", a.bus_get_property_trivial, e) &&
      Resolve(lib, "sd_bus_message_unref", a.bus_message_unref, e) &&
      Resolve(lib, "sd_bus_message_enter_container", a.bus_message_enter_container, e) &&
      Resolve(lib, "sd_bus_message_read", a.bus_message_read, e) &&
      Resolve(lib, "sd_bus_message_exit_container", a.bus_message_exit_container, e) &&
      Resolve(lib, "sd_bus_message_skip", a.bus_message_skip, e) &&
      Resolve(lib, "sd_bus_message_peek_type", a.bus_message_peek_type, e) &&
      Resolve(lib, "sd_bus_new", a.bus_new, e) && Resolve(lib, "sd_bus_set_address", a.bus_set_address, e) &&
      Resolve(lib, "sd_bus_start", a.bus_start, e) &&
      Resolve(lib, "sd_bus_error_free", a.bus_error_free, e) && Resolve(lib, "sd_notify", a.notify, e) &&
      Resolve(lib, "sd_watchdog_enabled", a.watchdog_enabled, e)) {
    e.clear();
  }
  return out;
}

const Loaded& Library() {
  // Concurrent first callers wait here: C++ initializes a static local once.
  static NoDestructor<Loaded> loaded(LoadOnce());
  return *loaded;
}

}  // namespace

Result<const SystemdApi*> LoadSystemd() {
  const Loaded& l = Library();
  if (!l.error.empty()) return Error(l.error);
  // Points into the static table, so the caller must not free it.
  return &l.api;
}

const SystemdApi& Systemd() { return Library().api; }

}  // namespace ostrel::platform
