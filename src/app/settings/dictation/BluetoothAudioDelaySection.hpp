#pragma once

#include <cstdint>

#include "app/settings/SettingsModel.hpp"
#include "app/settings/dictation/DictationSection.hpp"

class QComboBox;

namespace quorlane {

class BluetoothAudioDelayDiagnosticsView;
class BluetoothDelayOptionHelp;
class NumericSettingField;

// "Bluetooth audio delay": which input/output pairs count as one headset, how playback is
// detected, the system-audio meter's two thresholds (usable only while the meter is in use) and
// the live diagnostics behind the decision.
class BluetoothAudioDelaySection : public DictationSection {
public:
    BluetoothAudioDelaySection(SettingsModel& settings, QWidget* parent = nullptr);
    ~BluetoothAudioDelaySection() override;

    // The meter's active window in whole milliseconds, at least 50 both ways.
    static SettingBinding<int> meteredActiveWindowMilliseconds(SettingsModel& settings);
    // The meter's RMS floor, kept within 0.000001 … 0.5 both ways.
    static SettingBinding<double> meteredRMSFloor(SettingsModel& settings);

    QComboBox* routeMatchPicker() const { return routeMatch_; }
    QComboBox* activityPicker() const { return activity_; }
    BluetoothDelayOptionHelp* routeMatchHelp() const { return routeMatchHelp_; }
    BluetoothDelayOptionHelp* activityHelp() const { return activityHelp_; }
    NumericSettingField* activeWindowField() const { return activeWindow_; }
    NumericSettingField* rmsFloorField() const { return rmsFloor_; }
    BluetoothAudioDelayDiagnosticsView* diagnostics() const { return diagnostics_; }

private:
    QComboBox* routeMatch_;
    QComboBox* activity_;
    BluetoothDelayOptionHelp* routeMatchHelp_;
    BluetoothDelayOptionHelp* activityHelp_;
    NumericSettingField* activeWindow_;
    NumericSettingField* rmsFloor_;
    BluetoothAudioDelayDiagnosticsView* diagnostics_;
    std::uint64_t diagnosticsObserver_ = 0;
};

}  // namespace quorlane
