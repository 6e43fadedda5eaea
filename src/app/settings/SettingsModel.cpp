/*
 * Keeps the values the panes read, tells observers when they are written, and turns configuration
 * edits into mutations. A binding or deny-list edit goes through send() and leaves config_ as it
 * was; the control sees a new value only after setConfig() stores it and notify() runs the
 * observers. Diagnostics have an observer list of their own. Two static helpers translate between
 * a set of modifier bits and a ModSide, and the modifier bindings are built on them.
 */
#include "app/settings/SettingsModel.hpp"

#include <algorithm>

namespace quorlane {

namespace {

bool isSpaceOrTab(char c) { return c == ' ' || c == '\t'; }

}  // namespace

// Notifies even when the new configuration equals the old one, so a control still showing an edit
// that was not stored gets redrawn.
void SettingsModel::setConfig(Configuration config) {
    config_ = std::move(config);
    notify();
}

void SettingsModel::setStartsAtLogin(bool value) {
    if (startsAtLogin_ == value) return;  // nothing to redraw: fields keep the user's cursor
    startsAtLogin_ = value;
    notify();
}

void SettingsModel::setMissing(std::map<FeatureID, PermissionSet> value) {
    if (missing_ == value) return;  // nothing to redraw: fields keep the user's cursor
    missing_ = std::move(value);
    notify();
}

void SettingsModel::setGranted(std::map<Permission, bool> value) {
    if (granted_ == value) return;  // nothing to redraw: fields keep the user's cursor
    granted_ = std::move(value);
    notify();
}

void SettingsModel::setBluetoothAudioDelayDiagnostics(BluetoothAudioDelayDiagnostics value) {
    diagnostics_ = std::move(value);
    // Iterates over a copy for the same reason as notify().
    const auto observers = diagnosticsObservers_;
    for (const auto& [token, observer] : observers) observer();
}

void SettingsModel::setPracticeActive(bool value) {
    practiceActive_ = value;
    notify();
}

void SettingsModel::setRegistered(std::set<FeatureID> value) {
    if (registered_ == value) return;  // nothing to redraw: fields keep the user's cursor
    registered_ = std::move(value);
    notify();
}

void SettingsModel::setFileNotice(std::optional<std::string> value) {
    if (fileNotice_ == value) return;
    fileNotice_ = std::move(value);
    notify();
}

std::uint64_t SettingsModel::addObserver(std::function<void()> observer) {
    // Both observer lists draw tokens from this one counter, so a token is unique across them and
    // removeObserver() can search both without hitting a stranger's entry.
    const auto token = nextObserver_++;
    observers_.emplace_back(token, std::move(observer));
    return token;
}

std::uint64_t SettingsModel::addDiagnosticsObserver(std::function<void()> observer) {
    const auto token = nextObserver_++;
    diagnosticsObservers_.emplace_back(token, std::move(observer));
    return token;
}

void SettingsModel::removeObserver(std::uint64_t token) {
    std::erase_if(observers_, [token](const auto& entry) { return entry.first == token; });
    std::erase_if(diagnosticsObservers_, [token](const auto& entry) { return entry.first == token; });
}

void SettingsModel::notify() {
    // A copy: an observer may add or remove observers while it runs.
    const auto observers = observers_;
    // An observer removed during this pass is still called once from the copy, and one added
    // during it waits for the next change.
    for (const auto& [token, observer] : observers) observer();
}

void SettingsModel::send(Mutation mutation) {
    // Without a callback the mutation is dropped and the configuration stays as it is.
    if (onUpdate) onUpdate(std::move(mutation));
}

// The getter and setter capture this, so the binding must not outlive the model. The mutation
// itself captures only the field, kind and side, and works on the modifiers of the configuration
// it is given, not on those seen when the control was used.
SettingBinding<ModSide> SettingsModel::hotkeyModifierSide(Field<HotKey> field, Modifier kind) {
    return {[this, field, kind] { return sideState(field(config_).modifiers, kind); },
            [this, field, kind](ModSide side) {
                send([field, kind, side](Configuration& c) {
                    auto& hotkey = field(c);
                    hotkey.modifiers = applying(side, kind, hotkey.modifiers);
                });
            }};
}

SettingBinding<ModSide> SettingsModel::chordModifierSide(Field<Chord> field, Modifier kind) {
    return {[this, field, kind] { return sideState(field(config_).modifiers, kind); },
            [this, field, kind](ModSide side) {
                send([field, kind, side](Configuration& c) {
                    auto& chord = field(c);
                    chord.modifiers = applying(side, kind, chord.modifiers);
                });
            }};
}

// The left bit is tested first, so a set holding both side bits reads as left. A kind without side
// bits reads as off or either.
ModSide SettingsModel::sideState(Modifier modifiers, Modifier kind) {
    if (!modifiers.contains(kind)) return ModSide::off;
    if (auto left = Modifier::sideBit(kind, Modifier::Side::left); left && modifiers.contains(*left)) return ModSide::left;
    if (auto right = Modifier::sideBit(kind, Modifier::Side::right); right && modifiers.contains(*right))
        return ModSide::right;
    return ModSide::either;
}

// Clears the kind and both its side bits before adding the choice, so no earlier side survives and
// other kinds stay untouched. For example, left applied to a kind held with its right bit gives
// the kind plus the left bit, which sideState() reads as left. If the kind has no side bits, left
// adds the kind alone, which reads back as either.
Modifier SettingsModel::applying(ModSide side, Modifier kind, Modifier modifiers) {
    Modifier out = modifiers;
    if (out.intersects(kind)) out -= kind;
    const auto left = Modifier::sideBit(kind, Modifier::Side::left);
    const auto right = Modifier::sideBit(kind, Modifier::Side::right);
    if (left) out -= *left;
    if (right) out -= *right;
    switch (side) {
        case ModSide::off: break;
        case ModSide::either: out |= kind; break;
        case ModSide::left:
            out |= kind;
            if (left) out |= *left;
            break;
        case ModSide::right:
            out |= kind;
            if (right) out |= *right;
            break;
    }
    return out;
}

void SettingsModel::addVisionDenylist(std::string_view bundleID) {
    while (!bundleID.empty() && isSpaceOrTab(bundleID.front())) bundleID.remove_prefix(1);
    while (!bundleID.empty() && isSpaceOrTab(bundleID.back())) bundleID.remove_suffix(1);
    if (bundleID.empty()) return;
    // The mutation owns a string because the view may be gone when it runs. The duplicate check
    // sits inside it, to test the list actually being changed.
    send([entry = std::string(bundleID)](Configuration& c) {
        auto& list = c.windowSearch.sensitiveBundleDenylist;
        if (std::find(list.begin(), list.end(), entry) == list.end()) list.push_back(entry);
    });
}

void SettingsModel::removeVisionDenylist(const std::string& bundleID) {
    send([bundleID](Configuration& c) { std::erase(c.windowSearch.sensitiveBundleDenylist, bundleID); });
}

void SettingsModel::finishPractice(const std::optional<UUID>& owner) {
    if (!practiceActive_) return;
    // An owner that doesn't match the current practice, or finds none recorded, must not end a
    // take belonging to another.
    if (owner && (!practiceID || *practiceID != *owner)) return;
    // The callback runs before the state is cleared, so it still sees the practice as active;
    // observers run afterwards and see it ended.
    if (onCancelPractice) onCancelPractice();
    practiceActive_ = false;
    practiceID.reset();
    notify();
}

}  // namespace quorlane
