/*
 * Drives the model browser sheet the way a user would, with key presses and button clicks, against
 * a small HTTP server run inside the test. The endpoint variable is pointed at that server before
 * the browser exists, then a search is started and the event loop is turned by hand until the
 * sheet's model reports that it has ended. Rows are then found by object name and their buttons
 * are tried. The row texts are checked apart from all this, by calling the text functions on
 * candidates filled in by hand, with no window or server.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFrame>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <chrono>

#include "../AppTestApplication.hpp"
#include "app/models/HuggingFaceTextModelBrowser.hpp"
#include "appmodel/HuggingFaceTextModelBrowserModel.hpp"
#include "models/HuggingFaceHub.hpp"
#include "models/ModelStorage.hpp"
#include "support/LocalHTTPServer.hpp"
#include "support/ScopedEnv.hpp"

namespace quorlane {
namespace app_unit_HuggingFaceTextModelBrowserTests {

// A search against a local Hub, the result rows and their "Add" buttons.
TEST(HuggingFaceTextModelBrowser, ShowsResultsAndAddsACompatibleOneOnce) {
    test::qtApplication();
    test::LocalHTTPServer hub;
    // The reply ignores the query. The first entry carries tags, a config and file sizes, the
    // second nothing but an id, so one search yields both an addable row and one that is not.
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

    // Declared before the browser, whose callback holds a reference to it, so it is also destroyed
    // after the browser.
    std::vector<std::string> added;
    HuggingFaceTextModelBrowser browser({}, [&](const TextModelSpec& spec) { added.push_back(spec.repoID); });
    browser.show();
    auto* query = browser.findChild<QLineEdit*>();
    ASSERT_NE(query, nullptr);
    QTest::keyClick(query, Qt::Key_Return);  // searches; only Done or Escape close the sheet
    EXPECT_TRUE(browser.isVisible());
    // The wait keeps processing events, since a blocked GUI thread could not receive what the
    // search posts to it. The deadline turns a hung search into a failure.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (browser.model().isSearching() && std::chrono::steady_clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_FALSE(browser.model().isSearching());
    ASSERT_EQ(browser.model().results().size(), 2u);

    auto* compatible = browser.findChild<QFrame*>("result:mlx-community/Qwen3-1.7B-4bit");
    auto* plain = browser.findChild<QFrame*>("result:org/plain");
    ASSERT_TRUE(compatible && plain);
    EXPECT_EQ(plain->findChild<QPushButton*>(), nullptr);  // an incompatible candidate cannot be added
    EXPECT_FALSE(browser.findChild<QWidget*>("placeholder")->isVisibleTo(&browser));
    // The path is relative to the working directory, and saving does not create folders, so the
    // folder has to exist first.
    QDir().mkpath("artefacts");
    EXPECT_TRUE(browser.grab().save("artefacts/hub-browser.png"));

    compatible->findChild<QPushButton*>()->click();
    EXPECT_EQ(added, std::vector<std::string>{"mlx-community/Qwen3-1.7B-4bit"});
    // Looked up again, so the check holds whether the click changed the old row or put a new one
    // in its place.
    auto* button = browser.findChild<QFrame*>("result:mlx-community/Qwen3-1.7B-4bit")->findChild<QPushButton*>();
    EXPECT_EQ(button->text().toStdString(), "Added");
    EXPECT_FALSE(button->isEnabled());

    // With result rows and their buttons on the sheet, Return still only searches; Escape closes.
    QTest::keyClick(query, Qt::Key_Return);
    EXPECT_TRUE(browser.isVisible());
    QTest::keyClick(query, Qt::Key_Escape);
    EXPECT_FALSE(browser.isVisible());
}

// No server runs here: showing the sheet must fill in the query prefix yet start no search.
TEST(HuggingFaceTextModelBrowser, OpensOnThePlaceholderWithoutARequest) {
    test::qtApplication();
    HuggingFaceTextModelBrowser browser({}, [](const TextModelSpec&) {});
    browser.show();
    EXPECT_EQ(browser.model().query, "mlx-community/");
    EXPECT_FALSE(browser.model().isSearching());
    EXPECT_TRUE(browser.findChild<QWidget*>("placeholder")->isVisibleTo(&browser));
}

TEST(HuggingFaceTextModelBrowser, RowTexts) {
    using B = HuggingFaceTextModelBrowser;
    const auto gb = ModelStorage::humanSize(1'000'000'000);
    // Weights are named only when they differ enough from the download. Against 1,000,000,000
    // bytes a gap of exactly 10,000,000 either way is still left out, and one byte more, as with
    // 989,999,999, shows them. An approximate size of 0 counts as unknown.
    const struct {
        const char* name;
        std::int64_t approx;
        std::optional<std::int64_t> weights;
        bool repositoryStorage;
        std::string line;
    } sizes[] = {
        {"nothing known", 0, std::nullopt, false, "Download size unavailable"},
        {"only weights", 0, 5, false, "Download size unavailable \u00B7 Weights: 5 B"},
        {"download", 1'000'000'000, std::nullopt, false, "Download: " + gb},
        {"repository storage", 1'000'000'000, std::nullopt, true, "Repository storage: " + gb},
        {"weights 10 MB smaller", 1'000'000'000, 990'000'000, false, "Download: " + gb},
        {"weights 10 MB larger", 1'000'000'000, 1'010'000'000, false, "Download: " + gb},
        {"weights one byte further", 1'000'000'000, 989'999'999, false,
         "Download: " + gb + " \u00B7 Weights: " + ModelStorage::humanSize(989'999'999)},
        {"one byte further above", 1'000'000'000, 1'010'000'001, false,
         "Download: " + gb + " \u00B7 Weights: " + ModelStorage::humanSize(1'010'000'001)},
    };
    for (const auto& c : sizes) {
        SCOPED_TRACE(c.name);
        HuggingFaceTextModelCandidate candidate;
        candidate.approxBytes = c.approx;
        candidate.weightBytes = c.weights;
        candidate.sizeIsRepositoryStorage = c.repositoryStorage;
        EXPECT_EQ(B::sizeLine(candidate), c.line);
    }

    // Missing parts leave no separators behind: with nothing known the line is empty.
    HuggingFaceTextModelCandidate bare;
    EXPECT_EQ(B::technicalSummary(bare), "");
    EXPECT_EQ(B::activitySummary(bare), "");
    HuggingFaceTextModelCandidate full;
    full.parameters = "1.7B";
    full.quantization = "4-bit";
    full.architecture = "Qwen3ForCausalLM";
    full.downloads = 1234;
    full.likes = 7;
    EXPECT_EQ(B::technicalSummary(full), "1.7B model \u00B7 4-bit \u00B7 Qwen3ForCausalLM");
    EXPECT_EQ(B::activitySummary(full), "1.2K downloads \u00B7 7 likes");
    full.downloads = 2'500'000;
    // Only the two ends of the line are compared, which leaves the wording of the date open.
    full.lastModified = WallTime{};
    EXPECT_TRUE(B::activitySummary(full).starts_with("Updated "));
    EXPECT_TRUE(B::activitySummary(full).ends_with(" \u00B7 2.5M downloads \u00B7 7 likes"));
}

}  // namespace
using namespace app_unit_HuggingFaceTextModelBrowserTests;
}  // namespace quorlane
