// The Hugging Face browser sheet on the private desktop against a Hub on 127.0.0.1, driven with
// real key presses and real wheel turns (xdotool): Return searches without closing the sheet, and
// the wheel over the sort drop-down changes it only once the drop-down has focus.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "AppTestApplication.hpp"
#include "app/models/HuggingFaceTextModelBrowser.hpp"
#include "appmodel/HuggingFaceTextModelBrowserModel.hpp"
#include "e2e/Desktop.hpp"
#include "e2e/Subprocess.hpp"
#include "models/HuggingFaceHub.hpp"
#include "support/LocalHTTPServer.hpp"
#include "support/ScopedEnv.hpp"

namespace quorlane {
namespace app_HubBrowserDesktopTests {

using namespace std::chrono_literals;

bool pumpUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    return e2e::waitUntil(
        [&] {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            return condition();
        },
        timeout, 5ms);
}

// Runs xdotool while this thread keeps Qt's event loop going, so the sheet answers the X server.
void xdotool(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "xdotool");
    auto done = std::async(std::launch::async, [arguments] { return e2e::run(arguments); });
    pumpUntil([&] { return done.wait_for(0s) == std::future_status::ready; }, 20s);
    EXPECT_EQ(done.get().exitCode, 0) << arguments[1];
}

// Moves the pointer onto the middle of `widget` (screen coordinates) and presses `button` there.
// (No --sync: xdotool waits for a motion that never comes when the pointer is already there.)
void clickOn(QWidget* widget, int button) {
    const QPoint at = widget->mapToGlobal(widget->rect().center());
    xdotool({"mousemove", std::to_string(at.x()), std::to_string(at.y()), "click", std::to_string(button)});
}

TEST(HubBrowserOnTheDesktop, ReturnSearchesAndTheWheelChangesTheSortOnlyOnceItHasFocus) {
    QUORLANE_REQUIRE_DESKTOP();
    test::qtApplication();
    std::mutex mutex;
    std::vector<std::string> sorts;  // the sort of every search the Hub received, in order
    test::LocalHTTPServer hub;
    hub.routes().Get("/api/models", [&](const httplib::Request& request, httplib::Response& response) {
        {
            std::lock_guard lock(mutex);
            sorts.push_back(request.has_param("sort") ? request.get_param_value("sort") : "");
        }
        response.set_content("[]", "application/json");
    });
    hub.start();
    test::ScopedEnv endpoint(HuggingFaceHub::endpointVariable, hub.url("").c_str());
    const auto searches = [&] {
        std::lock_guard lock(mutex);
        return sorts;
    };

    HuggingFaceTextModelBrowser browser({}, [](const TextModelSpec&) {});
    browser.move(80, 80);
    browser.show();
    ASSERT_TRUE(pumpUntil([&] { return browser.isVisible() && browser.windowHandle()->isExposed(); }, 5s));
    xdotool({"windowactivate", "--sync", std::to_string(browser.winId())});
    auto* query = browser.findChild<QLineEdit*>();
    auto* sort = browser.findChild<QComboBox*>();
    ASSERT_NE(query, nullptr);
    ASSERT_NE(sort, nullptr);
    const int firstSort = sort->currentIndex();

    // A click puts the cursor in the search field; Return searches and leaves the sheet open.
    clickOn(query, 1);
    ASSERT_TRUE(pumpUntil([&] { return query->hasFocus(); }, 5s));
    xdotool({"key", "Return"});
    ASSERT_TRUE(pumpUntil([&] { return searches().size() == 1 && !browser.model().isSearching(); }, 10s));
    EXPECT_TRUE(browser.isVisible());

    // Wheel turns over the drop-down while the search field has focus: nothing changes, nothing
    // is searched again.
    for (const int button : {5, 5, 4, 5}) clickOn(sort, button);
    pumpUntil([] { return false; }, 500ms);
    EXPECT_EQ(sort->currentIndex(), firstSort);
    EXPECT_TRUE(query->hasFocus());
    EXPECT_EQ(searches().size(), 1u);
    const std::filesystem::path artifacts = QUORLANE_ARTIFACT_DIR;
    std::filesystem::create_directories(artifacts);
    browser.grab().save(QString::fromStdString((artifacts / "hub-browser-after-wheel.png").string()));

    // Tab gives the drop-down the focus; then the wheel chooses the next sort and searches with it.
    xdotool({"key", "Tab"});
    ASSERT_TRUE(pumpUntil([&] { return sort->hasFocus(); }, 5s));
    clickOn(sort, 5);
    EXPECT_TRUE(pumpUntil([&] { return searches().size() == 2 && !browser.model().isSearching(); }, 10s));
    EXPECT_EQ(sort->currentIndex(), firstSort + 1);
    const auto seen = searches();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_NE(seen[1], seen[0]);
    browser.reject();
}

}  // namespace app_HubBrowserDesktopTests
}  // namespace quorlane
