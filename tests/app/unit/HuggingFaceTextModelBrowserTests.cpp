#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFrame>
#include <QPushButton>
#include <chrono>

#include "../AppTestApplication.hpp"
#include "app/models/HuggingFaceTextModelBrowser.hpp"
#include "appmodel/HuggingFaceTextModelBrowserModel.hpp"
#include "models/HuggingFaceHub.hpp"
#include "support/LocalHTTPServer.hpp"
#include "support/ScopedEnv.hpp"

namespace quorlane {
namespace app_unit_HuggingFaceTextModelBrowserTests {

// A search against a local Hub, the result rows and their "Add" buttons.
TEST(HuggingFaceTextModelBrowser, ShowsResultsAndAddsACompatibleOneOnce) {
    test::qtApplication();
    test::LocalHTTPServer hub;
    hub.routes().Get("/api/models", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(
            R"([{"id": "mlx-community/Qwen3-1.7B-4bit", "pipeline_tag": "text-generation", "tags": ["mlx", "safetensors"],
                 "config": {"model_type": "qwen3"},
                 "siblings": [{"rfilename": "config.json", "size": 10}, {"rfilename": "model.safetensors", "size": 900},
                              {"rfilename": "tokenizer.json", "size": 90}]},
                {"id": "org/plain"}])",
            "application/json");
    });
    hub.start();
    test::ScopedEnv endpoint(HuggingFaceHub::endpointVariable, hub.url("").c_str());

    std::vector<std::string> added;
    HuggingFaceTextModelBrowser browser({}, [&](const TextModelSpec& spec) { added.push_back(spec.repoID); });
    browser.show();
    browser.model().search();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (browser.model().isSearching() && std::chrono::steady_clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_FALSE(browser.model().isSearching());
    ASSERT_EQ(browser.model().results().size(), 2u);

    auto* compatible = browser.findChild<QFrame*>("result:mlx-community/Qwen3-1.7B-4bit");
    auto* plain = browser.findChild<QFrame*>("result:org/plain");
    ASSERT_TRUE(compatible && plain);
    EXPECT_FALSE(plain->findChild<QPushButton*>()->isEnabled());
    QDir().mkpath("artefacts");
    EXPECT_TRUE(browser.grab().save("artefacts/hub-browser.png"));

    compatible->findChild<QPushButton*>()->click();
    EXPECT_EQ(added, std::vector<std::string>{"mlx-community/Qwen3-1.7B-4bit"});
    auto* button = browser.findChild<QFrame*>("result:mlx-community/Qwen3-1.7B-4bit")->findChild<QPushButton*>();
    EXPECT_EQ(button->text().toStdString(), "Added");
    EXPECT_FALSE(button->isEnabled());
}

}  // namespace
using namespace app_unit_HuggingFaceTextModelBrowserTests;
}  // namespace quorlane
