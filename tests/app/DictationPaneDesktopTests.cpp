// The Dictation pane on the private desktop: pictured whole and screen by screen, and a command
// word typed into the grammar editor with real keys.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPixmap>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QWindow>

#include <chrono>
#include <filesystem>

#include "AppTestApplication.hpp"
#include "DesktopPumping.hpp"
#include "app/settings/DictationSettingsView.hpp"
#include "app/settings/dictation/PhraseListEditor.hpp"
#include "e2e/Desktop.hpp"
#include "e2e/Subprocess.hpp"

namespace quorlane {
namespace app_DictationPaneDesktopTests {

using namespace std::chrono_literals;
using test::pumpUntil;
using test::runWhilePumping;

std::filesystem::path artifact(const std::string& name) {
    const std::filesystem::path folder = QUORLANE_ARTIFACT_DIR;
    std::filesystem::create_directories(folder);
    return folder / name;
}

// Paints the window now and has the X server take the picture, so a grab of the screen shows it.
void paintNow(QWidget& window) {
    window.repaint();
    QGuiApplication::sync();
}

TEST(DictationPaneOnTheDesktop, PicturedWholeAndACommandWordTypedWithRealKeys) {
    QUORLANE_REQUIRE_DESKTOP();
    test::qtApplication();
    SettingsModel settings(Configuration::defaultValue());
    settings.onUpdate = [&settings](SettingsModel::Mutation mutation) {
        Configuration next = settings.config();
        mutation(next);
        settings.setConfig(next.validated());
    };
    ModelsPaneSource models;
    QScrollArea window;
    window.setWindowTitle(QStringLiteral("Quorlane Dictation pane"));
    auto* pane = new DictationSettingsView(settings, models);
    window.setWidget(pane);
    window.setWidgetResizable(true);
    window.resize(760, 900);
    const auto observer = settings.addObserver([pane] { pane->refresh(); });
    window.show();
    ASSERT_TRUE(e2e::waitUntil(
        [&window] {
            QApplication::processEvents();
            return window.windowHandle() && window.windowHandle()->isExposed();
        },
        10s, 20ms));
    paintNow(window);

    // The whole pane in one picture, then the screen as a person scrolls through it.
    ASSERT_TRUE(pane->grab().save(QString::fromStdString(artifact("settings-dictation-pane-desktop.png").string())));
    QScrollBar* scroll = window.verticalScrollBar();
    for (int page = 0; scroll->value() < scroll->maximum() || page == 0; ++page) {
        if (page > 0) scroll->setValue(scroll->value() + window.viewport()->height() - 40);
        paintNow(window);
        const auto file = artifact("settings-dictation-desktop-" + std::to_string(page + 1) + ".png");
        ASSERT_TRUE(QGuiApplication::primaryScreen()->grabWindow(0).save(QString::fromStdString(file.string())));
        if (page > 8) break;
    }

    // A command word typed into the grammar editor and committed with Return.
    auto* words = static_cast<PhraseListEditor*>(pane->findChild<QWidget*>(QStringLiteral("phraseList-prefixes")));
    ASSERT_NE(words, nullptr);
    window.ensureWidgetVisible(words->addField(), 20, 120);
    paintNow(window);
    const QPoint target = words->addField()->mapToGlobal(words->addField()->rect().center());
    // No --sync: the pointer may already be there from a run before on the same desktop.
    ASSERT_TRUE(
        runWhilePumping({"xdotool", "mousemove", std::to_string(target.x()), std::to_string(target.y()), "click", "1"}));
    ASSERT_TRUE(pumpUntil([words] { return words->addField()->hasFocus(); })) << "the click gave the field no focus";
    ASSERT_TRUE(runWhilePumping({"xdotool", "type", "--delay", "20", "hey computer"}));
    // The keys are the X server's until the loop reads them.
    pumpUntil([words] { return words->addField()->text() == "hey computer"; });
    EXPECT_EQ(words->addField()->text(), "hey computer");
    ASSERT_TRUE(runWhilePumping({"xdotool", "key", "Return"}));
    pumpUntil([&settings, words] {
        const auto& added = settings.config().speechToText.commands.prefixes;
        return !added.empty() && added.back() == "hey computer" && words->addField()->text().isEmpty() &&
               words->rowCount() > 0 &&
               words->rowField(words->rowCount() - 1)->text() == "hey computer";
    });
    paintNow(window);
    const auto& prefixes = settings.config().speechToText.commands.prefixes;
    ASSERT_FALSE(prefixes.empty());
    EXPECT_EQ(prefixes.back(), "hey computer");
    EXPECT_TRUE(words->addField()->text().isEmpty());
    EXPECT_EQ(words->rowField(words->rowCount() - 1)->text(), "hey computer");
    const auto file = artifact("settings-dictation-desktop-command-word-added.png");
    EXPECT_TRUE(QGuiApplication::primaryScreen()->grabWindow(0).save(QString::fromStdString(file.string())));
    settings.removeObserver(observer);
}

}  // namespace app_DictationPaneDesktopTests
using namespace app_DictationPaneDesktopTests;
}  // namespace quorlane
