#pragma once

#include <QWidget>
#include <optional>

#include "dictation/MicrophoneInputPresentation.hpp"
#include "dictation/MicrophoneInputState.hpp"

namespace quorlane {

// The indicator's input row: a status line over a 30-segment meter with a peak mark. It only
// draws the state the indicator stores in it; repaints are coalesced by Qt's paint cycle.
class MicrophoneLevelView : public QWidget {
    Q_OBJECT
public:
    static constexpr int segmentCount = 30;

    explicit MicrophoneLevelView(QWidget* parent = nullptr);

    void setState(const MicrophoneInputState& state);
    const MicrophoneInputPresentation& presentation() const { return presentation_; }

    // The meter's geometry and colours, apart from painting.
    enum class SegmentColor { green, orange, red, unlit };
    static int litSegments(float normalizedLevel);
    static SegmentColor segmentColor(int index, int lit);
    static double segmentWidth(double width);
    // None when the mark is hidden.
    static std::optional<double> peakX(double width, float normalizedPeak);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    MicrophoneInputState state_;
    MicrophoneInputPresentation presentation_;
};

}  // namespace quorlane
