/*
 * Exercises the About content widget, the support report it copies and the one window that hosts
 * it, on real Qt widgets. Most cases build an AboutView from a fixed Content, find its child
 * labels by object name and compare them with the constants fed in or with what the view says of
 * itself. The last case goes through the static functions of AppAboutPanel instead, where window
 * and geometry carry over from one show() to the next. Both copy cases use the application's one
 * clipboard, and the geometry checks need the widget shown and its events processed first.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QScreen>

#include <algorithm>

#include "../AppTestApplication.hpp"
#include "app/about/AboutView.hpp"
#include "app/about/AppAboutPanel.hpp"
#include "app/coordinator/AppCoordinator.hpp"
#include "appmodel/AppIdentity.hpp"

namespace quorlane {
namespace app_unit_AboutPanelTests {

QApplication& application() { return test::qtApplication(); }

class AboutPanelTest : public ::testing::Test {
protected:
    // Qt needs a QApplication before a widget, a font or the clipboard is used, so it is brought
    // up ahead of each test body.
    void SetUp() override { application(); }

    static MachineFacts machine() {
        MachineFacts m;
        m.osName = "Debian GNU/Linux";
        m.osVersion = "12";
        m.kernel = "Linux 6.1.0";
        m.architecture = "x86_64";
        m.physicalMemoryBytes = 16ULL << 30;
        m.logicalProcessors = 4;
        return m;
    }

    // Builds a Content with no outside input, so the texts compared below are known in advance.
    // The live report is a fixed marker that can be found in the copied text. The machine facts
    // are handed over as a function, not as a value, so the view calls it when it needs them.
    static AboutView::Content content(std::vector<ThirdPartyLicense> licenses) {
        AboutView::Content c;
        c.supportReport = [] { return std::string("LIVE SECTION"); };
        c.build.revision = "abc1234";
        c.bundle = AppBundleInfo{std::string("1.4.0"), std::string("Quorlane"), std::nullopt, std::nullopt};
        c.licenses = std::move(licenses);
        c.homepage = QUrl(AppAboutPanel::homepage);
        c.machine = machine;
        return c;
    }

    // The value labels share one object name, so a row is picked by the dynamic property that
    // carries its caption. Returns null when no row has that caption; callers that loop assert on
    // it before reading the label.
    static QLabel* detailValue(const AboutView& view, const QString& label) {
        for (auto* value : view.findChildren<QLabel*>("detailValue"))
            if (value->property("detailLabel").toString() == label) return value;
        return nullptr;
    }
};

TEST_F(AboutPanelTest, CopyPutsTheWholeReportOnTheClipboard) {
    AboutView view(content({}));
    view.resize(560, 660);
    view.show();
    ASSERT_NE(view.copyButton(), nullptr);
    EXPECT_EQ(view.copyButton()->text(), "Copy for support");
    EXPECT_EQ(view.copyButton()->toolTip().toStdString(), AboutView::copyHelp);

    // Other text goes in first, so that a click which copies nothing cannot pass on what the
    // clipboard held before.
    QApplication::clipboard()->setText("something else");
    view.copyButton()->click();
    const std::string copied = QApplication::clipboard()->text().toStdString();
    EXPECT_EQ(copied, view.reportText());
    // A search that may only match at position 0 is a prefix test. The prefix ends at "Built: ",
    // which leaves the build text after it unchecked.
    EXPECT_EQ(copied.rfind("Quorlane support report \u00B7 format 1\nQuorlane 1.4.0\nBuilt: ", 0), 0u);
    // The live section has to stand as a paragraph of its own, with a blank line on either side,
    // directly before the privacy paragraph.
    EXPECT_NE(copied.find("\n\nLIVE SECTION\n\nPrivacy: "), std::string::npos);
    EXPECT_TRUE(view.copied());
    EXPECT_EQ(view.copyButton()->text(), "Copied for support");
}

TEST_F(AboutPanelTest, BuildDetailsAreSelectableAndOnlyTheRevisionIsMonospaced) {
    AboutView view(content({}));
    const auto rows = view.details();
    // Equal counts rule out a value label without a row behind it; the loop then rules out a row
    // without a label.
    ASSERT_EQ(view.findChildren<QLabel*>("detailValue").size(), rows.size());
    const QString fixedFamily = QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
    for (const auto& row : rows) {
        QLabel* value = detailValue(view, QString::fromStdString(row.label));
        ASSERT_NE(value, nullptr) << row.label;
        EXPECT_EQ(value->text().toStdString(), row.value);
        EXPECT_TRUE(value->textInteractionFlags() & Qt::TextSelectableByMouse);
        // Comparing two booleans checks both directions: the Revision row must use the system's
        // fixed font family and the other rows must not.
        EXPECT_EQ(value->font().family() == fixedFamily, row.label == "Revision") << row.label;
    }
    // Name and version are joined with one space: "Debian GNU/Linux" and "12".
    EXPECT_EQ(detailValue(view, "System")->text(), "Debian GNU/Linux 12");
}

TEST_F(AboutPanelTest, LibrariesAreCountedListedAndDividedBetweenRows) {
    const ThirdPartyLicense linked{"LinkedLib", "MIT", "https://example.com/linked"};
    const ThirdPartyLicense plain{"PlainLib", "BSD", "not a url"};
    const ThirdPartyLicense third{"ThirdLib", "Apache-2.0", "https://example.com/third"};
    struct Case {
        std::vector<ThirdPartyLicense> licenses;
        qsizetype dividers;
    };
    // Dividers stand between rows and not after the last one, so 3 licences give 2, while 1 gives
    // 0 and an empty list gives 0 rather than -1.
    for (const auto& c : std::vector<Case>{{{}, 0}, {{linked}, 0}, {{linked, plain, third}, 2}}) {
        AboutView view(content(c.licenses));
        EXPECT_EQ(view.findChild<QLabel*>("libraryCount")->text(),
                  QString::number(c.licenses.size()) + " bundled libraries");
        EXPECT_EQ(view.findChildren<QFrame*>("libraryDivider").size(), c.dividers);
        // The placeholder label exists exactly when the list is empty.
        EXPECT_EQ(view.findChild<QLabel*>("noLibraries") != nullptr, c.licenses.empty());
        const auto names = view.findChildren<QLabel*>("libraryName");
        ASSERT_EQ(names.size(), static_cast<qsizetype>(c.licenses.size()));
        for (auto* name : names) {
            // "not a url" must not become a link, so that one name keeps external links off while
            // the two https entries have them on.
            const bool isPlain = name->text() == "PlainLib";
            EXPECT_EQ(name->openExternalLinks(), !isPlain) << name->text().toStdString();
        }
    }
    EXPECT_EQ(AboutView::copyrightLine(AppBundleInfo{}).isEmpty(), false);
    AppBundleInfo withCopyright;
    withCopyright.copyright = "Copyright 2025 Someone";
    EXPECT_EQ(AboutView::copyrightLine(withCopyright), "Copyright 2025 Someone");
}

// A long library name (the X libraries' row) wraps: every licence stays inside the list at the
// window's default size, none cut off at the right edge.
TEST_F(AboutPanelTest, EveryLicenceShowsWholeBesideALongName) {
    AboutView view(content({{"libX11, libXi, libXtst, libXrandr, libXScrnSaver, libXcomposite", "MIT", "https://example.com/x"},
                            {"ICU", "Unicode-DFS-2016", "https://example.com/icu"}}));
    view.resize(AppAboutPanel::width, AppAboutPanel::height);
    view.show();
    // Layout runs from posted events, so positions and widths mean nothing until these are
    // processed.
    QApplication::processEvents();
    const auto* list = view.findChild<QWidget*>("libraryList");
    ASSERT_NE(list, nullptr);
    const QWidget* viewport = list->parentWidget();
    for (const auto* license : view.findChildren<QLabel*>("libraryLicense")) {
        // The label's box is mapped to the coordinates of the list's parent, which clips what is
        // drawn. The top right corner is enough to detect a licence pushed past the right edge.
        const QRect box(license->mapTo(viewport, QPoint(0, 0)), license->size());
        EXPECT_TRUE(viewport->rect().contains(box.topRight())) << license->text().toStdString();
        // A label squeezed by the layout would still lie inside the parent, so its width is also
        // held against what its text asks for.
        EXPECT_GE(license->width(), license->sizeHint().width()) << license->text().toStdString();
    }
}

TEST_F(AboutPanelTest, TheOneWindowKeepsItsFrameAndRebuildsItsContent) {
    // The weak pointer is empty from the start, which takes the report down its road without a
    // coordinator.
    AppAboutPanel::show(AppAboutPanel::liveReport(std::weak_ptr<AppCoordinator>()));
    QWidget* window = AppAboutPanel::window();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle().toStdString(), "About " + AppIdentity::displayName());
    EXPECT_EQ(window->size(), QSize(AppAboutPanel::width, AppAboutPanel::height));
    EXPECT_EQ(window->minimumSize(), QSize(AppAboutPanel::minimumWidth, AppAboutPanel::minimumHeight));
    EXPECT_TRUE(window->isVisible());

    AboutView* first = AppAboutPanel::view();
    ASSERT_NE(first, nullptr);
    first->copyButton()->click();
    EXPECT_EQ(first->copyButton()->text(), "Copied for support");
    // With no coordinator the live section is the fallback line.
    EXPECT_NE(QApplication::clipboard()->text().toStdString().find("\n\nLive state unavailable.\n\nPrivacy: "),
              std::string::npos);

    // A place and size of the user's own inside the screen, given once the window is on it.
    QCoreApplication::processEvents();
    const QRect available = window->screen()->availableGeometry();
    // Starting 60 below the top and taking at most the available height less 80 leaves 20 pixels
    // free at the bottom. With 768 available the height is min(700, 688) = 688, ending at 748.
    const QRect moved(available.left() + 40, available.top() + 60, 600, std::min(700, available.height() - 80));
    ASSERT_GE(moved.height(), window->minimumHeight()) << "a screen too small for this test";
    window->setGeometry(moved);
    window->close();
    EXPECT_FALSE(window->isVisible());

    AppAboutPanel::show([] { return std::string("live"); });
    EXPECT_EQ(AppAboutPanel::window(), window);
    EXPECT_EQ(window->geometry(), moved);
    AboutView* second = AppAboutPanel::view();
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    // "Copied for support" belonged to the replaced view; the new one starts with the plain text
    // again.
    EXPECT_EQ(second->copyButton()->text(), "Copy for support");
}

}  // namespace
using namespace app_unit_AboutPanelTests;
}  // namespace quorlane
