#pragma once

#include <QWidget>

#include "rewrite/TranscriptProcessingStatus.hpp"

class QLabel;

namespace quorlane {

// How a finished rewrite ended, as one line with a symbol: green for a proposal, orange for a
// warning, the secondary colour otherwise.
class TranscriptProcessingStatusLabel : public QWidget {
    Q_OBJECT
public:
    explicit TranscriptProcessingStatusLabel(QWidget* parent = nullptr);
    void setStatus(const TranscriptProcessingStatus& status);
    QString text() const;

private:
    QLabel* icon_;
    QLabel* text_;
};

}  // namespace quorlane
