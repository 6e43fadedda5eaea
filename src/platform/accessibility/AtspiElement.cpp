/*
 * Turns requests about one accessible object into D-Bus calls and property reads, and unpacks the
 * GVariant replies into plain C++ values. An element holds only a bus pointer and an object
 * reference, so nothing is cached and each question goes to the bus again. Method calls pass
 * through `call`, which names the reply type expected, while properties come from
 * `AtspiBus::property` and have their type checked here. A bus error is handed on to the caller
 * unchanged, except in the listing of children, which can fall back to a slower way and tolerate
 * single failures.
 */
#include "platform/accessibility/AtspiElement.hpp"

namespace quorlane {

namespace {

constexpr const char* accessibleInterface = "org.a11y.atspi.Accessible";
constexpr const char* textInterface = "org.a11y.atspi.Text";
constexpr const char* editableTextInterface = "org.a11y.atspi.EditableText";

// The `&` in the format borrows both strings from the variant instead of copying them. They are
// copied into the result before returning, so the caller may release `reference` afterwards. The
// variant must be of type `(so)`.
AtspiObjectRef referenceIn(GVariant* reference) {
    const gchar* busName = nullptr;
    const gchar* path = nullptr;
    g_variant_get(reference, "(&s&o)", &busName, &path);
    return {busName != nullptr ? busName : "", path != nullptr ? path : ""};
}

// GLib requires a string variant for `g_variant_get_string`, so any other type is answered with an
// empty string. For callers such as `name` this means that a property of the wrong type looks the
// same as an empty one and is not an error.
std::string stringIn(GVariant* value) {
    if (!g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) return {};
    return g_variant_get_string(value, nullptr);
}

}  // namespace

AtspiObjectRef AtspiElement::desktop() { return {"org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root"}; }

// `parameters` is null for a method without arguments, else a tuple. `replyType` is the type of
// the whole reply body, which is a tuple even for one value: `(b)` for a boolean. The methods
// below rely on it when they unpack a reply without checking its type again.
std::expected<AtspiVariant, AtspiCallError> AtspiElement::call(const char* interface, const char* method,
                                                                  GVariant* parameters, const char* replyType,
                                                                  AtspiDeadline deadline) const {
    return bus_->call(object_.busName, object_.path, interface, method, parameters, replyType, deadline);
}

std::expected<int, AtspiCallError> AtspiElement::childCount(AtspiDeadline deadline) const {
    auto value = bus_->property(object_.busName, object_.path, accessibleInterface, "ChildCount", deadline);
    if (!value) return std::unexpected(value.error());
    // No reply type can be named for a property read, so the type is checked here.
    // `g_variant_get_int32` may only be used on an int32.
    if (!g_variant_is_of_type(value->get(), G_VARIANT_TYPE_INT32)) return std::unexpected(AtspiCallError::failed);
    return g_variant_get_int32(value->get());
}

std::expected<AtspiObjectRef, AtspiCallError> AtspiElement::child(int index, AtspiDeadline deadline) const {
    auto reply = call(accessibleInterface, "GetChildAtIndex", g_variant_new("(i)", index), "((so))", deadline);
    if (!reply) return std::unexpected(reply.error());
    // The reply `((so))` is a tuple around one reference, so child 0 is the `(so)` pair that
    // `referenceIn` expects. `g_variant_get_child_value` returns a new reference, which the
    // `AtspiVariant` holds until the strings have been copied.
    AtspiVariant reference(g_variant_get_child_value(reply->get(), 0));
    return referenceIn(reference.get());
}

std::expected<std::vector<AtspiObjectRef>, AtspiCallError> AtspiElement::children(AtspiDeadline deadline) const {
    auto reply = call(accessibleInterface, "GetChildren", nullptr, "(a(so))", deadline);
    // Only `failed` leads to the fallback. Another error is returned at once, without a further
    // round of calls. The fallback gets the same deadline, so it has just the time that the first
    // attempt left over.
    if (!reply && reply.error() == AtspiCallError::failed) return childrenOneByOne(deadline);
    if (!reply) return std::unexpected(reply.error());
    AtspiVariant list(g_variant_get_child_value(reply->get(), 0));
    std::vector<AtspiObjectRef> children;
    const gsize count = g_variant_n_children(list.get());
    children.reserve(count);
    for (gsize i = 0; i < count; ++i) {
        AtspiVariant reference(g_variant_get_child_value(list.get(), i));
        children.push_back(referenceIn(reference.get()));
    }
    return children;
}

// Costs one property read and then one call per child, all under a single deadline. The result may
// be shorter than the count and a position in it need not be the child's index: if child 1 of 3
// fails, the list holds children 0 and 2.
std::expected<std::vector<AtspiObjectRef>, AtspiCallError> AtspiElement::childrenOneByOne(
    AtspiDeadline deadline) const {
    const auto count = childCount(deadline);
    if (!count) return std::unexpected(count.error());
    std::vector<AtspiObjectRef> children;
    for (int i = 0; i < *count; ++i) {
        auto reference = child(i, deadline);
        // A `failed` child is skipped and the loop goes on, but another error ends it. The
        // children gathered so far are then returned as a normal result, so callers cannot tell a
        // shortened list from a full one.
        if (!reference && reference.error() != AtspiCallError::failed) break;
        if (reference) children.push_back(std::move(*reference));
    }
    return children;
}

std::expected<AtspiElementStates, AtspiCallError> AtspiElement::states(AtspiDeadline deadline) const {
    auto reply = call(accessibleInterface, "GetState", nullptr, "(au)", deadline);
    if (!reply) return std::unexpected(reply.error());
    AtspiVariant words(g_variant_get_child_value(reply->get(), 0));
    AtspiElementStates states;
    // The set has 64 bits, so at most two 32-bit words fit. Further words are ignored, which also
    // keeps the shift below at 32 or less. Missing words leave their bits at zero, which reads as
    // "state not set".
    const gsize count = std::min<gsize>(g_variant_n_children(words.get()), 2);
    for (gsize i = 0; i < count; ++i) {
        guint32 word = 0;
        g_variant_get_child(words.get(), i, "u", &word);
        // The first word holds states 0 to 31 and the second 32 to 63. A first word of 0x1000 sets
        // bit 12, which is `focused`; a second word of 1 sets bit 32. The cast must come before
        // the shift, because shifting a 32-bit value by 32 is undefined.
        states.bits |= static_cast<std::uint64_t>(word) << (32 * i);
    }
    return states;
}

// Returned as the raw number, since applications may report roles that `AtspiElementRole` does not
// list. Compare it with the enumerator's value.
std::expected<std::uint32_t, AtspiCallError> AtspiElement::role(AtspiDeadline deadline) const {
    auto reply = call(accessibleInterface, "GetRole", nullptr, "(u)", deadline);
    if (!reply) return std::unexpected(reply.error());
    guint32 role = 0;
    g_variant_get(reply->get(), "(u)", &role);
    return role;
}

std::expected<std::string, AtspiCallError> AtspiElement::name(AtspiDeadline deadline) const {
    auto value = bus_->property(object_.busName, object_.path, accessibleInterface, "Name", deadline);
    if (!value) return std::unexpected(value.error());
    return stringIn(value->get());
}

std::expected<std::string, AtspiCallError> AtspiElement::description(AtspiDeadline deadline) const {
    auto value = bus_->property(object_.busName, object_.path, accessibleInterface, "Description", deadline);
    if (!value) return std::unexpected(value.error());
    return stringIn(value->get());
}

std::expected<std::vector<std::string>, AtspiCallError> AtspiElement::interfaces(AtspiDeadline deadline) const {
    auto reply = call(accessibleInterface, "GetInterfaces", nullptr, "(as)", deadline);
    if (!reply) return std::unexpected(reply.error());
    AtspiVariant list(g_variant_get_child_value(reply->get(), 0));
    std::vector<std::string> names;
    const gsize count = g_variant_n_children(list.get());
    for (gsize i = 0; i < count; ++i) {
        const gchar* name = nullptr;
        // `&s` lends a pointer into the list, and `emplace_back` copies the text, so the names
        // outlive the reply.
        g_variant_get_child(list.get(), i, "&s", &name);
        if (name != nullptr) names.emplace_back(name);
    }
    return names;
}

// Asked by bus name alone, so objects on the same connection give the same answer whatever their
// path.
std::optional<std::int32_t> AtspiElement::processID(AtspiDeadline deadline) const {
    return bus_->processID(object_.busName, deadline);
}

std::expected<std::string, AtspiCallError> AtspiElement::toolkitName(AtspiDeadline deadline) const {
    // The application's root object carries it, on the same bus name.
    auto value = bus_->property(object_.busName, "/org/a11y/atspi/accessible/root", "org.a11y.atspi.Application",
                                "ToolkitName", deadline);
    if (!value) return std::unexpected(value.error());
    return stringIn(value->get());
}

std::expected<int, AtspiCallError> AtspiElement::caretOffset(AtspiDeadline deadline) const {
    auto value = bus_->property(object_.busName, object_.path, textInterface, "CaretOffset", deadline);
    if (!value) return std::unexpected(value.error());
    if (!g_variant_is_of_type(value->get(), G_VARIANT_TYPE_INT32)) return std::unexpected(AtspiCallError::failed);
    return g_variant_get_int32(value->get());
}

// There are two ways not to succeed: an error when the call itself got no usable answer, and
// `false` when the application answered that it did not do it. The other methods returning `bool`
// here work the same way.
std::expected<bool, AtspiCallError> AtspiElement::setCaretOffset(int offset, AtspiDeadline deadline) const {
    auto reply = call(textInterface, "SetCaretOffset", g_variant_new("(i)", offset), "(b)", deadline);
    if (!reply) return std::unexpected(reply.error());
    // GLib writes a `gboolean`, which is as wide as an int, so the target cannot be a C++ `bool`.
    // The value is converted only on return.
    gboolean done = FALSE;
    g_variant_get(reply->get(), "(b)", &done);
    return done != FALSE;
}

std::expected<int, AtspiCallError> AtspiElement::selectionCount(AtspiDeadline deadline) const {
    auto reply = call(textInterface, "GetNSelections", nullptr, "(i)", deadline);
    if (!reply) return std::unexpected(reply.error());
    gint32 count = 0;
    g_variant_get(reply->get(), "(i)", &count);
    return count;
}

// `index` counts from zero, below what `selectionCount` returned. The two offsets are passed on as
// the application gave them, without ordering or range checks.
std::expected<std::pair<int, int>, AtspiCallError> AtspiElement::selection(int index, AtspiDeadline deadline) const {
    auto reply = call(textInterface, "GetSelection", g_variant_new("(i)", index), "(ii)", deadline);
    if (!reply) return std::unexpected(reply.error());
    gint32 start = 0;
    gint32 end = 0;
    g_variant_get(reply->get(), "(ii)", &start, &end);
    return std::pair<int, int>{start, end};
}

std::expected<int, AtspiCallError> AtspiElement::characterCount(AtspiDeadline deadline) const {
    auto value = bus_->property(object_.busName, object_.path, textInterface, "CharacterCount", deadline);
    if (!value) return std::unexpected(value.error());
    if (!g_variant_is_of_type(value->get(), G_VARIANT_TYPE_INT32)) return std::unexpected(AtspiCallError::failed);
    return g_variant_get_int32(value->get());
}

std::expected<std::string, AtspiCallError> AtspiElement::text(int start, int end, AtspiDeadline deadline) const {
    auto reply = call(textInterface, "GetText", g_variant_new("(ii)", start, end), "(s)", deadline);
    if (!reply) return std::unexpected(reply.error());
    AtspiVariant text(g_variant_get_child_value(reply->get(), 0));
    return stringIn(text.get());
}

// `length` is sent as given and never derived from `text`, so the caller must work it out in the
// units the application expects. The text goes out as a C string: it must be valid UTF-8, and a
// NUL inside it would end it early.
std::expected<bool, AtspiCallError> AtspiElement::insertText(int position, const std::string& text, int length,
                                                                AtspiDeadline deadline) const {
    auto reply = call(editableTextInterface, "InsertText", g_variant_new("(isi)", position, text.c_str(), length), "(b)",
                      deadline);
    if (!reply) return std::unexpected(reply.error());
    gboolean done = FALSE;
    g_variant_get(reply->get(), "(b)", &done);
    return done != FALSE;
}

std::expected<bool, AtspiCallError> AtspiElement::deleteText(int start, int end, AtspiDeadline deadline) const {
    auto reply = call(editableTextInterface, "DeleteText", g_variant_new("(ii)", start, end), "(b)", deadline);
    if (!reply) return std::unexpected(reply.error());
    gboolean done = FALSE;
    g_variant_get(reply->get(), "(b)", &done);
    return done != FALSE;
}

std::expected<AtspiExtents, AtspiCallError> AtspiElement::extents(AtspiDeadline deadline) const {
    // Typed as `guint32` because the `u` format reads exactly that from the variable arguments.
    constexpr guint32 screenCoordinates = 0;
    auto reply = call("org.a11y.atspi.Component", "GetExtents", g_variant_new("(u)", screenCoordinates), "((iiii))",
                      deadline);
    if (!reply) return std::unexpected(reply.error());
    AtspiExtents extents;
    // The format mirrors the reply, a tuple around one struct of four int32 values, and writes
    // straight into the fields. The order of the pointers must stay x, y, width, height.
    g_variant_get(reply->get(), "((iiii))", &extents.x, &extents.y, &extents.width, &extents.height);
    return extents;
}

std::expected<bool, AtspiCallError> AtspiElement::selectChild(int index, AtspiDeadline deadline) const {
    auto reply = call("org.a11y.atspi.Selection", "SelectChild", g_variant_new("(i)", index), "(b)", deadline);
    if (!reply) return std::unexpected(reply.error());
    gboolean done = FALSE;
    g_variant_get(reply->get(), "(b)", &done);
    return done != FALSE;
}

// The number of actions the object offers; `doAction` takes an index from zero up to one less than
// this.
std::expected<int, AtspiCallError> AtspiElement::actionCount(AtspiDeadline deadline) const {
    auto value = bus_->property(object_.busName, object_.path, "org.a11y.atspi.Action", "NActions", deadline);
    if (!value) return std::unexpected(value.error());
    if (!g_variant_is_of_type(value->get(), G_VARIANT_TYPE_INT32)) return std::unexpected(AtspiCallError::failed);
    return g_variant_get_int32(value->get());
}

std::expected<bool, AtspiCallError> AtspiElement::doAction(int index, AtspiDeadline deadline) const {
    auto reply = call("org.a11y.atspi.Action", "DoAction", g_variant_new("(i)", index), "(b)", deadline);
    if (!reply) return std::unexpected(reply.error());
    gboolean done = FALSE;
    g_variant_get(reply->get(), "(b)", &done);
    return done != FALSE;
}

}  // namespace quorlane
