#include "app/search/WindowSearchInputPanel.hpp"

#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>

#include "app/core/AccessibleText.hpp"
#include "app/core/NativeWindowLoss.hpp"
#include "app/core/ScreenFit.hpp"
#include "app/placement/AppSurfacePlacement.hpp"
#include "app/search/PanelCloseWatcher.hpp"
#include "appmodel/SurfaceFramePlacement.hpp"
#include "base/Text.hpp"
#include "windows/WindowDestructionWatching.hpp"

namespace quorlane {

namespace {

constexpr int promptWidth = 460;
constexpr int promptHeight = 116;

}  // namespace

WindowSearchInputPanel::WindowSearchInputPanel(std::shared_ptr<WindowDestructionWatching> destruction,
                                               QObject* parent)
    : QObject(parent), destruction_(std::move(destruction)) {
    build();
}

WindowSearchInputPanel::~WindowSearchInputPanel() { delete window_; }

void WindowSearchInputPanel::windowLost(QWidget* window) {
    if (window != window_) return;
    // The search waiting on the prompt must end: no close request reached the toolkit.
    finish(std::nullopt);
    // The toolkit still holds the dead native window: the next showing needs a new one.
    retired_.take(std::exchange(window_, nullptr));
    build();
}

void WindowSearchInputPanel::build() {
    auto* window = new QWidget(nullptr, Qt::Window | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint |
                                            Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    window->setObjectName("windowSearchPrompt");
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    window->setFixedSize(promptWidth, promptHeight);

    // Frames are measured from the top here (the layout below is the same as one measured from
    // the bottom of a 116-high view).
    auto* hintLabel = new QLabel(QString::fromUtf8(hint), window);
    hintLabel->setObjectName("promptHint");
    QFont hintFont = QApplication::font();
    hintFont.setPixelSize(12);
    hintLabel->setFont(hintFont);
    hintLabel->setStyleSheet("color: palette(placeholder-text);");
    hintLabel->setGeometry(16, 18, 428, 16);
    auto* field = new QLineEdit(window);
    field->setObjectName("promptField");
    field->setAccessibleDescription(QString::fromUtf8(hint));
    hintLabel->setBuddy(field);
    field->setGeometry(16, 46, 428, 24);
    auto* submitButton = new QPushButton(window);
    submitButton->setObjectName("promptSubmit");
    submitButton->setGeometry(348, 76, 96, 28);
    submitButton->setDefault(true);
    auto* cancelButton = new QPushButton(QStringLiteral("Cancel"), window);
    cancelButton->setObjectName("promptCancel");
    cancelButton->setGeometry(252, 76, 88, 28);
    connect(field, &QLineEdit::returnPressed, this, [this] { submit(); });
    connect(submitButton, &QPushButton::clicked, this, [this] { submit(); });
    connect(cancelButton, &QPushButton::clicked, this, [this] { cancel(); });
    auto* returnKey = new QShortcut(QKeySequence(Qt::Key_Return), window);
    connect(returnKey, &QShortcut::activated, this, [this] { submit(); });
    auto* escapeKey = new QShortcut(QKeySequence(Qt::Key_Escape), window);
    connect(escapeKey, &QShortcut::activated, this, [this] { cancel(); });
    window->installEventFilter(new PanelCloseWatcher(window, [this] { cancel(); }));

    // Styles, fonts and the native window are made now rather than at the first showing; one
    // rendering off screen loads the glyphs the first paint needs.
    window->winId();
    window->grab();

    window_ = window;
    input_ = field;
    submitButton_ = submitButton;
    NativeWindowLoss::watch(window, destruction_, whileAlive(lifetime_.owner(), [this, window] { windowLost(window); }));
}

void WindowSearchInputPanel::show(const std::string& title, const std::string& placeholder, const std::string& initial,
                                  const std::string& submitTitle, Submit onSubmit) {
    finish(std::nullopt);
    pending_ = Request<std::optional<std::string>>(std::move(onSubmit), std::nullopt);

    QWidget* window = window_;
    window->setWindowTitle(QString::fromStdString(title));
    input_->setPlaceholderText(QString::fromStdString(placeholder));
    AccessibleText::setName(input_, QString::fromStdString(title));
    input_->setText(QString::fromStdString(initial));
    submitButton_->setText(QString::fromStdString(submitTitle));

    const Rect area = AppSurfacePlacement::visibleFrame(AppSurfacePlacement::Intent::pointer());
    const QPoint cursor = QCursor::pos();
    const Rect frame = SurfaceFramePlacement::frameInDesktopSpace(
        {double(promptWidth), double(promptHeight)}, area, SurfaceFramePlacement::Anchor::topCenter(120),
        Point{double(cursor.x()), double(cursor.y())}, 8);
    // The client area, not the frame: a reused window knows its frame, a new one does not, and the
    // frame-inclusive move put the second showing one title bar lower than the first.
    window->setGeometry(int(frame.origin.x), int(frame.origin.y), promptWidth, promptHeight);
    ScreenFit::apply(window);

    panel_ = window;
    field_ = input_;
    window->show();
    window->raise();
    window->activateWindow();
    input_->setFocus(Qt::ActiveWindowFocusReason);
}

QWidget* WindowSearchInputPanel::window() const { return panel_; }
QLineEdit* WindowSearchInputPanel::field() const { return field_; }

void WindowSearchInputPanel::submit() {
    std::string text = field_ ? Text::trimWhitespaceAndNewlines(field_->text().toStdString()) : std::string();
    finish(text.empty() ? std::nullopt : std::optional<std::string>(std::move(text)));
}

void WindowSearchInputPanel::finish(std::optional<std::string> text) {
    auto pending = std::move(pending_);
    if (QWidget* window = panel_) {
        panel_ = nullptr;
        window->hide();
    }
    field_ = nullptr;
    std::move(pending).answer(std::move(text));
}

}  // namespace quorlane
