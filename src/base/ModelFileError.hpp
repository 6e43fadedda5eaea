#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "base/EnumNames.hpp"

namespace quorlane {

// Why a model file could not be read, by whose fault: only `format` proves the file's own bytes
// wrong (a wrong container, dims or checksum, values that are not finite), so only then would
// removing it and fetching it again help. `unsupportedType` is a sound file this version cannot
// read (weights of another type): fetching it again gives the same file. The others are the
// machine's or the moment's (memory, a read error, a change while reading, a stop) and leave the
// file as good as it was.
struct ModelFileError {
    enum class Kind {
        format,           // the content is wrong for a model file of this kind
        unsupportedType,  // a well-formed file of a type or version this reader does not read
        resource,         // not enough memory or address space to read it (`bytesNeeded`)
        io,               // the system could not read it (open or read failed)
        changed,          // its size or time stamp changed while it was read
        notRegularFile,   // a folder, pipe or device is at its path
        absent,           // nothing is at its path
        cancelled,        // the caller's stop ended the read
    };

    Kind kind = Kind::format;
    std::string detail;             // technical, for the log: names the file's fault or the call that failed
    std::uint64_t bytesNeeded = 0;  // `resource`: about the memory the model takes (the file's size)

    static ModelFileError format(std::string detail) { return {Kind::format, std::move(detail)}; }
    static ModelFileError unsupportedType(std::string detail) { return {Kind::unsupportedType, std::move(detail)}; }
    static ModelFileError resource(std::string detail, std::uint64_t bytesNeeded) {
        return {Kind::resource, std::move(detail), bytesNeeded};
    }
    static ModelFileError cancelled() { return {Kind::cancelled, "the read was stopped"}; }

    friend bool operator==(const ModelFileError&, const ModelFileError&) = default;

    // Whether the file's own bytes are proved wrong, so that fetching it again may help.
    bool contentIsWrong() const { return kind == Kind::format; }
};

template <>
struct EnumNames<ModelFileError::Kind> {
    using K = ModelFileError::Kind;
    static constexpr std::array<std::pair<K, std::string_view>, 8> entries{{{K::format, "format"},
                                                                           {K::unsupportedType, "unsupportedType"},
                                                                           {K::resource, "resource"},
                                                                           {K::io, "io"},
                                                                           {K::changed, "changed"},
                                                                           {K::notRegularFile, "notRegularFile"},
                                                                           {K::absent, "absent"},
                                                                           {K::cancelled, "cancelled"}}};
};

}  // namespace quorlane
