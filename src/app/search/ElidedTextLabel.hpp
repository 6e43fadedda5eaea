#pragma once

#include <QLabel>
#include <QString>
#include <QStringList>

class QResizeEvent;

namespace quorlane {

// A wrapping label that shows at most a few lines of its text at its width and ends the last one
// with "…" when the text goes on. Qt's own labels only clip a wrapped text, cutting lines in half.
class ElidedTextLabel final : public QLabel {
public:
    explicit ElidedTextLabel(int maxLines, QWidget* parent = nullptr);

    void setFullText(const QString& text);
    const QString& fullText() const { return fullText_; }

    // The lines shown for `text` in `font` at `width` pixels, at most `maxLines`.
    static QStringList elidedLines(const QString& text, const QFont& font, int width, int maxLines);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void relayout();

    const int maxLines_;
    QString fullText_;
};

}  // namespace quorlane
