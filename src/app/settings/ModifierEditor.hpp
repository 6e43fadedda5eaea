#pragma once

#include <QWidget>

#include <functional>
#include <vector>

#include "app/settings/SettingsModel.hpp"

class QToolButton;

namespace quorlane {

// The modifier keys a chord or hotkey requires, one menu per kind (Ctrl, Alt, Shift, Super),
// each offering "Not required", "Either side", "Left only", "Right only". The face reads "Super",
// "L Super" or "R Alt", highlighted when required. Fn, which this desktop never reports, is not
// offered: only a set that already requires it (written by hand) shows an "Fn" menu, with a
// warning sign, the reason and "Not required".
class ModifierEditor : public QWidget {
public:
    struct Mod {
        Modifier kind;
        bool hasSide;
    };
    static const std::vector<Mod>& mods();
    // The key as people on this desktop read it: "Ctrl", "Alt", "Shift", "Super", "Fn".
    static QString keyName(Modifier kind);
    // Why a required Fn can never match here.
    static const QString& fnUnavailableText();
    // The menu's words for `side`: "Not required", "Either side" ("Required" for a key without
    // sides), "Left only", "Right only".
    static QString sideText(bool hasSide, ModSide side);
    // "L " for left, "R " for right, nothing otherwise.
    static QString sidePrefix(ModSide side);

    ModifierEditor(std::function<SettingBinding<ModSide>(Modifier)> side, QWidget* parent = nullptr);
    void refresh();

private:
    std::function<SettingBinding<ModSide>(Modifier)> side_;
    std::vector<QToolButton*> buttons_;
};

}  // namespace quorlane
