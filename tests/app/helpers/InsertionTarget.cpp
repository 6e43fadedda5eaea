// A small application for the text-insertion tests: a window with a line edit that takes pastes
// (optionally as a terminal does, or only after a delay), counts Ctrl+S in FILE.saves and the
// pastes of its own it has handled in FILE.pastes, a
// clipboard owner with known contents, and a clipboard reader that prints every format's bytes.
//
//   target --out FILE [--terminal] [--delay-ms N] [--text T --select FROM,TO] [--deaf] [--second-window]
//          [--paste-key-elsewhere]
//                           --paste-key-elsewhere: Ctrl+V is no paste there (it asks for nothing and
//                           counts its presses in FILE.ctrl-v); Ctrl+Shift+V pastes
//                           --second-window: a second window of the same process, "Insertion
//                           target 2", shown last, whose line edit writes FILE.2
//                           --deaf: the field answers yes to every accessible edit and keeps its
//                           text, as a Firefox page does; keys and pastes still edit it
//   own [--plain TEXT]      puts text/plain, text/html and image/png (or only TEXT) on the clipboard
//   dump                    prints "<format> <hex bytes>" per format, sorted
//   manager                 a clipboard manager: fetches every new clipboard the moment it changes
//   frozen                  owns the clipboard, then never answers a request again
//   text --title T --text L [--point-size N]  a window titled T showing the text L (20 pt unless N)
//   tabs --title T --tabs A,B,C --out FILE  a tab widget with those tabs; FILE names the current one
#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QTabWidget>
#include <QLineEdit>
#include <QMimeData>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

std::string argumentAfter(const std::vector<std::string>& args, const std::string& name) {
    for (size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == name) return args[i + 1];
    return {};
}

bool hasFlag(const std::vector<std::string>& args, const std::string& name) {
    for (const auto& a : args)
        if (a == name) return true;
    return false;
}

// Pastes as the options say and reports the line edit's text to a file after every change.
class PasteFilter final : public QObject {
public:
    PasteFilter(QLineEdit* edit, bool terminal, int delayMs, QString pasteKeyCount, QString pastesDone)
        : edit_(edit), terminal_(terminal), delayMs_(delayMs), pasteKeyCount_(std::move(pasteKeyCount)),
          pastesDone_(std::move(pastesDone)) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != edit_ || event->type() != QEvent::KeyPress) return false;
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() != Qt::Key_V || !(key->modifiers() & Qt::ControlModifier)) return false;
        const bool shift = (key->modifiers() & Qt::ShiftModifier) != 0;
        if (!pasteKeyCount_.isEmpty() && !shift) {
            // Ctrl+V means something else here: nothing is read from the clipboard.
            writeCount(pasteKeyCount_, ++pasteKeys_);
            return true;
        }
        if (terminal_ && !shift) {
            edit_->insert("^V");  // what a terminal does with Ctrl+V: a control character
            return true;
        }
        if (!terminal_ && pasteKeyCount_.isEmpty() && delayMs_ == 0) {
            // The line edit's own paste, read while this key is handled: counted once it is over.
            QTimer::singleShot(0, edit_, [this] { writeCount(pastesDone_, ++pastes_); });
            return false;
        }
        QTimer::singleShot(delayMs_, edit_, [edit = edit_] { edit->insert(QGuiApplication::clipboard()->text()); });
        return true;
    }

private:
    static void writeCount(const QString& path, int count) {
        QFile file(path);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) file.write(QByteArray::number(count));
    }

    QLineEdit* edit_;
    bool terminal_;
    int delayMs_;
    QString pasteKeyCount_;
    int pasteKeys_ = 0;
    QString pastesDone_;
    int pastes_ = 0;
};

// The field's accessible side under --deaf: it reads like a line edit and takes no edit.
class DeafFieldAccessible final : public QAccessibleWidget,
                                  public QAccessibleTextInterface,
                                  public QAccessibleEditableTextInterface {
public:
    explicit DeafFieldAccessible(QLineEdit* edit) : QAccessibleWidget(edit, QAccessible::EditableText) {}

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
        if (type == QAccessible::EditableTextInterface) return static_cast<QAccessibleEditableTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.editable = true;
        return state;
    }
    QString text(QAccessible::Text kind) const override {
        return kind == QAccessible::Value ? edit()->text() : QAccessibleWidget::text(kind);
    }

    void selection(int index, int* start, int* end) const override {
        *start = *end = 0;
        if (index != 0 || !edit()->hasSelectedText()) return;
        *start = edit()->selectionStart();
        *end = *start + int(edit()->selectedText().size());
    }
    int selectionCount() const override { return edit()->hasSelectedText() ? 1 : 0; }
    void addSelection(int start, int end) override { setSelection(0, start, end); }
    void removeSelection(int) override { edit()->deselect(); }
    void setSelection(int, int start, int end) override { edit()->setSelection(start, end - start); }
    int cursorPosition() const override { return edit()->cursorPosition(); }
    void setCursorPosition(int position) override { edit()->setCursorPosition(position); }
    QString text(int start, int end) const override { return edit()->text().mid(start, end - start); }
    int characterCount() const override { return int(edit()->text().size()); }
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint&) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int, int* start, int* end) const override {
        *start = *end = 0;
        return {};
    }

    void deleteText(int, int) override {}
    void insertText(int, const QString&) override {}
    void replaceText(int, int, const QString&) override {}

private:
    QLineEdit* edit() const { return static_cast<QLineEdit*>(widget()); }
};

QAccessibleInterface* deafFieldFactory(const QString& className, QObject* object) {
    if (className != QLatin1String("QLineEdit") || object == nullptr || object->objectName() != "deaf") return nullptr;
    return new DeafFieldAccessible(static_cast<QLineEdit*>(object));
}

int runTarget(QApplication& app, const std::vector<std::string>& args) {
    const QString out = QString::fromStdString(argumentAfter(args, "--out"));
    QWidget window;
    window.setWindowTitle("Insertion target");
    auto* layout = new QVBoxLayout(&window);
    if (hasFlag(args, "--deaf")) QAccessible::installFactory(deafFieldFactory);
    auto* edit = new QLineEdit(&window);
    if (hasFlag(args, "--deaf")) edit->setObjectName("deaf");
    edit->setAccessibleName("target");
    layout->addWidget(edit);
    const auto delay = argumentAfter(args, "--delay-ms");
    PasteFilter filter(edit, hasFlag(args, "--terminal"), delay.empty() ? 0 : std::stoi(delay),
                       hasFlag(args, "--paste-key-elsewhere") ? out + ".ctrl-v" : QString(), out + ".pastes");
    edit->installEventFilter(&filter);
    QObject::connect(edit, &QLineEdit::textChanged, [out](const QString& text) {
        QFile file(out + ".tmp");
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return;
        file.write(text.toUtf8());
        file.close();
        QFile::remove(out);
        QFile::rename(out + ".tmp", out);
    });
    auto* save = new QShortcut(QKeySequence::Save, &window);
    QObject::connect(save, &QShortcut::activated, [out, saves = 0]() mutable {
        QFile file(out + ".saves");
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) file.write(QByteArray::number(++saves));
    });
    edit->setText(QString::fromStdString(argumentAfter(args, "--text")));
    const auto select = argumentAfter(args, "--select");
    if (const auto comma = select.find(','); comma != std::string::npos) {
        const int from = std::stoi(select.substr(0, comma));
        const int to = std::stoi(select.substr(comma + 1));
        edit->setSelection(from, to - from);
    }
    window.resize(420, 80);
    window.show();
    window.activateWindow();
    edit->setFocus();
    QWidget second;
    if (hasFlag(args, "--second-window")) {
        second.setWindowTitle("Insertion target 2");
        auto* secondLayout = new QVBoxLayout(&second);
        auto* secondEdit = new QLineEdit(&second);
        secondLayout->addWidget(secondEdit);
        QObject::connect(secondEdit, &QLineEdit::textChanged, [out](const QString& text) {
            QFile file(out + ".2");
            if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) file.write(text.toUtf8());
        });
        second.resize(420, 80);
        second.move(0, 200);
        second.show();
        second.activateWindow();
        secondEdit->setFocus();
    }
    std::printf("ready %llu\n", static_cast<unsigned long long>(window.winId()));
    std::fflush(stdout);
    return app.exec();
}

int runOwner(QApplication& app, const std::vector<std::string>& args) {
    auto* data = new QMimeData();
    if (const auto plain = argumentAfter(args, "--plain"); !plain.empty()) {
        data->setData("text/plain", QByteArray::fromStdString(plain));
        QGuiApplication::clipboard()->setMimeData(data, QClipboard::Clipboard);
        return app.exec();
    }
    data->setData("text/plain", "plain before");
    data->setData("text/html", "<b>html before</b>");
    if (const auto big = argumentAfter(args, "--big-bytes"); !big.empty())
        data->setData("application/x-quorlane-big", QByteArray(std::stoi(big), 'b'));
    const char png[] = "\x89PNG\r\n\x1a\n-not-really-an-image-\x01\x02";
    data->setData("image/png", QByteArray(png, sizeof(png) - 1));
    QGuiApplication::clipboard()->setMimeData(data, QClipboard::Clipboard);
    std::printf("owned\n");
    std::fflush(stdout);
    return app.exec();
}

int runManager(QApplication& app) {
    // Qt learns of new owners through XFixes, as clipboard managers do.
    QObject::connect(QGuiApplication::clipboard(), &QClipboard::changed, [](QClipboard::Mode mode) {
        if (mode != QClipboard::Clipboard) return;
        const QMimeData* data = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
        if (data == nullptr) return;
        std::printf("fetched %s\n", data->data("text/plain").toStdString().c_str());
        std::fflush(stdout);
    });
    std::printf("watching\n");
    std::fflush(stdout);
    return app.exec();
}

int runFrozen(QApplication& app) {
    auto* data = new QMimeData();
    data->setData("text/plain", "frozen before");
    data->setData("text/html", "<b>frozen</b>");
    QGuiApplication::clipboard()->setMimeData(data, QClipboard::Clipboard);
    QTimer::singleShot(0, [] {
        std::printf("frozen\n");
        std::fflush(stdout);
        for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    });
    return app.exec();
}

int runDump() {
    const QMimeData* data = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    std::map<std::string, std::string> lines;
    if (data != nullptr)
        for (const auto& format : data->formats()) {
            // The selection protocol's own targets change with every owner; they are not contents.
            if (format == "TARGETS" || format == "TIMESTAMP" || format == "MULTIPLE" || format == "SAVE_TARGETS")
                continue;
            lines[format.toStdString()] = data->data(format).toHex().toStdString();
        }
    for (const auto& [format, hex] : lines) std::printf("%s %s\n", format.c_str(), hex.c_str());
    std::fflush(stdout);
    return 0;
}

int runText(QApplication& app, const std::vector<std::string>& args) {
    QWidget window;
    window.setWindowTitle(QString::fromStdString(argumentAfter(args, "--title")));
    auto* layout = new QVBoxLayout(&window);
    auto* label = new QLabel(QString::fromStdString(argumentAfter(args, "--text")), &window);
    QFont font = label->font();
    const auto size = argumentAfter(args, "--point-size");
    font.setPointSize(size.empty() ? 20 : std::stoi(size));
    label->setFont(font);
    label->setStyleSheet("background: white; color: black; padding: 20px");
    layout->addWidget(label);
    window.resize(640, 240);
    window.show();
    return app.exec();
}

int runTabs(QApplication& app, const std::vector<std::string>& args) {
    QWidget window;
    window.setWindowTitle(QString::fromStdString(argumentAfter(args, "--title")));
    auto* layout = new QVBoxLayout(&window);
    auto* tabs = new QTabWidget(&window);
    const auto names = QString::fromStdString(argumentAfter(args, "--tabs")).split(',');
    for (const auto& name : names) tabs->addTab(new QLabel("Page " + name), name);
    const QString out = QString::fromStdString(argumentAfter(args, "--out"));
    QObject::connect(tabs, &QTabWidget::currentChanged, [tabs, out](int index) {
        QFile file(out);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) file.write(tabs->tabText(index).toUtf8());
    });
    layout->addWidget(tabs);
    window.resize(500, 300);
    window.show();
    return app.exec();
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    QApplication app(argc, argv);
    const std::string mode = args.empty() ? "" : args[0];
    if (mode == "target") return runTarget(app, args);
    if (mode == "own") return runOwner(app, args);
    if (mode == "dump") return runDump();
    if (mode == "manager") return runManager(app);
    if (mode == "frozen") return runFrozen(app);
    if (mode == "text") return runText(app, args);
    if (mode == "tabs") return runTabs(app, args);
    std::fprintf(stderr, "usage: quorlane_insertion_target target|own|dump ...\n");
    return 2;
}
