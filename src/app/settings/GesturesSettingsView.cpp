/*
 * Lays out the gesture and snapping controls, each tied to one piece of the Configuration through
 * a binding from the model. A control writes through its binding, and its refresher, registered
 * with onRefresh, reads the stored value back into the widget. The clash warning has no setting of
 * its own: it is worked out from the two enabled flags and the two chords at each refresh.
 */
#include "app/settings/GesturesSettingsView.hpp"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include "app/settings/ModifierEditor.hpp"
#include "app/settings/SettingControls.hpp"

namespace quorlane {

namespace {

// The length is passed along because a string_view need not end in a null character. An empty name
// comes back empty, since it has no first letter to replace.
QString capitalised(std::string_view raw) {
    QString text = QString::fromUtf8(raw.data(), static_cast<int>(raw.size()));
    if (!text.isEmpty()) text[0] = text[0].toUpper();
    return text;
}

}  // namespace

// A gesture that is off cannot clash: with moveEnabled false the result is false even when the
// chords are equal.
bool GesturesSettingsView::chordsClash(const Configuration& config) {
    return config.moveEnabled && config.resizeEnabled && config.moveChord == config.resizeChord;
}

GesturesSettingsView::GesturesSettingsView(SettingsModel& settings, QWidget* parent)
    : SettingsPaneWidget(settings, parent) {
    auto* gestures = addSection(QStringLiteral("Window gestures"));
    auto [move, refreshMove] = SettingControls::toggle(
        QStringLiteral("Move windows (drag with a chord)"),
        settings_.bind<bool>([](Configuration& c) -> bool& { return c.moveEnabled; }), this);
    gestures->addRow(move);
    onRefresh(refreshMove);
    // The editor takes a function rather than one binding because a chord holds a separate side
    // requirement for each modifier kind; the function is called with the kind at each read and
    // write.
    auto* moveChord = new ModifierEditor(
        [this](Modifier kind) {
            return settings_.chordModifierSide([](Configuration& c) -> Chord& { return c.moveChord; }, kind);
        },
        this);
    gestures->addRow(QStringLiteral("Move chord"), moveChord);
    onRefresh([moveChord] { moveChord->refresh(); });
    auto [resize, refreshResize] = SettingControls::toggle(
        QStringLiteral("Resize windows"), settings_.bind<bool>([](Configuration& c) -> bool& { return c.resizeEnabled; }),
        this);
    gestures->addRow(resize);
    onRefresh(refreshResize);
    auto* resizeChord = new ModifierEditor(
        [this](Modifier kind) {
            return settings_.chordModifierSide([](Configuration& c) -> Chord& { return c.resizeChord; }, kind);
        },
        this);
    gestures->addRow(QStringLiteral("Resize chord"), resizeChord);
    onRefresh([resizeChord] { resizeChord->refresh(); });
    auto* clash = new QLabel(QStringLiteral("\u26A0 Move and resize use the same chord; resize takes precedence."), this);
    clash->setObjectName(QStringLiteral("chordClashWarning"));
    clash->setStyleSheet(QStringLiteral("color: #d9822b;"));
    clash->setWordWrap(true);
    gestures->addRow(clash);
    // Both toggles and both chord editors bear on this, so visibility is recomputed from the
    // configuration instead of being set by one control.
    onRefresh([this, clash] { clash->setVisible(chordsClash(settings_.config())); });
    auto [anchor, refreshAnchor] = SettingControls::picker<Anchor>(
        {{QStringLiteral("Bottom-right"), Anchor::bottomRight}, {QStringLiteral("Nearest corner"), Anchor::nearestCorner}},
        settings_.bind<Anchor>([](Configuration& c) -> Anchor& { return c.resizeAnchor; }), this);
    gestures->addRow(QStringLiteral("Resize anchor"), anchor);
    onRefresh(refreshAnchor);

    auto* snapping = addSection(QStringLiteral("Snapping"));
    auto [snap, refreshSnap] = SettingControls::toggle(
        QStringLiteral("Snap to screen zones"),
        settings_.bind<bool>([](Configuration& c) -> bool& { return c.snap.enabled; }), this);
    snapping->addRow(snap);
    onRefresh(refreshSnap);
    auto* triggers = new QWidget(this);
    auto* triggerRow = new QHBoxLayout(triggers);
    triggerRow->setContentsMargins(0, 0, 0, 0);
    triggerRow->setSpacing(6);
    // Each button adds or removes its own kind in the zones set, so switching one leaves the
    // others as they are.
    for (ZoneKind kind : dragTriggerCases) {
        auto* button = new QPushButton(capitalised(enumName(kind)), triggers);
        button->setCheckable(true);
        auto binding = settings_.contains<ZoneKind>(
            [](Configuration& c) -> std::set<ZoneKind>& { return c.snap.zones; }, kind);
        // Qt has already flipped the button when clicked arrives. Reading the binding back makes
        // the button follow what is stored, so a change that did not take effect is undone on
        // screen. The blocker keeps that correction from emitting toggled.
        connect(button, &QPushButton::clicked, button, [binding, button](bool on) {
            if (binding.set) binding.set(on);
            const QSignalBlocker quiet(button);
            button->setChecked(binding.get());
        });
        onRefresh([binding, button] {
            const QSignalBlocker quiet(button);
            button->setChecked(binding.get());
        });
        triggerRow->addWidget(button);
    }
    triggerRow->addStretch(1);
    snapping->addRow(QStringLiteral("Edge triggers"), triggers);
    std::vector<std::pair<QString, SideFraction>> fractions;
    // Built from the enum's cases, so a SideFraction added there shows up in the picker without a
    // change here.
    for (SideFraction fraction : allCases<SideFraction>()) fractions.emplace_back(capitalised(enumName(fraction)), fraction);
    auto [split, refreshSplit] = SettingControls::picker<SideFraction>(
        fractions, settings_.bind<SideFraction>([](Configuration& c) -> SideFraction& { return c.snap.sideFraction; }),
        this);
    snapping->addRow(QStringLiteral("Side split"), split);
    onRefresh(refreshSplit);
    addCaption(snapping, QStringLiteral("The physical screen edge triggers snapping. When Maximize is enabled, it "
                                        "takes precedence over Top Half at the top edge."));
    finish();
    refresh();
}

}  // namespace quorlane
