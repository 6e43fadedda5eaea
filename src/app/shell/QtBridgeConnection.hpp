#pragma once

#include <functional>
#include <string>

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

}  // namespace quorlane::QtBridgeConnection
