#pragma once

#include <QWidget>

#include <cstdint>
#include <memory>

#include "base/Lifetime.hpp"
#include "base/TaskGroup.hpp"

class QLabel;
class QPushButton;

namespace quorlane {

class MainThread;
class Scheduler;
class SettingsModel;

// "Check speech readiness": builds an engine for the configured backend, asks whether it could
// run now, without preparing or downloading anything, and shows its answer, or a time-out after
// five seconds.
class SpeechReadinessView : public QWidget {
public:
    struct Services {
        std::shared_ptr<MainThread> mainThread;  // QtMainThread by default
        std::shared_ptr<Scheduler> scheduler;    // the time limit; Scheduler::system() by default
    };

    static constexpr double limitSeconds = 5;
    static constexpr const char* initialDetail = "Check language and model availability without installing anything.";
    static constexpr const char* timedOutDetail = "Availability check timed out. Try again.";
    static constexpr const char* failedDetail = "Availability check failed. Try again.";

    explicit SpeechReadinessView(SettingsModel& settings, QWidget* parent = nullptr, Services services = {});
    ~SpeechReadinessView() override;

    void check();
    bool checking() const { return checking_; }
    QString detail() const;
    QPushButton* button() const { return button_; }

    void refresh();

protected:
    // Coming back to the pane starts from the hint again.
    void showEvent(QShowEvent* event) override;

private:
    SettingsModel& settings_;
    Services services_;
    QPushButton* button_;
    QLabel* detail_;
    bool checking_ = false;
    std::uint64_t observer_ = 0;
    // The check on the pool; stopped and joined when the view goes, before its widgets.
    TaskGroup tasks_{"speech readiness"};
    Lifetime lifetime_;
};

}  // namespace quorlane
