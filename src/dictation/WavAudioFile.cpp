/*
 * Turns the bytes of a WAV file into a mono clip of floats. read loads the whole file and passes
 * it to decode, which walks the chunks until it has both a format and a data span, checks the
 * format, and then averages each frame's channels through sampleAt. The byte helpers do no bounds
 * checks, so decode establishes the lengths before it calls them. Failures come back as text, to
 * which read adds the path.
 */
#include "dictation/WavAudioFile.hpp"

#include <cstring>
#include <fstream>
#include <optional>
#include <system_error>
#include <vector>

namespace quorlane::WavAudioFile {

namespace {

// Assembles little-endian bytes whatever the host's order: 44 AC 00 00 gives 0xAC44, or 44100.
// Four bytes must exist from `at`.
std::uint32_t u32(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
           static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

std::uint16_t u16(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

bool tagIs(std::span<const std::uint8_t> b, std::size_t at, const char* tag) {
    return std::memcmp(b.data() + at, tag, 4) == 0;
}

struct Format {
    std::uint16_t encoding = 0;  // 1 integer PCM, 3 float
    std::uint16_t channels = 0;
    std::uint32_t sampleRate = 0;
    std::uint16_t bitsPerSample = 0;
};

// Divides integer samples by half their range, so they land within -1 to 1; floats pass through
// unscaled. The default branch reads four bytes for any other width, so the format must have
// passed decode's checks first.
float sampleAt(std::span<const std::uint8_t> data, const Format& format, std::size_t offset) {
    switch (format.bitsPerSample) {
        // 8-bit PCM is unsigned around 128: 0 gives -1, 128 gives 0 and 255 gives about 0.992.
        case 8: return (static_cast<float>(data[offset]) - 128.0f) / 128.0f;
        case 16: return static_cast<float>(static_cast<std::int16_t>(u16(data, offset))) / 32768.0f;
        case 24: {
            std::int32_t v = data[offset] | data[offset + 1] << 8 | data[offset + 2] << 16;
            // Extends the sign from bit 23: 0xFFFFFF is 16777215, and taking away 16777216 gives
            // -1.
            if (v & 0x800000) v -= 0x1000000;
            return static_cast<float>(v) / 8388608.0f;
        }
        default: {
            const std::uint32_t raw = u32(data, offset);
            if (format.encoding == 3) {
                float f;
                std::memcpy(&f, &raw, sizeof f);
                return f;
            }
            // A float cannot hold every 32-bit integer, so the division runs in double and rounds
            // once at the end.
            return static_cast<float>(static_cast<double>(static_cast<std::int32_t>(raw)) / 2147483648.0);
        }
    }
}

}  // namespace

std::expected<CapturedAudio, std::string> decode(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 12 || !tagIs(bytes, 0, "RIFF") || !tagIs(bytes, 8, "WAVE"))
        return std::unexpected("not a WAV file");
    std::optional<Format> format;
    std::optional<std::span<const std::uint8_t>> data;
    std::size_t at = 12;
    // The two chunks may come in either order, and other chunks are stepped over. Fewer than 8
    // bytes left cannot hold a chunk header and end the walk.
    while (at + 8 <= bytes.size() && !(format && data)) {
        const std::uint32_t size = u32(bytes, at + 4);
        const std::size_t body = at + 8;
        // A writer that streamed the file may leave a placeholder size: take what is there.
        const std::size_t available = std::min<std::size_t>(size, bytes.size() - body);
        if (tagIs(bytes, at, "fmt ")) {
            if (available < 16) return std::unexpected("the format chunk is too short");
            Format f{u16(bytes, body), u16(bytes, body + 2), u32(bytes, body + 4), u16(bytes, body + 14)};
            if (f.encoding == 0xFFFE) {
                // The sub-format code occupies bytes 24 and 25 of the chunk, hence at least 26.
                if (available < 26) return std::unexpected("the extensible format chunk is too short");
                f.encoding = u16(bytes, body + 24);  // the sub-format's leading code
            }
            format = f;
        } else if (tagIs(bytes, at, "data")) {
            data = bytes.subspan(body, available);
        }
        // Chunks are padded to an even length.
        const std::size_t next = body + static_cast<std::size_t>(size) + (size & 1U);
        // Where size_t has 32 bits the sum can wrap; the walk must move forward or it might never
        // end.
        if (next <= at) break;
        at = next;
    }
    if (!format) return std::unexpected("the WAV file has no format chunk");
    if (!data) return std::unexpected("the WAV file has no data chunk");
    const bool integer = format->encoding == 1 && (format->bitsPerSample == 8 || format->bitsPerSample == 16 ||
                                                   format->bitsPerSample == 24 || format->bitsPerSample == 32);
    const bool floating = format->encoding == 3 && format->bitsPerSample == 32;
    if (!integer && !floating) return std::unexpected("unsupported WAV sample format");
    // Zero channels would make frameBytes zero and the frame count a division by zero.
    if (format->channels == 0) return std::unexpected("the WAV file has no channels");
    if (format->sampleRate == 0) return std::unexpected("the WAV file has no sample rate");

    const std::size_t bytesPerSample = format->bitsPerSample / 8;
    const std::size_t frameBytes = bytesPerSample * format->channels;
    // Rounds down, dropping an incomplete last frame: 10 bytes of 16-bit stereo hold two frames of
    // 4 bytes.
    const std::size_t frames = data->size() / frameBytes;
    std::vector<float> samples(frames);
    for (std::size_t frame = 0; frame < frames; ++frame) {
        float sum = 0;
        for (std::size_t channel = 0; channel < format->channels; ++channel)
            sum += sampleAt(*data, *format, frame * frameBytes + channel * bytesPerSample);
        samples[frame] = sum / static_cast<float>(format->channels);
    }
    return CapturedAudio(std::move(samples), static_cast<double>(format->sampleRate));
}

std::expected<CapturedAudio, std::string> read(const std::filesystem::path& file) {
    std::error_code error;
    const auto size = std::filesystem::file_size(file, error);
    if (error) return std::unexpected("cannot read " + file.string() + ": " + error.message());
    if (size > maximumFileBytes) return std::unexpected("the WAV file " + file.string() + " is too large");
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::unexpected("cannot open " + file.string());
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (static_cast<std::size_t>(in.gcount()) != bytes.size()) return std::unexpected("cannot read " + file.string());
    auto audio = decode(bytes);
    if (!audio) return std::unexpected(file.string() + ": " + audio.error());
    return audio;
}

}  // namespace quorlane::WavAudioFile
