/*
 * Checks that sound GGUF model files load and that damaged ones fail with the right kind of error
 * and a message naming the cause. The damaged files come from a good one, overwritten or cut at
 * offsets found by key or tensor name: a tiny hand-built file for faults of the container, a
 * fixture model for faults of the schema. Container cases are opened in the test process; the
 * table of whole models is loaded in forked children with bounded memory, so a crash or a huge
 * allocation ends the child and not the tests. Each table is paired with a sound file that must
 * load.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>

#include "conformer/ConformerFixture.hpp"
#include "conformer/ConformerWeights.hpp"
#include "conformer/GgufFile.hpp"
#include "support/TempDir.hpp"

namespace quorlane {
namespace conformer_GgufFileTests {

using test::ConformerFixture;
namespace fs = std::filesystem;

// Little-endian bytes of a hand-made GGUF file.
struct Bytes {
    std::string data;
    // Callers spell out T because it sets the width in the file: put<std::uint64_t>(1) appends
    // eight bytes, a plain put(1) would append an int. The bytes are copied in the machine's own
    // order, so they are little-endian only on a little-endian machine.
    template <typename T>
    Bytes& put(T value) {
        data.append(reinterpret_cast<const char*>(&value), sizeof(T));
        return *this;
    }
    // A string in the file is a 64-bit length and then its characters with no terminator, so "t"
    // takes nine bytes. recordOf searches for this same pattern.
    Bytes& text(const std::string& s) {
        put<std::uint64_t>(s.size());
        data += s;
        return *this;
    }
};

// A valid file: one u32 key and one 2x32 F32 tensor.
Bytes smallFile(const std::function<void(Bytes&)>& afterKeys = {}) {
    // With no extra keys the offsets are: tensor count at 8, key count at 16, the first key's
    // length at 24 and its name at 32, the tensor's record from 59, the data at 128. The cases
    // patch the header at these fixed places, so a change of the header's layout must be carried
    // over to them.
    Bytes b;
    b.put<std::uint32_t>(0x46554747).put<std::uint32_t>(3).put<std::uint64_t>(1).put<std::uint64_t>(1);
    b.text("asr.encoder.d_model").put<std::uint32_t>(4).put<std::uint32_t>(32);
    // Extra keys must go here, between the first key and the tensor records. The key count written
    // above stays 1, so a caller that adds a key also patches the count at offset 16 to 2.
    if (afterKeys) afterKeys(b);
    // After the name come the number of dimensions, the dimensions with the row length first, the
    // type (0 for F32) and the offset within the data. For two dimensions these lie at 0, 4, 12,
    // 20 and 24 from the start that recordOf returns.
    b.text("t").put<std::uint32_t>(2).put<std::uint64_t>(32).put<std::uint64_t>(2).put<std::uint32_t>(0).put<std::uint64_t>(0);
    // The data starts at the next multiple of 32: the 100 bytes written without extra keys are
    // padded to 128. The 256 bytes of the tensor then end the file exactly, so cutting off a
    // single byte already truncates it.
    b.data.resize((b.data.size() + 31) / 32 * 32, '\0');
    b.data.append(2 * 32 * 4, '\0');
    return b;
}

// Works on its own copy, so one good file serves all the cases. It overwrites and never grows the
// data: at + size must lie within it.
std::string patched(std::string data, std::size_t at, const void* value, std::size_t size) {
    std::memcpy(data.data() + at, value, size);
    return data;
}

// Where a tensor record's fields start (just past its name), found by its name.
std::size_t recordOf(const std::string& data, const std::string& name) {
    // The length is part of the search, so a name that merely ends or begins another one does not
    // match. In the small file "t" is found at 59, and 59 + 8 + 1 gives 68. The name must be in
    // the data, as the result of find is used as it is.
    std::string key(8, '\0');
    const std::uint64_t length = name.size();
    std::memcpy(key.data(), &length, 8);
    return data.find(key + name) + 8 + name.size();
}

// A key's value follows its 32-bit type, hence the 4; subtracting 4 again gives the place of the
// type itself.
std::size_t valueOf(const std::string& data, const std::string& key) { return recordOf(data, key) + 4; }

// The bytes are made only when a case runs, so just one damaged file at a time is built. An empty
// error marks a file that must load, which only the table of whole models uses.
struct HostileCase {
    const char* name;
    std::function<std::string()> bytes;
    const char* error;  // a piece of the message
    // A sound file of a type or version this reader does not read is not a damaged one.
    ModelFileError::Kind kind = ModelFileError::Kind::format;
};

// The lambdas hold their own copies of the good file and the offset, because they run after this
// function has returned.
std::vector<HostileCase> containerCases() {
    const std::string good = smallFile().data;
    const std::size_t record = recordOf(good, "t");
    return {
        {"empty", [] { return std::string(); }, "too short"},
        {"bad magic", [good] { return patched(good, 0, "GGUX", 4); }, "bad magic"},
        {"version 2", [good] { std::uint32_t v = 2; return patched(good, 4, &v, 4); }, "version 2", ModelFileError::Kind::unsupportedType},
        {"other byte order", [good] { std::uint32_t v = 0x03000000; return patched(good, 4, &v, 4); }, "byte order", ModelFileError::Kind::unsupportedType},
        {"huge tensor count", [good] { std::uint64_t v = 1ull << 40; return patched(good, 8, &v, 8); }, "tensor count"},
        {"huge key count", [good] { std::uint64_t v = 1ull << 40; return patched(good, 16, &v, 8); }, "metadata count"},
        {"key longer than the file", [good] { std::uint64_t v = 1ull << 33; return patched(good, 24, &v, 8); }, "long"},
        {"truncated in the keys", [good] { return good.substr(0, 40); }, "ends inside"},
        {"truncated in the records", [good, record] { return good.substr(0, record + 6); }, "ends inside"},
        {"truncated data", [good] { return good.substr(0, good.size() - 1); }, "truncated"},
        {"unknown value type", [good] { std::uint32_t v = 13; return patched(good, valueOf(good, "asr.encoder.d_model") - 4, &v, 4); }, "value type"},
        {"no dimensions", [good, record] { std::uint32_t v = 0; return patched(good, record, &v, 4); }, "dimensions"},
        {"five dimensions", [good, record] { std::uint32_t v = 5; return patched(good, record, &v, 4); }, "dimensions"},
        {"zero dimension", [good, record] { std::uint64_t v = 0; return patched(good, record + 4, &v, 8); }, "impossible"},
        {"huge dimensions", [good, record] {
             // The product of the two dimensions is 2^80, which wraps to 0 in 64 bits; a size
             // computed without an overflow check would look harmless. The next case, 32 * 2^30
             // floats or 2^37 bytes, does fit in 64 bits and must fail against the file's size
             // instead.
             std::uint64_t v = 1ull << 40;
             return patched(patched(good, record + 4, &v, 8), record + 12, &v, 8);
         }, "impossible"},
        {"large dimension", [good, record] { std::uint64_t v = 1ull << 30; return patched(good, record + 12, &v, 8); }, "larger than the file"},
        {"unknown tensor type", [good, record] { std::uint32_t v = 2; return patched(good, record + 20, &v, 4); }, "tensor type", ModelFileError::Kind::unsupportedType},
        {"Q8_0 rows not whole blocks", [good, record] {
             // Q8_0 packs 32 weights into a block, so a row of 16 is half a block.
             std::uint32_t type = 8;
             std::uint64_t dim = 16;
             return patched(patched(good, record + 20, &type, 4), record + 4, &dim, 8);
         }, "whole blocks"},
        {"offset past the start", [good, record] { std::uint64_t v = 32; return patched(good, record + 24, &v, 8); }, "does not start"},
        {"bool neither 0 nor 1", [] {
             auto b = smallFile([](Bytes& bytes) { bytes.text("flag").put<std::uint32_t>(7).put<std::uint8_t>(2); }).data;
             std::uint64_t keys = 2;
             return patched(b, 16, &keys, 8);
         }, "boolean"},
        {"nested array", [] {
             auto b = smallFile([](Bytes& bytes) {
                 // An array (type 9) of one element that is again an array. No element follows,
                 // since the element type alone must be enough to refuse it.
                 bytes.text("nested").put<std::uint32_t>(9).put<std::uint32_t>(9).put<std::uint64_t>(1);
             }).data;
             std::uint64_t keys = 2;
             return patched(b, 16, &keys, 8);
         }, "element type"},
        {"duplicate key", [] {
             auto b = smallFile([](Bytes& bytes) { bytes.text("asr.encoder.d_model").put<std::uint32_t>(4).put<std::uint32_t>(1); }).data;
             std::uint64_t keys = 2;
             return patched(b, 16, &keys, 8);
         }, "twice"},
    };
}

// Faults of a whole model: the container is sound, the schema or the numbers are not.
std::vector<HostileCase> modelCases() {
    // The same name and arguments as the parakeet model of BothPublishedLayoutsLoad, so both tests
    // share one fixture. No audio is asked for, as only the model file is needed.
    const auto folder = ConformerFixture::make("parakeet-plain", "parakeet --seed 9", 0);
    const std::string good = ConformerFixture::text(folder / "model.gguf");
    const auto u32 = [good](const char* key, std::uint32_t value) { return patched(good, valueOf(good, key), &value, 4); };
    return {
        {"the model as written", [good] { return good; }, ""},
        {"a width the tensors do not have", [u32] { return u32("asr.encoder.d_model", 4096); }, "expected"},
        {"more layers than tensors", [u32] { return u32("asr.encoder.n_layers", 64); }, "missing"},
        {"absurd vocabulary", [u32] { return u32("asr.rnnt.vocab_size", 4000000000u); }, "out of range"},
        {"blank not last", [u32] { return u32("asr.rnnt.blank_id", 3); }, "blank"},
        {"heads that do not divide", [u32] { return u32("asr.encoder.n_heads", 3); }, "heads"},
        {"swapped dims", [good] {
             // Two 64-bit dimensions lie just past their 32-bit count. Swapping them keeps the
             // number of weights, so only a check of the shape itself can notice.
             const auto at = recordOf(good, "encoder.layers.0.conv.pointwise_conv1.weight") + 4;
             std::uint64_t dims[2];
             std::memcpy(dims, good.data() + at, 16);
             std::swap(dims[0], dims[1]);
             return patched(good, at, dims, 16);
         }, "has dims"},
        {"F32 where F16 belongs", [good] {
             // pointwise_conv2 is Q8_0; call a same-sized F16 tensor's bytes F32 by halving a dim.
             const auto at = recordOf(good, "encoder.pre_encode.conv.3.weight") + 4;
             // This tensor has four dimensions, which puts its type 32 bytes after the first of
             // them, where the two-dimensional linear weights below have it after 16.
             std::uint64_t dims[4];
             std::memcpy(dims, good.data() + at, 32);
             dims[2] /= 2;
             std::uint32_t type = 0;
             return patched(patched(good, at, dims, 32), at + 32, &type, 4);
         }, "encoder.pre_encode.conv.3.weight", ModelFileError::Kind::unsupportedType},
        // Linear weights of another precision, sized to fill the Q8_0 tensor's bytes exactly.
        {"F16 where Q8_0 belongs", [good] {
             const auto at = recordOf(good, "encoder.layers.0.self_attn.linear_q.weight") + 4;
             // A row of 64 weights takes 64 * 34 / 32 = 68 bytes in Q8_0, the same as 34 F16
             // values. The container therefore stays sound and the refusal must come from the
             // type.
             const std::uint64_t columns = 64 * 34 / 32 / 2;
             const std::uint32_t type = 1;
             return patched(patched(good, at, &columns, 8), at + 16, &type, 4);
         }, "encoder.layers.0.self_attn.linear_q.weight is F16; expected Q8_0", ModelFileError::Kind::unsupportedType},
        {"F32 where Q8_0 belongs", [good] {
             const auto at = recordOf(good, "encoder.layers.0.self_attn.linear_q.weight") + 4;
             // The same 68 bytes hold 17 F32 values.
             const std::uint64_t columns = 64 * 34 / 32 / 4;
             const std::uint32_t type = 0;
             return patched(patched(good, at, &columns, 8), at + 16, &type, 4);
         }, "linear_q.weight is F32; expected Q8_0", ModelFileError::Kind::unsupportedType},
    };
}

// Loads in a child whose address space is capped a little above what it already has: a clean
// error (exit 10 + its kind), a load (exit 3) or a crash.
int loadInBoundedChild(const std::filesystem::path& file, std::string& error) {
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0) return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeEnds[0]);
        // The child measures itself, since what it inherits from the test process differs between
        // builds. VmSize is in kB, hence the shift by 10; the cap leaves 256 MiB for the load.
        std::ifstream status("/proc/self/status");
        std::uint64_t virtualKB = 0;
        for (std::string line; std::getline(status, line);)
            if (line.starts_with("VmSize:")) virtualKB = std::stoull(line.substr(7));
        const rlimit limit{(virtualKB << 10) + (256ull << 20), (virtualKB << 10) + (256ull << 20)};
        ::setrlimit(RLIMIT_AS, &limit);
        const auto loaded = ConformerWeights::load(file);
        const std::string message = loaded ? std::string() : loaded.error().detail;
        // The message goes through the pipe because an exit status has room only for the kind.
        // _exit then leaves out the exit handlers and stream buffers inherited from the test
        // process, which would otherwise run and be written twice.
        [[maybe_unused]] const auto written = ::write(pipeEnds[1], message.data(), message.size());
        ::_exit(loaded ? 3 : 10 + static_cast<int>(loaded.error().kind));
    }
    ::close(pipeEnds[1]);
    char buffer[512];
    // Reading ends when no write end is open any more, which is why the parent closes its own
    // first. The pipe is drained before the wait, so a child with a long message cannot hang on a
    // full pipe.
    for (ssize_t n; (n = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;) error.append(buffer, static_cast<std::size_t>(n));
    ::close(pipeEnds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child killed by a signal gives 128 plus its number, 134 for an abort, which matches
    // neither a load nor the expected kinds.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(GgufFile, HostileContainersAreClearErrors) {
    test::TempDir dir;
    for (const auto& c : containerCases()) {
        dir.write("file.gguf", c.bytes());
        const auto file = GgufFile::open(dir / "file.gguf");
        ASSERT_FALSE(file) << c.name;
        EXPECT_NE(file.error().detail.find(c.error), std::string::npos) << c.name << ": " << file.error().detail;
        EXPECT_EQ(file.error().kind, c.kind) << c.name << ": " << file.error().detail;
    }
    // The file that the cases start from must open, or they could all fail for a reason of its
    // own.
    dir.write("file.gguf", smallFile().data);
    const auto file = GgufFile::open(dir / "file.gguf");
    ASSERT_TRUE(file) << file.error().detail;
    EXPECT_EQ(file->tensor("t")->dims, (std::vector<std::uint64_t>{32, 2}));
    EXPECT_EQ(file->unsignedValue("asr.encoder.d_model"), 32u);
}

// A models folder pointed at the wrong place: nothing but a regular file is read, and nothing
// waits for a writer that never comes.
TEST(GgufFile, WhatIsNotARegularFileIsRefusedWithoutBlocking) {
    test::TempDir dir;
    const auto fifo = dir / "pipe.gguf";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directory(dir / "folder.gguf");
    for (const fs::path& path : {fifo, dir / "folder.gguf", fs::path("/dev/zero")}) {
        // Opening runs on another thread so that a blocked open fails the test after ten seconds
        // instead of hanging it. The future from std::async waits for its thread when destroyed,
        // so a blocked open has to be released before FAIL leaves the function.
        auto opening = std::async(std::launch::async, [path] { return GgufFile::open(path); });
        if (opening.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            // Give a blocked open its writer, so that the test ends.
            const int writer = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
            if (writer >= 0) ::close(writer);
            FAIL() << path << ": opening blocked";
        }
        const auto file = opening.get();
        ASSERT_FALSE(file) << path;
        EXPECT_EQ(file.error().kind, ModelFileError::Kind::notRegularFile) << path << ": " << file.error().detail;
    }
}

TEST(GgufFile, HostileModelsFailInABoundedChild) {
    test::TempDir dir;
    for (const auto& c : modelCases()) {
        dir.write("model.gguf", c.bytes());
        std::string error;
        const int outcome = loadInBoundedChild(dir / "model.gguf", error);
        // This case has to be told apart, as searching for an empty text finds it in any message.
        // Its load under the same cap also shows that the other cases do not fail merely for want
        // of memory.
        if (std::string(c.error).empty()) {
            EXPECT_EQ(outcome, 3) << c.name << ": " << error;
            continue;
        }
        EXPECT_EQ(outcome, 10 + static_cast<int>(c.kind)) << c.name << ": " << error;
        EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
    }
}

TEST(GgufFile, WeightsThatAreNotFiniteAreRefused) {
    for (const auto* tensor : {"encoder.layers.1.norm_out.weight", "encoder.layers.0.conv.depthwise_conv.weight",
                               "joint.joint_net.2.weight", "encoder.pos_enc.pe"}) {
        // The tensor's name is part of the folder's name, so each damaged model is a fixture of
        // its own.
        const auto folder = ConformerFixture::make(std::string("parakeet-nan-") + tensor,
                                                   std::string("parakeet --seed 9 --nan ") + tensor, 0);
        const auto loaded = ConformerWeights::load(folder / "model.gguf");
        ASSERT_FALSE(loaded) << tensor;
        EXPECT_EQ(loaded.error().kind, ModelFileError::Kind::format) << tensor;
        EXPECT_NE(loaded.error().detail.find(tensor), std::string::npos) << loaded.error().detail;
        EXPECT_NE(loaded.error().detail.find("not finite"), std::string::npos) << loaded.error().detail;
    }
}

TEST(GgufFile, BothPublishedLayoutsLoad) {
    for (const auto* kind : {"parakeet", "nemotron"}) {
        const auto folder = ConformerFixture::make(std::string(kind) + "-plain", std::string(kind) + " --seed 9", 0);
        const auto loaded = ConformerWeights::load(folder / "model.gguf");
        ASSERT_TRUE(loaded) << kind << ": " << loaded.error().detail;
        const auto& hyper = loaded->hyper();
        EXPECT_EQ(hyper.causal, std::string(kind) == "nemotron");
        EXPECT_EQ(hyper.subsampledFeatures(), std::string(kind) == "nemotron" ? 17 : 16);
        // The ids number one more than the vocabulary's entries: the blank has an id, the last
        // one, but no entry.
        EXPECT_EQ(hyper.vocabulary.size() + 1, static_cast<std::size_t>(hyper.vocabSize));
    }
}

}  // namespace conformer_GgufFileTests
}  // namespace quorlane
