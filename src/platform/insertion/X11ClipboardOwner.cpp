#include "platform/insertion/X11ClipboardOwner.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>
#include <xcb/xcb.h>

#include "base/Log.hpp"
#include "dictation/DeliveryPolicy.hpp"
#include "platform/x11/X11ErrorHandler.hpp"

namespace quorlane {

namespace {

// The targets "text/plain" is served under, in the order they are offered (UTF-8 first, as
// clipboard managers keep the first they can use); STRING only where the text fits Latin-1. The
// first four are offered (as Qt offers text), the last is answered too, and offered where the
// contents came with it (a reading keeps it as a format of its own: GTK and Firefox offer it).
constexpr const char* ownerTextTargets[] = {"UTF8_STRING", "text/plain", "STRING", "TEXT", "text/plain;charset=utf-8"};
constexpr std::size_t offeredTextTargets = 4;
constexpr const char* utf8TextTarget = "text/plain;charset=utf-8";

// A paste reads the selection more than once (VTE terminals and Firefox's address bar twice,
// Chromium three times), each read a moment after the last: the destination's paste goes on
// until it has stopped asking for this long, and never longer than the bound.
constexpr std::chrono::milliseconds pasteQuiet{400};
constexpr std::chrono::milliseconds pasteLongest{3000};
// A destination sent a paste keystroke of ours may read it late: Firefox on a busy core asked
// seconds after it had answered the ping, and a terminal's paste confirmation fetches once to show
// the paste and again when the person confirms. Its requests are answered from what it was sent
// (the take, or nothing once the take was typed) until it has not asked for this long: as long
// as this program itself keeps a paste owed to a target that has not fetched.
constexpr std::chrono::seconds keystrokeReadable{60};
// Guards kept at most; the oldest goes first.
constexpr std::size_t mostSentGuards = 64;
// A destination that answered the ping after the paste keystroke has handled the keystroke; a
// clipboard read over a second connection of its may come a moment after its answer.
constexpr std::chrono::milliseconds afterPong{300};
// A toolkit may answer a ping as it reads its events, before it has handled the ones read with it
// (Qt 5 hands key events on afterwards; GTK dispatches the clipboard's change of owner
// afterwards): only the answer to a second ping, sent once the first was answered, comes after
// those.
constexpr int pingRounds = 2;
// Before its first read, the paste keystroke may have gone out after the latest keystroke the
// owner was told of (the join's Space goes alone first, and the paste follows once the target has
// handled it, later under load): a request naming a time this much past it still counts as the
// keystroke's. Once the paste has read, its own time decides, exactly.
constexpr ::Time keystrokeSlackMs = 5000;

// Server times are milliseconds that wrap: `later` is after `earlier` by more than `slack`.
bool timeAfter(::Time later, ::Time earlier, ::Time slack = 0) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(later) - static_cast<std::uint32_t>(earlier) -
                                     static_cast<std::uint32_t>(slack)) > 0;
}

// The text as HTML: a paste that asks for HTML gets the dictation as it reads, never markup.
std::vector<std::uint8_t> asHtml(const std::string& text) {
    std::vector<std::uint8_t> out;
    out.reserve(text.size());
    const auto append = [&out](std::string_view part) { out.insert(out.end(), part.begin(), part.end()); };
    for (const char c : text) {
        if (c == '<') append("&lt;");
        else if (c == '>') append("&gt;");
        else if (c == '&') append("&amp;");
        else if (c == '"') append("&quot;");
        else out.push_back(static_cast<std::uint8_t>(c));
    }
    return out;
}

// vim's own selection target: the register's kind, the encoding's name, then the text.
constexpr const char* vimTextTarget = "_VIMENC_TEXT";
constexpr std::uint8_t vimCharacterwise = 0;

std::vector<std::uint8_t> asVimCharacters(const std::vector<std::uint8_t>& utf8) {
    std::vector<std::uint8_t> out{vimCharacterwise};
    constexpr std::string_view encoding("utf-8\0", 6);
    out.insert(out.end(), encoding.begin(), encoding.end());
    out.insert(out.end(), utf8.begin(), utf8.end());
    return out;
}

// The text in Latin-1, none when a character does not fit (or the bytes are not UTF-8).
std::optional<std::vector<std::uint8_t>> latin1(const std::vector<std::uint8_t>& utf8) {
    std::vector<std::uint8_t> out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        const std::uint8_t lead = utf8[i];
        if (lead < 0x80) {
            out.push_back(lead);
            ++i;
        } else if ((lead == 0xC2 || lead == 0xC3) && i + 1 < utf8.size() && (utf8[i + 1] & 0xC0) == 0x80) {
            out.push_back(static_cast<std::uint8_t>(((lead & 0x03) << 6) | (utf8[i + 1] & 0x3F)));
            i += 2;
        } else {
            return std::nullopt;
        }
    }
    return out;
}

std::size_t selectionIndex(X11ClipboardOwner::Selection selection) {
    return selection == X11ClipboardOwner::Selection::clipboard ? 0 : 1;
}

}  // namespace

struct X11ClipboardOwner::State {
    struct Held {
        bool owned = false;
        ::Time since = CurrentTime;
        Formats contents;
    };
    using Instant = std::chrono::steady_clock::time_point;
    // A take owed to its destination, in the order staged. Once the destination was handed the
    // text its paste is under way: every request of that paste gets the text until it is over.
    struct Owed {
        std::uint64_t take = 0;
        std::string text;
        Destination destination;
        std::array<bool, 2> on{};
        std::optional<Instant> firstAnswer;  // the paste began
        ::Time pasteTime = CurrentTime;      // the time its first text request named
        ::Time keystrokeAt = CurrentTime;    // the server's time once the latest keystroke was told sent
        Instant lastRequest{};
        ::Time stagedAt = CurrentTime;   // the server's time when the selection was taken for it
        std::uint32_t requests = 0;      // of the destination since staging, TARGETS included
        std::optional<std::uint32_t> requestsAtPing;  // asked to answer, after staging or after a key
        bool pingAfterKey = false;                     // the latest ask came after a key of ours
        std::uint32_t pingSerial = 0;                  // names the ping answered next
        int pingsLeft = 0;                             // of the round, the one under way included
        std::optional<Instant> pong;                   // the round was answered
        bool answersEarly = false;                     // it answers before handling what it read
    };
    // A take whose paste is over or that went in another way (typed): its destination may still
    // read the keystroke, and is served `text` meanwhile, never the person's contents.
    struct Sent {
        std::uint64_t take = 0;
        std::string text;  // empty once typed: the text is there already
        Destination destination;
        std::array<bool, 2> on{};
        ::Time stagedAt = CurrentTime;
        Instant until{};
        ::Time pasteTime = CurrentTime;
        ::Time keystrokeAt = CurrentTime;
    };
    // Who sent a request, and the time it named.
    struct Requestor {
        std::uint32_t client = 0;
        std::optional<std::int32_t> process;
        ::Time time = CurrentTime;
        // The window the window with the keyboard is a dialog of (transient for), if any.
        std::optional<std::uint32_t> confirmingFor;
    };

    ::Display* display = nullptr;
    ::Window window = 0;
    int wake = -1;
    std::uint32_t clientMask = 0;
    bool resources = false;  // the server has the X Resource extension
    const std::int32_t ownProcess = static_cast<std::int32_t>(::getpid());
    std::array<::Atom, 2> selections{};
    ::Atom targets = 0, timestamp = 0, multiple = 0, atomPair = 0, saveTargets = 0, manager = 0, stamp = 0,
           activeWindow = 0, saveList = 0, utf8 = 0, protocols = 0, ping = 0;

    mutable std::mutex mutex;
    std::array<Held, 2> held;  // written on the owner thread under `mutex`
    std::deque<Owed> owed;
    std::deque<Sent> sent;
    std::set<std::uint64_t> served;
    // Takes a request being answered belongs to: counted once the answer is on its way, so a
    // keystroke sent when the count moved reaches the destination after the answer.
    std::vector<std::uint64_t> answeredNow;
    std::deque<std::function<void()>> commands;
    bool stopping = false;
    std::atomic<bool> lost{false};
    std::atomic<std::uint64_t> losses{0};
    std::uint32_t lastPingSerial = 0;  // owner thread
    ::Display* early = nullptr;          // hears the answers sent under StructureNotify
    std::atomic<bool> earlyLost{false};
    std::thread thread;

    bool start(const std::string& name) {
        installX11ErrorHandler();
        display = XOpenDisplay(name.empty() ? nullptr : name.c_str());
        if (display == nullptr) return false;
        // A server that goes away ends this thread's work, not the process (Xlib's default exit
        // would run the process's destructors on this very thread).
        XSetIOErrorExitHandler(
            display, [](::Display*, void* state) { static_cast<State*>(state)->lost = true; }, this);
        wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
        XSelectInput(display, window, PropertyChangeMask);
        selections = {XInternAtom(display, "CLIPBOARD", False), XA_PRIMARY};
        targets = XInternAtom(display, "TARGETS", False);
        timestamp = XInternAtom(display, "TIMESTAMP", False);
        multiple = XInternAtom(display, "MULTIPLE", False);
        atomPair = XInternAtom(display, "ATOM_PAIR", False);
        saveTargets = XInternAtom(display, "SAVE_TARGETS", False);
        manager = XInternAtom(display, "CLIPBOARD_MANAGER", False);
        stamp = XInternAtom(display, "QUORLANE_TIMESTAMP", False);
        activeWindow = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
        saveList = XInternAtom(display, "QUORLANE_SAVE_TARGETS", False);
        utf8 = XInternAtom(display, "UTF8_STRING", False);
        protocols = XInternAtom(display, "WM_PROTOCOLS", False);
        ping = XInternAtom(display, "_NET_WM_PING", False);
        // Answers to pings go to the root window: GTK's under SubstructureNotify, Qt's under
        // StructureNotify, heard over a connection of their own. Qt answers as it reads its events,
        // before it hands the keys read with them on: its answer tells that it has seen the new
        // owner, never that it has handled a key.
        XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
        early = XOpenDisplay(name.empty() ? nullptr : name.c_str());
        if (early != nullptr) {
            XSetIOErrorExitHandler(
                early, [](::Display*, void* state) { static_cast<State*>(state)->earlyLost = true; }, this);
            XSelectInput(early, DefaultRootWindow(early), StructureNotifyMask);
            XFlush(early);
        }
        int eventBase = 0;
        int errorBase = 0;
        int major = 0;
        int minor = 0;
        // Client ids (and with them PIDs) came with version 1.2.
        resources = XResQueryExtension(display, &eventBase, &errorBase) && XResQueryVersion(display, &major, &minor) &&
                    (major > 1 || (major == 1 && minor >= 2));
        // The server hands every client the same mask; the bits outside it name the client.
        if (xcb_connection_t* xcb = xcb_connect(name.empty() ? nullptr : name.c_str(), nullptr)) {
            if (xcb_connection_has_error(xcb) == 0) clientMask = ~xcb_get_setup(xcb)->resource_id_mask;
            xcb_disconnect(xcb);
        }
        XFlush(display);
        thread = std::thread([this] { loop(); });
        return true;
    }

    std::size_t largestFormat() const {
        if (display == nullptr) return 0;
        long limit = XExtendedMaxRequestSize(display);
        if (limit == 0) limit = XMaxRequestSize(display);
        return static_cast<std::size_t>(std::max(0L, limit * 4 - 256));
    }

    void stop() {
        if (display == nullptr) return;
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        poke();
        if (thread.get_id() == std::this_thread::get_id()) {
            // The owner's own thread lets go of the last reference (the process ends from it):
            // it cannot wait for itself, and it is on its way out.
            thread.detach();
            return;
        }
        thread.join();
        // A broken connection stays locked by the thread that met the break: nothing to close.
        if (!lost) {
            XDestroyWindow(display, window);
            XCloseDisplay(display);
        }
        if (early != nullptr && !earlyLost) XCloseDisplay(early);
        ::close(wake);
    }

    void poke() const {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(wake, &one, sizeof one);
    }

    // Runs the work on the owner's thread and waits for it.
    template <typename Work>
    auto call(Work work) -> decltype(work()) {
        using Result = decltype(work());
        auto task = std::make_shared<std::packaged_task<Result()>>(std::move(work));
        auto result = task->get_future();
        {
            std::lock_guard lock(mutex);
            if (stopping || lost) return Result{};
            commands.emplace_back([task] { (*task)(); });
        }
        poke();
        return result.get();
    }

    void loop() {
        for (;;) {
            std::deque<std::function<void()>> work;
            {
                std::lock_guard lock(mutex);
                if (stopping) return;
                if (lost) {
                    // Work posted before the break still answers (with nothing), so no caller waits.
                    work.swap(commands);
                    stopping = true;
                }
            }
            if (lost) {
                Log::category("stt.inject").warn("the clipboard's X connection broke; the clipboard is no longer served");
                for (auto& command : work) command();
                return;
            }
            {
                std::lock_guard lock(mutex);
                work.swap(commands);
            }
            for (auto& command : work) command();
            while (early != nullptr && !earlyLost && XPending(early) > 0) {
                XEvent event;
                XNextEvent(early, &event);
                handlePong(event, true);
            }
            if (XPending(display) > 0) {
                while (!lost && XPending(display) > 0) {
                    XEvent event;
                    XNextEvent(display, &event);
                    handle(event);
                }
                continue;
            }
            std::array<pollfd, 3> fds{pollfd{ConnectionNumber(display), POLLIN, 0}, pollfd{wake, POLLIN, 0},
                                      pollfd{early != nullptr && !earlyLost ? ConnectionNumber(early) : -1, POLLIN, 0}};
            ::poll(fds.data(), fds.size(), 1000);
            std::uint64_t drained = 0;
            [[maybe_unused]] const auto read = ::read(wake, &drained, sizeof drained);
        }
    }

    // A timestamp of the server's, from a property change of our own window.
    ::Time serverTime() {
        XChangeProperty(display, window, stamp, XA_INTEGER, 8, PropModeAppend, nullptr, 0);
        XSync(display, False);
        XEvent event;
        ::Time time = CurrentTime;
        while (XCheckTypedWindowEvent(display, window, PropertyNotify, &event))
            if (event.xproperty.atom == stamp) time = event.xproperty.time;
            else handle(event);
        return time;
    }

    // The PID of the client that made the resource, none where the server cannot tell.
    std::optional<std::int32_t> processOf(std::uint32_t resource) {
        if (!resources) return std::nullopt;
        XResClientIdSpec spec{resource, XRES_CLIENT_ID_PID_MASK};
        long count = 0;
        XResClientIdValue* values = nullptr;
        if (XResQueryClientIds(display, 1, &spec, &count, &values) != Success) return std::nullopt;
        std::optional<std::int32_t> process;
        for (long i = 0; i < count; ++i)
            if (XResGetClientIdType(&values[i]) == XRES_CLIENT_ID_PID) {
                const pid_t pid = XResGetClientPid(&values[i]);
                if (pid > 0) process = static_cast<std::int32_t>(pid);
            }
        XResClientIdsDestroy(count, values);
        return process;
    }

    // By process where both are known, else by connection. This program's own connections (Qt's,
    // a read-ahead's) share one process: among them only the connection tells.
    bool matches(const Destination& destination, const Requestor& requestor) const {
        if (destination.client == 0 && !destination.process) return true;  // nobody known: whoever asks
        if (destination.process && requestor.process && *destination.process != ownProcess)
            return *destination.process == *requestor.process;
        return destination.client == requestor.client;
    }

    bool take(std::size_t which, Formats contents) {
        const ::Time time = serverTime();
        XSetSelectionOwner(display, selections[which], window, time);
        const bool owned = XGetSelectionOwner(display, selections[which]) == window;
        std::lock_guard lock(mutex);
        held[which] = Held{owned, time, owned ? std::move(contents) : Formats{}};
        if (!owned) dropOwedOn(which);
        return owned;
    }

    // Under `mutex`: a paste under way is over once the destination has stopped asking.
    static bool pasteOver(const Owed& entry, Instant now) {
        return entry.firstAnswer && (now - entry.lastRequest >= pasteQuiet || now - *entry.firstAnswer >= pasteLongest);
    }

    // Under `mutex`: the destination may still read the keystroke it was sent for the take.
    void keepSent(const Owed& entry, std::string text, Instant now) {
        // Nobody known would make every client the destination; a window of ours reads its paste
        // in the key's own handler, never late.
        if (entry.destination.client == 0 && !entry.destination.process) return;
        if (entry.destination.process == ownProcess) return;
        std::erase_if(sent, [&](const Sent& old) { return old.take == entry.take; });
        sent.push_back(Sent{entry.take, std::move(text), entry.destination, entry.on, entry.stagedAt,
                            now + keystrokeReadable, entry.pasteTime, entry.keystrokeAt});
        if (sent.size() > mostSentGuards) sent.pop_front();
    }

    // Under `mutex`: the takes whose paste is over were delivered; true when one was.
    bool endPastesOver(Instant now) {
        bool ended = false;
        std::erase_if(owed, [&](const Owed& entry) {
            if (!pasteOver(entry, now)) return false;
            served.insert(entry.take);
            keepSent(entry, entry.text, now);
            ended = true;
            return true;
        });
        std::erase_if(sent, [now](const Sent& entry) { return now >= entry.until; });
        return ended;
    }

    // Under `mutex`: what a request of `who` on the selection is answered from: a take owed to it,
    // or one it was sent and may still read; neither when it is owed nothing. A request that names
    // a time belongs to the latest take staged by then (a late read of an earlier keystroke gets
    // that keystroke's take, a new paste never an older owed take); one that names none, or a time
    // before them all, to the oldest take owed, else to the latest it was sent.
    struct Source {
        Owed* owed = nullptr;
        Sent* sent = nullptr;
    };
    Source sourceFor(std::size_t which, const Requestor& who, bool& ended) {
        ended = endPastesOver(std::chrono::steady_clock::now()) || ended;
        Source byTime;
        ::Time latest = CurrentTime;
        const auto byTimeCandidate = [&](::Time stagedAt) {
            return who.time != CurrentTime && stagedAt != CurrentTime && stagedAt <= who.time &&
                   (latest == CurrentTime || stagedAt >= latest);
        };
        Source fallback;
        for (auto& entry : owed) {
            if (!entry.on[which] || !matches(entry.destination, who) || !ofThePaste(entry, who)) continue;
            if (!fallback.owed) fallback.owed = &entry;
            if (byTimeCandidate(entry.stagedAt)) {
                byTime = Source{&entry, nullptr};
                latest = entry.stagedAt;
            }
        }
        for (auto& entry : sent) {
            if (!entry.on[which] || !matches(entry.destination, who) || !ofThePaste(entry, who)) continue;
            if (!fallback.owed) fallback.sent = &entry;
            // Owed takes win a tie: the same take cannot be in both.
            if (byTimeCandidate(entry.stagedAt) && (entry.stagedAt > latest || !byTime.owed)) {
                byTime = Source{nullptr, &entry};
                latest = entry.stagedAt;
            }
        }
        if (byTime.owed || byTime.sent) return byTime;
        return fallback;
    }

    // Under `mutex`: whether the request belongs to the paste the take's keystroke began: its own
    // reads name the time of its first (or, before that, no later than the keystroke); a later
    // paste of the person's, in that window or another, is not the take's.
    template <class Record>
    static bool ofThePaste(const Record& entry, const Requestor& who) {
        if (entry.keystrokeAt == CurrentTime) return true;  // no keystroke yet: the destination looks
        PasteRequest request;
        request.namesTime = who.time != CurrentTime;
        request.afterKeystroke = entry.pasteTime != CurrentTime ? timeAfter(who.time, entry.pasteTime)
                                                                : timeAfter(who.time, entry.keystrokeAt, keystrokeSlackMs);
        request.confirmationOfDestination = who.confirmingFor && *who.confirmingFor == entry.destination.window;
        return DeliveryPolicy::answersFromTake(request);
    }

    // The window the active window is a dialog of, if any.
    std::optional<std::uint32_t> dialogParentOfActive() {
        const auto now = active();
        if (!now) return std::nullopt;
        ::Window parent = None;
        if (XGetTransientForHint(display, now->window, &parent) == 0 || parent == None) return std::nullopt;
        return static_cast<std::uint32_t>(parent);
    }

    // Under `mutex`: the selection went elsewhere; what was owed on it alone cannot be served.
    void dropOwedOn(std::size_t which) {
        for (auto& entry : owed) entry.on[which] = false;
        std::erase_if(owed, [](const Owed& entry) { return !entry.on[0] && !entry.on[1]; });
    }

    bool stageTake(std::size_t which, std::uint64_t id, const std::string& text, const Destination& destination,
                   Formats contents) {
        {
            std::lock_guard lock(mutex);
            auto found = std::ranges::find(owed, id, &Owed::take);
            if (found == owed.end()) {
                owed.push_back(Owed{id, text, destination, {}});
                found = std::prev(owed.end());
            }
            found->on[which] = true;
        }
        // A target that goes away takes its owed pastes with it.
        if (destination.window != 0) XSelectInput(display, destination.window, StructureNotifyMask);
        const bool owned = take(which, std::move(contents));
        std::lock_guard lock(mutex);
        if (const auto found = std::ranges::find(owed, id, &Owed::take); found != owed.end() && found->stagedAt == CurrentTime)
            found->stagedAt = held[which].since;
        return owned;
    }

    void offerContents(std::size_t which, Formats contents) {
        bool stillOwed = false;
        {
            std::lock_guard lock(mutex);
            stillOwed = std::ranges::any_of(owed, [which](const Owed& entry) { return entry.on[which]; });
        }
        if (!contents.empty() || stillOwed) {
            // Taken anew even while owned: clients that cache what an owner offers (Qt does) learn
            // of the change from the new ownership.
            (void)take(which, std::move(contents));
            return;
        }
        giveUp(which);
    }

    void giveUp(std::size_t which) {
        {
            std::lock_guard lock(mutex);
            if (!held[which].owned) return;
            held[which] = Held{};
        }
        XSetSelectionOwner(display, selections[which], None, CurrentTime);
        XFlush(display);
    }

    // After a take was served: a selection kept only for it and holding nothing else goes.
    void releaseIdle() {
        for (std::size_t which = 0; which < selections.size(); ++which) {
            bool idle = false;
            {
                std::lock_guard lock(mutex);
                idle = held[which].owned && held[which].contents.empty() &&
                       std::ranges::none_of(owed, [which](const Owed& entry) { return entry.on[which]; });
            }
            if (idle) giveUp(which);
        }
    }

    std::string atomName(::Atom atom) const {
        char* name = XGetAtomName(display, atom);
        if (name == nullptr) return {};
        std::string out(name);
        XFree(name);
        return out;
    }

    // The data targets of the formats, text first under every name it is served by.
    std::vector<long> dataTargets(const Formats& formats) const {
        std::vector<long> atoms;
        const auto add = [&atoms](::Atom atom) {
            if (std::ranges::find(atoms, static_cast<long>(atom)) == atoms.end()) atoms.push_back(static_cast<long>(atom));
        };
        if (const auto text = formats.find("text/plain"); text != formats.end())
            for (std::size_t i = 0; i < offeredTextTargets; ++i)
                if (std::string_view(ownerTextTargets[i]) != "STRING" || latin1(text->second))
                    add(XInternAtom(display, ownerTextTargets[i], False));
        for (const auto& [format, bytes] : formats)
            if (format != "text/plain") add(XInternAtom(display, format.c_str(), False));
        return atoms;
    }

    // Writes one target's answer to the requestor's property; false when refused. A request of a
    // take's destination gets the take's text in every text form it asks for (HTML included) and
    // keeps its paste going; `ended` tells that a take's paste was found over.
    bool answer(std::size_t which, ::Window requestor, const Requestor& who, ::Atom target, ::Atom property,
                bool& ended) {
        Formats formats;
        std::optional<std::uint64_t> owedTake;
        std::optional<std::uint64_t> sentTake;
        ::Time since = CurrentTime;
        {
            std::lock_guard lock(mutex);
            const Held& h = held[which];
            since = h.since;
            const Source source = sourceFor(which, who, ended);
            if (source.owed || source.sent) {
                if (source.owed) owedTake = source.owed->take;
                else sentTake = source.sent->take;
                const std::string& text = source.owed ? source.owed->text : source.sent->text;
                formats = {{"text/plain", std::vector<std::uint8_t>(text.begin(), text.end())}};
                // Offered as the person's contents offer it.
                if (h.contents.contains(utf8TextTarget)) formats.emplace(utf8TextTarget, formats["text/plain"]);
            } else {
                formats = h.contents;
            }
        }
        // A request of the destination while its paste is under way keeps the paste going.
        // Reads do not renew a record: it ends when its paste is over, whoever reads.
        const auto noteRequest = [&](bool text) {
            if (!owedTake) return;
            std::lock_guard lock(mutex);
            const auto entry = std::ranges::find_if(owed, [&](const Owed& candidate) { return candidate.take == *owedTake; });
            if (entry == owed.end()) return;
            const auto now = std::chrono::steady_clock::now();
            answeredNow.push_back(entry->take);
            if (text && !entry->firstAnswer) {
                entry->firstAnswer = now;
                if (entry->keystrokeAt != CurrentTime) entry->pasteTime = who.time;
            }
            if (entry->firstAnswer) entry->lastRequest = now;
        };
        if (target == targets) {
            auto atoms = dataTargets(formats);
            atoms.insert(atoms.begin(), {static_cast<long>(targets), static_cast<long>(timestamp), static_cast<long>(multiple)});
            XChangeProperty(display, requestor, property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(atoms.data()), static_cast<int>(atoms.size()));
            noteRequest(false);
            return true;
        }
        if (target == timestamp) {
            const long time = static_cast<long>(since);
            XChangeProperty(display, requestor, property, XA_INTEGER, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(&time), 1);
            return true;
        }
        const std::string name = atomName(target);
        const bool text = std::ranges::find(ownerTextTargets, name) != std::end(ownerTextTargets);
        if ((owedTake || sentTake) && name == "text/html") {
            // Not offered to the destination, yet asked for: the dictation, never the person's HTML.
            formats.emplace("text/html", asHtml(std::string(formats["text/plain"].begin(), formats["text/plain"].end())));
        }
        if ((owedTake || sentTake) && name == vimTextTarget) {
            // vim asks for its own form first: the take as characters, so a line break at its end
            // goes in where the cursor is (plain text ending in one is whole lines to vim, put
            // above the cursor's line).
            formats.emplace(vimTextTarget, asVimCharacters(formats["text/plain"]));
        }
        const auto found = formats.find(text ? std::string("text/plain") : name);
        if (found == formats.end()) {
            noteRequest(false);
            return false;
        }
        std::vector<std::uint8_t> latin;
        const std::vector<std::uint8_t>* bytes = &found->second;
        ::Atom type = target;
        if (name == "STRING") {
            auto converted = latin1(found->second);
            if (!converted) return false;
            latin = std::move(*converted);
            bytes = &latin;
        } else if (name == "TEXT") {
            type = utf8;  // TEXT asks the owner to choose the encoding; it names the one it chose
        }
        if (bytes->size() > largestFormat()) {
            Log::category("stt.inject").warn("a clipboard format of {} bytes is too large to hand over in one piece", bytes->size());
            return false;
        }
        XChangeProperty(display, requestor, property, type, 8, PropModeReplace, bytes->data(), static_cast<int>(bytes->size()));
        noteRequest(text || name == "text/html" || name == vimTextTarget);
        return true;
    }

    void answerMultiple(std::size_t which, ::Window requestor, const Requestor& who, ::Atom property, bool& ended) {
        ::Atom type = 0;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display, requestor, property, 0, LONG_MAX / 4, False, atomPair, &type, &format, &count,
                               &after, &data) != Success)
            return;
        std::vector<long> pairs;
        if (data != nullptr && format == 32) pairs.assign(reinterpret_cast<long*>(data), reinterpret_cast<long*>(data) + count);
        if (data != nullptr) XFree(data);
        for (std::size_t i = 0; i + 1 < pairs.size(); i += 2)
            if (pairs[i + 1] == None ||
                !answer(which, requestor, who, static_cast<::Atom>(pairs[i]), static_cast<::Atom>(pairs[i + 1]), ended))
                pairs[i + 1] = None;
        XChangeProperty(display, requestor, property, atomPair, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(pairs.data()), static_cast<int>(pairs.size()));
    }

    // Asks the take's destination window to answer once it has handled what was sent before
    // (_NET_WM_PING); false when the window does not answer pings.
    bool pingDestination(std::uint64_t take, bool afterKey) {
        ::Window target = None;
        std::uint32_t serial = 0;
        // The keystroke's events were stamped by now (it was synced before it was told).
        const ::Time keystrokeAt = afterKey ? serverTime() : CurrentTime;
        {
            std::lock_guard lock(mutex);
            const auto entry = std::ranges::find(owed, take, &Owed::take);
            if (entry != owed.end() && afterKey) entry->keystrokeAt = keystrokeAt;
            if (entry == owed.end() || entry->destination.window == 0) return false;
            target = entry->destination.window;
        }
        ::Atom* list = nullptr;
        int count = 0;
        bool answers = false;
        if (XGetWMProtocols(display, target, &list, &count) != 0) {
            answers = std::find(list, list + count, ping) != list + count;
            XFree(list);
        }
        if (!answers) return false;
        {
            std::lock_guard lock(mutex);
            const auto entry = std::ranges::find(owed, take, &Owed::take);
            if (entry == owed.end()) return false;
            entry->requestsAtPing = entry->requests;
            entry->pingAfterKey = afterKey;
            entry->pingsLeft = pingRounds;
            entry->pingSerial = ++lastPingSerial;
            entry->pong.reset();
            serial = entry->pingSerial;
        }
        sendPing(target, serial);
        return true;
    }

    // The serial rides in a field the protocol leaves free; answers send the message back whole.
    void sendPing(::Window target, std::uint32_t serial) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = target;
        event.xclient.message_type = protocols;
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(ping);
        event.xclient.data.l[1] = CurrentTime;
        event.xclient.data.l[2] = static_cast<long>(target);
        event.xclient.data.l[3] = static_cast<long>(serial);
        XSendEvent(display, target, False, NoEventMask, &event);
        XFlush(display);
    }

    // `early`: an answer sent before the destination handled what it read with the ping (Qt's).
    void handlePong(const XEvent& event, bool early) {
        if (event.type != ClientMessage || event.xclient.message_type != protocols ||
            static_cast<::Atom>(event.xclient.data.l[0]) != ping)
            return;
        {
            // Events of one connection come in order: a request the keystroke led to came first.
            std::vector<std::pair<::Window, std::uint32_t>> next;
            {
                std::lock_guard lock(mutex);
                for (auto& entry : owed) {
                    if (!entry.requestsAtPing || entry.pong || entry.pingsLeft <= 0 ||
                        entry.destination.window != static_cast<std::uint32_t>(event.xclient.data.l[2]) ||
                        entry.pingSerial != static_cast<std::uint32_t>(event.xclient.data.l[3]))
                        continue;
                    if (early) entry.answersEarly = true;
                    // Such an answer to a ping after a key does not tell that the key was handled.
                    if (early && entry.pingAfterKey) continue;
                    if (--entry.pingsLeft == 0) {
                        entry.pong = std::chrono::steady_clock::now();
                    } else {
                        entry.pingSerial = ++lastPingSerial;
                        next.emplace_back(entry.destination.window, entry.pingSerial);
                    }
                }
            }
            for (const auto& [target, serial] : next) sendPing(target, serial);
        }
    }

    void handle(const XEvent& event) {
        if (event.type == ClientMessage && event.xclient.message_type == protocols &&
            static_cast<::Atom>(event.xclient.data.l[0]) == ping) {
            handlePong(event, false);
            return;
        }
        if (event.type == DestroyNotify) {
            std::lock_guard lock(mutex);
            std::erase_if(owed, [&](const Owed& entry) { return entry.destination.window == event.xdestroywindow.window; });
            std::erase_if(sent, [&](const Sent& entry) { return entry.destination.window == event.xdestroywindow.window; });
            return;
        }
        if (event.type == SelectionClear && event.xselectionclear.window == window) {
            for (std::size_t which = 0; which < selections.size(); ++which) {
                if (selections[which] != event.xselectionclear.selection) continue;
                {
                    std::lock_guard lock(mutex);
                    if (!held[which].owned) return;
                }
                if (XGetSelectionOwner(display, selections[which]) == window) return;
                {
                    std::lock_guard lock(mutex);
                    held[which] = Held{};
                    dropOwedOn(which);
                }
                if (which == 0) losses.fetch_add(1);
            }
            return;
        }
        if (event.type != SelectionRequest) return;
        const XSelectionRequestEvent& request = event.xselectionrequest;
        XSelectionEvent reply{};
        reply.type = SelectionNotify;
        reply.display = display;
        reply.requestor = request.requestor;
        reply.selection = request.selection;
        reply.target = request.target;
        reply.time = request.time;
        reply.property = None;
        const auto which = static_cast<std::size_t>(std::ranges::find(selections, request.selection) - selections.begin());
        bool owned = false;
        bool anyOwed = false;
        if (which < selections.size()) {
            std::lock_guard lock(mutex);
            owned = held[which].owned;
            anyOwed = std::ranges::any_of(owed, [which](const Owed& entry) { return entry.on[which]; }) ||
                      std::ranges::any_of(sent, [which](const Sent& entry) { return entry.on[which]; });
        }
        // Obsolete clients name no property: the target names it then.
        const ::Atom property = request.property != None ? request.property : request.target;
        bool ended = false;
        if (owned && request.owner == window) {
            Requestor who{static_cast<std::uint32_t>(request.requestor) & clientMask, std::nullopt, request.time};
            if (anyOwed) {
                who.process = processOf(static_cast<std::uint32_t>(request.requestor));
                who.confirmingFor = dialogParentOfActive();
            }
            if (request.target == multiple) {
                if (request.property != None) {
                    answerMultiple(which, request.requestor, who, request.property, ended);
                    reply.property = request.property;
                }
            } else if (answer(which, request.requestor, who, request.target, property, ended)) {
                reply.property = property;
            }
        }
        XSendEvent(display, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
        XFlush(display);
        if (!answeredNow.empty()) {
            std::lock_guard lock(mutex);
            for (const auto take : answeredNow)
                if (const auto entry = std::ranges::find(owed, take, &Owed::take); entry != owed.end()) entry->requests += 1;
            answeredNow.clear();
        }
        if (ended) releaseIdle();
    }

    HandedOver handOver(std::chrono::milliseconds bound) {
        bool owedText = false;
        const auto result = [&owedText](HandOver outcome) { return HandedOver{outcome, owedText}; };
        {
            std::lock_guard lock(mutex);
            if (!held[0].owned) return result(HandOver::nothingOwned);
            // A take still owed: the manager keeps its text, so the late paste gets it, never the
            // person's contents.
            // A paste under way has its take already: it finishes from this owner.
            const auto entry = std::ranges::find_if(owed, [](const Owed& candidate) {
                return candidate.on[0] && !candidate.firstAnswer;
            });
            if (entry != owed.end()) {
                held[0].contents = {{"text/plain", std::vector<std::uint8_t>(entry->text.begin(), entry->text.end())}};
                owedText = true;
            }
            std::erase_if(owed, [](const Owed& candidate) { return !candidate.firstAnswer; });
            if (held[0].contents.empty()) return result(HandOver::nothingOwned);
        }
        if (XGetSelectionOwner(display, manager) == None) return result(HandOver::noManager);
        Formats contents;
        {
            std::lock_guard lock(mutex);
            contents = held[0].contents;
        }
        // The targets to keep, named in the request's property as ICCCM asks.
        const auto keep = dataTargets(contents);
        XChangeProperty(display, window, saveList, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(keep.data()), static_cast<int>(keep.size()));
        XConvertSelection(display, manager, saveTargets, saveList, window, serverTime());
        XFlush(display);
        const auto deadline = std::chrono::steady_clock::now() + bound;
        for (;;) {
            while (!lost && XPending(display) > 0) {
                XEvent event;
                XNextEvent(display, &event);
                if (event.type == SelectionNotify && event.xselection.selection == manager)
                    return result(event.xselection.property == None ? HandOver::refused : HandOver::saved);
                handle(event);
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (lost) return result(HandOver::unconfirmed);
            if (left.count() <= 0) {
                // A manager that took the CLIPBOARD over holds it, whatever it did not say.
                const ::Window owner = XGetSelectionOwner(display, selections[0]);
                return result(owner != window && owner != None ? HandOver::saved : HandOver::unconfirmed);
            }
            pollfd fd{ConnectionNumber(display), POLLIN, 0};
            ::poll(&fd, 1, static_cast<int>(left.count()));
        }
    }

    std::optional<Destination> destinationOf(::Window target) {
        if (target == None || target == PointerRoot) return std::nullopt;
        Destination destination{static_cast<std::uint32_t>(target), static_cast<std::uint32_t>(target) & clientMask,
                                processOf(static_cast<std::uint32_t>(target))};
        return destination;
    }

    std::optional<Destination> active() {
        ::Atom type = 0;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        std::optional<::Window> found;
        bool named = false;  // the window manager keeps the property
        if (XGetWindowProperty(display, DefaultRootWindow(display), activeWindow, 0, 1, False, XA_WINDOW, &type, &format,
                               &count, &after, &data) == Success &&
            data != nullptr) {
            if (count == 1 && format == 32) {
                named = true;
                const auto window = static_cast<::Window>(*reinterpret_cast<unsigned long*>(data));
                if (window != 0) found = window;
            }
        }
        if (data != nullptr) XFree(data);
        if (!named) {
            // No EWMH: the window with the input focus is where the keystroke goes.
            ::Window focus = None;
            int revert = 0;
            XGetInputFocus(display, &focus, &revert);
            if (focus != None && focus != PointerRoot && focus != DefaultRootWindow(display)) found = focus;
        }
        if (!found) return std::nullopt;
        return destinationOf(*found);
    }
};

X11ClipboardOwner::X11ClipboardOwner(std::string displayName) : state_(std::make_unique<State>()) {
    if (!state_->start(displayName)) state_->display = nullptr;
}

X11ClipboardOwner::~X11ClipboardOwner() { state_->stop(); }

bool X11ClipboardOwner::valid() const { return state_->display != nullptr && !state_->lost; }

bool X11ClipboardOwner::stage(Selection selection, std::uint64_t take, const std::string& text,
                              const Destination& destination, Formats contents) {
    if (!valid()) return false;
    return state_->call([&, which = selectionIndex(selection)] {
        return state_->stageTake(which, take, text, destination, std::move(contents));
    });
}

bool X11ClipboardOwner::offer(Selection selection, Formats contents) {
    if (!valid()) return false;
    return state_->call([&, which = selectionIndex(selection)] {
        state_->offerContents(which, std::move(contents));
        return true;
    });
}

bool X11ClipboardOwner::owns(Selection selection) const {
    std::lock_guard lock(state_->mutex);
    return state_->held[selectionIndex(selection)].owned;
}

bool X11ClipboardOwner::delivered(std::uint64_t take) const {
    std::lock_guard lock(state_->mutex);
    (void)state_->endPastesOver(std::chrono::steady_clock::now());
    return state_->served.contains(take);
}

void X11ClipboardOwner::forget(std::uint64_t take) {
    {
        std::lock_guard lock(state_->mutex);
        state_->served.erase(take);
        std::erase_if(state_->owed, [take](const State::Owed& entry) { return entry.take == take; });
    }
    if (valid()) state_->call([this] {
        state_->releaseIdle();
        return true;
    });
}

std::optional<X11ClipboardOwner::Progress> X11ClipboardOwner::progress(std::uint64_t take) const {
    std::lock_guard lock(state_->mutex);
    if (state_->served.contains(take)) return Progress{0, true, false, true};
    const auto entry = std::ranges::find(state_->owed, take, &State::Owed::take);
    if (entry == state_->owed.end()) return std::nullopt;
    const bool fetching = entry->firstAnswer.has_value();
    const bool ignored = !fetching && entry->pingAfterKey && entry->pong && entry->requests == *entry->requestsAtPing &&
                         std::chrono::steady_clock::now() - *entry->pong >= afterPong;
    return Progress{entry->requests, fetching, ignored, entry->pong.has_value(), entry->answersEarly};
}

bool X11ClipboardOwner::pingDestination(std::uint64_t take, bool afterKey) {
    if (!valid()) return false;
    return state_->call([this, take, afterKey] { return state_->pingDestination(take, afterKey); });
}

void X11ClipboardOwner::withdraw(std::uint64_t take) {
    std::lock_guard lock(state_->mutex);
    // Typed: a late read of the keystroke gets nothing, never the text a second time.
    if (const auto kept = std::ranges::find(state_->sent, take, &State::Sent::take); kept != state_->sent.end())
        kept->text.clear();
    const auto entry = std::ranges::find(state_->owed, take, &State::Owed::take);
    if (entry != state_->owed.end() && !entry->firstAnswer) {
        state_->keepSent(*entry, {}, std::chrono::steady_clock::now());
        state_->owed.erase(entry);
    } else {
        state_->served.erase(take);
    }
}

std::uint64_t X11ClipboardOwner::clipboardLosses() const { return state_->losses.load(); }

std::optional<X11ClipboardOwner::Destination> X11ClipboardOwner::activeDestination() {
    if (!valid()) return std::nullopt;
    return state_->call([this] { return state_->active(); });
}

bool X11ClipboardOwner::windowExists(std::uint32_t window) {
    if (!valid()) return false;
    return state_->call([this, window] {
        XWindowAttributes attributes;
        return XGetWindowAttributes(state_->display, window, &attributes) != 0;
    });
}

X11ClipboardOwner::HandedOver X11ClipboardOwner::handOverToManager(std::chrono::milliseconds bound) {
    if (!valid()) return {};
    return state_->call([this, bound] { return state_->handOver(bound); });
}

std::size_t X11ClipboardOwner::largestFormat() const { return state_->largestFormat(); }

X11ClipboardOwner::Formats X11ClipboardOwner::offered(Selection selection) const {
    std::lock_guard lock(state_->mutex);
    return state_->held[selectionIndex(selection)].contents;
}

}  // namespace quorlane
