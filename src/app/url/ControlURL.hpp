#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace quorlane {

// A control URL of the application's own scheme: quorlane://mm/<action>?<name>=<value>&…
// Scripts and development tools drive the running application with these. Pure text work.
struct ControlURL {
    static constexpr std::string_view scheme = "quorlane";
    static constexpr std::string_view host = "mm";
    // Longer texts are not taken as URLs at all.
    static constexpr std::size_t maximumLength = 8192;

    std::string action;                             // the path without leading and trailing slashes
    std::map<std::string, std::string> parameters;  // query items; the later of two equal names wins

    // None unless the text is a well-formed URL whose scheme is exactly "quorlane" and whose host
    // is exactly "mm" (both compared as written). Percent-escapes in the path and the query are
    // decoded; an item without "=" has the empty value; a query that cannot be decoded gives no
    // parameters.
    static std::optional<ControlURL> parse(std::string_view text);

    // The actions anyone may send; every other action changes settings and needs URL control.
    static const std::set<std::string>& publicActions();
    // QUORLANE_ENABLE_URL_CONTROL is exactly "1" in this process's environment, read on each call.
    static bool urlControlEnabled();
    // Whether the action may run: public, or URL control is enabled.
    static bool isAllowed(const std::string& action, bool urlControlEnabled);

    // The action as it may be written to the log: control characters replaced, length capped.
    static std::string loggable(std::string_view action);

    // Every action the application carries out.
    static const std::set<std::string>& knownActions();
    // Why a text is not taken as a control URL, as a launching command says it: too long, or not
    // of the form quorlane://mm/<action>. None when parse() takes it.
    static std::optional<std::string> whyNotAControlURL(std::string_view text);
    // What a launching command says about an action the running instance did not carry out
    // (unknown, or gated); none when it runs.
    static std::optional<std::string> whyNotRun(const std::string& action, bool urlControlEnabled);

    bool operator==(const ControlURL&) const = default;
};

}  // namespace quorlane
