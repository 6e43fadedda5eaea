#pragma once

class QDBusConnection;
class QObject;

namespace quorlane::QtBridgeObjects {

// Qt's AT-SPI bridge registers its objects and joins the registry once, on the connection it had
// then. These put the same objects (found below the bridge by their D-Bus interfaces) on another
// connection and join the registry from it, so the program is read on every bus it is given and
// after every restart of the registry.

// Registers the bridge's accessible tree, cache and device-event controller on `connection`
// (those it has already are left). False when the bridge has no accessible tree to register.
bool registerOn(QObject& bridge, QDBusConnection& connection);

// Asks the registry on `connection` to list the program among its applications; the answer is
// not waited for.
void joinRegistry(const QDBusConnection& connection);

}  // namespace quorlane::QtBridgeObjects
