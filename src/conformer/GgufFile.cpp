/*
 * Reads a GGUF version 3 file held whole in memory into a metadata map and a list of tensors whose
 * bytes are views into that memory. open() and parse() both end in parseStore, which walks a
 * bounds-checked cursor over the header, the metadata and the tensor records in file order and
 * places the tensors once the start of the data section is known. The helpers report faults as
 * plain strings, which parseStore turns into ModelFileErrors. The result shares ownership of the
 * buffer, since the tensor spans do not own it.
 */
#include "conformer/GgufFile.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <new>

#include "base/WholeFileReader.hpp"

namespace quorlane {

namespace {

// Limits on counts and lengths that the file declares about itself, tested before they drive a
// loop or an allocation, so a damaged count of billions fails at once.
constexpr std::uint64_t ggufMaxTensors = 4096;
constexpr std::uint64_t ggufMaxKeys = 1024;
constexpr std::uint64_t ggufMaxKeyBytes = 1024;
// 32 MiB, which applies to a metadata string and to each string of an array alike.
constexpr std::uint64_t ggufMaxStringBytes = 32ull << 20;
constexpr std::uint64_t ggufMaxArrayCount = 1ull << 24;
constexpr std::uint64_t ggufMaxTensorNameBytes = 63;

// Reads little-endian fields from the file's bytes; every read checks what is left.
class GgufCursor {
public:
    // Does not own the data, which has to outlive the cursor.
    GgufCursor(const std::byte* data, std::size_t size) : data_(data), size_(size) {}

    std::size_t position() const { return position_; }
    // Cannot wrap, because position_ moves only after a check against what is left.
    std::size_t remaining() const { return size_ - position_; }

    // Copies with memcpy because fields follow each other without padding and may lie at any
    // address. A failed read leaves the position where it was.
    template <typename T>
    [[nodiscard]] std::expected<T, std::string> read(const char* what) {
        if (remaining() < sizeof(T)) return std::unexpected(std::string("the file ends inside ") + what);
        T value;
        std::memcpy(&value, data_ + position_, sizeof(T));
        position_ += sizeof(T);
        return value;
    }

    // A string is an 8-byte length and then that many bytes, with no terminator. The length stays
    // consumed when the text is refused, so a caller has to give up on a fault rather than read
    // on.
    [[nodiscard]] std::expected<std::string, std::string> string(std::uint64_t cap, const char* what) {
        auto length = read<std::uint64_t>(what);
        if (!length) return std::unexpected(length.error());
        if (*length > cap) return std::unexpected(std::string(what) + " is implausibly long");
        // Compares with the bytes left instead of adding to the position, so that a huge length
        // cannot overflow the sum.
        if (*length > remaining()) return std::unexpected(std::string("the file ends inside ") + what);
        std::string text(reinterpret_cast<const char*>(data_ + position_), *length);
        position_ += *length;
        return text;
    }

private:
    const std::byte* data_;
    std::size_t size_;
    std::size_t position_ = 0;
};

// Gives 0 for strings (8), arrays (9) and unknown numbers, which is how ggufArray refuses arrays
// of arrays. The widths have to agree with what ggufScalar reads for the same number, as the
// array's size check rests on them.
std::size_t ggufScalarBytes(std::uint32_t type) {
    switch (type) {
        case 0: case 1: case 7: return 1;
        case 2: case 3: return 2;
        case 4: case 5: case 6: return 4;
        case 10: case 11: case 12: return 8;
        default: return 0;
    }
}

// One scalar of a known fixed-size type, widened.
[[nodiscard]] std::expected<GgufValue, std::string> ggufScalar(GgufCursor& cursor, std::uint32_t type) {
    const char* what = "a metadata value";
    // Signedness survives in the variant's alternative: an unsigned byte 200 becomes a uint64 and
    // a signed byte -3 an int64, while both float widths become double.
    switch (type) {
        case 0: if (auto v = cursor.read<std::uint8_t>(what)) return GgufValue(std::uint64_t{*v}); else return std::unexpected(v.error());
        case 1: if (auto v = cursor.read<std::int8_t>(what)) return GgufValue(std::int64_t{*v}); else return std::unexpected(v.error());
        case 2: if (auto v = cursor.read<std::uint16_t>(what)) return GgufValue(std::uint64_t{*v}); else return std::unexpected(v.error());
        case 3: if (auto v = cursor.read<std::int16_t>(what)) return GgufValue(std::int64_t{*v}); else return std::unexpected(v.error());
        case 4: if (auto v = cursor.read<std::uint32_t>(what)) return GgufValue(std::uint64_t{*v}); else return std::unexpected(v.error());
        case 5: if (auto v = cursor.read<std::int32_t>(what)) return GgufValue(std::int64_t{*v}); else return std::unexpected(v.error());
        case 6: if (auto v = cursor.read<float>(what)) return GgufValue(double{*v}); else return std::unexpected(v.error());
        // Read as a byte and tested first, since a bool object holding any other bit pattern would
        // be undefined behaviour.
        case 7: {
            auto v = cursor.read<std::uint8_t>(what);
            if (!v) return std::unexpected(v.error());
            if (*v > 1) return std::unexpected(std::string("a boolean value is neither 0 nor 1"));
            return GgufValue(*v == 1);
        }
        case 10: if (auto v = cursor.read<std::uint64_t>(what)) return GgufValue(*v); else return std::unexpected(v.error());
        case 11: if (auto v = cursor.read<std::int64_t>(what)) return GgufValue(*v); else return std::unexpected(v.error());
        case 12: if (auto v = cursor.read<double>(what)) return GgufValue(*v); else return std::unexpected(v.error());
        default: return std::unexpected(std::string("unknown metadata value type ") + std::to_string(type));
    }
}

// An array is its element type, its count and then the elements back to back. The result is one of
// three vectors: strings, 64-bit signed integers (booleans become 0 or 1) or doubles.
[[nodiscard]] std::expected<GgufValue, std::string> ggufArray(GgufCursor& cursor) {
    auto elementType = cursor.read<std::uint32_t>("an array header");
    if (!elementType) return std::unexpected(elementType.error());
    auto count = cursor.read<std::uint64_t>("an array header");
    if (!count) return std::unexpected(count.error());
    if (*count > ggufMaxArrayCount) return std::unexpected(std::string("a metadata array is implausibly long"));
    if (*elementType == 8) {
        // Each string takes at least its 8-byte length.
        if (*count > cursor.remaining() / 8) return std::unexpected(std::string("the file ends inside a string array"));
        std::vector<std::string> values;
        // The check above ties the count to the bytes left, so the reservation stays in proportion
        // to the file's size.
        values.reserve(*count);
        for (std::uint64_t i = 0; i < *count; ++i) {
            auto text = cursor.string(ggufMaxStringBytes, "a string of an array");
            if (!text) return std::unexpected(text.error());
            values.push_back(std::move(*text));
        }
        return GgufValue(std::move(values));
    }
    const auto size = ggufScalarBytes(*elementType);
    if (size == 0) return std::unexpected("unsupported array element type " + std::to_string(*elementType));
    // With 100 bytes left and 8-byte elements the limit is 12, so a count of 13 fails before any
    // element is read.
    if (*count > cursor.remaining() / size) return std::unexpected(std::string("the file ends inside an array"));
    std::vector<std::int64_t> integers;
    std::vector<double> reals;
    for (std::uint64_t i = 0; i < *count; ++i) {
        auto element = ggufScalar(cursor, *elementType);
        if (!element) return std::unexpected(element.error());
        if (const auto* u = std::get_if<std::uint64_t>(&*element)) {
            // Signed and unsigned elements share one signed vector, so a value above 2^63 - 1 has
            // no place in it and fails the whole array.
            if (*u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                return std::unexpected(std::string("an array integer is out of range"));
            integers.push_back(static_cast<std::int64_t>(*u));
        } else if (const auto* s = std::get_if<std::int64_t>(&*element)) {
            integers.push_back(*s);
        } else if (const auto* b = std::get_if<bool>(&*element)) {
            integers.push_back(*b ? 1 : 0);
        } else {
            reals.push_back(std::get<double>(*element));
        }
    }
    // Decided by the declared type, not by which vector was filled, so an empty float array still
    // comes out as an array of doubles.
    if (*elementType == 6 || *elementType == 12) return GgufValue(std::move(reals));
    return GgufValue(std::move(integers));
}

// With an alignment of 32, 33 becomes (33 + 31) / 32 * 32 = 64, and 64 stays 64. The alignment
// must not be zero.
std::uint64_t ggufAlignUp(std::uint64_t value, std::uint64_t alignment) {
    return (value + alignment - 1) / alignment * alignment;
}

// Bytes of a tensor of `count` elements, or 0 when the type is not one this reader knows.
std::uint64_t ggufTensorBytes(std::uint32_t type, std::uint64_t count) {
    switch (type) {
        case 0: return count * 4;
        case 1: return count * 2;
        // Each 32 elements take a 34-byte block, so 64 elements take 68 bytes. The division drops
        // a partial block, which is why parseStore insists on rows of whole blocks.
        case 8: return count / 32 * 34;
        default: return 0;
    }
}

// Returns the std::unexpected itself, so a caller can return it directly from a function with any
// value type.
std::unexpected<ModelFileError> ggufFault(std::string detail) {
    return std::unexpected(ModelFileError::format(std::move(detail)));
}

std::unexpected<ModelFileError> ggufUnsupported(std::string detail) {
    return std::unexpected(ModelFileError::unsupportedType(std::move(detail)));
}

}  // namespace

std::uint64_t GgufTensor::elementCount() const {
    // Cannot overflow for a tensor from parseStore, which bounds the product as it reads the dims.
    std::uint64_t count = 1;
    for (const auto d : dims) count *= d;
    return count;
}

std::expected<GgufFile, ModelFileError> GgufFile::open(const std::filesystem::path& path, std::stop_token stop,
                                                     ReadDigest* digest) {
    return fromRead(WholeFileReader::read(path, std::move(stop), digest), path);
}

std::expected<GgufFile, ModelFileError> GgufFile::fromRead(std::expected<WholeFile, ModelFileError> read,
                                                         const std::filesystem::path& path) {
    // A read error passes through unchanged, keeping its kind.
    if (!read) return std::unexpected(std::move(read.error()));
    // 24 bytes is the fixed header: 4 of magic, 4 of version and two 8-byte counts.
    if (read->bytes.size() < 24) return ggufFault(path.string() + " is too short to be a GGUF file");
    const auto size = read->bytes.size();
    try {
        auto parsed = parseStore(std::move(read->store), read->bytes);
        // Only the detail gains the path; the kind of error stays, so callers can still tell an
        // unsupported file from a damaged one.
        if (!parsed) parsed.error().detail = path.string() + ": " + parsed.error().detail;
        return parsed;
    } catch (const std::bad_alloc&) {
        return std::unexpected(ModelFileError::resource("not enough memory to read the metadata of " + path.string(), size));
    }
}

// Works on a copy, so the caller's bytes need not outlive the result.
std::expected<GgufFile, ModelFileError> GgufFile::parse(std::span<const std::byte> bytes) {
    if (bytes.size() < 24) return ggufFault("the file is too short to be a GGUF file");
    // Exactly as large as the bytes, so that a sanitizer sees any read past them; aligned as the
    // tensors of a file read from disk are.
    auto* copy = static_cast<std::byte*>(::operator new(bytes.size(), std::align_val_t{64}));
    // Memory from the aligned operator new has to be released with the same alignment, hence the
    // custom deleter. shared_ptr also runs it if its own allocation throws, so the copy does not
    // leak.
    std::shared_ptr<const void> store(copy, [](const void* p) { ::operator delete(const_cast<void*>(p), std::align_val_t{64}); });
    std::memcpy(copy, bytes.data(), bytes.size());
    return parseStore(std::move(store), {copy, bytes.size()});
}

std::expected<GgufFile, ModelFileError> GgufFile::parseStore(std::shared_ptr<const void> store,
                                                          std::span<const std::byte> data) {
    GgufCursor cursor(data.data(), data.size());
    const auto magic = cursor.read<std::uint32_t>("the header");
    // The letters "GGUF" read as a little-endian number: 'G' is 0x47, 'U' 0x55 and 'F' 0x46, with
    // the first letter in the lowest byte.
    if (!magic || *magic != 0x46554747u) return ggufFault(std::string("not a GGUF file (bad magic)"));
    const auto version = cursor.read<std::uint32_t>("the header");
    if (!version) return ggufFault(version.error());
    // Version 3 in the other byte order reads as 0x03000000, whose low half is zero although the
    // number is not.
    if ((*version & 0xffffu) == 0 && *version != 0)
        return ggufUnsupported("the GGUF file has the other byte order");
    if (*version != 3) return ggufUnsupported("unsupported GGUF version " + std::to_string(*version));
    const auto tensorCount = cursor.read<std::uint64_t>("the header");
    const auto keyCount = cursor.read<std::uint64_t>("the header");
    if (!tensorCount || !keyCount) return ggufFault(std::string("the file ends inside the header"));
    if (*tensorCount > ggufMaxTensors) return ggufFault("implausible tensor count " + std::to_string(*tensorCount));
    if (*keyCount > ggufMaxKeys) return ggufFault("implausible metadata count " + std::to_string(*keyCount));

    GgufFile file;
    for (std::uint64_t i = 0; i < *keyCount; ++i) {
        auto key = cursor.string(ggufMaxKeyBytes, "a metadata key");
        if (!key) return ggufFault(key.error());
        if (key->empty()) return ggufFault(std::string("a metadata key is empty"));
        // Refused here because emplace would otherwise keep the first value and drop the second
        // without a word.
        if (file.metadata_.contains(*key)) return ggufFault("the metadata key " + *key + " appears twice");
        const auto type = cursor.read<std::uint32_t>("a metadata type");
        if (!type) return ggufFault(type.error());
        std::expected<GgufValue, std::string> value;
        // Strings and arrays have no fixed size and are read by their own helpers. Any other
        // number goes to ggufScalar, which fails on those it does not know, since an unknown value
        // could not be skipped.
        if (*type == 8) {
            auto text = cursor.string(ggufMaxStringBytes, "a metadata string");
            if (!text) return ggufFault(text.error());
            value = GgufValue(std::move(*text));
        } else if (*type == 9) {
            value = ggufArray(cursor);
        } else {
            value = ggufScalar(cursor, *type);
        }
        if (!value) return ggufFault(*key + ": " + value.error());
        file.metadata_.emplace(std::move(*key), std::move(*value));
    }

    // Known only after all the metadata is read, and needed by the tensor records below. A stated
    // alignment has to be stored as an unsigned integer, a power of two and at most 2^20.
    std::uint64_t alignment = 32;
    if (const auto* a = file.value("general.alignment")) {
        const auto* u = std::get_if<std::uint64_t>(a);
        if (u == nullptr || *u == 0 || *u > (1u << 20) || !std::has_single_bit(*u))
            return ggufFault(std::string("general.alignment is not a power of two"));
        alignment = *u;
    }

    // Offsets count from the start of the data section, which is not known until the last record
    // is read, so they are kept here until then.
    struct Record {
        std::uint32_t type;
        std::uint64_t offset;
        std::uint64_t bytes;
    };
    std::vector<Record> records;
    std::uint64_t expectedOffset = 0;
    for (std::uint64_t i = 0; i < *tensorCount; ++i) {
        auto name = cursor.string(ggufMaxKeyBytes, "a tensor name");
        if (!name) return ggufFault(name.error());
        // The name was read under the wider key limit, so one of 64 to 1024 bytes can be quoted in
        // the message.
        if (name->empty() || name->size() > ggufMaxTensorNameBytes)
            return ggufFault("a tensor name is empty or too long: " + name->substr(0, 80));
        if (file.tensorIndex_.contains(*name)) return ggufFault("the tensor " + *name + " appears twice");
        const auto dimCount = cursor.read<std::uint32_t>("a tensor record");
        if (!dimCount) return ggufFault(dimCount.error());
        if (*dimCount < 1 || *dimCount > 4) return ggufFault(*name + " has " + std::to_string(*dimCount) + " dimensions");
        GgufTensor tensor;
        tensor.name = *name;
        std::uint64_t count = 1;
        for (std::uint32_t d = 0; d < *dimCount; ++d) {
            const auto dim = cursor.read<std::uint64_t>("a tensor record");
            if (!dim) return ggufFault(dim.error());
            // Keeps the element count times 34 within 64 bits, which covers the products in
            // ggufTensorBytes. Refusing zero also keeps `count` a valid divisor for the next
            // dimension.
            if (*dim == 0 || *dim > (std::numeric_limits<std::uint64_t>::max() / 34) / count)
                return ggufFault(*name + " has an impossible dimension");
            count *= *dim;
            tensor.dims.push_back(*dim);
        }
        const auto type = cursor.read<std::uint32_t>("a tensor record");
        const auto offset = cursor.read<std::uint64_t>("a tensor record");
        if (!type || !offset) return ggufFault(std::string("the file ends inside a tensor record"));
        if (*type != 0 && *type != 1 && *type != 8)
            return ggufUnsupported(*name + " has the unsupported tensor type " + std::to_string(*type));
        // dims[0] is the row length: 64 fills two blocks, while 48 would end in the middle of the
        // second.
        if (*type == 8 && tensor.dims[0] % 32 != 0)
            return ggufFault(*name + " is Q8_0 with rows that are not whole blocks");
        const auto bytes = ggufTensorBytes(*type, count);
        // Tensors have to follow each other in record order with only alignment padding between
        // them, so none can overlap. With an alignment of 32, a 100-byte tensor at 0 puts the next
        // one at 128.
        if (*offset != expectedOffset)
            return ggufFault(*name + " does not start where the tensor before it ends");
        // With each of at most 4096 tensors bounded by the file's size, the running offset stays
        // far from overflowing.
        if (bytes > data.size()) return ggufFault(*name + " is larger than the file");
        expectedOffset = ggufAlignUp(*offset + bytes, alignment);
        tensor.type = static_cast<GgufTensorType>(*type);
        records.push_back({*type, *offset, bytes});
        // The index is the place the tensor is about to take, so this has to run before push_back,
        // which also moves the name away.
        file.tensorIndex_.emplace(tensor.name, file.tensors_.size());
        file.tensors_.push_back(std::move(tensor));
    }

    // Records ending at byte 1000 put the data at 1024 for an alignment of 32.
    const auto dataStart = ggufAlignUp(cursor.position(), alignment);
    // The first test keeps the subtraction from wrapping. expectedOffset is already rounded up, so
    // the padding after the last tensor has to be present in the file as well.
    if (dataStart > data.size() || expectedOffset > data.size() - dataStart)
        return ggufFault(std::string("the file is truncated: its tensors run past the end"));
    // records and tensors_ were filled side by side, so the same index names the same tensor in
    // both.
    for (std::size_t i = 0; i < records.size(); ++i)
        file.tensors_[i].bytes = data.subspan(dataStart + records[i].offset, records[i].bytes);
    // From here on the file keeps the buffer behind the spans alive.
    file.store_ = std::move(store);
    file.bytes_ = data;
    return file;
}

// Null means the key is absent. The pointer leads into the file's own map, so it must not outlive
// the file.
const GgufValue* GgufFile::value(std::string_view key) const {
    const auto it = metadata_.find(key);
    return it == metadata_.end() ? nullptr : &it->second;
}

const GgufTensor* GgufFile::tensor(std::string_view name) const {
    const auto it = tensorIndex_.find(name);
    return it == tensorIndex_.end() ? nullptr : &tensors_[it->second];
}

// Takes either integer alternative as long as the value fits: a signed 5 gives 5, a signed -1 is
// an error. Reals and booleans are not converted.
std::expected<std::uint64_t, std::string> GgufFile::unsignedValue(std::string_view key) const {
    const auto* v = value(key);
    if (v == nullptr) return std::unexpected("the key " + std::string(key) + " is missing");
    if (const auto* u = std::get_if<std::uint64_t>(v)) return *u;
    if (const auto* s = std::get_if<std::int64_t>(v); s != nullptr && *s >= 0) return static_cast<std::uint64_t>(*s);
    return std::unexpected("the key " + std::string(key) + " is not a non-negative integer");
}

// The mirror of unsignedValue: an unsigned value passes up to 2^63 - 1, and a larger one is an
// error rather than a negative number.
std::expected<std::int64_t, std::string> GgufFile::integerValue(std::string_view key) const {
    const auto* v = value(key);
    if (v == nullptr) return std::unexpected("the key " + std::string(key) + " is missing");
    if (const auto* s = std::get_if<std::int64_t>(v)) return *s;
    if (const auto* u = std::get_if<std::uint64_t>(v);
        u != nullptr && *u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return static_cast<std::int64_t>(*u);
    return std::unexpected("the key " + std::string(key) + " is not an integer");
}

// Either float width was widened to double on reading. An integer is not converted, so a key
// stored as the integer 1 fails here.
std::expected<double, std::string> GgufFile::realValue(std::string_view key) const {
    const auto* v = value(key);
    if (v == nullptr) return std::unexpected("the key " + std::string(key) + " is missing");
    if (const auto* d = std::get_if<double>(v)) return *d;
    return std::unexpected("the key " + std::string(key) + " is not a number");
}

// Strict as well: an integer 0 or 1 does not count as a boolean.
std::expected<bool, std::string> GgufFile::booleanValue(std::string_view key) const {
    const auto* v = value(key);
    if (v == nullptr) return std::unexpected("the key " + std::string(key) + " is missing");
    if (const auto* b = std::get_if<bool>(v)) return *b;
    return std::unexpected("the key " + std::string(key) + " is not a boolean");
}

// Returns a copy, which stays valid after the file is gone.
std::expected<std::string, std::string> GgufFile::stringValue(std::string_view key) const {
    const auto* v = value(key);
    if (v == nullptr) return std::unexpected("the key " + std::string(key) + " is missing");
    if (const auto* s = std::get_if<std::string>(v)) return *s;
    return std::unexpected("the key " + std::string(key) + " is not a string");
}

}  // namespace quorlane
