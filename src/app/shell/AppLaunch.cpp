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
#include <iostream>
#include <thread>

#include "app/search/SearchFeature.hpp"
#include "app/shell/AppIcon.hpp"
#include "app/shell/AppShell.hpp"
#include "app/shell/DesktopRegistration.hpp"
#include "app/shell/DisplayLossGuard.hpp"
#include "app/url/ControlChannel.hpp"
#include "appmodel/AppBuildInfo.hpp"
#include "appmodel/AppBundle.hpp"
#include "appmodel/AppIdentity.hpp"
#include "base/Log.hpp"
#include "base/Text.hpp"
#include "models/ModelStorage.hpp"
#include "platform/permissions/DesktopPermissionProbes.hpp"
#include "platform/x11/X11ActiveWindowWatcher.hpp"
#include "platform/x11/X11ErrorHandler.hpp"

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

// Hands the URLs to the running instance. It may be between taking the lock and listening, so a
// refused connection is tried again for a short while.
int forwardToRunningInstance(const std::filesystem::path& folder, const std::vector<std::string>& urls) {
    std::vector<std::string> lines;
    bool refused = false;
    for (const std::string& url : urls) {
        if (auto line = forwardedLine(url)) lines.push_back(std::move(*line));
        else refused = true;
    }
    if (refused) std::fputs("quorlane: refused a URL with control characters\n", stderr);
    if (refused && lines.empty()) return 1;
    if (urls.empty()) lines.push_back("activate");
    const auto socket = folder / ControlChannel::socketName;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    for (;;) {
        const auto sent = ControlChannel::send(socket, lines);
        if (sent) break;
        if (std::chrono::steady_clock::now() >= giveUp) {
            std::fprintf(stderr, "quorlane: the running instance does not answer (%s)\n", sent.error().c_str());
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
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
    for (const std::string& argument : arguments) {
        if (argument == "--check") return Flag::check;
        if (argument == "--buildinfo") buildInfo = true;
    }
    return buildInfo ? Flag::buildInfo : Flag::none;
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
    std::unique_ptr<InstanceLock> lock;
    std::optional<std::filesystem::path> folder;
    if (auto found = ControlChannel::runtimeFolder()) {
        folder = *found;
        auto acquired = InstanceLock::tryAcquire(*folder);
        if (!acquired) Log::app().error("single-instance lock unavailable: {}", acquired.error());
        else if (!*acquired) return forwardToRunningInstance(*folder, urls);
        else lock = std::move(*acquired);
    } else {
        Log::app().error("no private runtime folder, control URLs from other launches are off: {}", found.error());
    }

    if (!displayAvailable()) return 1;
    useTheX11Platform();
    installX11ErrorHandler();

    QApplication application(argc, argv);
    QApplication::setApplicationName(QString::fromStdString(AppIdentity::displayName()));
    QApplication::setApplicationVersion(QString::fromStdString(AppIdentity::version()));
    QGuiApplication::setDesktopFileName(QStringLiteral("quorlane"));
    QApplication::setQuitOnLastWindowClosed(false);
    const auto registration = DesktopRegistration::defaultPaths();
    QApplication::setWindowIcon(AppIcon::load(registration.iconSource));
    DesktopRegistration::ensure(registration);

    installX11ErrorHandlerOverToolkit();

    AppShell shell(std::move(transportFactory), std::move(transcriberFactory), std::move(featureProvider));

    std::unique_ptr<ControlServer> server;
    if (lock) {
        auto listening = ControlServer::listen(*folder / ControlChannel::socketName,
                                               [&shell](std::string_view line) { return shell.handleControlLine(line); });
        if (listening) server = std::move(*listening);
        else Log::app().error("control socket unavailable: {}", listening.error());
    }
    const auto signalWatch = watchTerminationSignals(shell);

    QTimer::singleShot(0, &application, [&shell, urls] {
        shell.applicationDidFinishLaunching();
        if (!shell.quitRequested() && !urls.empty()) shell.openURLs(urls);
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
