#pragma once

#include <iosfwd>
#include <memory>
#include <string>
#include <stop_token>

#include "app/search/SearchFeatureContext.hpp"
#include "base/TaskGroup.hpp"
#include "appmodel/FeatureDescriptor.hpp"
#include "appmodel/WindowSearchControlling.hpp"

namespace quorlane {

class WindowSearchRuntime;

// The window-search feature as the feature host and the coordinator reach it: the core runtime
// behind the main-thread interface. A search runs on the shared pool; its completion is posted to
// the main thread.
class WindowSearchFeatureRuntime final : public WindowSearchControlling {
public:
    explicit WindowSearchFeatureRuntime(std::shared_ptr<WindowSearchRuntime> runtime);
    ~WindowSearchFeatureRuntime() override;

    bool start() override;
    void stop() override;
    void apply(const Configuration& configuration) override;
    void searchAndAct(std::string query, WindowSearchInput input, std::function<void(bool)> completion) override;
    void warm() override;
    void cancelInFlight() override;

    const std::shared_ptr<WindowSearchRuntime>& runtime() const { return runtime_; }

private:
    std::shared_ptr<WindowSearchRuntime> runtime_;
    std::stop_source searches_;
    TaskGroup tasks_{"searches"};
};

// The window-search feature's entry for the feature host: builds the runtime over the X11 window
// list and focus, window capture, Tesseract, the project's embedding and (when tab indexing is on)
// AT-SPI tabs, and connects its hooks to the callbacks of its context.
namespace SearchFeature {

FeatureDescriptor descriptor(const SearchFeatureContext& context);

// The runtime the descriptor builds, for tests and the self-test.
std::shared_ptr<WindowSearchFeatureRuntime> makeRuntime(const SearchFeatureContext& context,
                                                        const WindowSearchConfiguration& configuration);

// One search from a terminal over the configuration file's window-search section: prints the
// ranked hits and raises the best one (WindowSearchSelfTest). Blocks until done.
void runSelfTest(const std::string& query, std::ostream& out);

}  // namespace SearchFeature

}  // namespace quorlane
