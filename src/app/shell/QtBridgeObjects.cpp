/*
 * Puts the objects of an accessibility bridge on a D-Bus connection and builds the Embed call that
 * announces the program to the registry. registerOn looks the objects up among the bridge's
 * children and registers them at fixed paths; joinRegistryCall only builds the message, and the
 * caller sends it. The reference type below is what that message carries.
 */
#include "app/shell/QtBridgeObjects.hpp"

#include <QDBusAbstractAdaptor>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QMetaClassInfo>
#include <QObject>
#include <QString>
#include <QVariant>

namespace quorlane {
namespace {

// The AT-SPI protocol's object paths and names.
const QString accessiblePath = QStringLiteral("/org/a11y/atspi/accessible");
const QString applicationRootPath = QStringLiteral("/org/a11y/atspi/accessible/root");
const QString registryName = QStringLiteral("org.a11y.atspi.Registry");

struct AdaptorPath {
    const char* interface;
    const char* path;
};
constexpr AdaptorPath bridgeAdaptorPaths[] = {
    {"org.a11y.atspi.Cache", "/org/a11y/atspi/cache"},
    {"org.a11y.atspi.DeviceEventController", "/org/a11y/atspi/registry/deviceeventcontroller"},
};

// Reads the interface name that moc stored as class info on the adaptor; an adaptor without one
// gives an empty string, which matches no entry of the table.
QString dbusInterfaceOf(const QObject& adaptor) {
    const QMetaObject* meta = adaptor.metaObject();
    const int index = meta->indexOfClassInfo("D-Bus Interface");
    return index >= 0 ? QString::fromLatin1(meta->classInfo(index).value()) : QString();
}

}  // namespace

// A socket's reference to an accessible: the bus name that serves it and its path.
struct AtspiObjectReference {
    QString service;
    QDBusObjectPath path;
};

// Both operators must keep the same order inside one structure, string then object path: this
// gives the D-Bus signature (so).
QDBusArgument& operator<<(QDBusArgument& argument, const AtspiObjectReference& reference) {
    argument.beginStructure();
    argument << reference.service << reference.path;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, AtspiObjectReference& reference) {
    argument.beginStructure();
    argument >> reference.service >> reference.path;
    argument.endStructure();
    return argument;
}

}  // namespace quorlane

Q_DECLARE_METATYPE(quorlane::AtspiObjectReference)

namespace quorlane::QtBridgeObjects {

QObject* registerOn(QObject& bridge, QDBusConnection& connection) {
    // Only a direct child is taken, so a virtual object deeper down is not mistaken for the tree.
    auto* tree = bridge.findChild<QDBusVirtualObject*>(QString(), Qt::FindDirectChildrenOnly);
    if (tree == nullptr) return nullptr;
    // SubPath lets the one virtual object answer for every path below this one. The check
    // beforehand makes a repeated call on the same connection harmless.
    if (connection.objectRegisteredAt(accessiblePath) == nullptr)
        connection.registerVirtualObject(accessiblePath, tree, QDBusConnection::SubPath);
    for (const auto* adaptor : bridge.findChildren<QDBusAbstractAdaptor*>()) {
        const QString interface = dbusInterfaceOf(*adaptor);
        for (const AdaptorPath& known : bridgeAdaptorPaths) {
            const QString path = QString::fromLatin1(known.path);
            // The adaptor's parent is what gets registered, since ExportAdaptors publishes the
            // adaptors attached to an object.
            if (interface == QLatin1String(known.interface) && connection.objectRegisteredAt(path) == nullptr)
                connection.registerObject(path, adaptor->parent(), QDBusConnection::ExportAdaptors);
        }
    }
    return tree;
}

QDBusMessage joinRegistryCall(const QDBusConnection& connection) {
    // Needed before the reference is marshalled, as QtDBus cannot send a custom type it has no
    // operators for; registering again does no harm.
    qDBusRegisterMetaType<AtspiObjectReference>();
    QDBusMessage embed =
        QDBusMessage::createMethodCall(registryName, applicationRootPath, QStringLiteral("org.a11y.atspi.Socket"),
                                       QStringLiteral("Embed"));
    // The connection's unique bus name goes with the root path, so the reference leads back to
    // this very connection.
    embed << QVariant::fromValue(AtspiObjectReference{connection.baseService(), QDBusObjectPath(applicationRootPath)});
    return embed;
}

}  // namespace quorlane::QtBridgeObjects
