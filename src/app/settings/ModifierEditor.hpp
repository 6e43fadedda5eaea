#pragma once

#include <QWidget>

#include <functional>
#include <vector>

#include "app/settings/SettingsModel.hpp"

class QToolButton;

namespace quorlane {

// The modifier keys a chord or hotkey requires, one menu per kind (Control, Option, Shift,
// Command, fn), each offering "Not required", "Either side", "Left only", "Right only" (fn: "Not
// required", "Required"). The face reads "⌘", "L⌘", "R⌥" or "fn", highlighted when required.
class ModifierEditor : public QWidget {
public:
    struct Mod {
        Modifier kind;
        const char* glyph;
        const char* name;
        bool hasSide;
    };
    static const std::vector<Mod>& mods();
    // "L" for left, "R" for right, nothing otherwise.
    static QString sidePrefix(ModSide side);

    ModifierEditor(std::function<SettingBinding<ModSide>(Modifier)> side, QWidget* parent = nullptr);
    void refresh();

private:
    std::function<SettingBinding<ModSide>(Modifier)> side_;
    std::vector<QToolButton*> buttons_;
};

}  // namespace quorlane
