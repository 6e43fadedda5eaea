#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/TranscriberFactory.hpp"
#include "app/shell/AppFeatureContext.hpp"
#include "inference/InferenceTransport.hpp"

namespace quorlane {

// Starts the application: prepares the model cache environment, answers "--check" and
// "--buildinfo" (before any display is touched), runs "--search-windows" without the tray, hands control URLs to an instance that is
// already running, and otherwise runs the tray application until it quits.
namespace AppLaunch {

enum class Flag { none, check, buildInfo, help, version };

// "--check" wins over "--buildinfo", which wins over "--help" (or "-h"), which wins over
// "--version"; only whole arguments count, the program path included.
Flag flagIn(std::span<const std::string> arguments);

// The first argument that looks like an option and is none of ours, for the usage error; none
// when there is no such argument. The argument after "--search-windows" is its query, and the
// one after "-session" (how the desktop's session manager restarts the program) is Qt's.
std::optional<std::string> unknownOptionIn(std::span<const std::string> arguments);

// What "--help" prints.
std::string usageText();

// What "--buildinfo" prints for the build record's bytes: the bytes unchanged, or "{}" and a line
// feed when there is none or it is not UTF-8 text.
std::string buildInfoOutput(const std::optional<std::string>& record);

// The query of "--search-windows QUERY" (one search from the terminal: the ranked windows are
// printed and the best one raised); none without the option or without a non-empty query after it.
std::optional<std::string> windowSearchQueryIn(std::span<const std::string> arguments);

// The arguments a launch takes as URLs: everything after the program path that is neither an
// option nor an option's value.
std::vector<std::string> urlArguments(std::span<const std::string> arguments);

// The control line that hands a URL to the running instance; none for a URL with a control
// character, which no well-formed URL has (a line feed would split it into a second line read
// as a command of its own).
std::optional<std::string> forwardedLine(std::string_view url);

// The process's exit status.
int run(int argc, char** argv, InferenceTransportFactory transportFactory, TranscriberFactory transcriberFactory,
        FeatureProvider featureProvider);

}  // namespace AppLaunch

}  // namespace quorlane
