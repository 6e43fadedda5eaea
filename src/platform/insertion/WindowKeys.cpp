/*
 * Sorts a window into a kind by its application's names and looks up that kind's row in a constant
 * table. Classification and key behaviour stay separate: the kind is decided by a chain of tests
 * where the first match wins, and everything about keys is read from the row.
 */
#include "platform/insertion/WindowKeys.hpp"

#include <algorithm>
#include <array>

#include "platform/insertion/TerminalApplications.hpp"

namespace quorlane::WindowKeys {

namespace {

using K = Kind;
using P = PasteKeys;

// The plain text field has to stay first, since `of` falls back to the front row for a kind
// without one.
constexpr std::array<Row, 6> windowKeyRows = {{
    //  kind                paste             PRIMARY typed text  past U+FFFF
    {K::textField,       P::controlV,      false, true,  true},
    {K::terminal,        P::controlShiftV, false, false, true},
    {K::primaryTerminal, P::shiftInsert,   true,  false, true},
    {K::emacs,           P::shiftInsert,   true,  true,  true},
    {K::vim,             P::vimRegister,   false, false, true},
    {K::java,            P::controlV,      false, true,  false},
}};

// Java 17 names an AWT window's WM_CLASS after the program's main class ("Field", "Field"), older
// ones after the peer class ("sun-awt-X11-XFramePeer"): the VM's executable tells the rest.
bool isAwtWindow(std::string_view instanceName, std::string_view executable) {
    return instanceName.starts_with("sun-awt-X11-") || executable == "java";
}

}  // namespace

std::span<const Row> rows() { return windowKeyRows; }

const Row& of(Kind kind) {
    const auto found = std::ranges::find(windowKeyRows, kind, &Row::kind);
    return found != windowKeyRows.end() ? *found : windowKeyRows.front();
}

Kind kindOf(std::string_view bundleID, std::string_view instanceName, std::string_view className,
            std::string_view executable) {
    // Order matters: the narrower tests run before the general terminal one, and the Java test
    // comes last, so a listed application keeps its own kind even when its executable is "java".
    if (TerminalApplications::isVim(bundleID, instanceName, className)) return Kind::vim;
    if (TerminalApplications::pastesPrimary(bundleID, instanceName, className))
        return TerminalApplications::takesTypedKeysAsText(bundleID, instanceName, className) ? Kind::emacs
                                                                                             : Kind::primaryTerminal;
    if (TerminalApplications::contains(bundleID, instanceName, className)) return Kind::terminal;
    if (isAwtWindow(instanceName, executable)) return Kind::java;
    return Kind::textField;
}

}  // namespace quorlane::WindowKeys
