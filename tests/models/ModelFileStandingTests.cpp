#include <gtest/gtest.h>

#include <string>

#include "models/ModelFileStanding.hpp"

namespace quorlane {
namespace models_ModelFileStandingTests {

using ModelFileStanding::Digest;
using ModelFileStanding::Facts;
using ModelFileStanding::Record;
using ModelFileStanding::Standing;
using ModelFileStanding::Verdict;
using FileSize = ModelFileStanding::Size;
using ModelFileStanding::decide;
using ModelFileStanding::name;

std::string show(const Facts& f) {
    const auto record = [](Record r) { return r == Record::describes ? "describes" : r == Record::garbage ? "garbage" : "none"; };
    const auto size = f.size == FileSize::asRecorded ? "as recorded" : f.size == FileSize::shorter ? "shorter" : "longer";
    const auto digest = f.digest == Digest::matches ? "matches" : f.digest == Digest::differs ? "differs" : "unknown";
    return std::string("listed ") + record(f.listed) + ", download record " + record(f.downloadRecord) + ", size " + size +
           ", digest " + digest;
}

// What a person meets, row by row: a file any record of ours describes is ours whatever befell its
// size, times or the other record; only a file no record knows is the person's, and only once its
// bytes are proved not to be the Hub's; a file not proved is neither sound nor damaged.
TEST(ModelFileStanding, TheTableOfWhatAFileAtOurPathIs) {
    using enum Record;
    const struct {
        const char* what;
        Facts facts;
        Standing standing;
    } rows[] = {
        {"as downloaded and proved", {describes, describes, FileSize::asRecorded, Digest::matches}, {Verdict::good, true}},
        {"touched or copied (its identity moved)", {describes, describes, FileSize::asRecorded, Digest::unknown}, {Verdict::unproved, true}},
        {"4 KB zeroed, times kept", {describes, describes, FileSize::asRecorded, Digest::differs}, {Verdict::damaged, true}},
        {"cut by 4 KB, times put back", {describes, describes, FileSize::shorter, Digest::unknown}, {Verdict::incomplete, true}},
        {"extended by 4 KB", {describes, describes, FileSize::longer, Digest::unknown}, {Verdict::damaged, true}},
        {"damaged, download record garbage or newer", {describes, garbage, FileSize::asRecorded, Digest::differs}, {Verdict::damaged, true}},
        {".listed lost, download record vouches", {none, describes, FileSize::asRecorded, Digest::unknown}, {Verdict::unproved, true}},
        {".listed garbage, damaged", {garbage, describes, FileSize::asRecorded, Digest::differs}, {Verdict::damaged, true}},
        {".listed garbage, nothing else", {garbage, none, FileSize::asRecorded, Digest::unknown}, {Verdict::unproved, true}},
        {"no records, not proved", {none, none, FileSize::asRecorded, Digest::unknown}, {Verdict::unproved, false}},
        {"no records, the Hub's bytes", {none, none, FileSize::asRecorded, Digest::matches}, {Verdict::good, false}},
        {"no records, other bytes", {none, none, FileSize::asRecorded, Digest::differs}, {Verdict::persons, false}},
        {"no records, another size", {none, none, FileSize::shorter, Digest::unknown}, {Verdict::persons, false}},
        {"download record garbage only, other bytes", {none, garbage, FileSize::asRecorded, Digest::differs}, {Verdict::persons, false}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(decide(row.facts), row.standing) << name(decide(row.facts).verdict);
    }
}

// Whatever the facts: ours exactly when a record describes the file; never the person's while
// ours; never good on bytes not proved the Hub's or of another size.
TEST(ModelFileStanding, NoFactsMakeOursThePersonsOrUnprovedBytesGood) {
    for (const auto listed : {Record::describes, Record::garbage, Record::none})
        for (const auto download : {Record::describes, Record::garbage, Record::none})
            for (const auto size : {FileSize::asRecorded, FileSize::shorter, FileSize::longer})
                for (const auto digest : {Digest::matches, Digest::differs, Digest::unknown}) {
                    const Facts facts{listed, download, size, digest};
                    SCOPED_TRACE(show(facts));
                    const auto standing = decide(facts);
                    EXPECT_EQ(standing.ours, listed != Record::none || download == Record::describes);
                    if (standing.ours) {
                        EXPECT_NE(standing.verdict, Verdict::persons);
                    }
                    if (standing.verdict == Verdict::good) {
                        EXPECT_TRUE(size == FileSize::asRecorded && digest == Digest::matches);
                    }
                }
}

}  // namespace models_ModelFileStandingTests
}  // namespace quorlane
