// Fetching a JSON document over HTTP.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>

#include "util/result.h"

namespace ostrel {

// GETs the url (http or https, redirects followed) within 10 seconds for the whole request,
// and decodes the response body, whatever the status code, as JSON into target.
Error GetUrlResp(const std::string& url, nlohmann::json& target);

// Bodies larger than this are refused.
inline constexpr std::size_t kMaxUrlRespBody = 16 * 1024 * 1024;

}  // namespace ostrel
