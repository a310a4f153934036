// Service units read from systemd over the system bus.

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform/linux/service_unit_map.h"
#include "platform/linux/systemd_library.h"
#include "platform/service_states.h"

namespace ostrel::platform {
namespace {

constexpr const char* kDestination = "org.freedesktop.systemd1";
constexpr const char* kManagerPath = "/org/freedesktop/systemd1";
constexpr const char* kManager = "org.freedesktop.systemd1.Manager";
constexpr const char* kUnit = "org.freedesktop.systemd1.Unit";
constexpr const char* kService = "org.freedesktop.systemd1.Service";

struct BusDeleter {
  void operator()(sd_bus* b) const { Systemd().bus_flush_close_unref(b); }
};
struct MessageDeleter {
  void operator()(sd_bus_message* m) const { Systemd().bus_message_unref(m); }
};
// Frees the error's texts on every way out.
struct BusError {
  sd_bus_error e = SD_BUS_ERROR_NULL;
  ~BusError() { Systemd().bus_error_free(&e); }
  std::string Text(int r) const {
    if (e.message) return e.message;
    return std::strerror(-r);
  }
};

Error Fail(const std::string& what, const std::string& why) {
  return Error("service states: " + what + ": " + why);
}

Error NoSystemBus(int err) {
  return Fail("no system bus", std::string(std::strerror(err)) + " (is D-Bus running?)");
}

// The bus library connects to $DBUS_SYSTEM_BUS_ADDRESS or, without it, to this socket.
// Where the socket is missing the library (about 1.4 MiB resident with the libraries it
// pulls in) would be loaded only to fail the same way, so it is not loaded.
constexpr const char* kDefaultSystemBusSocket = "/run/dbus/system_bus_socket";

int SystemBusMissing() {
  if (const char* address = std::getenv("DBUS_SYSTEM_BUS_ADDRESS"); address && *address) return 0;
  struct stat st {};
  return ::stat(kDefaultSystemBusSocket, &st) == 0 ? 0 : errno;
}

std::string StringProperty(sd_bus* bus, const char* path, const char* iface, const char* name) {
  BusError err;
  char* value = nullptr;
  if (Systemd().bus_get_property_string(bus, kDestination, path, iface, name, &err.e, &value) < 0) return "";
  std::string out(value ? value : "");
  std::free(value);
  return out;
}

template <typename T>
T TrivialProperty(sd_bus* bus, const char* path, const char* iface, const char* name, char type) {
  BusError err;
  T value{};
  if (Systemd().bus_get_property_trivial(bus, kDestination, path, iface, name, &err.e, type, &value) < 0)
    return T{};
  return value;
}

}  // namespace

Error ListServiceStates(std::vector<Win32_Service>& out) {
  out.clear();
  if (int err = SystemBusMissing()) return NoSystemBus(err);
  if (auto lib = LoadSystemd(); !lib) return Fail("no libsystemd", lib.Err().Message());
  sd_bus* raw = nullptr;
  if (int r = Systemd().bus_open_system(&raw); r < 0) return NoSystemBus(-r);
  std::unique_ptr<sd_bus, BusDeleter> bus(raw);
  BusError err;
  sd_bus_message* reply_raw = nullptr;
  if (int r = Systemd().bus_call_method(bus.get(), kDestination, kManagerPath, kManager, "ListUnits", &err.e,
                                        &reply_raw, "");
      r < 0) {
    return Fail("systemd ListUnits failed", err.Text(r) + " (is systemd the init system?)");
  }
  std::unique_ptr<sd_bus_message, MessageDeleter> reply(reply_raw);
  if (int r = Systemd().bus_message_enter_container(reply.get(), SD_BUS_TYPE_ARRAY, "(ssssssouso)"); r < 0) {
    return Fail("systemd ListUnits reply", std::strerror(-r));
  }
  for (;;) {
    const char *id = nullptr, *description = nullptr, *load = nullptr, *active = nullptr, *sub = nullptr,
               *following = nullptr, *path = nullptr, *job_type = nullptr, *job_path = nullptr;
    std::uint32_t job_id = 0;
    int r = Systemd().bus_message_read(reply.get(), "(ssssssouso)", &id, &description, &load, &active, &sub,
                                       &following, &path, &job_id, &job_type, &job_path);
    if (r < 0) {
      out.clear();
      return Fail("systemd ListUnits reply", std::strerror(-r));
    }
    if (r == 0) break;
    const std::string name(id);
    if (!name.ends_with(".service")) continue;
    SystemdServiceUnit unit;
    unit.Id = name;
    unit.ActiveState = active;
    unit.SubState = sub;
    unit.UnitFileState = StringProperty(bus.get(), path, kUnit, "UnitFileState");
    unit.CanStart = TrivialProperty<int>(bus.get(), path, kUnit, "CanStart", 'b') != 0;
    unit.MainPID = TrivialProperty<std::uint32_t>(bus.get(), path, kService, "MainPID", 'u');
    unit.ExecMainStatus = TrivialProperty<std::int32_t>(bus.get(), path, kService, "ExecMainStatus", 'i');
    out.push_back(MapSystemdUnit(unit));
  }
  return Error();
}

// The typed query of the service records reads the same list.
Error QueryRows(std::vector<Win32_Service>& out) { return ListServiceStates(out); }

}  // namespace ostrel::platform
