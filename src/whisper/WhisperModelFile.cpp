/*
 * Loads a ggml Whisper file into a WhisperModel from one copy of the whole file in memory. load()
 * calls parse(), which reads the file, and parseBytes() then walks the copy from front to back:
 * magic, header, mel filters, vocabulary, and tensors until no byte is left. Tensors are matched
 * by name to slots that point into the model being built. Half-precision layer weights and the
 * token embedding stay in the file's buffer, which the model goes on using; other tensors become
 * 32-bit floats. A needed tensor that is missing, repeated, misshapen or not finite fails the
 * load.
 */
#include "whisper/WhisperModelFile.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <map>
#include <span>
#include <new>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/HalfFloat.hpp"
#include "base/WholeFileReader.hpp"

namespace quorlane::WhisperModelFile {

namespace fs = std::filesystem;

namespace {

// The fixed underlying type lets a type number from the file be cast before it is checked; the
// switch in parseBytes turns away the values not listed here.
enum class GgmlType : std::int32_t { f32 = 0, f16 = 1, q8_0 = 8 };
constexpr std::size_t q8BlockElements = 32;
// A block is a half-precision scale followed by 32 signed bytes: 34 bytes for 32 values.
constexpr std::size_t q8BlockBytes = 2 + q8BlockElements;

// Reads little-endian fields from the file's private copy; every read checks what is left.
class WhisperFileCursor {
public:
    // Only a view is held, so the file's bytes must outlive the cursor. They are writable because
    // parseBytes may shift a tensor within them.
    explicit WhisperFileCursor(std::span<std::byte> bytes) : bytes_(bytes) {}

    // Cannot wrap below zero: at_ moves only after a check that enough bytes are left.
    std::uint64_t left() const { return bytes_.size() - at_; }
    std::byte* here() const { return bytes_.data() + at_; }

    // Compares the count with what is left instead of adding it to the position, so a huge count
    // cannot overflow. On failure neither the position nor `out` changes.
    bool bytes(void* out, std::uint64_t count) {
        if (count > left()) return false;
        std::memcpy(out, here(), static_cast<std::size_t>(count));
        at_ += static_cast<std::size_t>(count);
        return true;
    }
    bool skip(std::uint64_t count) {
        if (count > left()) return false;
        at_ += static_cast<std::size_t>(count);
        return true;
    }
    // Built from single bytes, so neither the host's byte order nor the field's alignment matters:
    // 01 02 00 00 gives 513. The shifts are unsigned because a top byte of 0x80 or more would not
    // fit a signed int.
    bool int32(std::int32_t& value) {
        unsigned char raw[4];
        if (!bytes(raw, 4)) return false;
        value = static_cast<std::int32_t>(static_cast<std::uint32_t>(raw[0]) | static_cast<std::uint32_t>(raw[1]) << 8 |
                                          static_cast<std::uint32_t>(raw[2]) << 16 |
                                          static_cast<std::uint32_t>(raw[3]) << 24);
        return true;
    }

private:
    std::span<std::byte> bytes_;
    std::size_t at_ = 0;
};

// Returns the bare unexpected, which converts to an expected of whatever value type the caller
// returns.
std::unexpected<ModelFileError> fault(std::string text) { return std::unexpected(ModelFileError::format(std::move(text))); }

// Must run before a dimension serves as a size or a divisor. The file type is not tested here;
// each tensor's own type field decides how it is read.
[[nodiscard]] std::expected<void, ModelFileError> checkDimensions(const WhisperHyperParameters& d) {
    const std::pair<const char*, int> fields[] = {
        {"vocabulary size", d.vocabularySize}, {"audio context", d.audioContext}, {"audio state", d.audioState},
        {"audio heads", d.audioHeads},         {"audio layers", d.audioLayers},   {"text context", d.textContext},
        {"text state", d.textState},           {"text heads", d.textHeads},       {"text layers", d.textLayers},
        {"mel count", d.melCount}};
    // The lower bound matters first for the head counts, which are divisors below, where a zero
    // would divide by zero.
    for (const auto& [name, value] : fields)
        if (value < 1 || value > 1'000'000) return fault(fmt::format("the header's {} ({}) is out of range", name, value));
    // These limits keep later arithmetic small (4 * 8192 is 32768, well within int) and bound the
    // blocks that shaped() pushes before the header is compared with the file's size.
    if (d.audioState > 8192 || d.textState > 8192 || d.audioLayers > 64 || d.textLayers > 64 || d.melCount > 512 ||
        d.textContext > 4096)
        return fault("the header describes a model larger than any Whisper model");
    // Each head takes an equal share of a row: a state of 512 with 8 heads gives 64 values per
    // head.
    if (d.audioState % d.audioHeads != 0 || d.textState % d.textHeads != 0)
        return fault("the header's state sizes are not divisible by their head counts");
    // A 30 s window has 3000 mel frames; the second convolution halves them.
    if (d.audioContext != 1500) return fault(fmt::format("the audio context is {}, not 1500", d.audioContext));
    if (d.vocabularySize < 51864) return fault(fmt::format("the vocabulary size {} lacks Whisper's special tokens", d.vocabularySize));
    return {};
}

// Drops sizes of 1, so that a bias stored as [n, 1] matches [n].
std::vector<std::int64_t> squeezed(std::span<const std::int64_t> shape) {
    // The remaining sizes keep their order, so [384, 1536] still differs from [1536, 384]. A shape
    // of ones alone becomes an empty list.
    std::vector<std::int64_t> out;
    for (const auto size : shape)
        if (size != 1) out.push_back(size);
    return out;
}

// One tensor the model expects, filed under its name. The pointers lead to members of the model
// being built, so that model must not be moved, nor its block lists grow, while slots are in use.
// `seen` catches both a second copy of a tensor and, at the end, one that never came.
struct TensorSlot {
    std::vector<int> shape;
    std::vector<float>* data = nullptr;
    WhisperHalfMatrix* half = nullptr;  // where half-precision values are kept as they are
    bool seen = false;
};

// `raw` may lie at any address, since values are copied or put together from bytes. `out` needs
// room for `count` floats, and for 8-bit blocks `count` must be a multiple of 32, which the
// caller's check of the row length ensures.
void convert(GgmlType type, const unsigned char* raw, std::size_t count, float* out) {
    switch (type) {
        case GgmlType::f32: std::memcpy(out, raw, count * sizeof(float)); break;
        case GgmlType::f16:
            for (std::size_t i = 0; i < count; ++i)
                out[i] = halfToFloat(static_cast<std::uint16_t>(raw[2 * i] | raw[2 * i + 1] << 8));
            break;
        case GgmlType::q8_0:
            for (std::size_t block = 0; block < count / q8BlockElements; ++block) {
                const unsigned char* b = raw + block * q8BlockBytes;
                const float scale = halfToFloat(static_cast<std::uint16_t>(b[0] | b[1] << 8));
                // The byte is read as signed before scaling: with a scale of 0.5, 0xFC is -4 and
                // gives -2.0.
                for (std::size_t i = 0; i < q8BlockElements; ++i)
                    out[block * q8BlockElements + i] = scale * static_cast<float>(static_cast<std::int8_t>(b[2 + i]));
            }
            break;
    }
}

// Whether every value a tensor's raw bytes hold is finite: an exponent of all ones is an infinity
// or a NaN, and an 8-bit block is finite when its half-precision scale is.
bool rawIsFinite(GgmlType type, const unsigned char* raw, std::size_t count) {
    // The high byte, second in the file, holds the sign, the five exponent bits and the top two
    // mantissa bits. 0x7BFF (65504) passes; 0x7C00 (infinity) does not.
    const auto halfFinite = [](const unsigned char* p) { return (static_cast<unsigned>(p[1]) & 0x7c) != 0x7c; };
    switch (type) {
        case GgmlType::f32:
            // The exponent spans the low seven bits of the last byte and the top bit of the one
            // before. Infinity, 0x7F800000, sets them all; the largest finite value, 0x7F7FFFFF,
            // has that one bit clear.
            for (std::size_t i = 0; i < count; ++i)
                if ((raw[4 * i + 3] & 0x7f) == 0x7f && (raw[4 * i + 2] & 0x80) != 0) return false;
            return true;
        case GgmlType::f16: {
            // A model's worth of values, four per 64-bit word: masked to the exponent and flipped,
            // a lane is zero exactly when the exponent is all ones (an infinity or a NaN), and the
            // usual zero-lane test finds it (no lane's top bit is ever set, so it is exact).
            constexpr std::uint64_t exponents = 0x7c007c007c007c00u, ones = 0x0001000100010001u,
                                    tops = 0x8000800080008000u;
            // Findings are gathered over the whole tensor and tested once at the end, so the loop
            // has no branch per word.
            std::uint64_t bad = 0;
            std::size_t i = 0;
            for (; i + 4 <= count; i += 4) {
                std::uint64_t word;
                // Copied rather than read through a pointer, because the tensor may start at an
                // odd address.
                std::memcpy(&word, raw + 2 * i, 8);
                // For 1.0 (0x3C00) the lane becomes 0x4000, and taking 1 leaves its top bit clear.
                // For infinity (0x7C00) it becomes 0, and taking 1 borrows and sets that bit.
                const std::uint64_t flipped = (word & exponents) ^ exponents;
                bad |= (flipped - ones) & ~flipped & tops;
            }
            // The last one to three values, when the count is not a multiple of four: of 10
            // values, two words cover 8 and this loop tests the other two.
            for (; i < count; ++i)
                if (!halfFinite(raw + 2 * i)) return false;
            return bad == 0;
        }
        case GgmlType::q8_0:
            // The scale is enough: even the largest, 65504, times -128 is about -8.4 million, far
            // inside a float's range.
            for (std::size_t block = 0; block < count / q8BlockElements; ++block)
                if (!halfFinite(raw + block * q8BlockBytes)) return false;
            return true;
    }
    // Reached only for a type outside the three above, which the caller has already refused.
    return false;
}

// The fewest bytes the tensors of these dimensions take in a file (every one in 8-bit blocks,
// the smallest type), so that a header can be held against the file before anything is allocated.
std::uint64_t leastTensorBytes(WhisperModel& shapes) {
    // Uses only the shapes, so a model from shaped(), whose tensors are still empty, will do.
    std::uint64_t total = 0;
    shapes.forEachTensor([&](const std::string&, const std::vector<int>& shape, std::vector<float>&) {
        std::uint64_t count = 1;
        for (const int extent : shape) count *= static_cast<std::uint64_t>(extent);
        // Dividing first drops a partial block, which keeps the sum a lower bound: 384 values
        // count as 12 blocks or 408 bytes, and 40 values as a single block of 34.
        total += count / q8BlockElements * q8BlockBytes;
    });
    return total;
}

// With keepData false the same checks run, but the filters and weights are not stored; the
// dimensions and vocabulary are filled either way. The stop is looked at once per tensor.
[[nodiscard]]
std::expected<WhisperModel, ModelFileError> parseBytes(const WholeFile& whole, bool keepData, std::stop_token stop) {
    const auto size = whole.bytes.size();
    // The copy is this load's own: a half-precision tensor may move within it.
    WhisperFileCursor reader(whole.bytes);
    const auto shortFile = [](std::string_view where) { return fault(fmt::format("the file is cut short ({})", where)); };

    std::int32_t fileMagic = 0;
    if (!reader.int32(fileMagic)) return shortFile("no magic");
    if (static_cast<std::uint32_t>(fileMagic) != magic)
        return fault(fmt::format("not a ggml Whisper file (magic 0x{:08x})", static_cast<std::uint32_t>(fileMagic)));

    WhisperHyperParameters d;
    // The fields are listed in the order they are stored, so reordering this list would assign
    // them wrongly.
    for (int* field : {&d.vocabularySize, &d.audioContext, &d.audioState, &d.audioHeads, &d.audioLayers, &d.textContext,
                       &d.textState, &d.textHeads, &d.textLayers, &d.melCount, &d.fileType}) {
        std::int32_t value = 0;
        if (!reader.int32(value)) return shortFile("header");
        *field = value;
    }
    if (auto checked = checkDimensions(d); !checked) return std::unexpected(std::move(checked.error()));

    // Nothing is allocated for the tensors until each is read: a header that declares more than
    // the file can hold fails here, whatever its dimensions.
    WhisperModel model = WhisperModel::shaped(d);
    const std::uint64_t leastBytes =
        leastTensorBytes(model) + static_cast<std::uint64_t>(d.melCount) * WhisperModel::fftBins * sizeof(float);
    // The cursor stands just after the header here, so the bytes left must hold the filters and
    // the vocabulary as well as the tensors.
    if (leastBytes > reader.left())
        return fault(fmt::format("the header declares at least {} bytes of weights, but only {} bytes follow it",
                                 leastBytes, reader.left()));

    std::int32_t filterRows = 0, filterColumns = 0;
    if (!reader.int32(filterRows) || !reader.int32(filterColumns)) return shortFile("mel filters");
    // Once this passes, the header's mel count can stand for the file's own: 80 filters of 201
    // floats take 64320 bytes.
    if (filterRows != d.melCount || filterColumns != WhisperModel::fftBins)
        return fault(fmt::format("the mel filters are {}x{}, expected {}x{}", filterRows, filterColumns, d.melCount,
                                 WhisperModel::fftBins));
    const std::uint64_t filterBytes = static_cast<std::uint64_t>(d.melCount) * WhisperModel::fftBins * sizeof(float);
    if (keepData) {
        model.melFilters.assign(static_cast<std::size_t>(d.melCount) * WhisperModel::fftBins, 0.0f);
        if (!reader.bytes(model.melFilters.data(), filterBytes)) return shortFile("mel filters");
    } else if (!reader.skip(filterBytes)) {
        return shortFile("mel filters");
    }

    std::int32_t tokenCount = 0;
    if (!reader.int32(tokenCount)) return shortFile("vocabulary");
    // Fewer tokens than the vocabulary size are accepted, and the list then simply ends earlier.
    if (tokenCount < 0 || tokenCount > d.vocabularySize)
        return fault(fmt::format("the vocabulary holds {} tokens for a vocabulary size of {}", tokenCount, d.vocabularySize));
    // Every token takes at least its four-byte length, so a count that cannot fit is refused
    // before memory is reserved for it.
    if (static_cast<std::uint64_t>(tokenCount) * 4 > reader.left()) return shortFile("vocabulary");
    model.vocabulary.reserve(static_cast<std::size_t>(tokenCount));
    for (std::int32_t i = 0; i < tokenCount; ++i) {
        std::int32_t length = 0;
        if (!reader.int32(length)) return shortFile("vocabulary");
        // Tested before the cast, where a negative length would turn into a huge size. A length of
        // 0 is kept as an empty string, so later tokens keep their index.
        if (length < 0 || length > 4096) return fault(fmt::format("token {} has a length of {}", i, length));
        std::string token(static_cast<std::size_t>(length), '\0');
        if (!reader.bytes(token.data(), static_cast<std::uint64_t>(length))) return shortFile("vocabulary");
        model.vocabulary.push_back(std::move(token));
    }

    std::map<std::string, TensorSlot> slots;
    model.forEachTensor([&](const std::string& name, const std::vector<int>& shape, std::vector<float>& data) {
        slots[name] = TensorSlot{shape, &data, nullptr, false};
    });
    model.forEachHalvedTensor([&](const std::string& name, std::size_t, std::size_t, WhisperHalfMatrix& target) {
        // Relies on the walk above having made the entry: a name listed only here would create a
        // slot with no shape and no data pointer.
        slots[name].half = &target;
    });

    // Tensors may come in any order. There is no count to stop at, so bytes after the last tensor
    // are read as another header.
    while (reader.left() > 0) {
        if (stop.stop_requested()) return std::unexpected(ModelFileError::cancelled());
        std::int32_t dimensionCount = 0, nameLength = 0, rawType = 0;
        if (!reader.int32(dimensionCount) || !reader.int32(nameLength) || !reader.int32(rawType))
            return shortFile("tensor header");
        if (dimensionCount < 1 || dimensionCount > 4) return fault(fmt::format("a tensor has {} dimensions", dimensionCount));
        if (nameLength < 1 || nameLength > 1024) return fault(fmt::format("a tensor name has {} bytes", nameLength));
        std::vector<std::int64_t> fileShape;  // innermost first, as ggml stores it
        std::uint64_t count = 1;
        for (std::int32_t i = 0; i < dimensionCount; ++i) {
            std::int32_t extent = 0;
            if (!reader.int32(extent)) return shortFile("tensor header");
            if (extent < 1) return fault(fmt::format("a tensor has an extent of {}", extent));
            fileShape.push_back(extent);
            count *= static_cast<std::uint64_t>(extent);
            // Even the smallest type takes more than one byte per value, so a count above the
            // file's size can never fit. Testing after each factor also stops the product from
            // growing step by step towards an overflow.
            if (count > size) return fault("a tensor is larger than the file");
        }
        std::string name(static_cast<std::size_t>(nameLength), '\0');
        if (!reader.bytes(name.data(), static_cast<std::uint64_t>(nameLength))) return shortFile("tensor name");

        std::uint64_t dataBytes = 0;
        // An unknown type fails even for a tensor the model does not need, since its length, and
        // so the start of the next one, cannot be worked out.
        switch (static_cast<GgmlType>(rawType)) {
            case GgmlType::f32: dataBytes = count * 4; break;
            case GgmlType::f16: dataBytes = count * 2; break;
            case GgmlType::q8_0:
                // Blocks run along the innermost size. When that is a multiple of 32 the whole
                // count is too, so the division below is exact.
                if (fileShape.front() % q8BlockElements != 0)
                    return fault(fmt::format("tensor {} has rows of {} values, not whole 8-bit blocks", name, fileShape.front()));
                dataBytes = count / q8BlockElements * q8BlockBytes;
                break;
            default:
                return std::unexpected(ModelFileError::unsupportedType(
                    fmt::format("tensor {} has the type {}, which this reader does not read", name, rawType)));
        }
        // Because of this test the skips of `dataBytes` below cannot fail, and their results are
        // ignored.
        if (dataBytes > reader.left()) return fault(fmt::format("the file ends inside tensor {}", name));

        const auto slot = slots.find(name);
        if (slot == slots.end()) {
            // Extra tensors (alignment data of newer converters) are not needed.
            reader.skip(dataBytes);
            continue;
        }
        if (slot->second.seen) return fault(fmt::format("tensor {} appears twice", name));
        // The file's order is turned round to match the model's: 384, 51865 becomes [51865, 384].
        std::vector<std::int64_t> outermostFirst(fileShape.rbegin(), fileShape.rend());
        std::vector<std::int64_t> expected(slot->second.shape.begin(), slot->second.shape.end());
        if (squeezed(outermostFirst) != squeezed(expected))
            return fault(fmt::format("tensor {} has the shape [{}], expected [{}]", name, fmt::join(outermostFirst, ", "),
                                     fmt::join(expected, ", ")));
        slot->second.seen = true;
        // Checking a file tests every weight as loading does, so that both agree on every file.
        const auto type = static_cast<GgmlType>(rawType);
        // The address is taken before the cursor moves on, and both the check and the conversion
        // work from it.
        auto* raw = reinterpret_cast<unsigned char*>(reader.here());
        reader.skip(dataBytes);
        if (!rawIsFinite(type, raw, static_cast<std::size_t>(count)))
            return fault(fmt::format("tensor {} holds values that are not finite", name));
        if (!keepData) continue;
        // Only half-precision values with a half-precision target stay in place. A half-precision
        // bias or norm has no such target and is widened further down.
        if (WhisperHalfMatrix* kept = type == GgmlType::f16 ? slot->second.half : nullptr; kept != nullptr) {
            // Half-precision weights are used where they lie: a tensor at an odd offset moves down
            // one byte, over the last byte of its own name (already read), to be read as 16-bit values.
            if (reinterpret_cast<std::uintptr_t>(raw) % alignof(std::uint16_t) != 0) {
                // Source and destination overlap, so this has to be a memmove.
                std::memmove(raw - 1, raw, static_cast<std::size_t>(dataBytes));
                --raw;
            }
            kept->shared = reinterpret_cast<const std::uint16_t*>(raw);
            // The pointer above does not own the bytes, so the matrix also takes the store they
            // lie in.
            kept->store = whole.store;
            // Rows come from the expected shape, not the file's, which may carry extra sizes of 1.
            // For {1536, 384}, 589824 values over 1536 rows give 384 columns.
            kept->rows = static_cast<std::size_t>(slot->second.shape.front());
            kept->columns = static_cast<std::size_t>(count) / kept->rows;
            continue;
        }
        // Memory is taken only now, for a tensor whose shape and values have passed. Its `half`
        // stays empty, so a layer's weights end up in one form or the other.
        slot->second.data->resize(static_cast<std::size_t>(count));
        convert(type, raw, static_cast<std::size_t>(count), slot->second.data->data());
    }
    // Runs with keepData false as well. The map is sorted, so the first missing name in
    // alphabetical order is the one reported.
    for (const auto& [name, slot] : slots)
        if (!slot.seen) return fault(fmt::format("the file is cut short or incomplete: tensor {} is missing", name));
    return model;
}

[[nodiscard]]
std::expected<WhisperModel, ModelFileError> parse(const fs::path& file, bool keepData, std::stop_token stop,
                                                 ReadDigest* digest) {
    auto whole = WholeFileReader::read(file, stop, digest);
    if (!whole) return std::unexpected(std::move(whole.error()));
    // Half-precision tensors at odd offsets are moved in place below: the digest reads them first.
    if (digest != nullptr) (void)digest->result();
    // A header can pass the checks and still ask for more memory than there is, so a failed
    // allocation while parsing becomes an error value instead of an exception.
    try {
        auto model = parseBytes(*whole, keepData, std::move(stop));
        // parseBytes does not know the path, so it is put in front of the detail here; a cancelled
        // load is passed on as it is.
        if (!model && model.error().kind != ModelFileError::Kind::cancelled)
            model.error().detail = file.string() + ": " + model.error().detail;
        return model;
    } catch (const std::bad_alloc&) {
        return std::unexpected(ModelFileError::resource("not enough memory to load " + file.string(), whole->bytes.size()));
    }
}

}  // namespace

std::expected<WhisperModel, ModelFileError> load(const fs::path& file, std::stop_token stop, ReadDigest* digest) {
    return parse(file, true, std::move(stop), digest);
}

}  // namespace quorlane::WhisperModelFile
