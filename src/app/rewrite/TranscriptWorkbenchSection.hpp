#pragma once

#include <QFrame>

#include <string_view>

class QHBoxLayout;
class QLabel;
class QVBoxLayout;

namespace quorlane {

// The rounded box the rewrite panels put each of their parts in: a title row with a symbol and
// an optional accessory at its right end, then the content.
class TranscriptWorkbenchSection : public QFrame {
    Q_OBJECT
public:
    TranscriptWorkbenchSection(const QString& title, std::string_view systemImage, QWidget* parent = nullptr);

    void setHeaderAccessory(QWidget* accessory);
    void setContent(QWidget* content);
    QVBoxLayout* contentLayout() const { return content_; }

private:
    QHBoxLayout* header_;
    QVBoxLayout* content_;
};

// A desktop-theme icon for a symbol name the rewrite panels use, with a stock fallback.
QIcon rewriteSymbolIcon(std::string_view systemImage);
// A caption-sized label: secondary colour, or orange with a warning symbol.
QWidget* rewriteCaption(const QString& text, QWidget* parent);
QWidget* rewriteWarning(const QString& text, std::string_view systemImage, QWidget* parent);
// A framed, rounded area for editors and scrolled text, drawn over the window background.
void applyRewriteFrame(QWidget* widget);

}  // namespace quorlane
