// Service units read from systemd over the system bus.

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/service_unit_map.h"
#include "platform/linux/service_unit_set.h"
#include "platform/linux/systemd_library.h"
#include "platform/service_states.h"

namespace ostrel::platform {
namespace {

constexpr const char* kDestination = "org.freedesktop.systemd1";
constexpr const char* kManagerPath = "/org/freedesktop/systemd1";
constexpr const char* kManager = "org.freedesktop.systemd1.Manager";

struct BusDeleter {
  // The call goes through the loaded library, so a Bus may exist only after LoadSystemd has
  // succeeded, which Connect sees to.
  void operator()(sd_bus* b) const { Systemd().bus_flush_close_unref(b); }
};
struct MessageDeleter {
  void operator()(sd_bus_message* m) const { Systemd().bus_message_unref(m); }
};
// Frees the error's texts on every way out.
struct BusError {
  // Starts as the null error so that the destructor can free it even when no call filled it in.
  sd_bus_error e = SD_BUS_ERROR_NULL;
  ~BusError() { Systemd().bus_error_free(&e); }
  // r is the negative errno of a failed sd-bus call. It is used only when the error carries no
  // message; -13 then reads as "Permission denied".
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

// 0 means go on and try the bus, anything else is the errno of the failed stat. A set address
// gives 0 unchecked, since it may name another socket; a bad one shows up later in
// bus_open_system.
int SystemBusMissing() {
  if (const char* address = std::getenv("DBUS_SYSTEM_BUS_ADDRESS"); address && *address) return 0;
  struct stat st {};
  return ::stat(kDefaultSystemBusSocket, &st) == 0 ? 0 : errno;
}

// systemd's own socket, which systemctl uses when there is no bus daemon; only root may
// connect to it.
constexpr const char* kPrivateSocket = "/run/systemd/private";

using Bus = std::unique_ptr<sd_bus, BusDeleter>;
using Message = std::unique_ptr<sd_bus_message, MessageDeleter>;

// The system bus, or systemd's private socket when there is no bus daemon and the agent
// runs as root.
Result<Bus> Connect() {
  const int missing = SystemBusMissing();
  struct stat st {};
  const bool private_socket = missing && ::geteuid() == 0 && ::stat(kPrivateSocket, &st) == 0;
  if (missing && !private_socket) {
    if (::geteuid() != 0) {
      return Fail("no system bus", std::string(std::strerror(missing)) +
                                       " (is D-Bus running? without it only root can ask systemd directly)");
    }
    return NoSystemBus(missing);
  }
  // Has to come before the first use of Systemd(), and after the socket checks, so that a host
  // with nothing to connect to returns without loading the library.
  if (auto lib = LoadSystemd(); !lib) return Fail("no libsystemd", lib.Err().Message());
  sd_bus* raw = nullptr;
  if (!private_socket) {
    if (int r = Systemd().bus_open_system(&raw); r < 0) return NoSystemBus(-r);
    return Bus(raw);
  }
  if (int r = Systemd().bus_new(&raw); r < 0) return Fail("systemd private socket", std::strerror(-r));
  // Owned from here on, so the error returns below also close and release it.
  Bus bus(raw);
  const std::string address = std::string("unix:path=") + kPrivateSocket;
  if (int r = Systemd().bus_set_address(raw, address.c_str()); r < 0)
    return Fail("systemd private socket", std::strerror(-r));
  // The address must be set before the start. systemd itself is at the other end, not a bus
  // daemon, so the connection is not marked as a bus client and sends no Hello.
  if (int r = Systemd().bus_start(raw); r < 0) return Fail("systemd private socket", std::strerror(-r));
  return bus;
}

Result<Message> CallManager(sd_bus* bus, const char* method) {
  BusError err;
  sd_bus_message* raw = nullptr;
  if (int r = Systemd().bus_call_method(bus, kDestination, kManagerPath, kManager, method, &err.e, &raw, "");
      r < 0) {
    return Fail(std::string("systemd ") + method + " failed", err.Text(r) + " (is systemd the init system?)");
  }
  return Message(raw);
}

Error ReadLoadedUnits(sd_bus* bus, std::vector<LoadedUnitRecord>& out) {
  auto reply = CallManager(bus, "ListUnits");
  if (!reply) return reply.Err();
  sd_bus_message* m = reply->get();
  if (int r = Systemd().bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "(ssssssouso)"); r < 0) {
    return Fail("systemd ListUnits reply", std::strerror(-r));
  }
  for (;;) {
    const char *id = nullptr, *description = nullptr, *load = nullptr, *active = nullptr, *sub = nullptr,
               *following = nullptr, *path = nullptr, *job_type = nullptr, *job_path = nullptr;
    std::uint32_t job_id = 0;
    // Gives a positive number for a row, 0 at the end of the array and a negative errno on
    // failure. The strings point into the reply, so the record copies them before the reply is
    // released on return.
    int r = Systemd().bus_message_read(m, "(ssssssouso)", &id, &description, &load, &active, &sub, &following,
                                       &path, &job_id, &job_type, &job_path);
    if (r < 0) return Fail("systemd ListUnits reply", std::strerror(-r));
    if (r == 0) return Error();
    out.push_back(LoadedUnitRecord{id, load, active, sub, path});
  }
}

// Rows read before a failure stay in out, and ListServiceStates goes on with them.
Error ReadUnitFiles(sd_bus* bus, std::vector<UnitFileRecord>& out) {
  auto reply = CallManager(bus, "ListUnitFiles");
  if (!reply) return reply.Err();
  sd_bus_message* m = reply->get();
  if (int r = Systemd().bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "(ss)"); r < 0) {
    return Fail("systemd ListUnitFiles reply", std::strerror(-r));
  }
  for (;;) {
    const char *path = nullptr, *state = nullptr;
    int r = Systemd().bus_message_read(m, "(ss)", &path, &state);
    if (r < 0) return Fail("systemd ListUnitFiles reply", std::strerror(-r));
    if (r == 0) return Error();
    out.push_back(UnitFileRecord{path, state});
  }
}

// The properties of one loaded unit in one GetAll over all its interfaces (Unit and
// Service). False when the call or its reply failed.
bool ReadUnitProperties(sd_bus* bus, const std::string& path, SystemdServiceUnit& unit) {
  BusError err;
  sd_bus_message* raw = nullptr;
  if (Systemd().bus_call_method(bus, kDestination, path.c_str(), "org.freedesktop.DBus.Properties", "GetAll",
                                &err.e, &raw, "s", "") < 0) {
    return false;
  }
  // Takes the reply over before parsing, so the early returns below release it.
  Message reply(raw);
  sd_bus_message* m = raw;
  if (Systemd().bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "{sv}") < 0) return false;
  for (;;) {
    // One pass per property: enter the entry, read its name, read or skip the variant, leave the
    // entry. 0 here means that no entry is left.
    int r = Systemd().bus_message_enter_container(m, SD_BUS_TYPE_DICT_ENTRY, "sv");
    if (r < 0) return false;
    if (r == 0) return true;
    const char* name = nullptr;
    if (Systemd().bus_message_read(m, "s", &name) < 0) return false;
    const std::string_view key(name);
    char type = 0;
    const char* contents = nullptr;
    // Peeking does not consume the variant. It tells the type inside, so that a value of an
    // unexpected type is skipped instead of being read as something else.
    if (Systemd().bus_message_peek_type(m, &type, &contents) < 0 || !contents) return false;
    const std::string_view signature(contents);
    auto read_text = [&](std::string& target) {
      const char* value = nullptr;
      if (signature == "s" && Systemd().bus_message_read(m, "v", "s", &value) >= 0 && value) {
        target = value;
        return true;
      }
      return false;
    };
    bool used = false;
    if (key == "ActiveState") {
      used = read_text(unit.ActiveState);
    } else if (key == "SubState") {
      used = read_text(unit.SubState);
    } else if (key == "UnitFileState") {
      used = read_text(unit.UnitFileState);
    } else if (key == "CanStart" && signature == "b") {
      // sd-bus writes a boolean as an int, so reading straight into the bool field would write
      // past it.
      int value = 0;
      used = Systemd().bus_message_read(m, "v", "b", &value) >= 0;
      unit.CanStart = value != 0;
    } else if (key == "MainPID" && signature == "u") {
      used = Systemd().bus_message_read(m, "v", "u", &unit.MainPID) >= 0;
    } else if (key == "ExecMainCode" && signature == "i") {
      used = Systemd().bus_message_read(m, "v", "i", &unit.ExecMainCode) >= 0;
    } else if (key == "ExecMainStatus" && signature == "i") {
      used = Systemd().bus_message_read(m, "v", "i", &unit.ExecMainStatus) >= 0;
    }
    // A variant not consumed above has to be passed over, or leaving the entry fails. For a key
    // such as "Id" no branch matches, used stays false and the value is skipped.
    if (!used && Systemd().bus_message_skip(m, "v") < 0) return false;
    if (Systemd().bus_message_exit_container(m) < 0) return false;
  }
}

}  // namespace

// Errors return before the first row is added, so a failed call leaves out empty. Past that point
// a unit whose properties cannot be read still gets a row.
Error ListServiceStates(std::vector<Win32_Service>& out) {
  out.clear();
  auto bus = Connect();
  if (!bus) return bus.Err();
  std::vector<LoadedUnitRecord> loaded;
  if (Error e = ReadLoadedUnits(bus->get(), loaded)) return e;
  std::vector<UnitFileRecord> files;
  // Without the unit files the loaded units are still worth reporting.
  (void)ReadUnitFiles(bus->get(), files);
  // The pointers lead into loaded, which must not change from here on.
  std::map<std::string, const LoadedUnitRecord*> by_id;
  for (const auto& u : loaded) by_id.emplace(u.Id, &u);
  for (const ServiceUnitRef& ref : MergeServiceUnits(loaded, files)) {
    SystemdServiceUnit unit;
    unit.Id = ref.Id;
    // A first value from ListUnitFiles; the unit's own UnitFileState replaces it when the property
    // call delivers one.
    unit.UnitFileState = ref.FileState;
    if (ref.Path.empty()) {
      // Installed but not loaded: nothing runs it.
      unit.ActiveState = "inactive";
      unit.SubState = "dead";
    } else {
      // Only refs built from loaded carry a Path, so at() finds the Id. The listed states stand if
      // the property call fails.
      const LoadedUnitRecord& listed = *by_id.at(ref.Id);
      unit.ActiveState = listed.ActiveState;
      unit.SubState = listed.SubState;
      (void)ReadUnitProperties(bus->get(), ref.Path, unit);
    }
    // An unloaded unit with the file state "disabled" keeps CanStart true and MainPID 0, so its
    // row says Stopped, Manual and OK.
    out.push_back(MapSystemdUnit(unit));
  }
  return Error();
}

// The typed query of the service records reads the same list.
Error QueryRows(std::vector<Win32_Service>& out) { return ListServiceStates(out); }

}  // namespace ostrel::platform
