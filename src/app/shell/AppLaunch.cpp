#include "app/shell/AppLaunch.hpp"

#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <optional>
#include <string_view>
#include <thread>

#include "app/core/FocusHeardBeforeCaret.hpp"
#include "app/core/FramesReadAsGroups.hpp"
#include "app/core/NoticesRead.hpp"
#include "app/search/SearchFeature.hpp"
#include "app/shell/AppIcon.hpp"
#include "app/shell/AppShell.hpp"
#include "app/shell/DesktopRegistration.hpp"
#include "app/shell/DisplayLossGuard.hpp"
#include "app/shell/DisplayStartGuard.hpp"
#include "app/shell/LaunchFolders.hpp"
#include "app/shell/SingleInstance.hpp"
#include "app/shell/QtAccessibilityHandOver.hpp"
#include "app/shell/ToolkitAccessibilityBus.hpp"
#include "app/url/ControlChannel.hpp"
#include "appmodel/AppBuildInfo.hpp"
#include "appmodel/AppBundle.hpp"
#include "appmodel/AppIdentity.hpp"
#include "base/AtomicFile.hpp"
#include "base/AbandonableCall.hpp"
#include "base/FolderOwner.hpp"
#include "base/Log.hpp"
#include "base/Text.hpp"
#include "base/XdgDirectories.hpp"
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
int backstopPipe[2] = {-1, -1};

// How long a requested quit may take before the process ends without it: the take's, the save's
// and the keeping's bounds, the notice at quit, and room for the rest of the quit.
constexpr auto quitBackstop = std::chrono::seconds(45);

// Test builds let the end-to-end tests shorten it ("QUORLANE_TEST_QUIT_BACKSTOP_SECONDS", with
// the test hooks on), so that a stalled quit ends within a test's patience.
std::chrono::seconds quitBackstopBound() {
#ifdef QUORLANE_TEST_HOOKS
    const char* hooks = std::getenv("QUORLANE_TEST_HOOKS");
    const char* seconds = std::getenv("QUORLANE_TEST_QUIT_BACKSTOP_SECONDS");
    if (hooks && std::string_view(hooks) == "1" && seconds) {
        char* end = nullptr;
        const long value = std::strtol(seconds, &end, 10);
        if (end != seconds && *end == '\0' && value > 0) return std::chrono::seconds(value);
    }
#endif
    return quitBackstop;
}

void forwardSignal(int) {
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
    [[maybe_unused]] const auto backstop = ::write(backstopPipe[1], &byte, 1);
    errno = saved;
}

// A quit is answered even when the interface thread cannot run it (a file system that stopped
// answering under a call that has no bound): past the backstop the process ends on its own. A
// signal starts it at once; a quit from the tray once the event loop has ended.
void armQuitBackstop(std::chrono::seconds bound) {
    if (::pipe2(backstopPipe, O_CLOEXEC) != 0) return;
    std::thread([bound] {
        char byte = 0;
        while (::read(backstopPipe[0], &byte, 1) < 0 && errno == EINTR) {
        }
        std::this_thread::sleep_for(bound);
        Log::app().error("the quit has not ended after {} s; ending the process", bound.count());
        Log::app().flush();
        ::_exit(1);
    }).detach();
}

void startQuitBackstop() {
    if (backstopPipe[1] < 0) return;
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(backstopPipe[1], &byte, 1);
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
    armQuitBackstop(quitBackstopBound());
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

// The sound server's client library writes its cookie under the configuration home; run as root
// in a person's home, it is theirs, or their own runs cannot reach their sound server.
void giveBackSoundServerCookie() {
    const auto configHome = XdgDirectories::configHome();
    if (!configHome || ::geteuid() != 0) return;
    // Also at the quit, which never waits long on a configuration home that stopped answering.
    (void)AbandonableCall::within(
        std::chrono::milliseconds(500),
        [configHome = *configHome] {
            for (const auto& made : {configHome / "pulse", configHome / "pulse" / "cookie"})
                if (struct stat info {}; ::lstat(made.c_str(), &info) == 0 && info.st_uid == 0) FolderOwner::give(made);
            return true;
        },
        "q.cookie");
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

namespace {

// Options that take the next argument as their value.
bool takesAValue(std::string_view option) { return option == "--search-windows" || option == "-session"; }

}  // namespace

std::optional<std::string> unknownOptionIn(std::span<const std::string> arguments) {
    static constexpr std::string_view known[] = {"--check", "--buildinfo", "--help", "-h", "--version"};
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (takesAValue(argument)) {
            ++i;
            continue;
        }
        if (argument.empty() || argument.front() != '-') continue;
        if (std::ranges::find(known, std::string_view(argument)) == std::end(known)) return argument;
    }
    return std::nullopt;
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
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        if (takesAValue(arguments[i])) ++i;
        else if (!arguments[i].empty() && arguments[i].front() != '-') urls.push_back(arguments[i]);
    }
    return urls;
}

namespace {

int runUntilQuit(int argc, char** argv, InferenceTransportFactory transportFactory,
                 TranscriberFactory transcriberFactory, FeatureProvider featureProvider) {
    const std::vector<std::string> arguments(argv, argv + argc);
    if (const auto unknown = unknownOptionIn(arguments)) {
        const std::string usage = usageText();
        std::fprintf(stderr, "quorlane: unknown option %s\n", Text::sanitizeUtf8(*unknown).c_str());
        std::fwrite(usage.data(), 1, usage.size(), stderr);
        return 2;
    }
    const Flag flag = flagIn(arguments);
    if (flag == Flag::none && !windowSearchQueryIn(arguments) &&
        std::ranges::find(arguments, std::string("--search-windows")) != arguments.end()) {
        std::fputs("usage: quorlane --search-windows QUERY\n", stderr);
        return 2;
    }
    // A launch that only answers a question leaves no trace on the machine.
    if (flag != Flag::help && flag != Flag::version) ModelStorage::pointCacheEnvironment();
    switch (flag) {
        case Flag::check: {
            const bool granted = makeSystemPermissionChecker().current().accessibility();
            giveBackSoundServerCookie();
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
        (void)ModelStorage::bootstrapCacheEnvironment();
        installX11ErrorHandler();
        SearchFeature::runSelfTest(*query, std::cout);
        std::cout.flush();
        return 0;
    }

    const std::vector<std::string> urls = urlArguments(arguments);
    const auto configFolder = FileConfigurationStore::defaultFileURL().parent_path();
    // No folder that stopped answering holds the launch: each is looked at under a bound first,
    // and one that does not answer is left alone for this run and said at the tray.
    auto launchFolders = LaunchFolders::look(configFolder, std::chrono::seconds(1));
    launchFolders.standInForStalledHomes();
    const bool configFolderAnswers = launchFolders.configurationAnswers();
    // This launch is the receiver: what it would refuse, it refuses before it starts, and before
    // it makes anything.
    const auto refuse = [&urls] {
        const auto refused = SingleInstance::refusals(urls, true);
        for (const std::string& reason : refused) std::fprintf(stderr, "quorlane: %s; Quorlane was not started\n", reason.c_str());
        return !refused.empty();
    };
    if (!SingleInstance::mayBeRunning(configFolder, XdgDirectories::programStateFolder(), configFolderAnswers) &&
        refuse())
        return 1;
    const SingleInstance::Claim instance =
        SingleInstance::claim(configFolder, XdgDirectories::programStateFolder(), configFolderAnswers);
    if (instance.runningElsewhere) return SingleInstance::handOver(instance, urls);
    // Without its lock this launch cannot know it is the only one: it does not start.
    if (instance.unavailable) {
        std::fprintf(stderr, "quorlane: %s.\n", instance.unavailable->c_str());
        return 1;
    }
    if (refuse()) return 1;  // an instance that held the lock a moment ago has ended
    // A models disk that does not answer holds no launch: the tray shows and says so.
    const bool modelsFolderAnswers = ModelStorage::bootstrapCacheEnvironment();
    if (!displayAvailable()) return 1;
    useTheX11Platform();
    installX11ErrorHandler();
    // The program's first thread starts with the probe.
    const auto accessibilityEnvironment = ToolkitAccessibilityBus::settleEnvironment();
    const auto accessibilityBus = ToolkitAccessibilityBus::probe(std::chrono::seconds(2), accessibilityEnvironment);

    auto displayStart = std::make_optional<DisplayStartGuard>();
    QApplication application(argc, argv);
    displayStart.reset();
    const auto toolkitBridge = ToolkitAccessibilityBus::prepareToolkit(accessibilityBus);
    const FocusHeardBeforeCaret focusHeardBeforeCaret;
    readFramesAsGroups();
    readNoticesAsNotifications();
    QApplication::setApplicationName(QString::fromStdString(AppIdentity::displayName()));
    QApplication::setApplicationVersion(QString::fromStdString(AppIdentity::version()));
    QGuiApplication::setDesktopFileName(QStringLiteral("quorlane"));
    QApplication::setQuitOnLastWindowClosed(false);
    const auto registration = DesktopRegistration::defaultPaths();
    QApplication::setWindowIcon(AppIcon::load(registration.iconSource));

    installX11ErrorHandlerOverToolkit();

    AppShell::Options shellOptions;
    if (const auto standIn = launchFolders.configurationStandIn()) shellOptions.configurationFile = *standIn;
    AppShell shell(std::move(transportFactory), std::move(transcriberFactory), std::move(featureProvider),
                   std::move(shellOptions));

    std::unique_ptr<ControlServer> server;
    if (const auto socket = instance.ownSocket(); !socket.empty()) {
        auto listening = ControlServer::listen(socket, instance.key,
                                               [&shell](std::string_view line) { return shell.handleControlLine(line); });
        if (listening) server = std::move(*listening);
        else Log::app().error("control socket unavailable: {}", listening.error());
    }
    if (server && instance.configLock) instance.configLock->recordSocket(server->path());
    // After the socket listens: whatever the desktop's files are, later launches find this one.
    DesktopRegistration::ensure(registration);
    const auto signalWatch = watchTerminationSignals(shell);

    QTimer::singleShot(0, &application, [&shell, &urls, &instance, modelsFolderAnswers, &launchFolders] {
        shell.applicationDidFinishLaunching();
        if (instance.notice) shell.noticeLaunchProblem(*instance.notice);
        for (const std::string& notice : launchFolders.notices()) shell.noticeLaunchProblem(notice);
        if (!modelsFolderAnswers)
            shell.noticeLaunchProblem("The models folder (" + ModelStorage::directory().string() +
                                      ") does not answer; on-device models cannot be used until it does.");
        if (shell.quitRequested() || urls.empty()) return;
        for (const std::string& problem : shell.openURLs(urls)) std::fprintf(stderr, "quorlane: %s\n", problem.c_str());
    });
    // Settings run on the defaults until a new start: the person is told once the folder is back.
    QTimer configurationWatch;
    if (!configFolderAnswers) {
        QObject::connect(&configurationWatch, &QTimer::timeout, &application, [&configurationWatch, &launchFolders, &shell] {
            if (!launchFolders.configurationAnswersAgain()) return;
            configurationWatch.stop();
            shell.noticeLaunchProblem(launchFolders.configurationBackNotice());
        });
        configurationWatch.start(std::chrono::seconds(5));
    }
    DisplayLossGuard::arm();
    if (!shell.quitRequested()) QApplication::exec();
    configurationWatch.stop();
    startQuitBackstop();
    DisplayLossGuard::disarm();
    shell.applicationWillTerminate();
    server.reset();
    giveBackSoundServerCookie();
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
