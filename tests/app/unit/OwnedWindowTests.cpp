#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QTest>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

#include "../AppTestApplication.hpp"
#include "ScriptedWindowDestruction.hpp"
#include "app/core/OwnedWindow.hpp"

namespace quorlane {
namespace app_OwnedWindowTests {

using End = OwnedWindow::End;

// Each way a window goes ends it once for its owner, which lets it go; a report about a window
// let go earlier reaches nobody.
TEST(OwnedWindow, ACloseAnEscapeOrALossEndsTheShownWindowOnceAndAnOlderOneIsIgnored) {
    test::qtApplication();
    auto destruction = std::make_shared<test::ScriptedWindowDestruction>();
    OwnedWindow shell(destruction);
    std::vector<End> ends;
    const auto show = [&] {
        auto* window = new QWidget(nullptr, Qt::Window);
        new QLineEdit(window);
        shell.adopt(window, [&](End end) {
            ends.push_back(end);
            shell.release();
        });
        shell.present();
        return QPointer<QWidget>(window);
    };

    struct Case {
        const char* what;
        std::function<void(QWidget*)> act;
        End expected;
    };
    const std::vector<Case> cases{
        {"the title bar's close", [](QWidget* w) { w->close(); }, End::closed},
        {"Escape", [](QWidget* w) { QTest::keyClick(w, Qt::Key_Escape); }, End::closed},
        {"destroyed by another client",
         [&](QWidget* w) { destruction->destroy(static_cast<std::uint64_t>(w->internalWinId())); }, End::lost},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ends.clear();
        const QPointer<QWidget> window = show();
        const auto native = static_cast<std::uint64_t>(window->winId());
        c.act(window);
        EXPECT_EQ(ends, std::vector<End>{c.expected});
        EXPECT_EQ(shell.window(), nullptr);

        // A late report about it, while it waits to be deleted, changes nothing for the next one.
        const QPointer<QWidget> next = show();
        destruction->destroy(native);
        EXPECT_EQ(ends.size(), 1u);
        EXPECT_EQ(shell.window(), next.data());
        EXPECT_TRUE(test::runLoopUntil([&] { return window.isNull(); })) << "the window let go is kept";
        shell.release();
    }
    EXPECT_TRUE(test::runLoopUntil([&] { return shell.retiredHeld() == 0; }));
}

}  // namespace app_OwnedWindowTests
}  // namespace quorlane
