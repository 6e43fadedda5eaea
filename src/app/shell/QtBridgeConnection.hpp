#pragma once

#include <chrono>
#include <functional>
#include <string>

class QDBusConnection;

namespace quorlane::QtBridgeConnection {

// Qt's AT-SPI bridge takes its bus connection by the name "a11y", and Qt hands out a connection
// that holds that name instead of connecting, whatever address is asked for. Qt connects on the
// calling thread's behalf and waits without a deadline, so every connection to the accessibility
// bus is made here, away from the GUI thread.

// Holds the name with a connection that is never connected (no address: nothing is tried), so
// whatever address Qt's bridge finds (the variable, the root window's AT_SPI_BUS, the launcher),
// its connection is made at once. Called on the GUI thread before the bridge, with no connection
// being made.
void holdName();

// Connects the name to `address` on a thread of its own, dropping the connection that held it;
// `done` runs on that thread with whether it connected. One at a time: while it runs, a
// connection (or a look-up by name) on any other thread waits for it.
void connectInBackground(const std::string& address, std::function<void(bool connected)> done);

// Runs `call` (on the GUI thread, where Qt's bridge waits on the bus without a deadline); should
// it still run after `bound`, `connection` is closed from another thread, which ends every call
// waiting on it at once. Returns whether it was closed; the connection is made again once the
// bus answers, as after any bus that goes.
bool boundCall(const QDBusConnection& connection, std::chrono::milliseconds bound, const std::function<void()>& call);

}  // namespace quorlane::QtBridgeConnection
