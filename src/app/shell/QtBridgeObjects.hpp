#pragma once

class QDBusConnection;
class QDBusMessage;
class QObject;

namespace quorlane::QtBridgeObjects {

// Qt's AT-SPI bridge registers its objects and joins the registry once, on the connection it had
// then. These put the same objects (found below the bridge by their D-Bus interfaces) on another
// connection and make the call that joins the registry from it, so the program is read on every
// bus it is given and after every restart of the registry.

// Registers the bridge's accessible tree, cache and device-event controller on `connection`
// (those it has already are left); the tree (the object that sends the bridge's events), or null
// when the bridge has none to register.
QObject* registerOn(QObject& bridge, QDBusConnection& connection);

// The call that asks the registry on `connection` to list the program among its applications.
QDBusMessage joinRegistryCall(const QDBusConnection& connection);

}  // namespace quorlane::QtBridgeObjects
