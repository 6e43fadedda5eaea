// The Models pane as a person uses it, with the mouse on a real desktop: Download on a row keeps
// that row (its bar and Cancel) in view, an engine chosen in the tray shows in the open pane at
// once, and Cancel's message is said once, under the row. Screenshots go to artifacts/.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <atspi/atspi.h>
#include <nlohmann/json.hpp>

#include "e2e/Desktop.hpp"
#include "e2e/Screenshot.hpp"
#include "e2e/ShellHarness.hpp"
#include "e2e/Subprocess.hpp"
#include "support/LocalHTTPServer.hpp"

namespace quorlane {
namespace e2e_ModelsPaneEndToEndTests {

using namespace std::chrono_literals;

// A Hub without a listing that sends the file 16 kB every tenth of a second: the download runs
// for as long as the test looks at it.
struct SlowHub {
    std::atomic<bool> closing = false;
    test::LocalHTTPServer server;

    SlowHub() {
        server.routes().Get("/api/.*", [](const httplib::Request&, httplib::Response& response) { response.status = 404; });
        server.routes().Get(".*", [this](const httplib::Request&, httplib::Response& response) {
            response.set_chunked_content_provider("application/octet-stream", [this](std::size_t, httplib::DataSink& sink) {
                if (closing) return false;
                const std::string piece(16 * 1024, 'w');
                std::this_thread::sleep_for(100ms);
                return sink.write(piece.data(), piece.size());
            });
        });
        server.start();
    }
    ~SlowHub() { closing = true; }
};

struct Found {
    std::string name;
    int x = 0, y = 0, width = 0, height = 0;
    int centreX() const { return x + width / 2; }
    int centreY() const { return y + height / 2; }
};

// Every showing accessible of process `pid` with `role` whose name `wanted` accepts, with its
// extents on the screen, as the application exposes them over AT-SPI.
std::vector<Found> showing(pid_t pid, AtspiRole role, const std::function<bool(std::string_view)>& wanted) {
    atspi_init();
    std::vector<Found> found;
    AtspiAccessible* desktop = atspi_get_desktop(0);
    const auto visit = [&](auto& self, AtspiAccessible* node, int depth) -> void {
        if (depth > 40) return;
        if (atspi_accessible_get_role(node, nullptr) == role) {
            gchar* name = atspi_accessible_get_name(node, nullptr);
            AtspiStateSet* states = atspi_accessible_get_state_set(node);
            if (name && wanted(name) && atspi_state_set_contains(states, ATSPI_STATE_SHOWING))
                if (AtspiComponent* component = atspi_accessible_get_component_iface(node)) {
                    if (AtspiRect* box = atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, nullptr)) {
                        found.push_back({name, box->x, box->y, box->width, box->height});
                        g_free(box);
                    }
                    g_object_unref(component);
                }
            g_object_unref(states);
            g_free(name);
        }
        const int count = atspi_accessible_get_child_count(node, nullptr);
        for (int i = 0; i < count; ++i)
            if (AtspiAccessible* child = atspi_accessible_get_child_at_index(node, i, nullptr)) {
                self(self, child, depth + 1);
                g_object_unref(child);
            }
    };
    const int applications = atspi_accessible_get_child_count(desktop, nullptr);
    for (int i = 0; i < applications; ++i) {
        AtspiAccessible* application = atspi_accessible_get_child_at_index(desktop, i, nullptr);
        if (!application) continue;
        if (static_cast<pid_t>(atspi_accessible_get_process_id(application, nullptr)) == pid) visit(visit, application, 0);
        g_object_unref(application);
    }
    g_object_unref(desktop);
    return found;
}

bool inside(const Found& item, const e2e::WindowBox& window) {
    return item.y >= window.y && item.y + item.height <= window.y + window.height && item.x >= window.x &&
           item.x + item.width <= window.x + window.width;
}

TEST(ModelsPane, DownloadKeepsItsRowInViewTheTraysChoiceShowsAndCancelIsSaidOnce) {
    QUORLANE_REQUIRE_DESKTOP();
    if (e2e::ShellHarness::executable().empty()) GTEST_SKIP() << "the application is not built";
    SlowHub hub;
    e2e::ShellHarness shell;
    shell.markOnboarded();
    nlohmann::json configuration;
    configuration["speechToText"] = {{"enabled", true},
                                     {"backend", "whisper"},
                                     {"hyperMode", false},
                                     {"inputDeviceUID", "vmic"},
                                     {"prewarmInstalledModels", false}};
    shell.writeConfiguration(configuration);
    auto app = shell.start({}, {"-u AT_SPI_BUS_ADDRESS", "QUORLANE_HF_ENDPOINT=" + hub.server.url("")});
    ASSERT_TRUE(app) << app.error();
    ASSERT_TRUE(shell.waitForLog("launched (version ")) << shell.log();
    ASSERT_TRUE(shell.control({"url quorlane://mm/open"})) << shell.log();
    std::optional<e2e::WindowBox> settings;
    ASSERT_TRUE(e2e::waitUntil([&] { return (settings = e2e::findWindow({"--name", "^Quorlane Settings$"})).has_value(); }, 10s))
        << shell.log();
    // The Models pane is the sidebar's last row.
    e2e::run({"xdotool", "windowactivate", "--sync", settings->id});
    e2e::run({"xdotool", "mousemove", "--window", settings->id, "60", "12", "click", "1"});
    std::this_thread::sleep_for(300ms);
    e2e::run({"xdotool", "key", "End"});
    std::this_thread::sleep_for(600ms);
    settings = e2e::windowGeometry(settings->id);
    ASSERT_TRUE(settings);

    const auto startsWith = [](std::string_view prefix) {
        return [prefix](std::string_view name) { return name.starts_with(prefix); };
    };
    std::vector<Found> download;
    ASSERT_TRUE(e2e::waitUntil([&] { return !(download = showing(app->pid(), ATSPI_ROLE_PUSH_BUTTON, startsWith("Download"))).empty(); }, 15s))
        << "no Download button showing\n" << shell.log();
    EXPECT_EQ(download.front().name, "Download 150 MB") << "sizes as the file manager shows them";
    EXPECT_TRUE(e2e::keepScreenshot("models-pane-before-download.png"));
    e2e::run({"xdotool", "mousemove", std::to_string(download.front().centreX()), std::to_string(download.front().centreY()),
              "click", "1"});

    std::vector<Found> cancel;
    ASSERT_TRUE(e2e::waitUntil([&] { return !(cancel = showing(app->pid(), ATSPI_ROLE_PUSH_BUTTON, startsWith("Cancel"))).empty(); }, 15s))
        << shell.log();
    std::this_thread::sleep_for(1500ms);  // progress has redrawn the row a few times
    cancel = showing(app->pid(), ATSPI_ROLE_PUSH_BUTTON, startsWith("Cancel"));
    ASSERT_EQ(cancel.size(), 1u);
    EXPECT_TRUE(e2e::keepScreenshot("models-pane-downloading.png"));
    EXPECT_TRUE(inside(cancel.front(), *settings)) << "Cancel at " << cancel.front().y << ", the window "
                                                   << settings->y << " + " << settings->height;
    EXPECT_LE(std::abs(cancel.front().centreY() - download.front().centreY()), 40) << "the row moved";

    // Parakeet chosen in the tray: the open pane marks it at once.
    ASSERT_EQ(shell.control({"menu-trigger Speech to Text > Parakeet"}).value_or(""), "ok\n") << shell.log();
    EXPECT_TRUE(e2e::waitUntil(
        [&] {
            return !showing(app->pid(), ATSPI_ROLE_PUSH_BUTTON, [](std::string_view name) {
                        return name.starts_with("Parakeet") && name.find("selected") != std::string_view::npos;
                    }).empty();
        },
        5s))
        << shell.log();
    EXPECT_TRUE(e2e::keepScreenshot("models-pane-after-tray-choice.png"));

    cancel = showing(app->pid(), ATSPI_ROLE_PUSH_BUTTON, startsWith("Cancel"));
    ASSERT_FALSE(cancel.empty());
    e2e::run({"xdotool", "mousemove", std::to_string(cancel.front().centreX()), std::to_string(cancel.front().centreY()),
              "click", "1"});
    std::vector<Found> said;
    EXPECT_TRUE(e2e::waitUntil(
        [&] {
            said = showing(app->pid(), ATSPI_ROLE_LABEL, [](std::string_view name) { return name == "Download cancelled."; });
            return !said.empty();
        },
        5s));
    std::this_thread::sleep_for(300ms);
    said = showing(app->pid(), ATSPI_ROLE_LABEL, [](std::string_view name) { return name == "Download cancelled."; });
    EXPECT_EQ(said.size(), 1u) << "said once, under its row";
    EXPECT_TRUE(e2e::keepScreenshot("models-pane-cancelled.png"));
}

}  // namespace e2e_ModelsPaneEndToEndTests
}  // namespace quorlane
