#pragma once

#include <QString>
#include <QTextEdit>

#include <string_view>
#include <vector>

#include "transcript/WordDiff.hpp"

namespace quorlane {

// The words a proposal removes (red, struck through) and adds (green, bold 13 pt) against the
// original, one space between words, as rich text.
namespace TranscriptWordDiffText {

QString html(std::string_view original, std::string_view proposed);

// The opening and closing tags around added and removed words.
struct Marks {
    const char* insertOpen;
    const char* insertClose;
    const char* deleteOpen;
    const char* deleteClose;
};
QString html(const std::vector<WordDiff::Segment>& segments, const Marks& marks);

// A selectable, scrolling view of that text, framed as the rewrite panels frame their areas.
QTextEdit* makeView(QWidget* parent);
void show(QTextEdit* view, std::string_view original, std::string_view proposed);

}  // namespace TranscriptWordDiffText

}  // namespace quorlane
