#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quorlane {

// Where tolerant decoding kept a default in place of a value it could not read, so whoever
// loaded a file can keep a copy before saving over it and say which settings were affected.
// Decoders record into the innermost live Scope of their own thread; with no Scope, recording
// does nothing. Paths are dotted keys with indices, as in "speechToText.api.model" or
// "windowSearch.userPrompts[2]"; they never carry values.
namespace JsonFallbacks {

class Scope {
public:
    Scope();
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

    // In the order the decoders met them; each path once.
    const std::vector<std::string>& paths() const { return paths_; }

private:
    friend class Within;
    friend void record(std::string_view);
    Scope* outer_;
    std::string position_;  // the value being decoded, relative to where the Scope began
    std::vector<std::string> paths_;
};

// Marks the decoding of one member (a key or an index) of the value being decoded.
class Within {
public:
    explicit Within(std::string_view key);
    explicit Within(std::size_t index);
    ~Within();
    Within(const Within&) = delete;
    Within& operator=(const Within&) = delete;

private:
    Scope* scope_;
    std::size_t restore_ = 0;
};

// `relativePath` fell back; it is relative to the value being decoded ("" for that value itself,
// "maxTokens", "[2]", "api.model").
void record(std::string_view relativePath);

// `path` with `member` appended: a key after a full stop, an index ("[2]") directly.
std::string joined(std::string_view path, std::string_view member);

}  // namespace JsonFallbacks

}  // namespace quorlane
