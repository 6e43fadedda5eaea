#include "app/insertion/QtPasteboard.hpp"

#include <QAbstractNativeEventFilter>
#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMimeData>
#include <QObject>

#include <array>
#include <string_view>

#include "platform/insertion/X11SelectionRequests.hpp"

namespace quorlane {

namespace {

constexpr std::array<std::string_view, 6> selectionProtocolTargets = {"TARGETS",      "MULTIPLE", "TIMESTAMP",
                                                                     "SAVE_TARGETS", "DELETE",   "INCR"};

}  // namespace

struct QtPasteboard::Watch final : QAbstractNativeEventFilter {
    X11SelectionRequests requests;
    QObject context;
    std::uint64_t ownWrites = 0;
    std::uint64_t foreignOwners = 0;
    std::uint64_t delivered = 0;

    Watch() {
        QObject::connect(QGuiApplication::clipboard(), &QClipboard::changed, &context, [this](QClipboard::Mode mode) {
            if (mode == QClipboard::Clipboard && !QGuiApplication::clipboard()->ownsClipboard()) ++foreignOwners;
        });
        QCoreApplication::instance()->installNativeEventFilter(this);
    }
    ~Watch() override {
        if (auto* application = QCoreApplication::instance()) application->removeNativeEventFilter(this);
    }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
        if (eventType == "xcb_generic_event_t" && requests.isClipboardDataRequest(message) &&
            QGuiApplication::clipboard()->ownsClipboard())
            ++delivered;
        return false;  // Qt answers the request itself
    }
};

QtPasteboard::QtPasteboard() : watch_(std::make_unique<Watch>()) {}

QtPasteboard::~QtPasteboard() = default;

bool QtPasteboard::isSyntheticFormat(const std::string& format) {
    for (auto target : selectionProtocolTargets)
        if (format == target) return true;
    return format.starts_with("application/x-qt-");
}

std::uint64_t QtPasteboard::changeCount() { return watch_->ownWrites + watch_->foreignOwners; }

PasteboardSnapshot QtPasteboard::snapshot() {
    const QMimeData* data = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    if (data == nullptr) return {};
    const auto formats = data->formats();
    if (formats.isEmpty()) return {};
    PasteboardSnapshot::value_type item;
    for (const auto& format : formats) {
        const auto name = format.toStdString();
        if (isSyntheticFormat(name)) continue;
        const QByteArray bytes = data->data(format);
        if (bytes.isEmpty()) continue;
        item.emplace(name, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    }
    return {std::move(item)};
}

bool QtPasteboard::writeString(const std::string& text) {
    auto* data = new QMimeData();
    data->setText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    QGuiApplication::clipboard()->setMimeData(data, QClipboard::Clipboard);
    ++watch_->ownWrites;
    return QGuiApplication::clipboard()->ownsClipboard();
}

void QtPasteboard::replaceContents(const PasteboardSnapshot& contents) {
    auto* clipboard = QGuiApplication::clipboard();
    ++watch_->ownWrites;
    if (contents.empty()) {
        clipboard->clear(QClipboard::Clipboard);
        return;
    }
    // The X11 clipboard holds one item; later ones have nowhere to go.
    auto* data = new QMimeData();
    for (const auto& [format, bytes] : contents.front())
        data->setData(QString::fromStdString(format),
                      QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())));
    clipboard->setMimeData(data, QClipboard::Clipboard);
}

std::uint64_t QtPasteboard::deliveries() { return watch_->delivered; }

}  // namespace quorlane
