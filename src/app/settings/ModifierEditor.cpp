/*
 * Shows one menu button per modifier kind and keeps no copy of the chord: side_ is asked for a
 * binding each time a value is read or written. A menu choice goes to the binding's setter, then
 * refresh redraws the buttons from what is stored. buttons_ and mods() run in parallel by index,
 * so the constructor must add one button per table entry, in order, before refresh first runs. An
 * accessibility factory presents these buttons to screen readers as check boxes.
 */
#include "app/settings/ModifierEditor.hpp"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QActionGroup>
#include <QHBoxLayout>
#include <QMenu>
#include <QSignalBlocker>
#include <QToolButton>

#include <utility>

#include "app/core/AccessibleText.hpp"
#include "input/ModifierNames.hpp"

namespace quorlane {

namespace {

// Marks the tool buttons that belong to this editor. The accessibility factory serves the whole
// process, so it needs the mark to leave other tool buttons to Qt.
constexpr const char* chordKeyProperty = "quorlaneChordKey";

// A modifier-key button as a screen reader reads it: a check box, checked while the chord needs
// the key, its menu opened by its action. Qt's bridge leaves a checkable button's off state out.
class ChordKeyAccessible final : public QAccessibleWidget {
public:
    explicit ChordKeyAccessible(QToolButton* button) : QAccessibleWidget(button, QAccessible::CheckBox) {}

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.checkable = true;
        state.checked = button()->isChecked();
        state.hasPopup = true;
        return state;
    }
    QStringList actionNames() const override { return {pressAction(), showMenuAction()}; }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }
    void doAction(const QString& name) override {
        // Queued: the menu runs a loop of its own, which must not hold the bridge's reply.
        if (name == pressAction() || name == showMenuAction())
            QMetaObject::invokeMethod(button(), &QToolButton::showMenu, Qt::QueuedConnection);
    }

private:
    QToolButton* button() const { return static_cast<QToolButton*>(widget()); }
};

// Returning null lets Qt look further for an accessible. The cast holds because Qt tries the names
// of an object's own class and its bases, so this name matches only a QToolButton or a subclass of
// it.
QAccessibleInterface* chordKeyAccessible(const QString& className, QObject* object) {
    if (className != QLatin1String("QToolButton") || !object || !object->property(chordKeyProperty).toBool())
        return nullptr;
    return new ChordKeyAccessible(static_cast<QToolButton*>(object));
}

}  // namespace

// A false hasSide cuts the menu's choices down to "Not required" and hides the button while the
// key is not required. The order here is the order on screen.
const std::vector<ModifierEditor::Mod>& ModifierEditor::mods() {
    static const std::vector<Mod> table{
        {Modifier::control, true}, {Modifier::option, true}, {Modifier::shift, true},
        {Modifier::command, true}, {Modifier::fn, false},
    };
    return table;
}

QString ModifierEditor::keyName(Modifier kind) { return QString::fromStdString(ModifierNames::keyName(kind)); }

const QString& ModifierEditor::fnUnavailableText() {
    static const QString text =
        QStringLiteral("This desktop never reports the Fn key: a chord or hotkey that requires it cannot be pressed.");
    return text;
}

QString ModifierEditor::sideText(bool hasSide, ModSide side) {
    switch (side) {
        case ModSide::off: return QStringLiteral("Not required");
        case ModSide::either: return hasSide ? QStringLiteral("Either side") : QStringLiteral("Required");
        case ModSide::left: return QStringLiteral("Left only");
        case ModSide::right: return QStringLiteral("Right only");
    }
    // The four ModSide values return above; an integer cast to any other value would be undefined
    // behaviour here.
    std::unreachable();
}

QString ModifierEditor::sidePrefix(ModSide side) {
    if (side == ModSide::left) return QStringLiteral("L ");
    if (side == ModSide::right) return QStringLiteral("R ");
    return {};
}

ModifierEditor::ModifierEditor(std::function<SettingBinding<ModSide>(Modifier)> side, QWidget* parent)
    : QWidget(parent), side_(std::move(side)) {
    // A function-local static runs its initialiser once, so the first editor installs the factory
    // and later ones do not add it again.
    static const bool readable = [] {
        QAccessible::installFactory(chordKeyAccessible);
        return true;
    }();
    (void)readable;
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    for (const auto& mod : mods()) {
        auto* button = new QToolButton(this);
        // Before anything asks for its accessible, which Qt keeps once made.
        button->setProperty(chordKeyProperty, true);
        button->setAutoRaise(true);
        button->setPopupMode(QToolButton::InstantPopup);
        const QString name = keyName(mod.kind);
        button->setToolTip(mod.hasSide ? name + QStringLiteral(": off / either side / left / right")
                                       : name + QStringLiteral(": required, but ") + fnUnavailableText());
        button->setAccessibleName(name);
        // On or off reaches a screen reader as the button's checked state; the menu sets it.
        button->setCheckable(true);
        // A toggle made by anything but refresh is overwritten at once with the stored state, so
        // the button cannot stay checked for a key the chord does not need. refresh blocks the
        // button's signals while it sets the check and so does not call itself.
        connect(button, &QToolButton::toggled, this, [this] { refresh(); });
        auto* menu = new QMenu(button);
        menu->setTitle(name);
        if (!mod.hasSide) {
            auto* note = menu->addAction(fnUnavailableText());
            note->setEnabled(false);
            menu->addSeparator();
        }
        auto* group = new QActionGroup(menu);
        std::vector<ModSide> options{ModSide::off};
        if (mod.hasSide) options.insert(options.end(), {ModSide::either, ModSide::left, ModSide::right});
        // Fn is never offered: this desktop never reports it. A set that requires it (from the
        // file, or an older version) shows it so that it can be taken off.
        for (const ModSide value : options) {
            auto* action = menu->addAction(sideText(mod.hasSide, value));
            action->setCheckable(true);
            action->setData(static_cast<int>(value));
            group->addAction(action);
            const Modifier kind = mod.kind;
            // triggered comes from a choice in the menu and not from setChecked, so the check
            // marks that refresh sets do not write to the binding.
            connect(action, &QAction::triggered, this, [this, kind, value] {
                if (auto binding = side_(kind); binding.set) binding.set(value);
                refresh();
            });
        }
        button->setMenu(menu);
        row->addWidget(button);
        buttons_.push_back(button);
    }
    row->addStretch(1);
    refresh();
}

void ModifierEditor::refresh() {
    const auto& table = mods();
    for (std::size_t i = 0; i < table.size(); ++i) {
        // For command stored as left, the button reads "L Super" in bold highlight, and "Left
        // only" is the one choice checked in its menu.
        const ModSide state = side_(table[i].kind).get();
        auto* button = buttons_[i];
        // A required Fn can never be held here: the face warns.
        const bool impossible = table[i].kind == Modifier::fn && state != ModSide::off;
        button->setText(sidePrefix(state) + keyName(table[i].kind) + (impossible ? QStringLiteral(" \u26A0") : QString()));
        // Keys with sides stay visible in every state. Choosing "Not required" for Fn makes its
        // button vanish, and with it the way to get it back from here.
        if (!table[i].hasSide) button->setVisible(state != ModSide::off);
        QFont font = button->font();
        font.setBold(state != ModSide::off);
        button->setFont(font);
        QPalette palette = button->palette();
        palette.setColor(QPalette::ButtonText, state != ModSide::off ? palette.color(QPalette::Highlight)
                                                                    : palette.color(QPalette::PlaceholderText));
        button->setPalette(palette);
        {
            const QSignalBlocker quiet(button);
            button->setChecked(state != ModSide::off);
        }
        AccessibleText::setDescription(button, sideText(table[i].hasSide, state));
        // Fn's note and the separator are not checkable and carry no data, which would read as 0,
        // the value of ModSide::off, so they are skipped.
        for (auto* action : button->menu()->actions())
            if (action->isCheckable()) action->setChecked(static_cast<ModSide>(action->data().toInt()) == state);
    }
}

}  // namespace quorlane
