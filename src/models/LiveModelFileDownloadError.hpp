#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

#include "net/HTTPTransport.hpp"

namespace quorlane {

// Why a single-file model download failed.
struct LiveModelFileDownloadError {
    enum class Kind {
        cannotCreateTemporaryFile,  // `path`
        invalidResponse,            // `status` outside 200 to 299
        sizeMismatch,               // `expectedBytes`, `actualBytes`
        tooLarge,                   // the body passed `expectedBytes`, the bound an approximate size allows
        missingResponse,
        fileSystem,  // `operation` on `path` failed with `code`: creating the folder, writing, moving
        transport,   // `transportError`
        cancelled,
        checksumMismatch,     // the file's SHA-256 is not the one the Hub reports
        checksumUnavailable,  // the Hub reported no SHA-256 for the file
        hubSilent,            // no byte of the file within `seconds` of the first request to the Hub
        shorterThanListed,    // the Hub's reply ended whole at `actualBytes`, short of the `expectedBytes` listed
        wrongRange,           // a 206 whose part starts at `actualBytes` (-1: unsaid), not at the `expectedBytes` asked for
        cutShort,             // the rest of a partial ended at `actualBytes`, short of the `expectedBytes` listed
        digestNotAsListed,    // the whole file, as the Hub sent it, has another SHA-256 than its listing gives
        knownNotAsListed,     // not fetched: the Hub's file did not match this same listing the last time
    };

    Kind kind = Kind::missingResponse;
    std::filesystem::path path;
    int status = 0;
    std::int64_t expectedBytes = 0;
    std::int64_t actualBytes = 0;
    std::string operation;
    std::error_code code;
    HTTPError transportError;
    double seconds = 0;

    // "Could not create temporary model file at <path>", "Invalid model download response: HTTP 404",
    // "Downloaded model file has 999 bytes; expected 1000", "Model download completed without a
    // response", ... URLs never appear.
    std::string description() const;

    static LiveModelFileDownloadError cancelledError() { return {.kind = Kind::cancelled}; }
};

}  // namespace quorlane
