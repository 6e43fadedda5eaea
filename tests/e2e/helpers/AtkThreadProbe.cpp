// A Qt program with GTK's platform theme loaded, and with it GTK's accessibility bridge, as Qt
// loads it by itself on GNOME and XFCE. While its GUI thread runs, its AT-SPI thread asks the
// process's own accessible tree, which the bridge serves, again and again; every ATK call on the
// bridge's root is counted by thread. Prints the counts; exits 0 when ATK was called and only on
// the GUI thread, 1 when it was called elsewhere or never, 2 when GTK or its bridge is not loaded.
#include <atk/atk.h>
#include <dlfcn.h>
#include <unistd.h>

#include <QApplication>
#include <QMetaObject>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/accessibility/AtspiElement.hpp"
#include "platform/accessibility/AtspiFocusTracker.hpp"
#include "platform/accessibility/AtspiThread.hpp"

namespace {

using namespace std::chrono_literals;

std::thread::id guiThread;
std::atomic<int> callsOnGui{0};
std::atomic<int> callsOffGui{0};

AtkStateSet* (*bridgeRefStateSet)(AtkObject*) = nullptr;
gint (*bridgeChildCount)(AtkObject*) = nullptr;
AtkObject* (*bridgeRefChild)(AtkObject*, gint) = nullptr;

void countCall() { (std::this_thread::get_id() == guiThread ? callsOnGui : callsOffGui)++; }

AtkStateSet* countedRefStateSet(AtkObject* object) {
    countCall();
    return bridgeRefStateSet(object);
}

gint countedChildCount(AtkObject* object) {
    countCall();
    return bridgeChildCount(object);
}

AtkObject* countedRefChild(AtkObject* object, gint index) {
    countCall();
    return bridgeRefChild(object, index);
}

// What the program's own client asks of this process's applications on the bus.
void askOwnTree() {
    using namespace quorlane;
    (void)AtspiThread::shared().run([] {
        AtspiBus& bus = AtspiThread::shared().bus();
        const auto deadline = std::chrono::steady_clock::now() + 500ms;
        const auto applications = AtspiElement(bus, AtspiElement::desktop()).children(deadline);
        if (!applications) return;
        for (const auto& application : *applications) {
            const AtspiElement element(bus, application);
            if (element.processID(deadline) != static_cast<std::int32_t>(getpid())) continue;
            (void)element.states(deadline);
            (void)element.children(deadline);
        }
    }, std::chrono::steady_clock::now() + 2s);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    guiThread = std::this_thread::get_id();
    // The theme's plugin loads GTK privately: asked by name, not by symbol.
    if (dlopen("libgtk-3.so.0", RTLD_LAZY | RTLD_NOLOAD) == nullptr) {
        std::puts("GTK is not loaded: the platform theme is missing");
        return 2;
    }
    AtkObject* root = atk_get_root();
    if (root == nullptr) {
        std::puts("GTK's accessibility bridge is not loaded");
        return 2;
    }
    AtkObjectClass* rootClass = ATK_OBJECT_GET_CLASS(root);
    bridgeRefStateSet = rootClass->ref_state_set;
    bridgeChildCount = rootClass->get_n_children;
    bridgeRefChild = rootClass->ref_child;
    rootClass->ref_state_set = countedRefStateSet;
    rootClass->get_n_children = countedChildCount;
    rootClass->ref_child = countedRefChild;

    quorlane::AtspiFocusTracker::shared().start();
    std::thread asking([&application] {
        const auto until = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < until && callsOnGui + callsOffGui < 10) {
            askOwnTree();
            std::this_thread::sleep_for(50ms);  // paces the questions; the GUI thread answers meanwhile
        }
        QMetaObject::invokeMethod(&application, [&application] { application.quit(); }, Qt::QueuedConnection);
    });
    application.exec();
    asking.join();
    std::printf("ATK calls: %d on the GUI thread, %d off it\n", callsOnGui.load(), callsOffGui.load());
    return callsOnGui > 0 && callsOffGui == 0 ? 0 : 1;
}
