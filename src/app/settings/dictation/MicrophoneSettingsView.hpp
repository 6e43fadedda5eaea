#pragma once

#include <QWidget>

#include <cstdint>
#include <memory>

#include "app/settings/dictation/MicrophoneTestModel.hpp"
#include "base/Lifetime.hpp"

class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

namespace quorlane {

class SettingsModel;

// The microphone block of the Dictation settings: which input dictation records from, and a timed
// input test with a live level meter. The list is read when the block comes on screen and on
// "Refresh inputs"; a test stops when the block leaves the screen.
class MicrophoneSettingsView : public QWidget {
public:
    explicit MicrophoneSettingsView(SettingsModel& settings, QWidget* parent = nullptr,
                                    MicrophoneTestModel::Services services = {});
    ~MicrophoneSettingsView() override;

    MicrophoneTestModel& test() { return *test_; }
    QComboBox* picker() const { return picker_; }
    QPushButton* testButton() const { return testButton_; }
    QPushButton* refreshButton() const { return refreshButton_; }
    QProgressBar* meter() const { return meter_; }
    QLabel* statusLine() const { return status_; }
    QLabel* permissionHint() const { return hint_; }

    // Reads the settings and the test's state again.
    void refresh();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    bool microphoneGranted() const;
    void choose(int index);
    void pressTest();
    // The test's level on the meter, at a pace a screen reader keeps up with.
    void showLevel();

    SettingsModel& settings_;
    std::shared_ptr<MicrophoneTestModel> test_;
    QComboBox* picker_;
    QPushButton* refreshButton_;
    QPushButton* testButton_;
    QProgressBar* meter_;
    QTimer* meterPace_;
    QLabel* status_;
    QLabel* hint_;
    std::uint64_t settingsObserver_ = 0;
    std::size_t testObserver_ = 0;
    Lifetime lifetime_;
};

}  // namespace quorlane
