// The transcript chooser on the private desktop: its window destroyed by another client (xdotool
// windowclose, its own X connection), the chooser shown again at once and used with real keys.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPlainTextEdit>
#include <QPointer>
#include <QToolButton>
#include <QWidget>
#include <QWindow>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AppTestApplication.hpp"
#include "DesktopPumping.hpp"
#include "app/chooser/TranscriptChooserPanel.hpp"
#include "e2e/Desktop.hpp"
#include "e2e/Subprocess.hpp"
#include "platform/x11/X11WindowDestructionWatcher.hpp"

namespace quorlane {
namespace app_TranscriptChooserDesktopTests {

using namespace std::chrono_literals;
using test::pumpUntil;
using test::runWhilePumping;
using Answers = std::vector<std::optional<TranscriptChooserResult>>;

bool exposed(const QWidget* window) { return window && window->windowHandle() && window->windowHandle()->isExposed(); }

std::vector<TranscriptGroup> twoTranscripts(const std::string& first, const std::string& second) {
    TranscriptGroup a;
    a.backends = {SpeechToTextBackend::appleSpeechAnalyzer};
    a.text = first;
    a.fastestElapsed = 0.8;
    TranscriptGroup b;
    b.backends = {SpeechToTextBackend::remoteAPI};
    b.text = second;
    b.fastestElapsed = 1.2;
    return {a, b};
}

TEST(TranscriptChooserOnTheDesktop, AWindowAnotherClientDestroysAnswersNoneAndTheNextChooserWorks) {
    QUORLANE_REQUIRE_DESKTOP();
    test::qtApplication();
    auto watcher = std::make_shared<X11WindowDestructionWatcher>();
    ASSERT_TRUE(watcher->connected());
    TranscriptChooserPanel panel(nullptr, watcher);
    Answers first;
    Answers second;
    QPointer<QWidget> lost;
    bool lostKeptWhileAnswering = false;
    const auto present = [&panel](const std::string& a, const std::string& b, TranscriptChooserPanel::Resolve resolve) {
        panel.present(twoTranscripts(a, b), {}, TranscriptProcessingConfiguration{}, {}, std::nullopt, std::nullopt,
                      {}, std::nullopt, std::move(resolve));
    };
    present("the first take", "the first tape", [&](auto result) {
        first.push_back(result);
        present("meet at three", "meet at 3", [&](auto again) { second.push_back(again); });
        lostKeptWhileAnswering = lost && !lost->isVisible();
    });
    lost = panel.window();
    ASSERT_TRUE(pumpUntil([&] { return exposed(lost); }));
    lost->findChild<QToolButton*>("editRow1")->click();  // a row open for editing when it goes

    ASSERT_TRUE(runWhilePumping({"xdotool", "windowclose", std::to_string(lost->winId())}));
    ASSERT_TRUE(pumpUntil([&] { return !first.empty(); }));
    EXPECT_FALSE(first.front()) << "a lost chooser answers none";
    EXPECT_TRUE(lostKeptWhileAnswering) << "the lost window goes only once its caller returned";
    EXPECT_TRUE(pumpUntil([&] { return !lost; })) << "the lost window goes";

    QWidget* shown = panel.window();
    ASSERT_TRUE(shown);
    // Placed by the window manager and given the focus: where the pointer clicks is where it stays.
    ASSERT_TRUE(pumpUntil([&] { return exposed(shown) && shown->isActiveWindow(); }));
    auto* edit = shown->findChild<QToolButton*>("editRow1");
    const QPoint target = edit->mapToGlobal(edit->rect().center());
    // No --sync: the pointer may already be there from a run before on the same desktop.
    ASSERT_TRUE(runWhilePumping(
        {"xdotool", "mousemove", std::to_string(target.x()), std::to_string(target.y()), "click", "1"}));
    ASSERT_TRUE(pumpUntil([&] {
        auto* editor = shown->findChild<QPlainTextEdit*>("rowEditor1");
        return editor && editor->hasFocus();
    }));
    ASSERT_TRUE(runWhilePumping({"xdotool", "type", "--delay", "20", ":30"}));
    ASSERT_TRUE(runWhilePumping({"xdotool", "key", "ctrl+Return"}));
    ASSERT_TRUE(pumpUntil([&] { return !second.empty(); }));
    ASSERT_TRUE(second.front());
    EXPECT_EQ(second.front()->selectedIndex, 1);
    EXPECT_EQ(second.front()->text, "meet at 3:30");
    EXPECT_EQ(first.size(), 1u);
}

}  // namespace app_TranscriptChooserDesktopTests
}  // namespace quorlane
