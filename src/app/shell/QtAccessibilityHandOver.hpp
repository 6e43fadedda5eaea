#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <memory>
#include <string>

class QEvent;

namespace quorlane {

// Qt's AT-SPI bridge, made at a moment of the program's choosing and given the accessibility bus
// only once the program's own client reaches it. Left to itself the bridge reads the launcher's
// status and connects to the bus on the GUI thread without a deadline, and decides once: a launcher
// or bus daemon that keeps silent would hold the start for the length of D-Bus's time-out, and a
// bus that answered late would never have the program. So the bridge is made with its status reads
// switched off, its own answer from the launcher is held back, and the bus the AT-SPI thread
// connected to is handed to it, at start or whenever the bus answers, however late.
class QtAccessibilityHandOver final : public QObject {
public:
    // Makes the bridge (the QApplication exists, no widget yet). `answeredAddress` is the bus the
    // client reached before the start, empty when it did not.
    explicit QtAccessibilityHandOver(const std::string& answeredAddress);
    ~QtAccessibilityHandOver() override;
    QtAccessibilityHandOver(const QtAccessibilityHandOver&) = delete;
    QtAccessibilityHandOver& operator=(const QtAccessibilityHandOver&) = delete;

    // Whether Qt's bridge has the bus.
    bool handedOver() const { return handedOver_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Found;

    void makeBridge();
    void askAgain();
    bool handOver(const std::string& address);
    void stopWatching();

    QPointer<QObject> bridgeConnection_;
    bool watching_ = false;
    bool handedOver_ = false;
    QTimer retry_;
    std::chrono::milliseconds retryPause_;
    std::shared_ptr<Found> found_;
};

}  // namespace quorlane
