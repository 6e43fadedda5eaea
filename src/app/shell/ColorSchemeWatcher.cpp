/*
 * Subscribes to the desktop portal's settings signal over QtDBus, then sends one asynchronous read
 * of the current value. Signal and reply go through the same unwrapping and mapping, and reach the
 * handler through the listener, which also owns the pending call. The handler runs only after
 * start(), once the event loop delivers a message.
 */
#include "app/shell/ColorSchemeWatcher.hpp"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QObject>

#include "base/Log.hpp"

namespace quorlane {

namespace {

constexpr const char* portalService = "org.freedesktop.portal.Desktop";
constexpr const char* portalPath = "/org/freedesktop/portal/desktop";
constexpr const char* settingsInterface = "org.freedesktop.portal.Settings";
constexpr const char* appearanceNamespace = "org.freedesktop.appearance";
constexpr const char* colorSchemeKey = "color-scheme";

// Read answers the value wrapped in one variant more than SettingChanged carries.
std::optional<std::uint32_t> unwrappedScheme(QVariant value) {
    // A Read reply holding variant(variant(1)) takes two passes to reach 1, a signal's variant(1)
    // takes one; the bound stops deeper nesting, which then fails the conversion below.
    for (int depth = 0; depth < 3 && value.userType() == qMetaTypeId<QDBusVariant>(); ++depth)
        value = value.value<QDBusVariant>().variant();
    bool ok = false;
    const auto scheme = value.toUInt(&ok);
    if (!ok) return std::nullopt;
    return scheme;
}

}  // namespace

// The receiver of the portal's signal; QtDBus delivers signals to a slot of a QObject.
class ColorSchemeWatcher::Listener final : public QObject {
    Q_OBJECT

public:
    explicit Listener(ColorSchemeWatcher& owner) : owner_(owner) {}

public slots:
    void settingChanged(const QDBusMessage& message) {
        const QList<QVariant> arguments = message.arguments();
        // The signal covers every portal setting, so others are dropped here; the size test must
        // come first, as it guards the indexing.
        if (arguments.size() < 3 || arguments[0].toString() != QLatin1String(appearanceNamespace) ||
            arguments[1].toString() != QLatin1String(colorSchemeKey))
            return;
        // An unreadable value reports nothing, while a readable 0 reports none, meaning no
        // preference.
        if (const auto scheme = unwrappedScheme(arguments[2])) report(prefersDark(*scheme));
    }

public:
    void report(std::optional<bool> dark) {
        // Calling an empty std::function would throw.
        if (owner_.handler_) owner_.handler_(dark);
    }

private:
    ColorSchemeWatcher& owner_;
};

std::optional<bool> ColorSchemeWatcher::prefersDark(std::uint32_t colorScheme) {
    if (colorScheme == 1) return true;
    if (colorScheme == 2) return false;
    return std::nullopt;
}

ColorSchemeWatcher::ColorSchemeWatcher(Handler handler)
    : handler_(std::move(handler)), listener_(std::make_unique<Listener>(*this)) {}

// Defined here because unique_ptr needs the complete Listener to delete it.
ColorSchemeWatcher::~ColorSchemeWatcher() = default;

void ColorSchemeWatcher::start() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    // Subscribed before the read, so a change in between is not missed. A failure here still lets
    // the read go ahead.
    if (!bus.connect(QString::fromLatin1(portalService), QString::fromLatin1(portalPath),
                     QString::fromLatin1(settingsInterface), QStringLiteral("SettingChanged"), listener_.get(),
                     SLOT(settingChanged(QDBusMessage))))
        Log::app().debug("colour scheme: cannot follow the desktop portal's changes: {}",
                         bus.lastError().message().toStdString());
    QDBusMessage read = QDBusMessage::createMethodCall(QString::fromLatin1(portalService), QString::fromLatin1(portalPath),
                                                       QString::fromLatin1(settingsInterface), QStringLiteral("Read"));
    read << QString::fromLatin1(appearanceNamespace) << QString::fromLatin1(colorSchemeKey);
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(read, 2000), listener_.get());
    // With the listener as context, the lambda cannot run on a destroyed watcher.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, listener_.get(), [this](QDBusPendingCallWatcher* call) {
        call->deleteLater();
        const QDBusMessage reply = call->reply();
        // An error or the 2000 ms timeout ends here, without calling the handler.
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return;
        if (const auto scheme = unwrappedScheme(reply.arguments().first())) listener_->report(prefersDark(*scheme));
    });
}

}  // namespace quorlane

#include "ColorSchemeWatcher.moc"
