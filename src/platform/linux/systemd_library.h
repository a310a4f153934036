// libsystemd (journal and system bus), opened on first use: most agents never read the
// journal or the service units, and the library with what it pulls in (compression,
// gcrypt) would otherwise be mapped into every agent from the start.
#pragma once

#include <systemd/sd-bus.h>
#include <systemd/sd-daemon.h>
#include <systemd/sd-journal.h>

#include "util/result.h"

namespace ostrel::platform {

// The entry points the agent uses.
struct SystemdApi {
  decltype(&::sd_journal_open) journal_open;
  decltype(&::sd_journal_open_files) journal_open_files;
  decltype(&::sd_journal_open_directory) journal_open_directory;
  decltype(&::sd_journal_close) journal_close;
  decltype(&::sd_journal_has_runtime_files) journal_has_runtime_files;
  decltype(&::sd_journal_has_persistent_files) journal_has_persistent_files;
  decltype(&::sd_journal_add_match) journal_add_match;
  decltype(&::sd_journal_flush_matches) journal_flush_matches;
  decltype(&::sd_journal_get_fd) journal_get_fd;
  decltype(&::sd_journal_get_cursor) journal_get_cursor;
  decltype(&::sd_journal_seek_cursor) journal_seek_cursor;
  decltype(&::sd_journal_test_cursor) journal_test_cursor;
  decltype(&::sd_journal_seek_head) journal_seek_head;
  decltype(&::sd_journal_seek_tail) journal_seek_tail;
  decltype(&::sd_journal_previous) journal_previous;
  decltype(&::sd_journal_next) journal_next;
  decltype(&::sd_journal_process) journal_process;
  decltype(&::sd_journal_get_data) journal_get_data;
  decltype(&::sd_journal_get_realtime_usec) journal_get_realtime_usec;
  decltype(&::sd_bus_open_system) bus_open_system;
  decltype(&::sd_bus_flush_close_unref) bus_flush_close_unref;
  decltype(&::sd_bus_call_method) bus_call_method;
  decltype(&::sd_bus_get_property_string) bus_get_property_string;
  decltype(&::sd_bus_get_property_trivial) bus_get_property_trivial;
  decltype(&::sd_bus_message_unref) bus_message_unref;
  decltype(&::sd_bus_message_enter_container) bus_message_enter_container;
  decltype(&::sd_bus_message_read) bus_message_read;
  decltype(&::sd_bus_message_exit_container) bus_message_exit_container;
  decltype(&::sd_bus_message_skip) bus_message_skip;
  decltype(&::sd_bus_message_peek_type) bus_message_peek_type;
  decltype(&::sd_bus_new) bus_new;
  decltype(&::sd_bus_set_address) bus_set_address;
  decltype(&::sd_bus_start) bus_start;
  decltype(&::sd_bus_error_free) bus_error_free;
  decltype(&::sd_notify) notify;
  decltype(&::sd_watchdog_enabled) watchdog_enabled;
};

// The library, loaded by the first call (the handle stays open for the life of the process),
// or why it cannot be used.
Result<const SystemdApi*> LoadSystemd();

// The library once LoadSystemd has succeeded.
const SystemdApi& Systemd();

}  // namespace ostrel::platform
