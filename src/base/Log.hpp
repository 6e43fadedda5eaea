#pragma once

#include <spdlog/logger.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace spdlog::sinks {
class sink;
}

namespace quorlane {

// The process's loggers. Every logger writes under the one subsystem; its name is its category.
// Lines go to the journal (fields SYSLOG_IDENTIFIER, QUORLANE_SUBSYSTEM, QUORLANE_CATEGORY) when the
// process runs under systemd, to stderr otherwise, and to any sink a test adds.
namespace Log {

inline constexpr std::string_view subsystem = "com.kezo.quorlane";
// Written in place of values that must not reach a log (queries, transcripts, prompts, goals).
inline constexpr std::string_view privateValue = "<private>";

spdlog::logger& engine();
spdlog::logger& input();
spdlog::logger& audio();
spdlog::logger& accessibility();
spdlog::logger& app();
spdlog::logger& voiceCommands();  // category "voice.commands"
spdlog::logger& features();
spdlog::logger& permissions();
spdlog::logger& agent();
spdlog::logger& perf();

// The logger of a component category such as "stt.runtime"; created once, kept for the process.
// The look-up takes a lock: keep the reference (a function-local static) rather than calling
// this for every line.
spdlog::logger& category(std::string_view name);

// The level a QUORLANE_LOG_LEVEL value names: "trace", "debug", "info", "warn" (or "warning"),
// "error" (or "err"), "critical" or "off", in any case; none for anything else.
std::optional<spdlog::level::level_enum> levelNamed(std::string_view name);

// `note` with every character it names as a code point ("U+00E9") written "U+…": a note about
// typing may name a key of what was typed.
std::string withoutTypedCharacters(std::string_view note);

// Sinks beyond the default one (tests add a MemoryLogSink).
void addSink(const std::shared_ptr<spdlog::sinks::sink>& sink);
void removeSink(const std::shared_ptr<spdlog::sinks::sink>& sink);

// Writes "<label>: <ms>ms" (one decimal) to perf at the info level after running `body`.
void reportTiming(std::string_view label, std::chrono::nanoseconds elapsed);

template <class Body>
decltype(auto) timed(std::string_view label, Body&& body) {
    const auto start = std::chrono::steady_clock::now();
    if constexpr (std::is_void_v<std::invoke_result_t<Body>>) {
        std::forward<Body>(body)();
        reportTiming(label, std::chrono::steady_clock::now() - start);
    } else {
        decltype(auto) result = std::forward<Body>(body)();
        reportTiming(label, std::chrono::steady_clock::now() - start);
        return result;
    }
}

}  // namespace Log

}  // namespace quorlane
