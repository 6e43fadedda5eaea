#include "app/shell/AppLaunch.hpp"

#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <optional>
#include <thread>

#include "app/search/SearchFeature.hpp"
#include "app/shell/AppIcon.hpp"
#include "app/shell/AppShell.hpp"
#include "app/shell/DesktopRegistration.hpp"
#include "app/shell/DisplayLossGuard.hpp"
#include "app/shell/DisplayStartGuard.hpp"
#include "app/shell/ToolkitAccessibilityBus.hpp"
#include "app/url/ControlChannel.hpp"
#include "app/url/ControlURL.hpp"
#include "appmodel/AppBuildInfo.hpp"
#include "appmodel/AppBundle.hpp"
#include "appmodel/AppIdentity.hpp"
#include "base/AtomicFile.hpp"
#include "base/Log.hpp"
#include "base/Text.hpp"
#include "models/ModelStorage.hpp"
#include "platform/permissions/DesktopPermissionProbes.hpp"
#include "platform/x11/X11ActiveWindowWatcher.hpp"
#include "platform/x11/X11ErrorHandler.hpp"
#include "settings/FileConfigurationStore.hpp"

namespace quorlane::AppLaunch {

namespace {

constexpr const char* waylandOnlyMessage =
    "quorlane: this Wayland session offers no X11 display (DISPLAY is not set).\n"
    "quorlane: Quorlane needs X11: log in to an X11 session, or start it through XWayland with the\n"
    "quorlane: session's X display, for example: DISPLAY=:0 quorlane\n";

int signalPipe[2] = {-1, -1};

void forwardSignal(int) {
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
    errno = saved;
}

// SIGTERM and SIGINT end the application the way Quit does: the handler only wakes the event loop.
std::unique_ptr<QSocketNotifier> watchTerminationSignals(AppShell& shell) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, signalPipe) != 0) {
        Log::app().error("termination signals cannot be watched: socketpair failed");
        return nullptr;
    }
    struct sigaction action {};
    action.sa_handler = forwardSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    auto notifier = std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(notifier.get(), &QSocketNotifier::activated, notifier.get(), [&shell] {
        char buffer[16];
        while (::read(signalPipe[0], buffer, sizeof buffer) > 0) {
        }
        Log::app().info("termination requested");
        shell.requestQuit();
    });
    return notifier;
}

// Says why each URL that cannot be a control URL is not opened; the rest.
std::vector<std::string> acceptableURLs(const std::vector<std::string>& urls, bool& refused) {
    std::vector<std::string> accepted;
    for (const std::string& url : urls) {
        if (auto problem = ControlURL::whyNotAControlURL(url)) {
            std::fprintf(stderr, "quorlane: %s\n", problem->c_str());
            refused = true;
        } else {
            accepted.push_back(url);
        }
    }
    return accepted;
}

// Hands the URLs to the running instance, whose socket `socketPath` finds. It may be between
// taking the lock and listening, so a connection that is not taken is tried again for a short
// while; an instance that answered (also by refusing) is never asked twice.
int forwardToRunningInstance(const std::function<std::filesystem::path()>& socketPath,
                             const std::vector<std::string>& urls) {
    bool refused = false;
    std::vector<std::string> lines;
    for (const std::string& url : acceptableURLs(urls, refused)) {
        if (auto line = forwardedLine(url)) lines.push_back(std::move(*line));
        else refused = true;
    }
    if (!urls.empty() && lines.empty()) return 1;
    if (urls.empty()) lines.push_back("activate");
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    std::expected<std::string, std::string> sent;
    std::filesystem::path socket;
    for (;;) {
        socket = socketPath();
        sent = ControlChannel::send(socket, lines);
        if (sent) break;
        const bool notListening = sent.error().starts_with("connect:");
        if (!notListening || std::chrono::steady_clock::now() >= giveUp) {
            std::fprintf(stderr,
                         "quorlane: %s is already running for this configuration, but it does not answer at %s "
                         "(%s)\n",
                         AppIdentity::displayName().c_str(), socket.c_str(), sent.error().c_str());
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // One reply per URL: "ok", or "refused" and why.
    std::string_view reply = *sent;
    while (!reply.empty()) {
        const std::size_t end = reply.find('\n');
        const std::string_view line = reply.substr(0, end);
        reply = end == std::string_view::npos ? std::string_view{} : reply.substr(end + 1);
        if (!line.starts_with("refused ")) continue;
        std::fprintf(stderr, "quorlane: %.*s\n", static_cast<int>(line.size() - 8), line.data() + 8);
        refused = true;
    }
    if (urls.empty()) std::fprintf(stderr, "quorlane: %s is already running\n", AppIdentity::displayName().c_str());
    return refused ? 1 : 0;
}

bool displayAvailable() {
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const bool hasX11 = x11 != nullptr && *x11 != '\0';
    const bool hasWayland = wayland != nullptr && *wayland != '\0';
    if (hasX11 && !X11ActiveWindowWatcher::displayReachable()) {
        std::fprintf(stderr, "quorlane: cannot open the X display \"%s\"\n", x11);
        return false;
    }
    if (!hasX11 && hasWayland) {
        std::fputs(waylandOnlyMessage, stderr);
        return false;
    }
    if (!hasX11) {
        std::fprintf(stderr, "quorlane: no display to show the tray icon on (DISPLAY is not set)\n");
        return false;
    }
    return true;
}

// Every window of ours must live on the X display the input and window features work on, also in
// a Wayland session that offers XWayland (Qt would otherwise pick its Wayland platform there).
void useTheX11Platform() {
    const QByteArray chosen = qgetenv("QT_QPA_PLATFORM");
    if (chosen.isEmpty() || chosen.startsWith("wayland")) qputenv("QT_QPA_PLATFORM", "xcb");
}

}  // namespace

Flag flagIn(std::span<const std::string> arguments) {
    bool buildInfo = false;
    bool help = false;
    bool version = false;
    for (const std::string& argument : arguments) {
        if (argument == "--check") return Flag::check;
        if (argument == "--buildinfo") buildInfo = true;
        if (argument == "--help" || argument == "-h") help = true;
        if (argument == "--version") version = true;
    }
    if (buildInfo) return Flag::buildInfo;
    if (help) return Flag::help;
    return version ? Flag::version : Flag::none;
}

std::string usageText() {
    return "usage: quorlane [URL...]\n"
           "       quorlane --search-windows QUERY\n"
           "       quorlane --check | --buildinfo | --version | --help\n"
           "\n"
           "Starts the tray application, or hands the URLs to the instance already running for this\n"
           "configuration ($XDG_CONFIG_HOME/quorlane, ~/.config/quorlane by default).\n"
           "\n"
           "  URL                     a control URL: quorlane://mm/open opens Settings, quorlane://mm/refresh\n"
           "                          refreshes the model list; quorlane://mm/use?id=ID and\n"
           "                          quorlane://mm/category?modality=M&category=C change settings and run only\n"
           "                          when the running instance was started with QUORLANE_ENABLE_URL_CONTROL=1\n"
           "  --search-windows QUERY  one window search from the terminal: prints the ranked windows and\n"
           "                          raises the best\n"
           "  --check                 says whether the accessibility bus is on (exit status 1 when not)\n"
           "  --buildinfo             prints the build record\n"
           "  --version               prints the version\n"
           "  -h, --help              prints this help\n";
}

std::string buildInfoOutput(const std::optional<std::string>& record) {
    if (!record || !Text::isValidUtf8(*record)) return "{}\n";
    return *record;
}

std::optional<std::string> forwardedLine(std::string_view url) {
    for (const char c : url) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) return std::nullopt;
    }
    return "url " + std::string(url);
}

std::optional<std::string> windowSearchQueryIn(std::span<const std::string> arguments) {
    for (std::size_t i = 0; i + 1 < arguments.size(); ++i) {
        if (arguments[i] != "--search-windows") continue;
        std::string query = Text::trimWhitespaceAndNewlines(arguments[i + 1]);
        if (query.empty()) return std::nullopt;
        return query;
    }
    return std::nullopt;
}

std::vector<std::string> urlArguments(std::span<const std::string> arguments) {
    std::vector<std::string> urls;
    for (std::size_t i = 1; i < arguments.size(); ++i)
        if (!arguments[i].empty() && arguments[i].front() != '-') urls.push_back(arguments[i]);
    return urls;
}

namespace {

int runUntilQuit(int argc, char** argv, InferenceTransportFactory transportFactory,
                 TranscriberFactory transcriberFactory, FeatureProvider featureProvider) {
    ModelStorage::bootstrapCacheEnvironment();

    const std::vector<std::string> arguments(argv, argv + argc);
    switch (flagIn(arguments)) {
        case Flag::check: {
            const bool granted = makeSystemPermissionChecker().current().accessibility();
            std::fputs(granted ? "accessibility: granted\n" : "accessibility: NOT granted\n", stdout);
            std::fflush(stdout);
            return granted ? 0 : 1;
        }
        case Flag::buildInfo: {
            const auto record =
                AppBundle::readResource(AppBundle::resourceDirectory(), AppBuildInfo::resourceName);
            const std::string output = buildInfoOutput(record);
            std::fwrite(output.data(), 1, output.size(), stdout);
            std::fflush(stdout);
            return 0;
        }
        case Flag::help: {
            const std::string usage = usageText();
            std::fwrite(usage.data(), 1, usage.size(), stdout);
            std::fflush(stdout);
            return 0;
        }
        case Flag::version:
            std::fprintf(stdout, "%s %s\n", AppIdentity::displayName().c_str(), AppIdentity::version().c_str());
            std::fflush(stdout);
            return 0;
        case Flag::none: break;
    }
    if (const auto query = windowSearchQueryIn(arguments)) {
        if (!displayAvailable()) return 1;
        installX11ErrorHandler();
        SearchFeature::runSelfTest(*query, std::cout);
        std::cout.flush();
        return 0;
    }
    if (std::ranges::find(arguments, std::string("--search-windows")) != arguments.end()) {
        std::fputs("usage: quorlane --search-windows QUERY\n", stderr);
        return 2;
    }

    const std::vector<std::string> urls = urlArguments(arguments);
    // One instance per configuration, whatever the runtime folder of each launch (none after
    // su -, for instance): the lock lives in the configuration folder and names the socket.
    const auto configFolder = FileConfigurationStore::defaultFileURL().parent_path();
    std::unique_ptr<InstanceLock> configLock;
    if (auto made = ensurePrivateFolder(configFolder); !made) {
        Log::app().error("single-instance lock in {} unavailable: {}", configFolder.string(), made.error().describe());
    } else if (auto acquired = InstanceLock::tryAcquire(configFolder); !acquired) {
        Log::app().error("single-instance lock in {} unavailable: {}", configFolder.string(), acquired.error());
    } else if (!*acquired) {
        const auto fallback = ControlChannel::runtimeFolder();
        return forwardToRunningInstance(
            [&configFolder, fallback] {
                if (auto recorded = InstanceLock::recordedSocket(configFolder)) return *recorded;
                return fallback ? *fallback / ControlChannel::socketName : std::filesystem::path();
            },
            urls);
    } else {
        configLock = std::move(*acquired);
    }

    std::unique_ptr<InstanceLock> lock;
    std::optional<std::filesystem::path> folder;
    if (auto found = ControlChannel::runtimeFolder()) {
        folder = *found;
        auto acquired = InstanceLock::tryAcquire(*folder);
        if (!acquired) Log::app().error("single-instance lock unavailable: {}", acquired.error());
        else if (!*acquired) return forwardToRunningInstance([socket = *folder / ControlChannel::socketName] { return socket; }, urls);
        else lock = std::move(*acquired);
    } else {
        Log::app().error("no private runtime folder, control URLs from other launches are off: {}", found.error());
    }
    bool refusedURL = false;
    const std::vector<std::string> ownURLs = acceptableURLs(urls, refusedURL);

    if (!displayAvailable()) return 1;
    useTheX11Platform();
    installX11ErrorHandler();
    const auto accessibilityBus = ToolkitAccessibilityBus::probe(std::chrono::seconds(2));

    auto displayStart = std::make_optional<DisplayStartGuard>();
    QApplication application(argc, argv);
    displayStart.reset();
    ToolkitAccessibilityBus::prepareToolkit(accessibilityBus);
    QApplication::setApplicationName(QString::fromStdString(AppIdentity::displayName()));
    QApplication::setApplicationVersion(QString::fromStdString(AppIdentity::version()));
    QGuiApplication::setDesktopFileName(QStringLiteral("quorlane"));
    QApplication::setQuitOnLastWindowClosed(false);
    const auto registration = DesktopRegistration::defaultPaths();
    QApplication::setWindowIcon(AppIcon::load(registration.iconSource));

    installX11ErrorHandlerOverToolkit();

    AppShell shell(std::move(transportFactory), std::move(transcriberFactory), std::move(featureProvider));

    std::unique_ptr<ControlServer> server;
    if (lock) {
        auto listening = ControlServer::listen(*folder / ControlChannel::socketName,
                                               [&shell](std::string_view line) { return shell.handleControlLine(line); });
        if (listening) server = std::move(*listening);
        else Log::app().error("control socket unavailable: {}", listening.error());
    }
    if (server && configLock) configLock->recordSocket(server->path());
    // After the socket listens: whatever the desktop's files are, later launches find this one.
    DesktopRegistration::ensure(registration);
    const auto signalWatch = watchTerminationSignals(shell);

    QTimer::singleShot(0, &application, [&shell, ownURLs] {
        shell.applicationDidFinishLaunching();
        if (shell.quitRequested() || ownURLs.empty()) return;
        for (const std::string& problem : shell.openURLs(ownURLs)) std::fprintf(stderr, "quorlane: %s\n", problem.c_str());
    });
    DisplayLossGuard::arm();
    if (!shell.quitRequested()) QApplication::exec();
    DisplayLossGuard::disarm();
    shell.applicationWillTerminate();
    server.reset();
    return 0;
}

}  // namespace

int run(int argc, char** argv, InferenceTransportFactory transportFactory, TranscriberFactory transcriberFactory,
        FeatureProvider featureProvider) {
    // By the time it returns, the shell has stopped every feature and joined their work, and the
    // objects owning widgets are gone on this (the GUI) thread, before QApplication.
    const int status = runUntilQuit(argc, argv, std::move(transportFactory), std::move(transcriberFactory),
                                    std::move(featureProvider));
    Log::app().flush();
    return status;
}

}  // namespace quorlane::AppLaunch
