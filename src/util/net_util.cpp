/*
 * Fetches a body through the platform's HTTP call and parses it; target is assigned only when both
 * succeed, and parse exceptions become returned errors.
 */
#include "util/net_util.h"

#include <nlohmann/json.hpp>

#include "platform/http_library.h"

namespace ostrel {

Error GetUrlResp(const std::string& url, nlohmann::json& target) {
  auto body = platform::HttpGet(url, std::chrono::seconds(10), kMaxUrlRespBody);
  if (!body) return body.Err();
  try {
    target = nlohmann::json::parse(*body);
  } catch (const nlohmann::json::exception& e) {
    return Error(e.what());
  }
  return Error();
}

}  // namespace ostrel
