#pragma once

#include <string_view>

namespace quorlane {

// What a file at one of our model paths is, decided from what our records say of it and what
// hashing its bytes found; every door that loads, proves, shows, mends or removes such a file asks
// this one table. A file any record of ours describes is ours, whatever happened to its size or
// its times since: damaged or incomplete, a download mends it. Only a file no record of ours knows
// is the person's, and only once it is proved not to be the Hub's file; until its bytes are proved,
// no file is taken for sound.
namespace ModelFileStanding {

// What one record of ours says of the file: it describes the file's path (the Hub record beside
// it, the download record's entry of its path), there is something in its place that does not read,
// or there is none.
enum class Record { describes, garbage, none };

// The file's size against the one our records keep (the Hub's listing or the published size when
// no record keeps one).
enum class Size { asRecorded, shorter, longer };

// What hashing found of the file as it is now (its identity unchanged since), against the SHA-256
// our records keep, or the Hub's listing when none does: unknown when its identity moved since
// its last proof, or it was never hashed.
enum class Digest { matches, differs, unknown };

struct Facts {
    Record listed = Record::none;          // the Hub record beside the file
    Record downloadRecord = Record::none;  // the download record's entry of the file's path
    Size size = Size::asRecorded;
    Digest digest = Digest::unknown;
    bool operator==(const Facts&) const = default;
};

enum class Verdict {
    good,        // the Hub's bytes: used
    damaged,     // other bytes than the Hub's, or grown
    incomplete,  // cut short
    unproved,    // of the right size, its bytes not proved since it last changed: "checking…"
    persons,     // no record of ours knows it and it is not the Hub's file: kept, refused
};

struct Standing {
    Verdict verdict = Verdict::unproved;
    // A record of ours describes it: a download may replace it and a Delete may remove it.
    bool ours = false;
    bool operator==(const Standing&) const = default;
};

// Whether a record of ours describes the file: a Hub record beside it (even one that no longer
// reads: nobody else names files so), or the download record's entry of its path.
bool isOurs(const Facts& facts);

Standing decide(const Facts& facts);

std::string_view name(Verdict verdict);

}  // namespace ModelFileStanding

}  // namespace quorlane
