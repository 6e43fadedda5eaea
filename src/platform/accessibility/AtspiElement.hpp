#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/accessibility/AtspiBus.hpp"
#include "platform/accessibility/AtspiObjectRef.hpp"

namespace quorlane {

// The AT-SPI states this program reads (bit numbers of the state set).
enum class AtspiElementState : unsigned { active = 1, checked = 4, editable = 7, focused = 12, selected = 23, showing = 25 };

// The roles this program looks for.
enum class AtspiElementRole : std::uint32_t { pageTab = 37, pageTabList = 38 };

struct AtspiElementStates {
    std::uint64_t bits = 0;
    bool has(AtspiElementState state) const { return (bits >> static_cast<unsigned>(state) & 1U) != 0; }
};

struct AtspiExtents {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// One accessible object spoken to directly over the bus (org.a11y.atspi.Accessible and the
// Text, EditableText, Component, Selection and Action interfaces). Every call is answered within
// its deadline or fails. Use on the AT-SPI thread only.
class AtspiElement {
public:
    // The desktop: the registry's root, whose children are the applications.
    static AtspiObjectRef desktop();

    AtspiElement(AtspiBus& bus, AtspiObjectRef object) : bus_(&bus), object_(std::move(object)) {}

    const AtspiObjectRef& object() const { return object_; }
    AtspiBus& bus() const { return *bus_; }

    std::expected<int, AtspiCallError> childCount(AtspiDeadline deadline) const;
    std::expected<AtspiObjectRef, AtspiCallError> child(int index, AtspiDeadline deadline) const;
    // In one call where the toolkit offers it, else one by one.
    std::expected<std::vector<AtspiObjectRef>, AtspiCallError> children(AtspiDeadline deadline) const;
    std::expected<AtspiElementStates, AtspiCallError> states(AtspiDeadline deadline) const;
    std::expected<std::uint32_t, AtspiCallError> role(AtspiDeadline deadline) const;
    std::expected<std::string, AtspiCallError> name(AtspiDeadline deadline) const;
    std::expected<std::string, AtspiCallError> description(AtspiDeadline deadline) const;
    std::expected<std::vector<std::string>, AtspiCallError> interfaces(AtspiDeadline deadline) const;
    // The process of the object's application.
    std::optional<std::int32_t> processID(AtspiDeadline deadline) const;
    // The toolkit of the object's application ("Qt", "gtk", "GTK", "Gecko", "Chromium").
    std::expected<std::string, AtspiCallError> toolkitName(AtspiDeadline deadline) const;

    // Text: offsets count characters.
    std::expected<int, AtspiCallError> caretOffset(AtspiDeadline deadline) const;
    std::expected<bool, AtspiCallError> setCaretOffset(int offset, AtspiDeadline deadline) const;
    std::expected<int, AtspiCallError> selectionCount(AtspiDeadline deadline) const;
    std::expected<std::pair<int, int>, AtspiCallError> selection(int index, AtspiDeadline deadline) const;
    std::expected<int, AtspiCallError> characterCount(AtspiDeadline deadline) const;
    // The characters from `start` up to `end`, in UTF-8.
    std::expected<std::string, AtspiCallError> text(int start, int end, AtspiDeadline deadline) const;
    // EditableText. `length` as the application's bridge counts the text (`AtspiTextUnits`).
    std::expected<bool, AtspiCallError> insertText(int position, const std::string& text, int length,
                                                   AtspiDeadline deadline) const;
    std::expected<bool, AtspiCallError> deleteText(int start, int end, AtspiDeadline deadline) const;
    // Component, in screen coordinates.
    std::expected<AtspiExtents, AtspiCallError> extents(AtspiDeadline deadline) const;
    // Selection
    std::expected<bool, AtspiCallError> selectChild(int index, AtspiDeadline deadline) const;
    // Action
    std::expected<int, AtspiCallError> actionCount(AtspiDeadline deadline) const;
    std::expected<bool, AtspiCallError> doAction(int index, AtspiDeadline deadline) const;

private:
    std::expected<std::vector<AtspiObjectRef>, AtspiCallError> childrenOneByOne(AtspiDeadline deadline) const;
    std::expected<AtspiVariant, AtspiCallError> call(const char* interface, const char* method, GVariant* parameters,
                                                     const char* replyType, AtspiDeadline deadline) const;

    AtspiBus* bus_;
    AtspiObjectRef object_;
};

}  // namespace quorlane
