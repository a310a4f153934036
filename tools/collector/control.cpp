/*
 * Answers the JSON control messages a local client sends and maps command names to numbers.
 * HandleControl picks the operation from "op": a request goes through ChooseAgent, parameter
 * conversion and Server::Request, while an agents message only lists what the server knows. Each
 * failure found on the way becomes an "ok": false object, so the client gets a reason in the same
 * form as any other answer. ExpectsReply decides whether a request waits for the agent.
 */
#include "collector/control.h"

#include <charconv>
#include <cstdint>

#include "collector/json_value.h"
#include "lang/pack/param_pack.h"

namespace ostrel::collector {
namespace {

using nlohmann::json;

json Failure(const std::string& why) { return {{"ok", false}, {"error", why}}; }

// An explicit number is returned as it is, without a look at the connection list. A missing or
// null "agent" works only with exactly one connection: with 1 and 2 connected the error reads
// "several agents are connected (1, 2)", so that a command never goes to an agent picked by
// chance.
Result<int> ChooseAgent(Server& server, const json& message) {
  std::vector<int> connections = server.Connections();
  if (message.contains("agent") && !message["agent"].is_null()) {
    if (!message["agent"].is_number_integer()) return Error("\"agent\" must be a connection number");
    return message["agent"].get<int>();
  }
  if (connections.empty()) return Error("no agent is connected");
  if (connections.size() > 1) {
    std::string list;
    for (int id : connections) list += (list.empty() ? "" : ", ") + std::to_string(id);
    return Error("several agents are connected (" + list + "); choose one with --agent");
  }
  return connections.front();
}

json Request(Server& server, const json& message) {
  auto conn = ChooseAgent(server, message);
  if (!conn) return Failure(conn.Err().Message());
  if (!message.contains("id") || !message["id"].is_number_integer()) {
    return Failure("\"id\" must be the command number");
  }
  auto id = message["id"].get<std::int64_t>();
  // Checked on the 64-bit value, before the narrowing cast: 4294967300 would otherwise turn into
  // command 4.
  if (id < INT32_MIN || id > INT32_MAX) return Failure("\"id\" must be a 32-bit number");
  ParamPack request;
  request.Id = static_cast<std::int32_t>(id);
  if (message.contains("params")) {
    const json& params = message["params"];
    if (!params.is_object()) return Failure("\"params\" must be an object");
    for (const auto& [key, value] : params.items()) {
      auto v = JsonToValue(value);
      // One bad parameter refuses the whole request. Nothing has been sent at this point, so the
      // agent never sees a partial set.
      if (!v) return Failure("parameter " + key + ": " + v.Err().Message());
      request.Put(key, *v);
    }
  }
  auto timeout = kDefaultRequestTimeout;
  if (message.contains("timeout_ms")) {
    if (!message["timeout_ms"].is_number_integer()) return Failure("\"timeout_ms\" must be a number");
    auto ms = message["timeout_ms"].get<std::int64_t>();
    if (ms <= 0 || ms > kMaxRequestTimeout.count()) {
      return Failure("\"timeout_ms\" must lie between 1 and " + std::to_string(kMaxRequestTimeout.count()));
    }
    timeout = std::chrono::milliseconds(ms);
  }
  const bool expect_reply = ExpectsReply(request.Id);
  auto reply = server.Request(*conn, request, timeout, expect_reply);
  if (!reply) return Failure(reply.Err().Message());
  // Without an awaited reply the answer confirms only the sending, so *reply is not used.
  if (!expect_reply) return {{"ok", true}, {"conn", *conn}, {"sent", true}};
  return {{"ok", true}, {"conn", *conn}, {"reply", std::move(*reply)}};
}

json Agents(Server& server) {
  json list = json::array();
  for (const AgentInfo& a : server.Agents()) {
    list.push_back({{"conn", a.conn},
                    {"remote", a.remote},
                    {"pcode", a.pcode},
                    {"oid", a.oid},
                    {"oname", a.oname},
                    {"cypher_level", a.cypher_level}});
  }
  return {{"ok", true}, {"agents", std::move(list)}};
}

}  // namespace

json HandleControl(Server& server, const json& message) {
  if (!message.is_object() || !message.contains("op") || !message["op"].is_string()) {
    return Failure("a control message is an object with \"op\"");
  }
  const std::string op = message["op"].get<std::string>();
  if (op == "request") return Request(server, message);
  if (op == "agents") return Agents(server);
  return Failure("unknown op: " + op);
}

const std::vector<std::pair<std::string, int>>& CommandNames() {
  static const std::vector<std::pair<std::string, int>> kNames = {
      {"get-config", 4},  {"threads", 7}, {"env", 12},       {"gc", 13},
      {"set-config", 14}, {"files", 22},  {"read-file", 23}, {"netstat", 28},
      {"remote-cmd", 33}, {"peers", 34},  {"heap", 38},
  };
  return kNames;
}

bool ExpectsReply(int id) {
  // A new command that the agent answers must be added here as well as to CommandNames, otherwise
  // its reply is not waited for.
  for (int answered : {4, 7, 12, 13, 14, 22, 23, 28, 33, 38}) {
    if (id == answered) return true;
  }
  return false;
}

// A number must fill the whole text: "4" gives 4 and "99" gives 99 although no name has it, but
// "4x" stops early, is then looked up as a name and gives nullopt. Empty text also ends in
// nullopt.
std::optional<int> CommandId(std::string_view text) {
  int id = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
  if (ec == std::errc() && end == text.data() + text.size()) return id;
  for (const auto& [name, number] : CommandNames()) {
    if (name == text) return number;
  }
  return std::nullopt;
}

}  // namespace ostrel::collector
