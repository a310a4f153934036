/*
 * Fixed identity strings of the agent, inline so that all including source files share one
 * definition.
 */
#pragma once

namespace ostrel {

inline constexpr const char* kServiceName = "Ostrel Dazez";
inline constexpr const char* kServiceDescription = "Monitor Server Health";
inline constexpr const char* kAgentVersion = "1.3.7";
inline constexpr const char* kAgentBuild = "8f87563be45926698b844d369dbb6e4b4c8963b4";

}  // namespace ostrel
