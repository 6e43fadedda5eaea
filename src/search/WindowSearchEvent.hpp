#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/Clock.hpp"
#include "base/JsonFwd.hpp"
#include "search/DescribeSkipReason.hpp"

namespace quorlane {

// One ranked hit as a `ranked` event reports it.
struct HitSummary {
    std::uint32_t windowID = 0;
    std::string appName;
    std::optional<std::string> title;
    double score = 0;

    // "title" written only when present; the other keys required.
    nlohmann::json toJson() const;
    [[nodiscard]] static std::expected<HitSummary, JsonDecodeError> fromJson(const nlohmann::json& value);
    bool operator==(const HitSummary&) const = default;
};

// One progress report of a window search. Events carry no search identifier: `Started` opens a
// search and `Finished` ends it.
struct WindowSearchEvent {
    struct Started {
        std::string query;
        // The describe model's label; absent when no model describes windows.
        std::optional<std::string> describeModel;
        bool operator==(const Started&) const = default;
    };
    struct Enumerated {
        std::int64_t count = 0;
        bool operator==(const Enumerated&) const = default;
    };
    struct Captured {
        std::uint32_t windowID = 0;
        bool ok = false;
        bool operator==(const Captured&) const = default;
    };
    struct Vur {
        std::uint32_t windowID = 0;
        std::int64_t chars = 0;  // user-perceived characters of the recognised text
        bool operator==(const Vur&) const = default;
    };
    struct Described {
        std::uint32_t windowID = 0;
        double confidence = 0;
        bool operator==(const Described&) const = default;
    };
    struct DescribeSkipped {
        DescribeSkipReason reason = DescribeSkipReason::modelNotDownloaded;
        bool operator==(const DescribeSkipped&) const = default;
    };
    struct DescribeStarted {
        std::int64_t count = 0;
        bool operator==(const DescribeStarted&) const = default;
    };
    struct Embedded {
        std::uint32_t windowID = 0;
        std::int64_t dims = 0;  // the number of embedding views the window received
        bool operator==(const Embedded&) const = default;
    };
    struct Ranked {
        std::vector<HitSummary> summaries;  // at most eight, best first
        bool operator==(const Ranked&) const = default;
    };
    struct Acted {
        std::optional<std::uint32_t> windowID;  // absent when the search acted on no window
        bool raised = false;
        bool operator==(const Acted&) const = default;
    };
    struct DescribeComplete {
        bool operator==(const DescribeComplete&) const = default;
    };
    struct Finished {
        bool operator==(const Finished&) const = default;
    };

    using Kind = std::variant<Started, Enumerated, Captured, Vur, Described, DescribeSkipped, DescribeStarted, Embedded,
                              Ranked, Acted, DescribeComplete, Finished>;

    // Most summaries a `ranked` event carries.
    static constexpr std::size_t maxSummaries = 8;

    Kind kind;
    // Wall-clock time at which the runtime created the event.
    WallTime at{};

    bool operator==(const WindowSearchEvent&) const = default;
};

}  // namespace quorlane
