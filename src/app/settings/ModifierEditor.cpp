#include "app/settings/ModifierEditor.hpp"

#include <QActionGroup>
#include <QHBoxLayout>
#include <QMenu>
#include <QToolButton>

namespace quorlane {

const std::vector<ModifierEditor::Mod>& ModifierEditor::mods() {
    static const std::vector<Mod> table{
        {Modifier::control, "\u2303", "Control", true}, {Modifier::option, "\u2325", "Option", true},
        {Modifier::shift, "\u21E7", "Shift", true},     {Modifier::command, "\u2318", "Command", true},
        {Modifier::fn, "fn", "fn (Globe)", false},
    };
    return table;
}

QString ModifierEditor::sidePrefix(ModSide side) {
    if (side == ModSide::left) return QStringLiteral("L");
    if (side == ModSide::right) return QStringLiteral("R");
    return {};
}

ModifierEditor::ModifierEditor(std::function<SettingBinding<ModSide>(Modifier)> side, QWidget* parent)
    : QWidget(parent), side_(std::move(side)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    for (const auto& mod : mods()) {
        auto* button = new QToolButton(this);
        button->setAutoRaise(true);
        button->setPopupMode(QToolButton::InstantPopup);
        button->setToolTip(QString::fromUtf8(mod.name) + QStringLiteral(": off / either side / left / right"));
        button->setAccessibleName(QString::fromUtf8(mod.name));
        auto* menu = new QMenu(button);
        menu->setTitle(QString::fromUtf8(mod.name));
        auto* group = new QActionGroup(menu);
        std::vector<std::pair<QString, ModSide>> options{{QStringLiteral("Not required"), ModSide::off}};
        if (mod.hasSide) {
            options.emplace_back(QStringLiteral("Either side"), ModSide::either);
            options.emplace_back(QStringLiteral("Left only"), ModSide::left);
            options.emplace_back(QStringLiteral("Right only"), ModSide::right);
        } else {
            options.emplace_back(QStringLiteral("Required"), ModSide::either);
        }
        for (const auto& [label, value] : options) {
            auto* action = menu->addAction(label);
            action->setCheckable(true);
            action->setData(static_cast<int>(value));
            group->addAction(action);
            const Modifier kind = mod.kind;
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
        const ModSide state = side_(table[i].kind).get();
        auto* button = buttons_[i];
        button->setText(sidePrefix(state) + QString::fromUtf8(table[i].glyph));
        QFont font = button->font();
        font.setBold(state != ModSide::off);
        button->setFont(font);
        QPalette palette = button->palette();
        palette.setColor(QPalette::ButtonText, state != ModSide::off ? palette.color(QPalette::Highlight)
                                                                    : palette.color(QPalette::PlaceholderText));
        button->setPalette(palette);
        for (auto* action : button->menu()->actions())
            action->setChecked(static_cast<ModSide>(action->data().toInt()) == state);
    }
}

}  // namespace quorlane
