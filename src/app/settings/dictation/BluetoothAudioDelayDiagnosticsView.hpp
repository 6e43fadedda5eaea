#pragma once

#include <QWidget>

#include <array>

#include "app/coordinator/BluetoothAudioDelayDiagnostics.hpp"

class QLabel;

namespace quorlane {

// The live facts behind the Bluetooth start delay, one labelled row each; read only. Decision,
// process stream and meter turn orange while they would add the protection delay.
class BluetoothAudioDelayDiagnosticsView : public QWidget {
public:
    static constexpr int rowCount = 8;
    static const QColor& activeColor();

    explicit BluetoothAudioDelayDiagnosticsView(BluetoothAudioDelayDiagnostics diagnostics, QWidget* parent = nullptr);

    void setDiagnostics(BluetoothAudioDelayDiagnostics diagnostics);

    // The value label of the row with this title ("Decision", "Route", …), or null.
    QLabel* value(const QString& title) const;
    // Whether the row's value is drawn in the active (orange) colour.
    bool isHighlighted(const QString& title) const;

private:
    std::array<QLabel*, rowCount> titles_{};
    std::array<QLabel*, rowCount> values_{};
    std::array<bool, rowCount> highlighted_{};
    BluetoothAudioDelayDiagnostics diagnostics_;
    bool shown_ = false;
};

}  // namespace quorlane
