#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "input/Modifier.hpp"

class QAction;
class QMenu;

namespace quorlane {

// A submenu that edits one set of modifier keys: one row per modifier kind, ticked when the kind
// is in the current set. Clicking a row reports the set with that row flipped; the ticks change
// only when the owner renders the new set.
class ChordEditor {
public:
    // The parent item is titled `title` until the first render. `onChange` receives every new set.
    ChordEditor(std::string title, std::function<void(Modifier)> onChange);
    ~ChordEditor();
    ChordEditor(const ChordEditor&) = delete;
    ChordEditor& operator=(const ChordEditor&) = delete;

    // The item that carries the submenu; add it to a menu.
    QAction* parentItem() const;
    QMenu* submenu() const { return submenu_.get(); }

    // Ticks the rows contained in `current`; titles the parent "<title>: <glyphs>" or
    // "<title>: (none)".
    void render(Modifier current);

    // The row titles in canonical order, as this keyboard names the keys.
    static std::string rowTitle(Modifier modifier);

private:
    void toggle(QAction* clicked);

    std::string title_;
    std::function<void(Modifier)> onChange_;
    std::unique_ptr<QMenu> submenu_;
    std::vector<std::pair<Modifier, QAction*>> items_;
};

}  // namespace quorlane
