#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <memory>
#include <string>

class QDBusConnection;
class QDBusServiceWatcher;
class QEvent;

namespace quorlane {

// Qt's AT-SPI bridge, made at a moment of the program's choosing and given the accessibility bus
// only once the program's own client reaches it. Left to itself the bridge reads the launcher's
// status and connects to the bus it finds (through the launcher, or at once through the root
// window's AT_SPI_BUS) on the GUI thread without a deadline, and registers once: a bus daemon that
// keeps silent would hold the start for the length of D-Bus's time-out, and a bus that answered
// late, a registry that restarted or a bus that was replaced would never have the program. So the
// bridge's connection name is held by one that never connects, its status reads are switched off,
// its own answer from the launcher is held back, and each bus the AT-SPI thread connects to is
// connected away from the GUI thread and handed to it, at start or whenever a bus answers,
// however late; the program joins the registry on that bus again each time the registry appears.
class QtAccessibilityHandOver final : public QObject {
public:
    // Makes the bridge (the QApplication exists, no widget yet). `answeredAddress` is the bus the
    // client reached before the start, empty when it did not.
    explicit QtAccessibilityHandOver(const std::string& answeredAddress);
    ~QtAccessibilityHandOver() override;
    QtAccessibilityHandOver(const QtAccessibilityHandOver&) = delete;
    QtAccessibilityHandOver& operator=(const QtAccessibilityHandOver&) = delete;

    // Whether Qt's bridge is on a bus that is connected now.
    bool handedOver() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Found;

    void makeBridge();
    bool bridgeTakesTheBus() const;
    void switchBridge(bool on);
    void look();
    void connected(const std::string& address, bool ok);
    void handOver(const std::string& address);
    void stopWatching();

    QPointer<QObject> bridgeConnection_;
    QPointer<QObject> bridge_;
    bool watching_ = false;
    bool makingBridge_ = false;
    std::unique_ptr<QDBusConnection> handed_;
    QPointer<QDBusServiceWatcher> registryWatch_;
    // The registry left the bus since the program last joined it.
    bool registryGone_ = false;
    QTimer retry_;
    std::chrono::milliseconds retryPause_;
    std::shared_ptr<Found> found_;
};

}  // namespace quorlane
