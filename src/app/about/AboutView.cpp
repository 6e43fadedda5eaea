/*
 * Builds a widget whose whole layout is assembled in the constructor from one Content value: a
 * name-and-version header, a grid of build details, a scrolling library list and a footer with two
 * buttons. The section builders read content_, so it has to be filled before they run. The details
 * grid is a snapshot from construction, while reportText gathers the machine facts and the live
 * section again at each call. copyForSupport puts that text on the clipboard, reads it back and
 * shows the outcome on copyButton_, which makeFooter creates.
 */
#include "app/about/AboutView.hpp"

#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

#include "app/core/ChildProcess.hpp"
#include "appmodel/AppIdentity.hpp"
#include "base/Log.hpp"

namespace quorlane {

namespace {

QString qt(const std::string& text) { return QString::fromStdString(text); }

// Starts from the label's own font and changes only size and weight, so the family stays the
// application's. A secondary label takes the palette's placeholder colour instead of a fixed grey,
// which suits light and dark themes alike.
QLabel* label(const QString& text, int pointSize, QWidget* parent, bool secondary = false,
              QFont::Weight weight = QFont::Normal) {
    auto* out = new QLabel(text, parent);
    QFont font = out->font();
    font.setPointSize(pointSize);
    font.setWeight(weight);
    out->setFont(font);
    if (secondary) {
        QPalette palette = out->palette();
        palette.setColor(QPalette::WindowText, palette.color(QPalette::PlaceholderText));
        out->setPalette(palette);
    }
    return out;
}

// The rounded, outlined background shared by the two cards.
QFrame* card(QWidget* parent) {
    auto* frame = new QFrame(parent);
    // The style sheet selects by this name. QLabel is itself a QFrame, so a plain QFrame selector
    // would also draw the border around the labels inside the card.
    frame->setObjectName("aboutCard");
    frame->setStyleSheet(
        "QFrame#aboutCard { background: palette(base); border: 1px solid palette(midlight); border-radius: 10px; }");
    return frame;
}

// A link when the address parses, the plain name otherwise.
QLabel* libraryName(const ThirdPartyLicense& library, QWidget* parent) {
    const QUrl url(qt(library.url), QUrl::StrictMode);
    auto* out = label(qt(library.name), 13, parent);
    out->setObjectName("libraryName");
    // A valid parse is not enough: "example.org/lib" parses as a relative path with neither scheme
    // nor host, and ends up as plain text.
    if (url.isValid() && !url.scheme().isEmpty() && !url.host().isEmpty()) {
        out->setTextFormat(Qt::RichText);
        // Both parts are escaped because they land in markup: a "&" in the query becomes "&amp;",
        // and a "<" in a name stays a character. The two-argument arg() substitutes in one pass,
        // so a "%2" inside the address is not replaced.
        out->setText(QStringLiteral("<a href=\"%1\">%2</a>")
                         .arg(url.toString(QUrl::FullyEncoded).toHtmlEscaped(), qt(library.name).toHtmlEscaped()));
        out->setOpenExternalLinks(true);
    } else {
        // Label text is otherwise auto-detected, and a name that resembles markup would be
        // rendered as rich text.
        out->setTextFormat(Qt::PlainText);
    }
    return out;
}

}  // namespace

AboutView::AboutView(Content content, QWidget* parent) : QWidget(parent), content_(std::move(content)) {
    setObjectName("aboutView");
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(20);
    layout->addWidget(makeHeader());
    layout->addWidget(makeBuildDetails());
    // The only section with a stretch factor, so extra window height goes to the library list.
    layout->addWidget(makeOpenSource(), 1);
    layout->addWidget(makeFooter());
}

// Both the details grid and the report go through here, so a source supplied in Content changes
// the two together.
MachineFacts AboutView::machine() const {
    return content_.machine ? content_.machine() : MachineFacts::current();
}

std::vector<SupportReport::DetailRow> AboutView::details() const {
    return SupportReport::details(content_.build, content_.bundle, machine());
}

// Without a live source the report is still complete in form: the fixed "unavailable" text stands
// in for the live section.
std::string AboutView::reportText() const {
    const std::string live =
        content_.supportReport ? content_.supportReport() : std::string(SupportReport::liveStateUnavailable);
    return SupportReport::text(content_.build, content_.bundle, machine(), live);
}

QString AboutView::copyrightLine(const AppBundleInfo& bundle) {
    if (bundle.copyright && !bundle.copyright->empty()) return qt(*bundle.copyright);
    return QStringLiteral("Copyright \u00A9 Kezo. All rights reserved.");
}

// The report is built once and kept, because the comparison below needs the exact text that was
// written; a second reportText call could return different live values.
void AboutView::copyForSupport() {
    const QString report = qt(reportText());
    QClipboard* clipboard = QGuiApplication::clipboard();
    // Once this clear takes effect, an identical report left by an earlier copy cannot make the
    // comparison below succeed.
    clipboard->clear();
    clipboard->setText(report);
    // The clipboard answers with what it holds: a refused write leaves something else there.
    copied_ = clipboard->text() == report;
    // Text and icon are set for both outcomes, so a failed copy after a successful one puts the
    // button back to its first state.
    copyButton_->setText(copied_ ? copiedLabel : copyLabel);
    copyButton_->setIcon(copied_ ? QIcon::fromTheme("dialog-ok") : QIcon::fromTheme("edit-copy"));
}

QWidget* AboutView::makeHeader() {
    auto* header = new QWidget(this);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(18);

    auto* icon = new QLabel(header);
    icon->setObjectName("appIcon");
    QIcon appIcon = QApplication::windowIcon();
    // Falls back in two steps: the theme's keyboard icon if the application has none, then the
    // style's computer icon if the theme lacks that too.
    if (appIcon.isNull()) appIcon = QIcon::fromTheme("input-keyboard", style()->standardIcon(QStyle::SP_ComputerIcon));
    icon->setPixmap(appIcon.pixmap(72, 72));
    icon->setFixedSize(72, 72);
    // An icon may hold no 72-pixel image and return a smaller pixmap; scaling makes it fill the
    // fixed square.
    icon->setScaledContents(true);
    row->addWidget(icon, 0, Qt::AlignVCenter);

    auto* names = new QVBoxLayout();
    names->setSpacing(6);
    auto* name = label(qt(AppIdentity::displayName(content_.bundle)), 28, header, false, QFont::Bold);
    name->setObjectName("appName");
    auto* version = label("Version " + qt(AppIdentity::version(content_.bundle)), 14, header, true);
    version->setObjectName("appVersion");
    names->addWidget(name);
    names->addWidget(version);
    row->addLayout(names);
    row->addStretch(1);
    return header;
}

// Fills the grid with one row per entry of details(), in that order. The values are not refreshed
// later; a new view has to be made to show newer ones.
QWidget* AboutView::makeBuildDetails() {
    auto* section = new QWidget(this);
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    column->addWidget(label("Build details", 13, section, false, QFont::DemiBold));

    auto* frame = card(section);
    auto* rows = new QGridLayout(frame);
    rows->setContentsMargins(16, 16, 16, 16);
    rows->setHorizontalSpacing(14);
    rows->setVerticalSpacing(9);
    // The label column is at least 94 wide and grows to fit the longest label in this font.
    rows->setColumnMinimumWidth(0, 94);
    rows->setColumnStretch(1, 1);
    int row = 0;
    for (const auto& detail : details()) {
        auto* name = label(qt(detail.label), 12, frame, true);
        auto* value = label(qt(detail.value), 12, frame);
        value->setObjectName("detailValue");
        // All values share one object name, so this property is what tells them apart in a lookup.
        value->setProperty("detailLabel", qt(detail.label));
        value->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        value->setWordWrap(true);
        // A value takes the focus: it is read with what it is.
        value->setAccessibleName(qt(detail.label + ": " + detail.value));
        // Matched on the visible label text: renaming that row where the details are made would
        // drop the fixed-width font here without any error.
        if (detail.label == "Revision") {
            QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
            mono.setPointSize(12);
            value->setFont(mono);
        }
        // Top alignment keeps the name level with the first line of a value that wraps.
        rows->addWidget(name, row, 0, Qt::AlignLeft | Qt::AlignTop);
        rows->addWidget(value, row, 1, Qt::AlignTop);
        ++row;
    }
    // Never squeezed below its rows; a short window scrolls instead.
    frame->setMinimumHeight(frame->sizeHint().height());
    column->addWidget(frame);
    return section;
}

QWidget* AboutView::makeOpenSource() {
    auto* section = new QWidget(this);
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    auto* header = new QHBoxLayout();
    header->addWidget(label("Open source", 13, section, false, QFont::DemiBold));
    header->addStretch(1);
    auto* count = label(QString::number(content_.licenses.size()) + " bundled libraries", 11, section, true);
    count->setObjectName("libraryCount");
    header->addWidget(count);
    column->addLayout(header);

    auto* frame = card(section);
    frame->setMinimumHeight(110);
    auto* frameLayout = new QVBoxLayout(frame);
    // Leaves the card's 1-pixel border uncovered by the scroll area.
    frameLayout->setContentsMargins(1, 1, 1, 1);
    auto* scroll = new QScrollArea(frame);
    scroll->setAccessibleName("Bundled libraries");
    scroll->setFrameShape(QFrame::NoFrame);
    // The list follows the viewport's width, which is what lets long names wrap now that sideways
    // scrolling is off.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->viewport()->setAutoFillBackground(false);
    auto* list = new QWidget(scroll);
    list->setObjectName("libraryList");
    auto* rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);

    // The loop below runs zero times in this case, so the message is the list's only entry.
    if (content_.licenses.empty()) {
        auto* empty = label("This edition has no bundled third-party libraries.", 13, list, true);
        empty->setObjectName("noLibraries");
        empty->setContentsMargins(16, 16, 16, 16);
        rows->addWidget(empty);
    }
    for (std::size_t i = 0; i < content_.licenses.size(); ++i) {
        const auto& library = content_.licenses[i];
        auto* row = new QWidget(list);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(16, 10, 16, 10);
        line->setSpacing(12);
        // A long name wraps, so the row never grows past the list and the licence stays in view.
        auto* name = libraryName(library, row);
        name->setWordWrap(true);
        line->addWidget(name, 1);
        auto* license = label(qt(library.license), 11, row, true);
        license->setObjectName("libraryLicense");
        // With the Minimum policy the licence's size hint is also its smallest width, so a tight
        // row takes space from the name instead.
        license->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);
        line->addWidget(license, 0, Qt::AlignRight | Qt::AlignVCenter);
        rows->addWidget(row);
        // Dividers go between rows only: three libraries get two. Adding to i avoids size() - 1,
        // which would wrap around for an empty list.
        if (i + 1 < content_.licenses.size()) {
            auto* inset = new QHBoxLayout();
            inset->setContentsMargins(16, 0, 16, 0);
            auto* divider = new QFrame(list);
            divider->setObjectName("libraryDivider");
            divider->setFixedHeight(1);
            divider->setStyleSheet("QFrame#libraryDivider { background: palette(midlight); border: none; }");
            inset->addWidget(divider);
            rows->addLayout(inset);
        }
    }
    // Takes up the spare height, so a short list stays at the top instead of spreading out.
    rows->addStretch(1);
    scroll->setWidget(list);
    frameLayout->addWidget(scroll);
    column->addWidget(frame, 1);
    return section;
}

QWidget* AboutView::makeFooter() {
    auto* footer = new QWidget(this);
    auto* column = new QVBoxLayout(footer);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);

    auto* buttons = new QHBoxLayout();
    // The doubled ampersand shows as one; a single "&" would mark a keyboard mnemonic.
    auto* website = new QPushButton(QIcon::fromTheme("internet-web-browser"), "Website && updates", footer);
    website->setObjectName("websiteButton");
    // The address is captured by value, so the handler does not depend on content_.
    connect(website, &QPushButton::clicked, this, [url = content_.homepage] {
        // xdg-open in the person's environment (Qt's opener would pass on the program's own).
        if (!ChildProcess::startDetached(QStringLiteral("xdg-open"), {url.toString(QUrl::FullyEncoded)}))
            Log::app().error("cannot open the website: xdg-open did not start");
    });
    buttons->addWidget(website);
    buttons->addStretch(1);
    // copyForSupport uses this pointer unchecked, so it must be set before that slot can run. The
    // footer owns the button.
    copyButton_ = new QPushButton(QIcon::fromTheme("edit-copy"), copyLabel, footer);
    copyButton_->setObjectName("copyButton");
    copyButton_->setDefault(true);
    copyButton_->setToolTip(copyHelp);
    connect(copyButton_, &QPushButton::clicked, this, &AboutView::copyForSupport);
    buttons->addWidget(copyButton_);
    column->addLayout(buttons);

    auto* note = label("Support copies include settings and performance summaries and hardware details only.", 11,
                       footer, true);
    note->setWordWrap(true);
    note->setAlignment(Qt::AlignHCenter);
    column->addWidget(note);
    auto* copyright = label(copyrightLine(content_.bundle), 11, footer, true);
    copyright->setObjectName("copyright");
    copyright->setAlignment(Qt::AlignHCenter);
    column->addWidget(copyright);
    return footer;
}

}  // namespace quorlane
