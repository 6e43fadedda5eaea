#pragma once

#include <memory>
#include <stop_token>
#include <string_view>
#include <vector>

#include "base/Clock.hpp"
#include "base/Scheduler.hpp"
#include "dictation/SpeechBenchmarkCase.hpp"
#include "dictation/SpeechToTextConfiguration.hpp"
#include "speech/STTFactory.hpp"
#include "speech/SpeechBenchmarkRun.hpp"

namespace quorlane {

// Runs speech engines over benchmark cases exactly as single-engine dictation treats them (the same
// time limits, the same skipping of digital silence, the same clean-up and transforms) and scores
// every transcript against its reference. For developers; the application never calls it.
namespace SpeechBenchmarkRunner {

inline constexpr std::string_view preparationFailedError = "Engine preparation failed or timed out.";

struct Environment {
    std::shared_ptr<Clock> clock = Clock::system();  // the durations
    std::shared_ptr<Scheduler> scheduler = Scheduler::system();  // the time limits
};

// One engine per backend (in order, repeated backends get their own), prepared once; every case
// then gets `warmups` (held to 0 ... 10) warm-up runs and `runs` (held to 1 ... 100) measured runs,
// one at a time. Records come grouped by backend, then case, then run. Only the configuration's
// endpoint, language and transforms are read. A stop request ends the benchmark before the next
// run: the engine is unloaded and the records so far are returned. Never fails.
std::vector<SpeechBenchmarkRun> run(const std::vector<SpeechBenchmarkCase>& cases,
                                    const std::vector<SpeechToTextBackend>& backends,
                                    const SpeechToTextConfiguration& configuration, const STTFactory::Factory& factory,
                                    int runs, int warmups, std::stop_token stop = {},
                                    const Environment& environment = Environment{});

}  // namespace SpeechBenchmarkRunner

}  // namespace quorlane
