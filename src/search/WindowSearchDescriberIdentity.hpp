#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "net/APIEndpointConfig.hpp"
#include "search/WindowSearchConfiguration.hpp"

namespace quorlane {

// What the window describer is built from; all five fields count whatever the backend is.
// Description prompts, blocking and window limits are not part of it.
struct WindowSearchDescriberIdentity {
    WindowSearchConfiguration::DescribeBackend backend = WindowSearchConfiguration::DescribeBackend::off;
    WindowSearchConfiguration::VlmRuntime runtime = WindowSearchConfiguration::VlmRuntime::mlx;
    std::string modelID;  // vlmModel
    std::int64_t maxTokens = 0;
    APIEndpointConfig api;

    // Read from the validated section.
    explicit WindowSearchDescriberIdentity(const WindowSearchConfiguration& configuration);

    bool operator==(const WindowSearchDescriberIdentity&) const = default;
};

}  // namespace quorlane

template <>
struct std::hash<quorlane::WindowSearchDescriberIdentity> {
    std::size_t operator()(const quorlane::WindowSearchDescriberIdentity& value) const noexcept;
};
