#include "e2e/SanitizerReport.hpp"

#include <sstream>
#include <string_view>
#include <vector>

namespace quorlane::e2e {
namespace e2e_SanitizerReport {

// One frame line of a report: "#3 0x7f.. in function(args) (module+0x..)" or, for a frame the
// symbolizer could not name, "#3 0x7f..  (module+0x..)".
struct Frame {
    bool named = false;
    std::string text;
};

Frame frameOf(std::string_view line) {
    const auto address = line.find("0x");
    const auto rest = address == std::string_view::npos ? line : line.substr(address);
    const auto blank = rest.find(' ');
    const auto after = blank == std::string_view::npos ? std::string_view() : rest.substr(blank);
    return {after.starts_with(" in "), std::string(after)};
}

// Whether a direct leak's frames are Qt's bridge copying a key event: unnamed libQt6Gui frames
// right under the allocator, called from the loop over the application's event filters.
bool qtBridgeKeyCopy(const std::vector<Frame>& frames) {
    std::size_t at = 1;  // frame 0 is the allocator
    while (at < frames.size() && !frames[at].named && frames[at].text.find("libQt6Gui.so") != std::string::npos) ++at;
    return at > 1 && at < frames.size() &&
           frames[at].text.find(" in QCoreApplicationPrivate::sendThroughApplicationEventFilters(") == 0;
}

// The thread start under every thread's stack: libc's, named without its module.
bool threadStart(const Frame& frame) {
    for (const char* name : {" in start_thread ", " in clone ", " in clone3 "})
        if (frame.text.find(name) == 0) return true;
    return false;
}

// Whether a direct leak was made by libdbus and Qt alone, on a thread of their own: every frame
// below the allocator lies in libdbus, a Qt library or the GLib loop Qt runs on, down to the
// thread start at the bottom. A
// frame of the program's own (named with its source file, no module) anywhere in it, or the
// program's main, makes it the program's.
bool dbusAndQtAlone(const std::vector<Frame>& frames) {
    const auto theirs = [](const Frame& frame) {
        // Qt's event loops run on GLib's main context.
        for (const char* library : {"/libdbus-1.so", "/libQt6", "/libglib-2.0.so"})
            if (frame.text.find(library) != std::string::npos) return true;
        return false;
    };
    std::size_t at = 1;  // frame 0 is the allocator
    while (at < frames.size() && theirs(frames[at])) ++at;
    if (at == 1) return false;
    // A whole stack ends in the thread start; one cut short tells nothing of who called.
    const std::size_t bottom = at;
    while (at < frames.size() && threadStart(frames[at])) ++at;
    return at > bottom && at == frames.size();
}

}  // namespace e2e_SanitizerReport
using namespace e2e_SanitizerReport;

std::optional<std::string> unexcusedSanitizerReport(const std::string& log) {
    const auto from = [&](std::size_t at) {
        const auto line = log.rfind('\n', at);
        return log.substr(line == std::string::npos ? 0 : line + 1);
    };
    for (const std::string_view marker : {"ERROR: AddressSanitizer", "runtime error: "})
        if (const auto at = log.find(marker); at != std::string::npos) return from(at);
    const auto leaks = log.find("ERROR: LeakSanitizer");
    if (leaks == std::string::npos) return std::nullopt;

    std::istringstream lines(log.substr(leaks));
    bool inDirect = false;
    bool everyDirectIsQts = true;
    int direct = 0;
    std::vector<Frame> frames;
    const auto endBlock = [&] {
        if (inDirect && !qtBridgeKeyCopy(frames) && !dbusAndQtAlone(frames)) everyDirectIsQts = false;
        inDirect = false;
        frames.clear();
    };
    for (std::string line; std::getline(lines, line);) {
        const auto text = std::string_view(line).substr(std::min(line.find_first_not_of(' '), line.size()));
        if (text.starts_with("Direct leak of ")) {
            endBlock();
            inDirect = true;
            ++direct;
        } else if (text.starts_with("Indirect leak of ") || text.empty() || text.starts_with("SUMMARY:")) {
            endBlock();
        } else if (text.starts_with("#")) {
            frames.push_back(frameOf(text));
        }
    }
    endBlock();
    // Indirect leaks with no direct one are a cycle of the program's own.
    if (direct > 0 && everyDirectIsQts) return std::nullopt;
    return from(leaks);
}

}  // namespace quorlane::e2e
