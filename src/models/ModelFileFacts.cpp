/*
 * Collects the evidence about one model file and lets ModelFileStanding::decide turn it into a
 * verdict. The evidence is the Hub record beside the file, the download ledger of the models
 * folder, the file's size and the digests this process remembers. The Hub record takes precedence
 * over the ledger throughout. Nothing is kept here between calls, so each one reads the records
 * again.
 */
#include "models/ModelFileFacts.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <system_error>
#include <utility>

#include "models/ModelDownloadLedger.hpp"
#include "models/ModelFileDigests.hpp"
#include "models/Sha256.hpp"

namespace quorlane::ModelFileFacts {

namespace fs = std::filesystem;

namespace {

using ModelFileStanding::Record;

struct LedgerLook {
    Record record = Record::none;
    std::optional<ModelDownloadLedger::Entry> entry;
};

LedgerLook ledgerEntryOf(const fs::path& root, const fs::path& file) {
    const auto relative = ModelDownloadLedger::relativeToRoot(root, file);
    if (!relative) return {};
    auto reading = ModelDownloadLedger::read(root);
    // Stored paths are normalised to match the form relativeToRoot gives. With no matching entry,
    // an unreadable ledger is told apart from one that does not list the file.
    for (auto& entry : reading.entries)
        if (entry.path.lexically_normal() == *relative) return {Record::describes, std::move(entry)};
    return {reading.unreadable ? Record::garbage : Record::none, std::nullopt};
}

Record listedRecordOf(const fs::path& file, const std::optional<HubFileRecord::Listed>& listed) {
    if (listed) return Record::describes;
    struct stat info {};
    // lstat looks at a link itself, so even a dangling link at the record's path counts as
    // garbage, not as no record.
    return ::lstat(HubFileRecord::recordPath(file).c_str(), &info) == 0 ? Record::garbage : Record::none;
}

}  // namespace

std::optional<Vouched> vouched(const fs::path& root, const fs::path& file) {
    if (auto listed = HubFileRecord::read(file)) return Vouched{std::move(*listed), false};
    auto look = ledgerEntryOf(root, file);
    // An entry without bytes or with a malformed digest vouches for nothing, though ledgerEntryOf
    // still reports it as describing the file.
    if (!look.entry || look.entry->bytes < 1 || !Sha256::isHexDigest(look.entry->sha256)) return std::nullopt;
    return Vouched{{look.entry->bytes, std::move(look.entry->sha256), {}, look.entry->modifiedNanoseconds, std::nullopt}, true};
}

ModelFileStanding::Facts recordsOf(const fs::path& root, const fs::path& file) {
    ModelFileStanding::Facts facts;
    facts.listed = listedRecordOf(file, HubFileRecord::read(file));
    // Asked only when the record beside the file does not already make it ours.
    if (facts.listed == Record::none) facts.downloadRecord = ledgerEntryOf(root, file).record;
    return facts;
}

Judged judge(const fs::path& root, const fs::path& file, std::int64_t publishedBytes) {
    using ModelFileStanding::Digest;
    using ModelFileStanding::Size;
    Judged judged;
    const auto listed = HubFileRecord::read(file);
    judged.facts.listed = listedRecordOf(file, listed);
    // Unlike recordsOf, this also asks the ledger when the Hub record is garbage, so a file can
    // have a garbage Hub record and still be vouched for by its ledger entry.
    const auto look = judged.facts.listed == Record::describes ? LedgerLook{} : ledgerEntryOf(root, file);
    judged.facts.downloadRecord = look.record;
    if (listed) judged.vouched = Vouched{*listed, false};
    else if (look.entry && look.entry->bytes > 0 && Sha256::isHexDigest(look.entry->sha256))
        judged.vouched = Vouched{{look.entry->bytes, look.entry->sha256, {}, look.entry->modifiedNanoseconds, std::nullopt}, true};

    std::error_code error;
    const auto bytes = static_cast<std::int64_t>(fs::file_size(file, error));
    const std::int64_t wanted = judged.vouched ? judged.vouched->listed.bytes : publishedBytes;
    // The error is tested first, since the byte count means nothing after a failure. With 1000
    // bytes wanted, 1000 is as recorded, 400 is shorter and 1200 is longer. With nothing wanted, a
    // single byte is enough.
    if (error) judged.facts.size = Size::shorter;
    else if (wanted < 1) judged.facts.size = bytes > 0 ? Size::asRecorded : Size::shorter;
    else judged.facts.size = bytes == wanted ? Size::asRecorded : bytes < wanted ? Size::shorter : Size::longer;

    auto& digests = ModelFileDigests::shared();
    if (judged.vouched) {
        switch (digests.finding(file, judged.vouched->listed.sha256)) {
            case ModelFileDigests::Finding::matches: judged.facts.digest = Digest::matches; break;
            case ModelFileDigests::Finding::differs: judged.facts.digest = Digest::differs; break;
            // A recheck that is still running has no verdict yet, so the file is judged like one
            // never hashed.
            case ModelFileDigests::Finding::unknown:
            case ModelFileDigests::Finding::checking: judged.facts.digest = Digest::unknown; break;
        }
    } else if (const auto known = digests.knownNow(file)) {
        judged.facts.digest = *known ? Digest::matches : Digest::differs;
    }
    judged.standing = ModelFileStanding::decide(judged.facts);
    return judged;
}

bool isUnproved(const fs::path& root, const fs::path& file) {
    struct stat info {};
    // stat follows links, so a link to a regular file passes here. The 0 passed below means no
    // published size is known.
    if (::stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    return judge(root, file, 0).standing.verdict == ModelFileStanding::Verdict::unproved;
}

}  // namespace quorlane::ModelFileFacts
