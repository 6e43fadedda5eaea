// Plain X clients for the text-insertion tests, where the selection protocol's steps matter.
//
//   paster --out FILE [--stall-ms N] [--second-connection] [--trim]
//                                     a window that pastes as GTK's text view does: on Ctrl+V it
//                                     first asks for GTK_TEXT_BUFFER_CONTENTS, stops for N ms once
//                                     that was answered (an application busy for a moment), then
//                                     asks for UTF8_STRING and appends what it got to FILE; with
//                                     --second-connection it asks over an X connection of its own,
//                                     as terminals built on some clipboard libraries do; with
//                                     --trim it drops a paste's leading white space, as Chromium's
//                                     address bar does; a Space key appends a space in every mode;
//                                     with --looks-first it asks every new CLIPBOARD owner for
//                                     TARGETS at once and ignores a Ctrl+V that comes before the
//                                     answer (as GNOME Terminal does); with --ignores-paste Ctrl+V
//                                     does nothing (as in gvim and emacs) and the keys typed
//                                     append their text
//   paster --out FILE --late-ms N     a window that handles Ctrl+V at once (it answers pings) but reads
//                                     the CLIPBOARD N ms later, naming the key's time, as Firefox on a
//                                     busy core does; the keys typed append their text; every read
//                                     goes to FILE.reads, one a line
//   paster --out FILE --confirms-ms N a window that reads the CLIPBOARD at once to show the paste, and
//                                     again N ms later to paste it, as xfce4-terminal's "Potentially
//                                     Unsafe Paste" dialog does once confirmed; both reads go to
//                                     FILE.reads, the second is pasted
//   paster --out FILE --reads N [--target T] [--html]
//                                     a window that reads the selection N times per paste (as VTE
//                                     terminals and Firefox's address bar do twice, Chromium three
//                                     times), each as T (UTF8_STRING by default), and pastes the last;
//                                     every read goes to FILE.reads, one a line; with --html it asks
//                                     TARGETS first and, between the reads, for text/html, which
//                                     goes to FILE.reads too
//   manager --out FILE                a clipboard manager (CLIPBOARD_MANAGER): writes "managing" to
//                                     FILE, then on SAVE_TARGETS writes "request property <name>"
//                                     and "keep <targets>" (the list the property names, if any),
//                                     reads those formats of the CLIPBOARD (all, without a list),
//                                     adds "saved <target> <hex>" for each, takes the CLIPBOARD
//                                     and serves them
//   slow-owner --png-delay-ms N       owns the CLIPBOARD with UTF8_STRING "slow owner's text" and
//                                     image/png, answering the image N ms late; prints "owning",
//                                     and "asked image/png" as a request for the image comes
//   owner                             prints the window that owns the CLIPBOARD now
//   key-down KEYSYM                   prints "down" or "up": whether the server has that key down
//   menu --out FILE [--hold-ms N]     a popup menu: a window the window manager does not manage (the
//                                     focus stays where it was) that grabs the keyboard, prints
//                                     "grabbed", appends each key it gets to FILE, one a line, and
//                                     after N ms (never, without it) lets go and prints "released"
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>
#include <X11/keysym.h>

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string argumentAfter(const std::vector<std::string>& args, const std::string& name) {
    for (size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == name) return args[i + 1];
    return {};
}

std::string nameOf(Display* d, Atom atom) {
    char* name = XGetAtomName(d, atom);
    std::string out = name != nullptr ? name : "";
    if (name != nullptr) XFree(name);
    return out;
}

// Answers the window manager's ping (_NET_WM_PING) as toolkits do, in the order of events; true
// when the event was one.
bool answerPing(Display* d, XEvent& event) {
    if (event.type != ClientMessage || event.xclient.message_type != XInternAtom(d, "WM_PROTOCOLS", False) ||
        static_cast<Atom>(event.xclient.data.l[0]) != XInternAtom(d, "_NET_WM_PING", False))
        return false;
    event.xclient.window = DefaultRootWindow(d);
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureNotifyMask | SubstructureRedirectMask, &event);
    XFlush(d);
    return true;
}

// Waits for the next event the predicate wants, at most five seconds.
template <typename Wanted>
std::optional<XEvent> waitFor(Display* d, Wanted wanted) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < end) {
        while (XPending(d) > 0) {
            XEvent event;
            XNextEvent(d, &event);
            if (answerPing(d, event)) continue;
            if (wanted(event)) return event;
        }
        pollfd fd{ConnectionNumber(d), POLLIN, 0};
        poll(&fd, 1, 50);
    }
    return std::nullopt;
}

// Converts the selection into the window's property and reads it; none when refused.
std::optional<std::vector<unsigned char>> convert(Display* d, Window w, Atom selection, Atom target, Time time) {
    const Atom property = XInternAtom(d, "SELECTION_CLIENT", False);
    XConvertSelection(d, selection, target, property, w, time);
    XFlush(d);
    const auto notify = waitFor(d, [&](const XEvent& e) {
        return e.type == SelectionNotify && e.xselection.requestor == w && e.xselection.target == target;
    });
    if (!notify || notify->xselection.property == None) return std::nullopt;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(d, w, property, 0, LONG_MAX / 4, True, AnyPropertyType, &type, &format, &count, &after, &data);
    std::vector<unsigned char> bytes;
    if (data != nullptr) {
        if (format == 32) {
            for (unsigned long i = 0; i < count; ++i) {
                const auto value = static_cast<std::uint32_t>(reinterpret_cast<long*>(data)[i]);
                bytes.insert(bytes.end(), reinterpret_cast<const unsigned char*>(&value),
                             reinterpret_cast<const unsigned char*>(&value) + 4);
            }
        } else {
            bytes.assign(data, data + count * static_cast<unsigned long>(format / 8));
        }
        XFree(data);
    }
    return bytes;
}

int runPaster(Display* d, const std::vector<std::string>& args) {
    const std::string out = argumentAfter(args, "--out");
    const auto stall = argumentAfter(args, "--stall-ms");
    // The connection the clipboard is read over, and a window of it to read into.
    Display* reader = d;
    if (std::find(args.begin(), args.end(), "--second-connection") != args.end()) reader = XOpenDisplay(nullptr);
    if (reader == nullptr) return 1;
    const Window into = reader == d ? 0 : XCreateSimpleWindow(reader, DefaultRootWindow(reader), 0, 0, 1, 1, 0, 0, 0);
    if (into != 0) XSelectInput(reader, into, PropertyChangeMask);
    const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 300, 60, 0, 0, 0xffffff);
    XStoreName(d, w, "Selection client");
    Atom ping = XInternAtom(d, "_NET_WM_PING", False);
    XSetWMProtocols(d, w, &ping, 1);
    XSelectInput(d, w, KeyPressMask | PropertyChangeMask | FocusChangeMask);
    XMapWindow(d, w);
    XFlush(d);
    const Atom clipboard = XInternAtom(reader, "CLIPBOARD", False);
    const Window readInto = into != 0 ? into : w;
    const auto reads = argumentAfter(args, "--reads");
    const auto targetName = argumentAfter(args, "--target");
    const bool html = std::find(args.begin(), args.end(), "--html") != args.end();
    const bool trim = std::find(args.begin(), args.end(), "--trim") != args.end();
    const bool looksFirst = std::find(args.begin(), args.end(), "--looks-first") != args.end();
    const bool ignoresPaste = std::find(args.begin(), args.end(), "--ignores-paste") != args.end();
    const auto lateMs = argumentAfter(args, "--late-ms");
    const auto confirmsMs = argumentAfter(args, "--confirms-ms");
    // Reads to make later: when, and the time the read names.
    std::vector<std::pair<std::chrono::steady_clock::time_point, Time>> later;
    int fixesEvent = 0;
    int fixesError = 0;
    if (looksFirst) {
        if (!XFixesQueryExtension(d, &fixesEvent, &fixesError)) return 1;
        XFixesSelectSelectionInput(d, w, XInternAtom(d, "CLIPBOARD", False), XFixesSetSelectionOwnerNotifyMask);
        XFlush(d);
    }
    // Whether the present owner's TARGETS were read; a paste before that is ignored.
    bool looked = true;
    std::string text;
    const auto save = [&] {
        std::ofstream(out + ".tmp", std::ios::binary | std::ios::trunc) << text;
        std::rename((out + ".tmp").c_str(), out.c_str());
    };
    const auto readLater = [&](Time time) {
        const auto pasted = convert(reader, readInto, clipboard, XInternAtom(reader, "UTF8_STRING", False), time);
        if (pasted) {
            text.append(pasted->begin(), pasted->end());
            save();
        }
        // Written last: once the read is in FILE.reads, FILE holds what it pasted.
        std::ofstream(out + ".reads", std::ios::binary | std::ios::app)
            << (pasted ? std::string(pasted->begin(), pasted->end()) : std::string("(refused)")) << "\n";
    };
    for (;;) {
        if (!later.empty() && XPending(d) == 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(later.front().first -
                                                                                    std::chrono::steady_clock::now());
            if (left.count() > 0) {
                pollfd fd{ConnectionNumber(d), POLLIN, 0};
                poll(&fd, 1, static_cast<int>(left.count()));
                continue;
            }
            const Time time = later.front().second;
            later.erase(later.begin());
            readLater(time);
            continue;
        }
        XEvent event;
        XNextEvent(d, &event);
        if (answerPing(d, event)) continue;
        if (looksFirst && event.type == fixesEvent + XFixesSelectionNotify) {
            // The new owner is asked what it offers; keys that come meanwhile are dropped unread.
            looked = false;
            looked = convert(d, w, XInternAtom(d, "CLIPBOARD", False), XInternAtom(d, "TARGETS", False),
                             reinterpret_cast<XFixesSelectionNotifyEvent&>(event).timestamp)
                         .has_value();
            continue;
        }
        if (event.type != KeyPress) continue;
        const KeySym key = XLookupKeysym(&event.xkey, 0);
        if ((ignoresPaste || !lateMs.empty()) && (event.xkey.state & ControlMask) == 0 && key != XK_space) {
            char typed[8] = {};
            const int count = XLookupString(&event.xkey, typed, sizeof typed, nullptr, nullptr);
            if (count > 0 && static_cast<unsigned char>(typed[0]) >= 0x20) {
                text.append(typed, static_cast<std::size_t>(count));
                save();
            }
            continue;
        }
        if (key == XK_space && (event.xkey.state & (ControlMask | ShiftMask | Mod1Mask)) == 0) {
            text += ' ';
            save();
            continue;
        }
        if (key != XK_v || (event.xkey.state & ControlMask) == 0) continue;
        if (ignoresPaste || !looked) continue;
        const Time time = event.xkey.time;
        if (!lateMs.empty()) {
            later.emplace_back(std::chrono::steady_clock::now() + std::chrono::milliseconds(std::stoi(lateMs)), time);
            continue;
        }
        if (!confirmsMs.empty()) {
            // Shown in the dialog, not pasted; the confirmation reads again.
            const auto shown = convert(reader, readInto, clipboard, XInternAtom(reader, "UTF8_STRING", False), time);
            std::ofstream(out + ".reads", std::ios::binary | std::ios::app)
                << "shown " << (shown ? std::string(shown->begin(), shown->end()) : std::string("(refused)")) << "\n";
            later.emplace_back(std::chrono::steady_clock::now() + std::chrono::milliseconds(std::stoi(confirmsMs)),
                               CurrentTime);
            continue;
        }
        if (!reads.empty()) {
            const Atom target = XInternAtom(reader, targetName.empty() ? "UTF8_STRING" : targetName.c_str(), False);
            std::ofstream log(out + ".reads", std::ios::binary | std::ios::app);
            if (html) (void)convert(reader, readInto, clipboard, XInternAtom(reader, "TARGETS", False), time);
            std::optional<std::vector<unsigned char>> last;
            for (int read = 0; read < std::stoi(reads); ++read) {
                last = convert(reader, readInto, clipboard, target, time);
                log << (last ? std::string(last->begin(), last->end()) : std::string("(refused)")) << "\n";
                if (html && read == 0) {
                    const auto markup = convert(reader, readInto, clipboard, XInternAtom(reader, "text/html", False), time);
                    log << "html " << (markup ? std::string(markup->begin(), markup->end()) : std::string("(refused)")) << "\n";
                }
            }
            log.close();
            if (!last) continue;
            text.append(last->begin(), last->end());
            save();
            continue;
        }
        (void)convert(reader, readInto, clipboard, XInternAtom(reader, "GTK_TEXT_BUFFER_CONTENTS", False), time);
        if (!stall.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(stall)));
        const auto pasted = convert(reader, readInto, clipboard, XInternAtom(reader, "UTF8_STRING", False), time);
        if (!pasted) continue;
        auto from = pasted->begin();
        if (trim)
            while (from != pasted->end() && (*from == ' ' || *from == '\t' || *from == '\n')) ++from;
        text.append(from, pasted->end());
        save();
    }
}

int runManager(Display* d, const std::string& out) {
    const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(d, w, PropertyChangeMask);
    const Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
    const Atom manager = XInternAtom(d, "CLIPBOARD_MANAGER", False);
    const Atom saveTargets = XInternAtom(d, "SAVE_TARGETS", False);
    const Atom targets = XInternAtom(d, "TARGETS", False);
    XSetSelectionOwner(d, manager, w, CurrentTime);
    XSync(d, False);
    std::ofstream(out, std::ios::trunc) << "managing\n";
    std::map<Atom, std::vector<unsigned char>> saved;
    for (;;) {
        XEvent event;
        XNextEvent(d, &event);
        if (event.type != SelectionRequest) continue;
        XSelectionRequestEvent request = event.xselectionrequest;
        XSelectionEvent reply{};
        reply.type = SelectionNotify;
        reply.requestor = request.requestor;
        reply.selection = request.selection;
        reply.target = request.target;
        reply.time = request.time;
        const Atom property = request.property != None ? request.property : request.target;
        if (request.selection == manager && request.target == saveTargets) {
            saved.clear();
            std::ofstream report(out, std::ios::app);
            report << "request property " << (request.property != None ? nameOf(d, request.property) : "None") << "\n";
            // The targets the owner asks to keep, when its property names them.
            std::vector<Atom> keep;
            if (request.property != None) {
                Atom type = 0;
                int format = 0;
                unsigned long count = 0, after = 0;
                unsigned char* data = nullptr;
                if (XGetWindowProperty(d, request.requestor, request.property, 0, LONG_MAX / 4, False, XA_ATOM, &type,
                                       &format, &count, &after, &data) == Success &&
                    data != nullptr && format == 32)
                    for (unsigned long i = 0; i < count; ++i) keep.push_back(static_cast<Atom>(reinterpret_cast<long*>(data)[i]));
                if (data != nullptr) XFree(data);
                report << "keep";
                for (const Atom atom : keep) report << " " << nameOf(d, atom);
                report << "\n";
            }
            if (keep.empty())
                if (const auto list = convert(d, w, clipboard, targets, CurrentTime))
                    for (std::size_t i = 0; i + 4 <= list->size(); i += 4) {
                        std::uint32_t atom = 0;
                        std::memcpy(&atom, list->data() + i, 4);
                        keep.push_back(atom);
                    }
            for (const Atom atom : keep) {
                const std::string name = nameOf(d, atom);
                if (name == "TARGETS" || name == "TIMESTAMP" || name == "MULTIPLE" || name == "SAVE_TARGETS") continue;
                if (auto bytes = convert(d, w, clipboard, atom, CurrentTime)) saved[atom] = std::move(*bytes);
            }
            for (const auto& [atom, bytes] : saved) {
                report << "saved " << nameOf(d, atom) << " ";
                for (unsigned char b : bytes) {
                    char hex[3];
                    std::snprintf(hex, sizeof hex, "%02x", b);
                    report << hex;
                }
                report << "\n";
            }
            XSetSelectionOwner(d, clipboard, w, CurrentTime);
            XChangeProperty(d, request.requestor, property, XInternAtom(d, "NULL", False), 32, PropModeReplace, nullptr, 0);
            reply.property = property;
        } else if (request.selection == clipboard) {
            if (request.target == targets) {
                std::vector<long> atoms{static_cast<long>(targets)};
                for (const auto& [atom, bytes] : saved) atoms.push_back(static_cast<long>(atom));
                XChangeProperty(d, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                                reinterpret_cast<unsigned char*>(atoms.data()), static_cast<int>(atoms.size()));
                reply.property = property;
            } else if (const auto found = saved.find(request.target); found != saved.end()) {
                XChangeProperty(d, request.requestor, property, request.target, 8, PropModeReplace, found->second.data(),
                                static_cast<int>(found->second.size()));
                reply.property = property;
            }
        }
        XSendEvent(d, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
        XFlush(d);
    }
}

int runSlowOwner(Display* d, int pngDelayMs) {
    // A requestor that stopped waiting has gone with its window: the late answer's error is routine.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    const Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
    const Atom targets = XInternAtom(d, "TARGETS", False);
    const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    const Atom png = XInternAtom(d, "image/png", False);
    const std::string text = "slow owner's text";
    const std::vector<unsigned char> image{0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a, 1, 2, 3};
    XSetSelectionOwner(d, clipboard, w, CurrentTime);
    XSync(d, False);
    std::printf("owning\n");
    std::fflush(stdout);
    for (;;) {
        XEvent event;
        XNextEvent(d, &event);
        if (event.type != SelectionRequest) continue;
        const XSelectionRequestEvent request = event.xselectionrequest;
        XSelectionEvent reply{};
        reply.type = SelectionNotify;
        reply.requestor = request.requestor;
        reply.selection = request.selection;
        reply.target = request.target;
        reply.time = request.time;
        const Atom property = request.property != None ? request.property : request.target;
        reply.property = property;
        if (request.target == targets) {
            long atoms[] = {static_cast<long>(targets), static_cast<long>(utf8), static_cast<long>(png)};
            XChangeProperty(d, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(atoms), 3);
        } else if (request.target == utf8) {
            XChangeProperty(d, request.requestor, property, utf8, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
        } else if (request.target == png) {
            std::printf("asked image/png\n");
            std::fflush(stdout);
            std::this_thread::sleep_for(std::chrono::milliseconds(pngDelayMs));
            XChangeProperty(d, request.requestor, property, png, 8, PropModeReplace, image.data(),
                            static_cast<int>(image.size()));
        } else {
            reply.property = None;
        }
        XSendEvent(d, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
        XFlush(d);
    }
}

int runMenu(Display* d, const std::string& out, std::optional<int> holdMs) {
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.event_mask = KeyPressMask | ExposureMask;
    const Window w = XCreateWindow(d, DefaultRootWindow(d), 0, 0, 60, 40, 0, CopyFromParent, InputOutput, CopyFromParent,
                                   CWOverrideRedirect | CWEventMask, &attributes);
    XMapRaised(d, w);
    XSync(d, False);
    // As a toolkit's popup does: its grab may come while another's is still in force.
    while (XGrabKeyboard(d, w, False, GrabModeAsync, GrabModeAsync, CurrentTime) != GrabSuccess)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    XSync(d, False);
    std::printf("grabbed\n");
    std::fflush(stdout);
    std::ofstream keys(out, std::ios::app);
    const auto releaseAt = holdMs ? std::optional(std::chrono::steady_clock::now() + std::chrono::milliseconds(*holdMs))
                                  : std::nullopt;
    for (bool held = true;;) {
        while (XPending(d) > 0) {
            XEvent event;
            XNextEvent(d, &event);
            if (event.type != KeyPress) continue;
            const char* name = XKeysymToString(XLookupKeysym(&event.xkey, 0));
            keys << (name != nullptr ? name : "?") << "\n";
            keys.flush();
        }
        if (held && releaseAt && std::chrono::steady_clock::now() >= *releaseAt) {
            XUngrabKeyboard(d, CurrentTime);
            XUnmapWindow(d, w);
            XSync(d, False);
            held = false;
            std::printf("released\n");
            std::fflush(stdout);
        }
        pollfd fd{ConnectionNumber(d), POLLIN, 0};
        poll(&fd, 1, 10);
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr) return 1;
    // Closed on every return: under the leak checker a connection left open at exit is a leak,
    // and the checker's exit drops what the answer printed to a pipe had not yet flushed.
    const std::unique_ptr<Display, int (*)(Display*)> connection(d, XCloseDisplay);
    const std::string mode = args.empty() ? "" : args[0];
    if (mode == "paster") return runPaster(d, args);
    if (mode == "manager") return runManager(d, argumentAfter(args, "--out"));
    if (mode == "slow-owner") return runSlowOwner(d, std::stoi(argumentAfter(args, "--png-delay-ms")));
    if (mode == "menu") {
        const auto hold = argumentAfter(args, "--hold-ms");
        return runMenu(d, argumentAfter(args, "--out"), hold.empty() ? std::nullopt : std::optional(std::stoi(hold)));
    }
    if (mode == "owner") {
        std::printf("%lu\n", XGetSelectionOwner(d, XInternAtom(d, "CLIPBOARD", False)));
        return 0;
    }
    if (mode == "key-down" && args.size() > 1) {
        char keys[32] = {};
        XQueryKeymap(d, keys);
        const KeyCode code = XKeysymToKeycode(d, XStringToKeysym(args[1].c_str()));
        std::printf("%s\n", code != 0 && (keys[code / 8] & (1 << (code % 8))) != 0 ? "down" : "up");
        return 0;
    }
    std::fprintf(stderr, "usage: quorlane_selection_client paster|manager|owner|key-down|menu ...\n");
    return 2;
}
