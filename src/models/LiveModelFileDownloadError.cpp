/*
 * Words a failed download as one sentence, with `kind` deciding which other fields are read. The
 * byte counts change meaning with the kind: a listed size, an upper bound or a starting offset.
 * Code that fills an error must therefore match what its case prints here.
 */
#include "models/LiveModelFileDownloadError.hpp"

#include <fmt/format.h>
#include <utility>

namespace quorlane {

std::string LiveModelFileDownloadError::description() const {
    switch (kind) {
        case Kind::cannotCreateTemporaryFile:
            // A zero code tests false, so a reason is added only when the system gave one.
            if (code) return "Could not create temporary model file at " + path.string() + ": " + code.message();
            return "Could not create temporary model file at " + path.string();
        case Kind::invalidResponse: return fmt::format("Invalid model download response: HTTP {}", status);
        case Kind::sizeMismatch:
            return fmt::format("Downloaded model file has {} bytes; expected {}", actualBytes, expectedBytes);
        // Here `expectedBytes` is the widened bound from `sizeLimit`, not the approximate size
        // itself.
        case Kind::tooLarge: return fmt::format("Downloaded model file exceeds the limit of {} bytes", expectedBytes);
        case Kind::missingResponse: return "Model download completed without a response";
        // `operation` must read as a verb phrase, such as "write" or "move".
        case Kind::fileSystem: return fmt::format("Could not {} model file {}: {}", operation, path.string(), code.message());
        case Kind::transport: return "Model download failed: " + transportError.description();
        case Kind::cancelled: return "Model download was cancelled";
        case Kind::checksumMismatch: return "Downloaded model file does not match the checksum the Hub reports for it";
        case Kind::checksumUnavailable: return "The Hub reported no checksum for the model file, so it was not kept";
        case Kind::hubSilent: return fmt::format("The Hub sent no byte of the model file within {:g} s", seconds);
        case Kind::shorterThanListed:
            return fmt::format("The Hub's model file has {} bytes; its listing says {}", actualBytes, expectedBytes);
        case Kind::wrongRange:
            // Zero is the offset of a request sent without a range. It is tested first because
            // `actualBytes` may be -1 there too.
            if (expectedBytes == 0) return "The Hub answered a request for the whole model file with a part of it (HTTP 206)";
            if (actualBytes < 0)
                return fmt::format("The Hub answered a request for the model file from byte {} with a part it did not place", expectedBytes);
            // Asked from 600 and answered with "bytes 500-999/1000", this names 600 and 500.
            return fmt::format("The Hub answered a request for the model file from byte {} with the part from byte {}",
                               expectedBytes, actualBytes);
        case Kind::digestNotAsListed: return "The Hub's model file does not have the SHA-256 its own listing gives, so it was not kept";
        case Kind::knownNotAsListed:
            return "The Hub's model file did not have the SHA-256 its listing gives when it was last fetched, and the "
                   "listing has not changed since; not fetched again";
        case Kind::cutShort:
            // `actualBytes` includes the bytes kept earlier: 600 kept and 300 received print as
            // 900.
            return fmt::format("The rest of the model file ended at {} bytes, short of the {} listed", actualBytes, expectedBytes);
    }
    std::unreachable();
}

}  // namespace quorlane
