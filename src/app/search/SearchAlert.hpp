#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quorlane {

class WindowDestructionWatching;

// A modal alert of the search and voice-command bridges, shown after activating the application.
struct SearchAlert {
    enum class Style { warning, informational };

    Style style = Style::warning;
    std::string title;
    std::string text;
    // In order; empty: one "OK" button.
    std::vector<std::string> buttons;
};

// Shows the alert and answers the index of the chosen button (0 for the default OK).
using SearchAlertPresenter = std::function<int(const SearchAlert& alert)>;

// The presenter of the running application: a QMessageBox, answering the last (cancelling) button
// when closed or destroyed by another program (`watcher` tells of that).
int presentSearchAlert(const SearchAlert& alert, const std::shared_ptr<WindowDestructionWatching>& watcher);

}  // namespace quorlane
