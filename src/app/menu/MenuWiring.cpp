/*
 * Turns menu callbacks into configuration edits through one shared helper. A click reads the
 * current configuration, alters a private copy, validates it and sends it on; the menu itself is
 * not touched here, so its ticks change only when it is next rendered.
 */
#include "app/menu/MenuWiring.hpp"

#include "app/menu/MenuBarController.hpp"

namespace quorlane {

void wireConfigurationEdits(MenuBarController& menu, std::function<Configuration()> current,
                            std::function<void(Configuration)> send) {
    // Each callback keeps its own copy of this closure, and with it of both functions, so nothing
    // here refers to the caller's locals after wiring.
    const auto edit = [current = std::move(current), send = std::move(send)](
                          const std::function<void(Configuration&)>& change) {
        if (!current || !send) return;
        // Read at the click, not at wiring: otherwise a second edit would start from the old
        // configuration and undo the first.
        Configuration configuration = current();
        change(configuration);
        send(configuration.validated());
    };

    menu.onToggleMove = [edit](bool v) { edit([v](Configuration& c) { c.moveEnabled = v; }); };
    menu.onToggleResize = [edit](bool v) { edit([v](Configuration& c) { c.resizeEnabled = v; }); };
    menu.onSetMoveChord = [edit](Modifier m) {
        if (!m.isEmpty()) edit([m](Configuration& c) { c.moveChord = Chord(m); });
    };
    menu.onSetResizeChord = [edit](Modifier m) {
        if (!m.isEmpty()) edit([m](Configuration& c) { c.resizeChord = Chord(m); });
    };
    menu.onSetAnchor = [edit](Anchor a) { edit([a](Configuration& c) { c.resizeAnchor = a; }); };
    menu.onToggleSnapEnabled = [edit](bool v) { edit([v](Configuration& c) { c.snap.enabled = v; }); };
    menu.onToggleZoneKind = [edit](ZoneKind k, bool on) {
        // The zones are a set, so repeating a command is harmless: inserting a present kind or
        // erasing an absent one leaves the set as it was.
        edit([k, on](Configuration& c) {
            if (on) c.snap.zones.insert(k);
            else c.snap.zones.erase(k);
        });
    };
    menu.onSetSideFraction = [edit](SideFraction f) { edit([f](Configuration& c) { c.snap.sideFraction = f; }); };
    menu.onToggleSTTEnabled = [edit](bool v) { edit([v](Configuration& c) { c.speechToText.enabled = v; }); };
    menu.onSetSTTBackend = [edit](SpeechToTextBackend b) { edit([b](Configuration& c) { c.speechToText.backend = b; }); };
    menu.onToggleHyperMode = [edit](bool v) { edit([v](Configuration& c) { c.speechToText.hyperMode = v; }); };
    menu.onToggleAgentEnabled = [edit](bool v) { edit([v](Configuration& c) { c.agent.enabled = v; }); };
    menu.onToggleWindowSearchEnabled = [edit](bool v) { edit([v](Configuration& c) { c.windowSearch.enabled = v; }); };
    menu.onSetDescribeBackend = [edit](WindowSearchConfiguration::DescribeBackend d) {
        edit([d](Configuration& c) { c.windowSearch.describeBackend = d; });
    };
    // The menu edits the hotkey's modifiers only: the hotkey becomes that set alone.
    menu.onSetSTTHotkey = [edit](Modifier m) {
        if (!m.isEmpty()) edit([m](Configuration& c) { c.speechToText.hotkey = HotKey{std::nullopt, m}; });
    };
    menu.onSetVlmModel = [edit](std::string id) {
        // The change sees the configuration by reference, so it must write the id into that copy
        // before send runs.
        edit([id = std::move(id)](Configuration& c) { c.windowSearch.vlmModel = id; });
    };
}

}  // namespace quorlane
