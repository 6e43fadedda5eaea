#include "app/settings/VocabularyFile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "base/FileDescriptor.hpp"
#include "base/UserFile.hpp"
#include "transcript/TranscriptVocabularyDocument.hpp"

namespace quorlane::VocabularyFile {

std::expected<TranscriptTransformConfiguration, std::string> read(const std::filesystem::path& file) {
    // O_NONBLOCK: opening a FIFO must not wait for a writer; only regular files are read anyway.
    FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) return std::unexpected(std::string(errno == EISDIR ? notAFile : unreadable));
    struct stat st{};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(std::string(unreadable));
    if (S_ISDIR(st.st_mode)) return std::unexpected(std::string(notAFile));
    if (!S_ISREG(st.st_mode)) return std::unexpected(std::string(notRegular));
    constexpr std::size_t limit = TranscriptVocabularyDocument::maximumBytes;
    if (st.st_size > static_cast<off_t>(limit)) return std::unexpected(std::string(tooLarge));
    // One byte past the limit tells a file that grew since fstat from one that fits.
    std::string bytes(limit + 1, '\0');
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t count = ::read(fd.get(), bytes.data() + filled, bytes.size() - filled);
        if (count < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(std::string(unreadable));
        }
        if (count == 0) break;
        filled += static_cast<std::size_t>(count);
    }
    if (filled > limit) return std::unexpected(std::string(tooLarge));
    bytes.resize(filled);
    auto configuration = TranscriptVocabularyDocument::read(bytes);
    if (!configuration) return std::unexpected(std::string(importFailed));
    return *configuration;
}

std::string encoded(const TranscriptTransformConfiguration& configuration) {
    return TranscriptVocabularyDocument(configuration).encoded();
}

std::expected<void, std::string> write(const std::filesystem::path& file,
                                       const TranscriptTransformConfiguration& configuration) {
    // The person's file: a link (their dotfiles) is followed, a hard link kept, their mode,
    // owner and attributes kept.
    if (auto written = UserFile::write(file, encoded(configuration), 0644); !written)
        return std::unexpected(fmt::format("Vocabulary export did not complete: {} was not written: {}.",
                                           written.error().path.string(), written.error().reason()));
    return {};
}

}  // namespace quorlane::VocabularyFile
