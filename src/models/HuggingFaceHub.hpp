#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quorlane {

// Where the Hugging Face Hub is reached, and the URL pieces every Hub request shares.
namespace HuggingFaceHub {

inline constexpr std::string_view defaultBaseURL = "https://huggingface.co";
inline constexpr const char* endpointVariable = "QUORLANE_HF_ENDPOINT";

using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;

// QUORLANE_HF_ENDPOINT when it holds an http or https URL with a host and without user info,
// query or fragment (a mirror, or a local server in tests), else "https://huggingface.co";
// never with a trailing "/".
std::string baseURL();
std::string baseURL(const EnvironmentLookup& environment);

// "<base>/<repoID>/resolve/main/<fileName>".
std::string fileURL(std::string_view base, std::string_view repoID, std::string_view fileName);

// Percent-encodes everything but unreserved characters and "/" (path pieces).
std::string percentEncodedPath(std::string_view text);
// Percent-encodes everything but unreserved characters, "/", ":" and "@" (query values).
std::string percentEncodedQueryValue(std::string_view text);

}  // namespace HuggingFaceHub

}  // namespace quorlane
