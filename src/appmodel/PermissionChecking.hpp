#pragma once

#include <stop_token>

#include "appmodel/Permission.hpp"
#include "appmodel/PermissionStatus.hpp"

namespace quorlane {

// Reads and requests the desktop's permissions. Snapshots are plain values: a request never
// changes one a caller holds, so callers read current() again afterwards.
class PermissionChecking {
public:
    virtual ~PermissionChecking() = default;

    // A fresh snapshot; synchronous and bounded in time, never shows anything.
    virtual PermissionStatus current() const = 0;
    // Asks for accessibility; answers whether it is granted afterwards.
    virtual bool requestAccessibility() = 0;
    // Blocking: call it off the main thread. Answers whether the permission is granted after the
    // request; a refusal or a cancelled request answers false. By default accessibility goes
    // through requestAccessibility() and the others only read current().
    virtual bool request(Permission permission, std::stop_token stop);
    // No sound server answers. That is no refusal: the microphone counts as granted meanwhile, so
    // dictation stays on and a take says at the press why it cannot record.
    virtual bool soundServerMissing() const { return false; }
};

}  // namespace quorlane
