#pragma once

#include <cstdint>

namespace quorlane {

// The kinds of input a subscriber listens for. An interruption of the input stream reaches every
// subscriber, whatever its kinds.
struct EventKinds {
    std::int64_t rawValue = 0;

    static const EventKinds flags;   // modifier keys changed
    static const EventKinds mouse;   // pointer moved, with or without a button held
    static const EventKinds keys;    // key presses and releases
    static const EventKinds clicks;  // mouse-button presses
    static const EventKinds pointerAndFlags;
    static const EventKinds keyboard;
    static const EventKinds windowGestures;
    static const EventKinds keyboardAndClicks;
    static const EventKinds all;

    constexpr bool contains(EventKinds other) const { return (rawValue & other.rawValue) == other.rawValue; }
    constexpr bool intersects(EventKinds other) const { return (rawValue & other.rawValue) != 0; }
    constexpr bool isEmpty() const { return rawValue == 0; }

    friend constexpr EventKinds operator|(EventKinds a, EventKinds b) { return {a.rawValue | b.rawValue}; }
    friend constexpr EventKinds operator&(EventKinds a, EventKinds b) { return {a.rawValue & b.rawValue}; }
    constexpr bool operator==(const EventKinds&) const = default;
};

inline constexpr EventKinds EventKinds::flags{1};
inline constexpr EventKinds EventKinds::mouse{2};
inline constexpr EventKinds EventKinds::keys{4};
inline constexpr EventKinds EventKinds::clicks{8};
inline constexpr EventKinds EventKinds::pointerAndFlags{3};
inline constexpr EventKinds EventKinds::keyboard{5};
inline constexpr EventKinds EventKinds::windowGestures{7};
inline constexpr EventKinds EventKinds::keyboardAndClicks{13};
inline constexpr EventKinds EventKinds::all{15};

}  // namespace quorlane
