/*
 * Turns a word diff into HTML and shows it in a read-only text view. show() passes two texts to
 * the html() overload that computes the diff, which hands the segments and the rewrite colours to
 * the general overload; that one works with any marks.
 */
#include "app/rewrite/TranscriptWordDiffText.hpp"

#include <QScrollBar>

#include "app/rewrite/TranscriptWorkbenchSection.hpp"

namespace quorlane {

QString TranscriptWordDiffText::html(const std::vector<WordDiff::Segment>& segments, const Marks& marks) {
    QString out;
    bool first = true;
    for (const auto& segment : segments) {
        if (!first) out += ' ';
        first = false;
        // Escaped before the marks go around it, so a "<" in a transcript shows as text instead of
        // starting a tag.
        const QString text = QString::fromStdString(segment.text).toHtmlEscaped();
        switch (segment.op) {
            case WordDiff::Op::equal: out += text; break;
            case WordDiff::Op::insert: out += marks.insertOpen + text + marks.insertClose; break;
            case WordDiff::Op::delete_: out += marks.deleteOpen + text + marks.deleteClose; break;
        }
    }
    return out;
}

QString TranscriptWordDiffText::html(std::string_view original, std::string_view proposed) {
    static constexpr Marks rewriteMarks{"<span style=\"color:#16a34a; font-weight:bold; font-size:13pt\">", "</span>",
                                        "<span style=\"color:#dc2626; text-decoration:line-through\">", "</span>"};
    return html(WordDiff::diff(original, proposed), rewriteMarks);
}

QTextEdit* TranscriptWordDiffText::makeView(QWidget* parent) {
    auto* view = new QTextEdit(parent);
    view->setObjectName("wordDiff");
    // Read-only text, not a label: a screen reader reads it as text the keys can move through.
    view->setReadOnly(true);
    // Must follow setReadOnly(), which sets interaction flags of its own and would drop keyboard
    // selection.
    view->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QFont font = view->font();
    font.setPointSize(13);
    view->setFont(font);
    view->document()->setDocumentMargin(10);
    applyRewriteFrame(view);
    return view;
}

void TranscriptWordDiffText::show(QTextEdit* view, std::string_view original, std::string_view proposed) {
    // setHtml() replaces the document and loses the scroll position, so it is saved and restored;
    // the scroll bar clamps it if the new text is shorter.
    const int scroll = view->verticalScrollBar()->value();
    view->setHtml(html(original, proposed));
    view->verticalScrollBar()->setValue(scroll);
}

}  // namespace quorlane
