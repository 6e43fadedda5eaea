#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/Log.hpp"
#include "support/MemoryLogSink.hpp"

namespace quorlane::test {

// Captures every log line written while it lives.
class LogCapture {
public:
    LogCapture() : sink_(std::make_shared<MemoryLogSink>()) { Log::addSink(sink_); }
    ~LogCapture() { Log::removeSink(sink_); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> messages(const std::string& category) const { return sink_->messages(category); }
    std::vector<MemoryLogSink::Line> lines() const { return sink_->lines(); }
    // Every line of every category, joined, for "never logged" checks.
    std::string all() const {
        std::string out;
        for (const auto& l : sink_->lines()) out += l.category + ": " + l.message + "\n";
        return out;
    }

private:
    std::shared_ptr<MemoryLogSink> sink_;
};

}  // namespace quorlane::test
