#pragma once

#include <QDBusConnection>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>

class QDBusPendingCallWatcher;

namespace quorlane {

// The registry of a bus handed to Qt's bridge, met as the bridge meets it when it connects
// itself. The program joins each registry that comes up once: one that restarts has forgotten
// it, and one joined twice lists it twice (a registry activated by the program's own join
// announces itself before it answers). And the bridge, which sends no event until it knows that
// someone listens for it, reads the events listened for when the program joins and whenever a
// listener comes or goes. The bridge reads them on the GUI thread without a deadline, so the
// registry is asked first, under one, and the bridge told only once it answered.
class QtBridgeRegistry final : public QObject {
    Q_OBJECT

public:
    // `tree` is the bridge's accessible tree (it keeps the events listened for); `connection` the
    // bus it was handed.
    QtBridgeRegistry(QObject& tree, const QDBusConnection& connection, QObject* parent);

private Q_SLOTS:
    void listenersChanged();

private:
    void ownerChanged(const QString& owner);
    void join();
    void joined(const QDBusPendingCallWatcher& call);
    void askListeners();
    void listenersAnswered(const QDBusPendingCallWatcher& call);

    QPointer<QObject> tree_;
    QDBusConnection connection_;
    bool treeLearns_ = false;
    QString owner_;        // the registry's owner, as last announced; empty while it has none
    QString joinedOwner_;  // the registry that answered the program's join
    bool joining_ = false;
    bool ownerChangedWhileJoining_ = false;
    bool asking_ = false;
    QElapsedTimer asked_;  // since the last question was sent
    int staleAnswers_ = 0;  // answers in a row that came too late to act on
    bool askAgain_ = false;
    bool heard_ = false;  // the bridge has been told that someone listens (it never forgets)
};

}  // namespace quorlane
