#include "app/core/FramesReadAsGroups.hpp"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QFrame>
#include <QLatin1String>

namespace quorlane {

namespace {

// Only a widget whose nearest class Qt knows is QFrame: labels, scroll areas and the rest keep
// their own interfaces.
QAccessibleInterface* frameAsGroup(const QString& className, QObject* object) {
    if (className != QLatin1String("QFrame")) return nullptr;
    auto* frame = qobject_cast<QFrame*>(object);
    if (frame == nullptr) return nullptr;
    const QFrame::Shape shape = frame->frameShape();
    const bool line = shape == QFrame::HLine || shape == QFrame::VLine;
    return new QAccessibleWidget(frame, line ? QAccessible::Separator : QAccessible::Grouping);
}

}  // namespace

void readFramesAsGroups() {
    static const bool installed = [] {
        QAccessible::installFactory(frameAsGroup);
        return true;
    }();
    (void)installed;
}

}  // namespace quorlane
