#pragma once

#include <spdlog/sinks/base_sink.h>

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace quorlane {

// Keeps every line in memory so tests can read what was logged.
class MemoryLogSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    struct Line {
        std::string category;
        spdlog::level::level_enum level;
        std::string message;
        std::size_t thread = 0;  // the writer's, as the system numbers threads
    };

    std::vector<Line> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    // Messages of one category, in order.
    std::vector<std::string> messages(const std::string& category) {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        for (const auto& l : lines_)
            if (l.category == category) out.push_back(l.message);
        return out;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        lines_.push_back(Line{std::string(msg.logger_name.begin(), msg.logger_name.end()), msg.level,
                              std::string(msg.payload.begin(), msg.payload.end()), msg.thread_id});
    }
    void flush_() override {}

private:
    std::vector<Line> lines_;
};

}  // namespace quorlane
