#include "platform/insertion/X11Pasteboard.hpp"

#include <array>
#include <string_view>
#include <utility>

#include <spdlog/fmt/ranges.h>

#include "base/Log.hpp"
#include "platform/insertion/X11SelectionReader.hpp"

namespace quorlane {

namespace {

constexpr std::array<std::string_view, 6> pasteboardProtocolTargets = {"TARGETS",      "MULTIPLE", "TIMESTAMP",
                                                                      "SAVE_TARGETS", "DELETE",   "INCR"};

X11ClipboardOwner::Formats firstItem(const PasteboardSnapshot& contents) {
    return contents.empty() ? X11ClipboardOwner::Formats{} : contents.front();
}

}  // namespace

X11Pasteboard::X11Pasteboard(std::function<bool()> targetPastesPrimary, std::string displayName)
    : targetPastesPrimary_(std::move(targetPastesPrimary)), displayName_(displayName), owner_(std::move(displayName)) {}

X11Pasteboard::~X11Pasteboard() = default;

bool X11Pasteboard::isSyntheticFormat(const std::string& format) {
    for (auto target : pasteboardProtocolTargets)
        if (format == target) return true;
    return format.starts_with("application/x-qt-");
}

std::uint64_t X11Pasteboard::changeCount() {
    // Without the ownership nothing tells whether somebody else put something there since: every
    // look counts as a change then.
    if (!owner_.owns(X11ClipboardOwner::Selection::clipboard)) ++unownedLooks_;
    return ownWrites_ + owner_.clipboardLosses() + (unownedLooks_ << 32);
}

std::optional<PasteboardReading> X11Pasteboard::readAhead() {
    const auto now = std::chrono::steady_clock::now();
    const auto deadline = now + readAheadBound;
    const auto firstAnswer = now + firstAnswerBound;
    const X11SelectionReader reader(displayName_);
    bool complete = true;
    const auto read = [&](const char* selection) {
        auto contents = reader.read(selection, deadline, firstAnswer);
        if (!contents.answered) {
            complete = false;
            Log::category("stt.inject")
                .warn("the {} owner did not answer within {} ms; the dictation is typed and the clipboard left alone",
                      selection, firstAnswerBound.count());
        } else if (!contents.missing.empty()) {
            complete = false;
            Log::category("stt.inject")
                .warn("the {} owner did not hand over {} in time; the dictation is typed and the clipboard left alone",
                      selection, fmt::join(contents.missing, ", "));
        }
        Item item;
        for (auto& [format, bytes] : contents.formats)
            if (!isSyntheticFormat(format)) item.emplace(format, std::move(bytes));
        // What could not be handed back whole would be lost with the take: leave it where it is.
        for (const auto& [format, bytes] : item)
            if (bytes.size() > owner_.largestFormat()) {
                complete = false;
                Log::category("stt.inject")
                    .warn("the {} holds {} of {} bytes, more than can be handed back; the dictation is typed and "
                          "the clipboard left alone",
                          selection, format, bytes.size());
            }
        return item;
    };
    auto clipboard = read("CLIPBOARD");
    const bool primary = complete && targetPastesPrimary_ && targetPastesPrimary_();
    std::optional<Item> primaryBefore;
    if (primary) primaryBefore = read("PRIMARY");
    {
        std::lock_guard lock(mutex_);
        stagePrimary_ = primary;
        primaryBefore_ = std::move(primaryBefore);
    }
    PasteboardReading reading{{}, complete};
    if (!clipboard.empty()) reading.contents.push_back(std::move(clipboard));
    return reading;
}

PasteboardSnapshot X11Pasteboard::snapshot() {
    {
        std::lock_guard lock(mutex_);
        stagePrimary_ = false;  // only a read-ahead stages PRIMARY
        primaryBefore_.reset();
    }
    auto contents = X11SelectionReader(displayName_).read("CLIPBOARD", std::chrono::steady_clock::now() + readAheadBound);
    Item item;
    for (auto& [format, bytes] : contents.formats)
        if (!isSyntheticFormat(format)) item.emplace(format, std::move(bytes));
    if (item.empty()) return {};
    return {std::move(item)};
}

bool X11Pasteboard::writeString(const std::string& text) {
    ++ownWrites_;
    return owner_.offer(X11ClipboardOwner::Selection::clipboard, {{"text/plain", {text.begin(), text.end()}}});
}

bool X11Pasteboard::stage(const std::string& text, const PasteboardSnapshot& others) {
    ++ownWrites_;
    stagedWindow_ = owner_.activeWindow();
    const auto target = owner_.activeClient();
    if (!owner_.stage(X11ClipboardOwner::Selection::clipboard, text, target, firstItem(others))) return false;
    bool stagePrimary = false;
    std::optional<Item> primaryBefore;
    {
        std::lock_guard lock(mutex_);
        stagePrimary = std::exchange(stagePrimary_, false);
        primaryBefore = std::exchange(primaryBefore_, std::nullopt);
    }
    if (stagePrimary) {
        // While an earlier paste's text is still there, the contents owed back stay the older ones.
        if (!(primaryStaged_ && owner_.owns(X11ClipboardOwner::Selection::primary))) primaryOwed_ = std::move(primaryBefore);
        primaryStaged_ = owner_.stage(X11ClipboardOwner::Selection::primary, text, target, primaryOwed_.value_or(Item{}));
    }
    return true;
}

void X11Pasteboard::restorePrimary() {
    if (!primaryStaged_) return;
    primaryStaged_ = false;
    auto owed = std::exchange(primaryOwed_, std::nullopt);
    if (!owner_.owns(X11ClipboardOwner::Selection::primary)) return;  // the user selected something since: theirs wins
    (void)owner_.offer(X11ClipboardOwner::Selection::primary, owed.value_or(Item{}));  // empty gives it up
}

void X11Pasteboard::replaceContents(const PasteboardSnapshot& contents) {
    ++ownWrites_;
    restorePrimary();
    if (!owner_.offer(X11ClipboardOwner::Selection::clipboard, firstItem(contents)))
        Log::category("stt.inject").warn("the clipboard could not be taken back to put the previous contents there");
}

std::uint64_t X11Pasteboard::deliveries() { return owner_.deliveries(); }

bool X11Pasteboard::targetGone() { return !stagedWindow_ || !owner_.windowExists(*stagedWindow_); }

void X11Pasteboard::keepAfterExit(std::chrono::milliseconds bound) {
    const auto formats = owner_.offered(X11ClipboardOwner::Selection::clipboard);
    std::vector<std::string> names;
    for (const auto& [format, bytes] : formats) names.push_back(format);
    switch (owner_.handOverToManager(bound)) {
    case X11ClipboardOwner::HandOver::nothingOwned: return;
    case X11ClipboardOwner::HandOver::saved:
        Log::category("stt.inject").info("the clipboard manager keeps the clipboard ({})", fmt::join(names, ", "));
        return;
    case X11ClipboardOwner::HandOver::noManager:
        Log::category("stt.inject")
            .warn("no clipboard manager runs: the clipboard's contents ({}) are lost when this program exits",
                  fmt::join(names, ", "));
        return;
    case X11ClipboardOwner::HandOver::notSaved:
        Log::category("stt.inject")
            .warn("the clipboard manager did not take the clipboard's contents ({}) in time; they are lost at exit",
                  fmt::join(names, ", "));
        return;
    }
    std::unreachable();
}

}  // namespace quorlane
