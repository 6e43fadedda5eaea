#include "base/Log.hpp"

#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <systemd/sd-journal.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <mutex>

namespace quorlane::Log {

namespace {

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
    void sink_it_(const spdlog::details::log_msg& msg) override {
        std::string category(msg.logger_name.begin(), msg.logger_name.end());
        std::string message(msg.payload.begin(), msg.payload.end());
        sd_journal_send("MESSAGE=%s", message.c_str(), "PRIORITY=%d", journalPriority(msg.level),
                        "SYSLOG_IDENTIFIER=quorlane", "QUORLANE_SUBSYSTEM=%s", std::string(subsystem).c_str(),
                        "QUORLANE_CATEGORY=%s", category.c_str(), nullptr);
    }
    void flush_() override {}
};

bool underSystemd() {
    const char* stream = std::getenv("JOURNAL_STREAM");
    return stream != nullptr && *stream != '\0';
}

struct Registry {
    std::mutex mutex;
    std::shared_ptr<spdlog::sinks::dist_sink_mt> sinks = std::make_shared<spdlog::sinks::dist_sink_mt>();
    std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;

    Registry() {
        if (underSystemd()) {
            sinks->add_sink(std::make_shared<JournalSink>());
        } else {
            auto err = std::make_shared<spdlog::sinks::stderr_sink_mt>();
            err->set_pattern("%Y-%m-%d %H:%M:%S.%e [%n] %l: %v");
            sinks->add_sink(err);
        }
        // QUORLANE_LOG_LEVEL=debug|info|warn|error|off (default info).
        if (const char* level = std::getenv("QUORLANE_LOG_LEVEL")) threshold = spdlog::level::from_str(level);
    }

    spdlog::level::level_enum threshold = spdlog::level::info;

    spdlog::logger& get(std::string_view name) {
        std::lock_guard lock(mutex);
        auto it = loggers.find(name);
        if (it == loggers.end()) {
            auto logger = std::make_shared<spdlog::logger>(std::string(name), sinks);
            logger->set_level(threshold);
            it = loggers.emplace(std::string(name), std::move(logger)).first;
        }
        return *it->second;
    }
};

Registry& registry() {
    // Leaked on purpose: threads may log while static destructors run.
    static auto* r = new Registry();
    return *r;
}

}  // namespace

spdlog::logger& engine() { return category("engine"); }
spdlog::logger& input() { return category("input"); }
spdlog::logger& audio() { return category("audio"); }
spdlog::logger& accessibility() { return category("accessibility"); }
spdlog::logger& app() { return category("app"); }
spdlog::logger& voiceCommands() { return category("voice.commands"); }
spdlog::logger& features() { return category("features"); }
spdlog::logger& permissions() { return category("permissions"); }
spdlog::logger& agent() { return category("agent"); }
spdlog::logger& perf() { return category("perf"); }

spdlog::logger& category(std::string_view name) { return registry().get(name); }

void addSink(const std::shared_ptr<spdlog::sinks::sink>& sink) { registry().sinks->add_sink(sink); }

void removeSink(const std::shared_ptr<spdlog::sinks::sink>& sink) { registry().sinks->remove_sink(sink); }

void reportTiming(std::string_view label, std::chrono::nanoseconds elapsed) {
    const double ms = static_cast<double>(elapsed.count()) / 1'000'000.0;
    perf().info("{}: {:.1f}ms", label, ms);
}

}  // namespace quorlane::Log
