#include "platform/insertion/X11Pasteboard.hpp"

#include <algorithm>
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
    // look counts as a change then. A take staged in PRIMARY alone holds that selection instead.
    if (!owner_.owns(primaryOnly_ ? X11ClipboardOwner::Selection::primary : X11ClipboardOwner::Selection::clipboard))
        ++unownedLooks_;
    return ownWrites_ + owner_.clipboardLosses() + (unownedLooks_ << 32);
}

std::optional<PasteboardReading> X11Pasteboard::readAhead() {
    const auto now = std::chrono::steady_clock::now();
    const auto deadline = now + readAheadBound;
    const X11SelectionReader reader(displayName_);
    bool complete = true;
    // xterm pastes PRIMARY alone: the clipboard's owner then need not answer for the take to be
    // pasted there.
    const bool primaryPaster = targetPastesPrimary_ && targetPastesPrimary_();
    const auto read = [&](const char* selection) {
        // Each selection's owner gets its own first answer's bound: PRIMARY is read after a
        // clipboard owner that may have used all of its own.
        const auto firstAnswer = std::min(deadline, std::chrono::steady_clock::now() + firstAnswerBound);
        auto contents = reader.read(selection, deadline, firstAnswer);
        const std::string_view outcome = primaryPaster && selection == std::string_view("CLIPBOARD")
                                             ? "the clipboard is left alone and the dictation goes to PRIMARY alone"
                                             : "the dictation is not pasted and the clipboard left alone";
        if (!contents.answered) {
            complete = false;
            Log::category("stt.inject")
                .warn("the {} owner did not answer within {} ms; {}", selection, firstAnswerBound.count(), outcome);
        } else if (!contents.missing.empty()) {
            complete = false;
            Log::category("stt.inject")
                .warn("the {} owner did not hand over {} in time; {}", selection, fmt::join(contents.missing, ", "),
                      outcome);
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
        PasteboardSnapshot snapshot;
        if (!item.empty()) snapshot.push_back(std::move(item));
        return snapshot;
    };
    PasteboardReading reading{read("CLIPBOARD"), true, std::nullopt};
    if (primaryPaster) {
        const bool clipboardWhole = std::exchange(complete, true);
        reading.primary = read("PRIMARY");
        if (!clipboardWhole && complete) {
            reading.contents.clear();
            reading.clipboardLeftAlone = true;
        } else {
            complete = complete && clipboardWhole;
        }
    }
    reading.complete = complete;
    return reading;
}

PasteboardReading X11Pasteboard::snapshot() { return *readAhead(); }

bool X11Pasteboard::writeString(const std::string& text) {
    ++ownWrites_;
    return owner_.offer(X11ClipboardOwner::Selection::clipboard, {{"text/plain", {text.begin(), text.end()}}});
}

std::optional<std::uint64_t> X11Pasteboard::destination() {
    const auto active = owner_.activeDestination();
    if (!active) return std::nullopt;
    // As the owner tells applications apart: by process, else by connection.
    if (active->process) return (std::uint64_t{1} << 32) | static_cast<std::uint32_t>(*active->process);
    return active->client;
}

std::optional<std::uint64_t> X11Pasteboard::focusedWindow() {
    const auto active = owner_.activeDestination();
    if (!active || active->window == 0) return std::nullopt;
    return active->window;
}

bool X11Pasteboard::stage(std::uint64_t take, const std::string& text, const PasteboardReading& others) {
    ++ownWrites_;
    const auto destination = owner_.activeDestination().value_or(X11ClipboardOwner::Destination{});
    if (others.clipboardLeftAlone && others.primary) {
        // The clipboard's owner did not answer: its contents could not be given back, so it keeps
        // them, and the take goes where the target pastes from.
        if (!(primaryStaged_ && owner_.owns(X11ClipboardOwner::Selection::primary))) primaryOwed_ = firstItem(*others.primary);
        primaryStaged_ = owner_.stage(X11ClipboardOwner::Selection::primary, take, text, destination,
                                      primaryOwed_.value_or(Item{}));
        if (!primaryStaged_) return false;
        primaryOnly_ = true;
        stagedWindows_[take] = destination.window;
        (void)owner_.pingDestination(take, false);
        return true;
    }
    // While a take is staged in PRIMARY alone, what the clipboard's owner holds is not known here:
    // taking the clipboard from it now would lose its contents.
    if (primaryOnly_ && !owner_.owns(X11ClipboardOwner::Selection::clipboard)) {
        Log::category("stt.inject").warn("the clipboard's contents are not known while a take waits in PRIMARY; it is left alone");
        return false;
    }
    primaryOnly_ = false;
    if (!owner_.stage(X11ClipboardOwner::Selection::clipboard, take, text, destination, firstItem(others.contents)))
        return false;
    stagedWindows_[take] = destination.window;
    // Its answer tells when the destination has seen the new owner (and looked at it or not).
    (void)owner_.pingDestination(take, false);
    if (others.primary) {
        // While an earlier take is staged there, the contents owed back stay the older ones.
        if (!(primaryStaged_ && owner_.owns(X11ClipboardOwner::Selection::primary))) primaryOwed_ = firstItem(*others.primary);
        primaryStaged_ = owner_.stage(X11ClipboardOwner::Selection::primary, take, text, destination,
                                      primaryOwed_.value_or(Item{}));
    }
    return true;
}

void X11Pasteboard::restorePrimary() {
    if (!primaryStaged_) return;
    primaryStaged_ = false;
    auto owed = std::exchange(primaryOwed_, std::nullopt);
    if (!owner_.owns(X11ClipboardOwner::Selection::primary)) return;  // the user selected something since: theirs wins
    // Empty gives it up, once no take is owed there.
    (void)owner_.offer(X11ClipboardOwner::Selection::primary, owed.value_or(Item{}));
}

void X11Pasteboard::replaceContents(const PasteboardSnapshot& contents) {
    ++ownWrites_;
    restorePrimary();
    // The clipboard was never taken from its owner: it holds what it held.
    if (std::exchange(primaryOnly_, false)) return;
    if (!owner_.offer(X11ClipboardOwner::Selection::clipboard, firstItem(contents)))
        Log::category("stt.inject").warn("the clipboard could not be taken back to put the previous contents there");
}

bool X11Pasteboard::delivered(std::uint64_t take) { return owner_.delivered(take); }

void X11Pasteboard::forget(std::uint64_t take) {
    stagedWindows_.erase(take);
    owner_.forget(take);
}

std::optional<Pasteboard::TargetProgress> X11Pasteboard::progress(std::uint64_t take) {
    const auto seen = owner_.progress(take);
    if (!seen) return std::nullopt;
    return TargetProgress{seen->requests, seen->fetching, seen->ignored, seen->answered, seen->answersEarly};
}

bool X11Pasteboard::keystrokeSent(std::uint64_t take) { return owner_.pingDestination(take); }

void X11Pasteboard::withdraw(std::uint64_t take) {
    stagedWindows_.erase(take);
    owner_.withdraw(take);
}

bool X11Pasteboard::targetGone(std::uint64_t take) {
    const auto found = stagedWindows_.find(take);
    // No window was known: whether the target is still there cannot be told.
    if (found == stagedWindows_.end() || found->second == 0) return false;
    return !owner_.windowExists(found->second);
}

KeptAtExit X11Pasteboard::keepAfterExit(std::chrono::milliseconds bound) {
    const auto formats = owner_.offered(X11ClipboardOwner::Selection::clipboard);
    std::vector<std::string> names;
    for (const auto& [format, bytes] : formats) names.push_back(format);
    const auto handed = owner_.handOverToManager(bound);
    const std::string held = handed.owedText ? "the dictation still owed" : fmt::format("{}", fmt::join(names, ", "));
    switch (handed.outcome) {
    case X11ClipboardOwner::HandOver::nothingOwned: return KeptAtExit::nothingHeld;
    case X11ClipboardOwner::HandOver::saved:
        if (!handed.owedText) {
            Log::category("stt.inject").info("the clipboard manager keeps the clipboard ({})", held);
            return KeptAtExit::kept;
        }
        Log::category("stt.inject")
            .warn("a paste was still owed at exit: the clipboard manager keeps its dictation for it, and the clipboard's "
                  "previous contents ({}) are not kept",
                  fmt::join(names, ", "));
        return KeptAtExit::keptDictation;
    case X11ClipboardOwner::HandOver::unconfirmed:
        Log::category("stt.inject")
            .warn("the clipboard manager did not say within {} ms whether it keeps {}; whether it outlives this program "
                  "is not known",
                  bound.count(), held);
        return KeptAtExit::unconfirmed;
    case X11ClipboardOwner::HandOver::noManager:
    case X11ClipboardOwner::HandOver::refused:
        Log::category("stt.inject")
            .warn("{}: {} is lost when this program exits",
                  handed.outcome == X11ClipboardOwner::HandOver::noManager ? "no clipboard manager runs"
                                                                            : "the clipboard manager refused the clipboard",
                  held);
        return handed.owedText ? KeptAtExit::lostDictation : KeptAtExit::lost;
    }
    std::unreachable();
}

}  // namespace quorlane
