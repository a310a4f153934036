/*
 * Keeps a connected flag taken from the configuration; a connection counts as present while both
 * flag and current setting are on.
 */
#include "osinfo/wmi/wmi.h"

#include <atomic>

#include "config/config.h"

namespace ostrel::wmi {
namespace {
std::atomic<bool> g_connected{false};
}

void InitializeWmi() { g_connected.store(config::GetConfig()->WmiEnabled); }
bool IsConnected() { return g_connected.load() && config::GetConfig()->WmiEnabled; }
void SetConnectedForTest(bool connected) { g_connected.store(connected); }

}  // namespace ostrel::wmi
