/*
 * Runs arbitrary bytes through the GGUF parser and returns the first broken invariant as text, or
 * nothing when the invariants hold. A parsed container goes through three checks in order: its key
 * look-ups, its tensor records, then the weights as both engines load them. A refused container or
 * refused weights is an ordinary outcome, but the refusal must carry a message. The checks share
 * no state and only read the parsed file.
 */
#include <span>
#include <variant>

#include "FuzzEntryPoints.hpp"
#include "conformer/ConformerWeights.hpp"
#include "conformer/GgufFile.hpp"
#include "conformer/NemotronModel.hpp"
#include "conformer/ParakeetModel.hpp"

namespace quorlane::fuzz {

namespace fuzz_GgufReaderEntryPoint {

// Works out a tensor's size from its type and element count, independently of the parser, so that
// the two can be compared. A q8_0 block packs 32 elements into 34 bytes, so 64 elements give 64 /
// 32 * 34 = 68 bytes. The division comes first and drops a partial block.
std::uint64_t ggufExpectedBytes(const GgufTensor& tensor) {
    switch (tensor.type) {
        case GgufTensorType::f32: return tensor.elementCount() * 4;
        case GgufTensorType::f16: return tensor.elementCount() * 2;
        case GgufTensorType::q8_0: return tensor.elementCount() / 32 * 34;
    }
    // A type outside the cases counts as 0 bytes, so a tensor that does carry bytes then fails the
    // comparison in ggufTensors.
    return 0;
}

// Every typed look-up of a present key answers a value or names the key; the kinds agree.
std::optional<std::string> ggufLookUps(const GgufFile& file) {
    for (const auto& [key, value] : file.metadata()) {
        // Compares addresses, not contents: the look-up has to return this very entry, and an
        // equal value stored elsewhere would not do.
        if (file.value(key) != &value) return "a key is not found by its own name";
        const auto u = file.unsignedValue(key);
        const auto i = file.integerValue(key);
        const auto r = file.realValue(key);
        const auto b = file.booleanValue(key);
        const auto s = file.stringValue(key);
        // Collects the error of each look-up that failed, with null for those that succeeded. Most
        // look-ups of a key fail because its value has another type, and such an error has to say
        // which key it is about.
        for (const auto* error : {u ? nullptr : &u.error(), i ? nullptr : &i.error(), r ? nullptr : &r.error(),
                                  b ? nullptr : &b.error(), s ? nullptr : &s.error()})
            if (error != nullptr && (error->find(key) == std::string::npos || error->find("missing") != std::string::npos))
                return "a look-up of a present key does not name it or calls it missing";
        if (std::holds_alternative<std::string>(value) && (!s || *s != std::get<std::string>(value)))
            return "a string key does not read as its string";
        if (std::holds_alternative<bool>(value) && (!b || *b != std::get<bool>(value)))
            return "a boolean key does not read as its value";
        // The cast lets a signed and an unsigned value be compared. A negative integer turns into
        // a huge unsigned number, so it would not match a small one by chance.
        if (u && i && static_cast<std::uint64_t>(*i) != *u) return "a key reads as two different integers";
    }
    if (file.unsignedValue("no such key") || file.stringValue("no such key").error().find("missing") == std::string::npos)
        return "a missing key is not called missing";
    return std::nullopt;
}

// Tensor records: found by name, sized by their type (loading the weights reads them all).
std::optional<std::string> ggufTensors(const GgufFile& file) {
    std::uint64_t total = 0;
    for (const auto& tensor : file.tensors()) {
        // Also an address comparison, so two records under one name would fail here: the look-up
        // can return only one of them.
        if (file.tensor(tensor.name) != &tensor) return "a tensor is not found by its own name";
        if (tensor.dims.empty() || tensor.dims.size() > 4) return "a tensor has an impossible dimension count";
        if (tensor.bytes.size() != ggufExpectedBytes(tensor)) return "a tensor's bytes do not match its type and dims";
        total += tensor.bytes.size();
    }
    // Each tensor may fit the file on its own while several share the same bytes. The sum catches
    // overlaps that claim more bytes in total than the file has.
    if (total > file.fileSize()) return "the tensors hold more bytes than the file";
    return std::nullopt;
}

// The weights as both engines load them, and what the loaded weights promise their users.
std::optional<std::string> ggufWeights(const GgufFile& file) {
    // Both loaders read the same file, so that their verdicts can be compared below.
    const auto loaded = ConformerWeights::load(file);
    const auto nemotron = NemotronModel::load(file);
    // Refused weights end the check here, because everything further down reads them. Nemotron
    // must refuse them too.
    if (!loaded) {
        if (loaded.error().detail.empty()) return "a weight fault without a message";
        if (nemotron) return "Nemotron loads weights that the shared loader refuses";
        return std::nullopt;
    }
    const auto& hyper = loaded->hyper();
    if (loaded->layers().size() != static_cast<std::size_t>(hyper.layers)) return "a layer is missing from the weights";
    if (loaded->positionTable() == nullptr) return "the weights have no position table";
    // One weight per mel feature and frequency bin. With 80 features and an nFFT of 512 that would
    // be 80 * (512 / 2 + 1) = 20560 values.
    if (loaded->melFilters().size() != static_cast<std::size_t>(hyper.features * (hyper.nFFT / 2 + 1)))
        return "the mel filters do not match the front end";
    for (const auto& layer : loaded->layers()) {
        // Columns in multiples of 32 keep each row a whole number of q8_0 blocks, so a row never
        // starts inside a block.
        for (const auto* matrix : {&layer.feedForward1Up, &layer.query, &layer.output, &layer.pointwise2})
            if (matrix->data == nullptr || matrix->columns % 32 != 0) return "a loaded matrix has no whole blocks";
        if (layer.feedForward1Up.rows != static_cast<std::size_t>(hyper.dFF)) return "a matrix has other rows than the width";
        // Read the last row: it must lie inside the file's bytes.
        if (layer.feedForward1Down.row(layer.feedForward1Down.rows - 1).size() != layer.feedForward1Down.columns)
            return "a matrix row has another width";
    }
    const auto& joint = loaded->transducer().jointOutput;
    // The last row again, because it reaches furthest into the matrix's bytes.
    if (joint.row(joint.rows - 1).size() != static_cast<std::size_t>(hyper.jointDim)) return "the joint has another width";
    const auto parakeet = ParakeetModel::accepts(hyper);
    // A file may suit one engine or neither, but not both. Each refusal has to explain itself.
    if (parakeet && nemotron) return "both engines accept the same file";
    if (!parakeet && parakeet.error().empty()) return "a Parakeet refusal without a message";
    if (!nemotron && nemotron.error().detail.empty()) return "a Nemotron refusal without a message";
    return std::nullopt;
}

}  // namespace fuzz_GgufReaderEntryPoint
using namespace fuzz_GgufReaderEntryPoint;

// Parses first and stops at the first check that answers. The weights come last because loading
// them builds on the keys and tensors that the earlier checks cover.
std::optional<std::string> ggufReader(const std::uint8_t* data, std::size_t size) {
    const auto file = GgufFile::parse(std::span(reinterpret_cast<const std::byte*>(data), size));
    if (!file) {
        if (file.error().detail.empty()) return "a container fault without a message";
        // The input is already in memory, so no file access can fail. The only acceptable reasons
        // are a bad format or an unsupported type.
        if (file.error().kind != ModelFileError::Kind::format && file.error().kind != ModelFileError::Kind::unsupportedType)
            return "a container fault of bytes in memory blamed on the machine";
        return std::nullopt;
    }
    if (file->fileSize() != size) return "the file's size is not the bytes it was read from";
    if (auto broken = ggufLookUps(*file)) return broken;
    if (auto broken = ggufTensors(*file)) return broken;
    return ggufWeights(*file);
}

}  // namespace quorlane::fuzz
