/*
 * Reads typed values by looking the key up once through the virtual value() and converting
 * whichever alternative the variant holds. Conversion happens only on reading, so the stored value
 * keeps its kind. Numbers and Booleans convert among each other, while text is returned only as
 * text.
 */
#include "base/PreferencesStore.hpp"

#include <cmath>
#include <utility>

namespace quorlane {

namespace {

// Joins several lambdas into one visitor; the using declaration puts their call operators in one
// scope, where overload resolution picks by the held type.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

// NaN compares unequal to 0.0 and so reads as true; text gives none, even "0" or "true".
std::optional<bool> PreferencesStore::boolValue(std::string_view key) const {
    const auto stored = value(key);
    if (!stored) return std::nullopt;
    return std::visit(Overloaded{
                          [](bool b) -> std::optional<bool> { return b; },
                          [](std::int64_t i) -> std::optional<bool> { return i != 0; },
                          [](double d) -> std::optional<bool> { return d != 0.0; },
                          [](const std::string&) -> std::optional<bool> { return std::nullopt; },
                      },
                      *stored);
}

std::optional<std::int64_t> PreferencesStore::intValue(std::string_view key) const {
    const auto stored = value(key);
    if (!stored) return std::nullopt;
    return std::visit(Overloaded{
                          [](bool b) -> std::optional<std::int64_t> { return b ? 1 : 0; },
                          [](std::int64_t i) -> std::optional<std::int64_t> { return i; },
                          [](double d) -> std::optional<std::int64_t> {
                              // 2^63 itself does not fit; every double below it does.
                              if (!std::isfinite(d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0)
                                  return std::nullopt;
                              // Rounds toward zero: 2.9 gives 2 and -2.9 gives -2. The range test
                              // has to come first, since casting an out-of-range double is
                              // undefined.
                              return static_cast<std::int64_t>(std::trunc(d));
                          },
                          [](const std::string&) -> std::optional<std::int64_t> { return std::nullopt; },
                      },
                      *stored);
}

// Integers beyond 2^53 may be rounded: 9007199254740993 reads as 9007199254740992.0.
std::optional<double> PreferencesStore::doubleValue(std::string_view key) const {
    const auto stored = value(key);
    if (!stored) return std::nullopt;
    return std::visit(Overloaded{
                          [](bool b) -> std::optional<double> { return b ? 1.0 : 0.0; },
                          [](std::int64_t i) -> std::optional<double> { return static_cast<double>(i); },
                          [](double d) -> std::optional<double> { return d; },
                          [](const std::string&) -> std::optional<double> { return std::nullopt; },
                      },
                      *stored);
}

std::optional<std::string> PreferencesStore::stringValue(std::string_view key) const {
    const auto stored = value(key);
    if (!stored) return std::nullopt;
    if (const auto* s = std::get_if<std::string>(&*stored)) return *s;
    return std::nullopt;
}

}  // namespace quorlane
