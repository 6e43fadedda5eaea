/*
 * Routes log lines from named loggers to the journal or stderr. A single Registry, built on first
 * use, owns the loggers and the one fan-out sink they share. A line passes its logger's level
 * check, then the fan-out, then the repeat collapser, and last the journal or stderr sink. Sinks
 * added at run time hang on the fan-out beside the collapser, so they get lines uncollapsed. The
 * level is read from the process's environment once, when the Registry is built.
 */
#include "base/Log.hpp"

#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <systemd/sd-journal.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <mutex>

#include "base/LogRepeatCollapse.hpp"

namespace quorlane::Log {

namespace {

// Syslog priorities, where a lower number is more urgent. 5 (notice) has no spdlog level to match
// it, and trace shares 7 with debug.
int journalPriority(spdlog::level::level_enum level) {
    switch (level) {
        case spdlog::level::critical: return 2;
        case spdlog::level::err: return 3;
        case spdlog::level::warn: return 4;
        case spdlog::level::info: return 6;
        default: return 7;
    }
}

// Sends each line to the journal with the subsystem and category as fields of their own.
class JournalSink final : public spdlog::sinks::base_sink<std::mutex> {
protected:
    // The base class holds its mutex around this call. Name and payload are views without a
    // terminating zero, so they are copied before they go out as %s.
    void sink_it_(const spdlog::details::log_msg& msg) override {
        std::string category(msg.logger_name.begin(), msg.logger_name.end());
        std::string message(msg.payload.begin(), msg.payload.end());
        sd_journal_send("MESSAGE=%s", message.c_str(), "PRIORITY=%d", journalPriority(msg.level),
                        "SYSLOG_IDENTIFIER=quorlane", "QUORLANE_SUBSYSTEM=%s", std::string(subsystem).c_str(),
                        "QUORLANE_CATEGORY=%s", category.c_str(), nullptr);
    }
    void flush_() override {}
};

// In front of the journal or stderr: a line repeated many times a second reaches the log a few
// times and then as one count. Sinks a test adds see every line.
class RepeatCollapsingSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    explicit RepeatCollapsingSink(std::shared_ptr<spdlog::sinks::sink> target) : target_(std::move(target)) {}

protected:
    // Runs under the base class's mutex, which is what guards collapse_ when several threads log
    // at once.
    void sink_it_(const spdlog::details::log_msg& msg) override {
        const std::string_view category(msg.logger_name.data(), msg.logger_name.size());
        const std::string_view message(msg.payload.data(), msg.payload.size());
        const auto verdict = collapse_.offer(category, msg.level, message, LogRepeatCollapse::Clock::now());
        // Summaries go out ahead of the current line, so the count of earlier repeats stands
        // before what followed them. They are written even when the current line itself is held
        // back.
        for (const auto& summary : verdict.before)
            target_->log(spdlog::details::log_msg(summary.category, summary.level, summary.message));
        if (verdict.write) target_->log(msg);
    }
    // Passes the flush on only; repeats counted so far stay in collapse_ and are not written by
    // it.
    void flush_() override { target_->flush(); }

private:
    std::shared_ptr<spdlog::sinks::sink> target_;
    LogRepeatCollapse collapse_;
};

// systemd sets JOURNAL_STREAM when it connects a service's output to the journal; a variable that
// is set but empty counts as absent.
bool underSystemd() {
    const char* stream = std::getenv("JOURNAL_STREAM");
    return stream != nullptr && *stream != '\0';
}

struct Registry {
    std::mutex mutex;
    std::shared_ptr<spdlog::sinks::dist_sink_mt> sinks = std::make_shared<spdlog::sinks::dist_sink_mt>();
    std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;

    // Must not log through category() or app(): it runs while registry()'s static is still being
    // initialised, and those would enter that initialisation again. A bad level is therefore kept
    // in unknownLevel and reported afterwards.
    Registry() {
        if (underSystemd()) {
            sinks->add_sink(std::make_shared<RepeatCollapsingSink>(std::make_shared<JournalSink>()));
        } else {
            auto err = std::make_shared<spdlog::sinks::stderr_sink_mt>();
            // The pattern is set on the inner sink because the collapser forwards raw messages and
            // formats nothing itself.
            err->set_pattern("%Y-%m-%d %H:%M:%S.%e [%n] %l: %v");
            sinks->add_sink(std::make_shared<RepeatCollapsingSink>(err));
        }
        // QUORLANE_LOG_LEVEL=debug|info|warn|error|off (default info). A value we do not know
        // keeps the default: a typo must not silence the log.
        if (const char* level = std::getenv("QUORLANE_LOG_LEVEL")) {
            // "WARN" sets the threshold to warn; "loud" names no level, so info stays and the word
            // is kept for the warning.
            if (auto named = levelNamed(level)) threshold = *named;
            else unknownLevel = level;
        }
    }

    std::optional<std::string> unknownLevel;

    spdlog::level::level_enum threshold = spdlog::level::info;

    // Loggers are never erased, so the returned reference stays good after the lock is released.
    // The transparent comparator lets the look-up use the view, and a string is built only for a
    // new name.
    spdlog::logger& get(std::string_view name) {
        std::lock_guard lock(mutex);
        auto it = loggers.find(name);
        if (it == loggers.end()) {
            auto logger = std::make_shared<spdlog::logger>(std::string(name), sinks);
            // Given once, at creation, so threshold has to be final before the first get().
            logger->set_level(threshold);
            it = loggers.emplace(std::string(name), std::move(logger)).first;
        }
        return *it->second;
    }
};

Registry& registry() {
    // Leaked on purpose: threads may log while static destructors run.
    static auto* r = [] {
        // Uses made->get rather than app(), which would come back into this unfinished
        // initialisation.
        auto* made = new Registry();
        if (made->unknownLevel)
            made->get("app").warn("QUORLANE_LOG_LEVEL \"{}\" is not a log level (trace, debug, info, warn, error, "
                                  "critical, off); logging at info",
                                  *made->unknownLevel);
        return made;
    }();
    return *r;
}

}  // namespace

// Each named logger is looked up once; later calls cost no lock (audio and input threads log).
spdlog::logger& engine() {
    static spdlog::logger& logger = category("engine");
    return logger;
}

spdlog::logger& input() {
    static spdlog::logger& logger = category("input");
    return logger;
}

spdlog::logger& audio() {
    static spdlog::logger& logger = category("audio");
    return logger;
}

spdlog::logger& accessibility() {
    static spdlog::logger& logger = category("accessibility");
    return logger;
}

spdlog::logger& app() {
    static spdlog::logger& logger = category("app");
    return logger;
}

spdlog::logger& voiceCommands() {
    static spdlog::logger& logger = category("voice.commands");
    return logger;
}

spdlog::logger& features() {
    static spdlog::logger& logger = category("features");
    return logger;
}

spdlog::logger& permissions() {
    static spdlog::logger& logger = category("permissions");
    return logger;
}

spdlog::logger& agent() {
    static spdlog::logger& logger = category("agent");
    return logger;
}

spdlog::logger& perf() {
    static spdlog::logger& logger = category("perf");
    return logger;
}

// Copies the note byte by byte except for code points: "key U+00E9 down" becomes "key U+… down".
// Other UTF-8 text passes through unchanged.
std::string withoutTypedCharacters(std::string_view note) {
    std::string out;
    out.reserve(note.size());
    const auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); };
    for (std::size_t at = 0; at < note.size();) {
        // Needs a capital U and at least one hex digit after the plus, so "U+" at the end or
        // "U+zz" is copied as it is.
        if (note.substr(at, 2) == "U+" && at + 2 < note.size() && hex(note[at + 2])) {
            out += "U+\u2026";
            // Eats the whole run of hex digits, since code points vary in length; hex letters
            // directly after one go with it.
            at += 2;
            while (at < note.size() && hex(note[at])) ++at;
            continue;
        }
        out += note[at++];
    }
    return out;
}

std::optional<spdlog::level::level_enum> levelNamed(std::string_view name) {
    // Folds ASCII letters only, so the result does not depend on the locale.
    std::string lower(name);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    static constexpr std::pair<std::string_view, spdlog::level::level_enum> names[] = {
        {"trace", spdlog::level::trace}, {"debug", spdlog::level::debug},   {"info", spdlog::level::info},
        {"warn", spdlog::level::warn},   {"warning", spdlog::level::warn},  {"error", spdlog::level::err},
        {"err", spdlog::level::err},     {"critical", spdlog::level::critical}, {"off", spdlog::level::off},
    };
    for (const auto& [text, level] : names)
        if (lower == text) return level;
    return std::nullopt;
}

spdlog::logger& category(std::string_view name) { return registry().get(name); }

// Takes no registry lock, as the fan-out sink has its own. Loggers that already exist reach the
// new sink too, because they share that fan-out.
void addSink(const std::shared_ptr<spdlog::sinks::sink>& sink) { registry().sinks->add_sink(sink); }

// Matches by pointer, so it takes the same sink object that was added.
void removeSink(const std::shared_ptr<spdlog::sinks::sink>& sink) { registry().sinks->remove_sink(sink); }

void reportTiming(std::string_view label, std::chrono::nanoseconds elapsed) {
    // Divides as a double to keep the fraction: 12,345,678 ns is logged as 12.3ms.
    const double ms = static_cast<double>(elapsed.count()) / 1'000'000.0;
    perf().info("{}: {:.1f}ms", label, ms);
}

}  // namespace quorlane::Log
