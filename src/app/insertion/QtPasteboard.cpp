/*
 * Puts dictated text on the X11 selections through Qt, watches who fetches it, and gives the
 * earlier contents back. A cycle starts with a snapshot, from either readAhead or snapshot, goes
 * on to writeString, and ends when replaceContents receives that snapshot. Only readAhead may run
 * off the main thread: it leaves its PRIMARY decision behind a mutex, and the next writeString
 * takes it. Everything in Watch stays on the main thread, where Qt's clipboard signal and a native
 * event filter feed the counters behind changeCount and deliveries.
 */
#include "app/insertion/QtPasteboard.hpp"

#include <QAbstractNativeEventFilter>
#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMimeData>
#include <QObject>

#include <array>
#include <functional>
#include <memory>
#include <utility>

#include <spdlog/fmt/ranges.h>
#include <string_view>

#include "base/Log.hpp"
#include "platform/insertion/X11SelectionReader.hpp"
#include "platform/insertion/X11SelectionRequests.hpp"

namespace quorlane {

namespace {

// These steer a selection transfer instead of carrying content, so a snapshot that kept them would
// offer them back as data on restore.
constexpr std::array<std::string_view, 6> selectionProtocolTargets = {"TARGETS",      "MULTIPLE", "TIMESTAMP",
                                                                     "SAVE_TARGETS", "DELETE",   "INCR"};

// The dictated text as this process puts it on the clipboard. A paste into a window of this
// process reads it straight from here, with no selection request anybody could count: such a
// read asks for a string, while answering another client's request asks for bytes.
class StagedText final : public QMimeData {
public:
    explicit StagedText(std::function<void()> readInProcess) : readInProcess_(std::move(readInProcess)) {}

protected:
    // Qt passes the wanted type here, which is what tells the two kinds of read apart; the data
    // itself still comes from the base class.
    QVariant retrieveData(const QString& format, QMetaType type) const override {
        if (type.id() == QMetaType::QString && readInProcess_) readInProcess_();
        return QMimeData::retrieveData(format, type);
    }

private:
    std::function<void()> readInProcess_;
};

}  // namespace

struct QtPasteboard::Watch final : QAbstractNativeEventFilter {
    X11SelectionRequests requests;
    QObject context;
    // Raised by each writeString and replaceContents; the signal handler below skips changes that
    // leave this process as owner, so such a write is not counted again as foreign.
    std::uint64_t ownWrites = 0;
    std::uint64_t foreignOwners = 0;
    std::uint64_t delivered = 0;
    // The client the staged text is meant for; none when no window was active.
    std::optional<std::uint32_t> target;
    // Reads of staged text by a paste into a window of this process, which had the focus at staging.
    std::shared_ptr<std::uint64_t> inProcessReads = std::make_shared<std::uint64_t>(0);
    // Stays true even after another client takes PRIMARY, so its readers also check
    // ownsSelection() before treating the selection as ours.
    bool primaryStaged = false;

    Watch() {
        // Using context as the receiver ends the connection when Watch is destroyed, so the
        // captured pointer cannot outlive it.
        QObject::connect(QGuiApplication::clipboard(), &QClipboard::changed, &context, [this](QClipboard::Mode mode) {
            if (mode == QClipboard::Clipboard && !QGuiApplication::clipboard()->ownsClipboard()) ++foreignOwners;
        });
        QCoreApplication::instance()->installNativeEventFilter(this);
    }
    ~Watch() override {
        // At shutdown the application object may already be gone.
        if (auto* application = QCoreApplication::instance()) application->removeNativeEventFilter(this);
    }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
        // The message pointer is an XCB event only under this event type; anything else must not
        // be read as one.
        if (eventType != "xcb_generic_event_t") return false;
        auto* clipboard = QGuiApplication::clipboard();
        const bool ours = (requests.isClipboardDataRequest(message) && clipboard->ownsClipboard()) ||
                          (primaryStaged && requests.isPrimaryDataRequest(message) && clipboard->ownsSelection());
        if (!ours) return false;
        // With no target recorded there is nothing to compare against, so a request from any
        // client counts.
        if (!target || requests.requestorClient(message) == target) ++delivered;
        else Log::category("stt.inject").debug("a fetch of the staged text by another client (a clipboard manager?) is not the paste");
        return false;  // Qt answers the request itself
    }
};

QtPasteboard::QtPasteboard(std::function<bool()> targetPastesPrimary)
    : watch_(std::make_unique<Watch>()), targetPastesPrimary_(std::move(targetPastesPrimary)) {}

// Defined here because unique_ptr needs the complete Watch type to destroy it.
QtPasteboard::~QtPasteboard() = default;

// Protocol targets match exactly, Qt's own by prefix: "MULTIPLE" and "application/x-qt-image" are
// synthetic, "text/plain" is not.
bool QtPasteboard::isSyntheticFormat(const std::string& format) {
    for (auto target : selectionProtocolTargets)
        if (format == target) return true;
    return format.starts_with("application/x-qt-");
}

// Starting at 0, one writeString makes it 1, and a copy by another client then makes it 2.
std::uint64_t QtPasteboard::changeCount() { return watch_->ownWrites + watch_->foreignOwners; }

std::optional<PasteboardSnapshot> QtPasteboard::readAhead() {
    // Both reads share this deadline: if CLIPBOARD takes 700 ms, at most 300 ms remain for
    // PRIMARY.
    const auto deadline = std::chrono::steady_clock::now() + readAheadBound;
    const X11SelectionReader reader;
    const auto read = [&](const char* selection) {
        auto contents = reader.read(selection, deadline);
        if (!contents.answered)
            Log::category("stt.inject")
                .warn("the {} owner did not answer within {} ms; its contents are not restored after the paste",
                      selection, readAheadBound.count());
        else if (!contents.missing.empty())
            Log::category("stt.inject")
                .warn("the {} owner did not hand over {} in time; not restored after the paste", selection,
                      fmt::join(contents.missing, ", "));
        Item item;
        for (auto& [format, bytes] : contents.formats)
            if (!isSyntheticFormat(format)) item.emplace(format, std::move(bytes));
        return item;
    };
    auto clipboard = read("CLIPBOARD");
    // Asked once, so the same answer decides both whether PRIMARY is saved and whether it is
    // staged.
    const bool primary = targetPastesPrimary_ && targetPastesPrimary_();
    std::optional<Item> primaryBefore;
    if (primary) primaryBefore = read("PRIMARY");
    {
        // Taken only after the slow reads, so writeString on the main thread does not wait for
        // another client's answer.
        std::lock_guard lock(mutex_);
        stagePrimary_ = primary;
        primaryBefore_ = std::move(primaryBefore);
    }
    if (clipboard.empty()) return PasteboardSnapshot{};
    return PasteboardSnapshot{std::move(clipboard)};
}

PasteboardSnapshot QtPasteboard::snapshot() {
    {
        std::lock_guard lock(mutex_);
        stagePrimary_ = false;  // only a read-ahead stages PRIMARY
        primaryBefore_.reset();
    }
    const QMimeData* data = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    if (data == nullptr) return {};
    const auto formats = data->formats();
    if (formats.isEmpty()) return {};
    PasteboardSnapshot::value_type item;
    for (const auto& format : formats) {
        const auto name = format.toStdString();
        if (isSyntheticFormat(name)) continue;
        const QByteArray bytes = data->data(format);
        // An empty result is dropped, whether the format was empty or its data could not be
        // fetched.
        if (bytes.isEmpty()) continue;
        item.emplace(name, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    }
    return {std::move(item)};
}

bool QtPasteboard::writeString(const std::string& text) {
    // Captured at staging, so a later focus change does not alter whether in-process reads count.
    const bool ownTarget = QGuiApplication::focusWindow() != nullptr;
    // The clipboard may keep the data longer than this pasteboard lives.
    auto* data = new StagedText([reads = std::weak_ptr(watch_->inProcessReads), ownTarget] {
        if (const auto counted = reads.lock(); counted && ownTarget) ++*counted;
    });
    data->setText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    auto* clipboard = QGuiApplication::clipboard();
    // The clipboard takes ownership of data.
    clipboard->setMimeData(data, QClipboard::Clipboard);
    ++watch_->ownWrites;
    watch_->target = watch_->requests.activeClient();
    bool stagePrimary = false;
    std::optional<Item> primaryBefore;
    {
        // Exchanging uses the decision up: a second writeString without a new readAhead leaves
        // PRIMARY alone.
        std::lock_guard lock(mutex_);
        stagePrimary = std::exchange(stagePrimary_, false);
        primaryBefore = std::exchange(primaryBefore_, std::nullopt);
    }
    // Example: PRIMARY held "x" and take A is staged over it. If take B comes while A is still
    // there, its read-ahead saw A's text, so "x" remains what is owed.
    if (stagePrimary && clipboard->supportsSelection()) {
        // While an earlier paste's text is still there, the contents owed back stay the older ones.
        if (!(watch_->primaryStaged && clipboard->ownsSelection())) primaryOwed_ = std::move(primaryBefore);
        // A second object is needed because each setMimeData call takes ownership of its own.
        auto* primary = new QMimeData();
        primary->setText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
        clipboard->setMimeData(primary, QClipboard::Selection);
        watch_->primaryStaged = true;
    }
    return clipboard->ownsClipboard();
}

void QtPasteboard::restorePrimary() {
    if (!watch_->primaryStaged) return;
    watch_->primaryStaged = false;
    // Emptied even if nothing is put back below, so old contents cannot resurface in a later
    // restore.
    auto owed = std::exchange(primaryOwed_, std::nullopt);
    auto* clipboard = QGuiApplication::clipboard();
    if (!clipboard->ownsSelection()) return;  // the user selected something since: theirs wins
    // With nothing to give back, PRIMARY is cleared so the dictated text does not linger there.
    if (!owed || owed->empty()) {
        clipboard->clear(QClipboard::Selection);
        return;
    }
    auto* data = new QMimeData();
    for (const auto& [format, bytes] : *owed)
        data->setData(QString::fromStdString(format),
                      QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())));
    clipboard->setMimeData(data, QClipboard::Selection);
}

void QtPasteboard::replaceContents(const PasteboardSnapshot& contents) {
    auto* clipboard = QGuiApplication::clipboard();
    ++watch_->ownWrites;
    // Comes before the early return below, so PRIMARY is given back even when the clipboard had
    // been empty.
    restorePrimary();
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

// Neither counter is reset between writes, so one paste shows as a difference: 3 before and 4
// after means one fetch.
std::uint64_t QtPasteboard::deliveries() { return watch_->delivered + *watch_->inProcessReads; }

}  // namespace quorlane
