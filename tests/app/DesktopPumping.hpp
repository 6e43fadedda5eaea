#pragma once

#include <QApplication>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "AppTestApplication.hpp"
#include "e2e/Desktop.hpp"
#include "e2e/Subprocess.hpp"

namespace quorlane::test {

// Runs a desktop tool while this thread keeps Qt's event loop going, so the window can answer it.
inline bool runWhilePumping(const std::vector<std::string>& argv) {
    using namespace std::chrono_literals;
    auto tool = e2e::Subprocess::start(argv);
    if (!tool) return false;
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < until) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        if (auto code = tool->waitFor(10ms)) return *code == 0;
    }
    return false;
}

// Runs Qt's event loop until `condition` holds or ten seconds pass; whether it held. A running
// loop, as in the application: deferred deletions happen here too.
inline bool pumpUntil(const std::function<bool()>& condition) {
    using namespace std::chrono_literals;
    return runLoopUntil(condition, 10s);
}

}  // namespace quorlane::test
