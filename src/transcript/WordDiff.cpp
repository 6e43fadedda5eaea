#include "transcript/WordDiff.hpp"

#include <algorithm>
#include <bit>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <unordered_map>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/Text.hpp"
#include "transcript/TranscriptNumberNormalizer.hpp"
#include "transcript/TranscriptWordText.hpp"

namespace quorlane::WordDiff {

bool Segment::operator==(const Segment& other) const {
    return op == other.op && Text::canonicallyEqual(text, other.text);
}

namespace {

namespace WordText = TranscriptWordText;
using TranscriptNumberNormalizer::PreparedWord;

constexpr std::size_t kLongestJoinedRun = 6;
constexpr std::size_t kLongestNumberRun = 20;

// Codes texts as small integers, so that tables compare numbers instead of strings. Every coded
// text is NFC, so equal codes mean canonically equal texts.
class Coder {
public:
    int code(const std::string& text) { return ids_.try_emplace(text, static_cast<int>(ids_.size())).first->second; }
    std::size_t size() const { return ids_.size(); }

private:
    std::unordered_map<std::string, int> ids_;
};

struct Coders {
    Coder keys;
    Coder joinedKeys;
    Coder numbers;
};

// A run of `count` tokens from a start, with the code of its joined key or number value.
struct Run {
    int count;
    int id;
};

struct Token {
    std::string raw;
    std::string lowercased;
    int key = 0;
    std::string flexibleKey;
    bool blocksJoinBefore = false;
    bool blocksJoinAfter = false;
    bool isDashOnly = false;
};

// ASCII text is already in NFC.
bool isAsciiText(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool blocksJoin(std::string_view character) {
    for (const char32_t cp : Text::codePoints(character))
        if (Text::isPunctuation(cp) && !WordText::isDashCodePoint(cp)) return true;
    return false;
}

struct Side {
    std::vector<Token> tokens;
    std::vector<std::vector<Run>> joinedRuns;  // per start, with spacing and dashes ignored
    std::vector<std::vector<Run>> numberRuns;  // per start, with number formatting ignored

    std::size_t size() const { return tokens.size(); }
    // An inner boundary of a run that ends at `last` is blocked by punctuation other than dashes.
    bool boundaryBlockedBefore(std::size_t last) const {
        return tokens[last - 1].blocksJoinAfter || tokens[last].blocksJoinBefore;
    }
};

std::vector<Token> tokenize(std::string_view text, Coders& coders) {
    auto raws = WordText::whitespacePieces(text);
    auto lowers = WordText::whitespacePieces(WordText::lowercased(text));
    // Lower-casing never moves white space, so the pieces line up; should they not, map each piece.
    if (lowers.size() != raws.size()) {
        lowers.clear();
        for (const auto& r : raws) lowers.push_back(WordText::lowercased(r));
    }
    std::vector<Token> tokens(raws.size());
    for (std::size_t k = 0; k < raws.size(); ++k) {
        auto& t = tokens[k];
        t.raw = std::move(raws[k]);
        t.lowercased = std::move(lowers[k]);
        const std::string key = WordText::trimmingPunctuation(t.lowercased);
        t.key = coders.keys.code(key);
        t.flexibleKey = WordText::removingDashes(key);
        t.blocksJoinBefore = blocksJoin(WordText::firstCharacter(t.raw));
        t.blocksJoinAfter = blocksJoin(WordText::lastCharacter(t.raw));
        t.isDashOnly = WordText::isDashOnly(t.raw);
    }
    return tokens;
}

void addJoinedRuns(Side& side, Coders& coders) {
    side.joinedRuns.assign(side.size(), {});
    for (std::size_t start = 0; start < side.size(); ++start) {
        std::string joined;
        const std::size_t longest = std::min(kLongestJoinedRun, side.size() - start);
        for (std::size_t count = 1; count <= longest; ++count) {
            const std::size_t last = start + count - 1;
            if (count > 1 && side.boundaryBlockedBefore(last)) break;
            const auto& t = side.tokens[last];
            if (t.flexibleKey.empty() && !t.isDashOnly) break;
            joined += t.flexibleKey;
            if (!joined.empty())
                side.joinedRuns[start].push_back(
                    {static_cast<int>(count), coders.joinedKeys.code(isAsciiText(joined) ? joined : Text::nfc(joined))});
        }
    }
}

void addNumberRuns(Side& side, Coders& coders) {
    std::vector<PreparedWord> prepared;
    prepared.reserve(side.size());
    for (const auto& t : side.tokens) prepared.push_back(TranscriptNumberNormalizer::prepare(t.raw, t.lowercased));
    const std::span<const PreparedWord> words(prepared);

    side.numberRuns.assign(side.size(), {});
    for (std::size_t start = 0; start < side.size(); ++start) {
        auto& runs = side.numberRuns[start];
        if (auto value = TranscriptNumberNormalizer::canonicalValue(words.subspan(start, 1)))
            runs.push_back({1, coders.numbers.code(*value)});
        // A spelled-out phrase of two or more words needs every word to be possible in one.
        if (!prepared[start].mayBelongToPhrase) continue;
        const std::size_t longest = std::min(kLongestNumberRun, side.size() - start);
        for (std::size_t count = 2; count <= longest; ++count) {
            const std::size_t last = start + count - 1;
            if (side.boundaryBlockedBefore(last) || !prepared[last].mayBelongToPhrase) break;
            if (auto value = TranscriptNumberNormalizer::canonicalValue(words.subspan(start, count)))
                runs.push_back({static_cast<int>(count), coders.numbers.code(*value)});
        }
    }
}

// ---- Output -----------------------------------------------------------------------------------

class SegmentWriter {
public:
    void emit(Op op, std::string_view text) {
        if (!segments_.empty() && segments_.back().op == op) {
            segments_.back().text += ' ';
            segments_.back().text += text;
        } else {
            segments_.push_back({op, std::string(text)});
        }
    }
    std::vector<Segment> take() { return std::move(segments_); }

private:
    std::vector<Segment> segments_;
};

void emitRest(SegmentWriter& out, const Side& a, const Side& b, std::size_t i, std::size_t j) {
    for (; i < a.size(); ++i) out.emit(Op::delete_, a.tokens[i].raw);
    for (; j < b.size(); ++j) out.emit(Op::insert, b.tokens[j].raw);
}

// ---- Standard diff: longest common subsequence of keys --------------------------------------

// The table of common-subsequence lengths of every pair of suffixes, held one bit per cell: row i
// is the bit-parallel state after reading a[i...] backwards against b reversed, and the length for
// the suffixes a[i...] and b[j...] is the number of zero bits among its first m - j positions.
class SuffixLcsTable {
public:
    SuffixLcsTable(const Side& a, const Side& b) : m_(b.size()), words_((b.size() + 63) / 64) {
        const std::size_t n = a.size();
        std::unordered_map<int, std::size_t> maskOf;
        std::vector<std::uint64_t> masks;
        for (std::size_t p = 0; p < m_; ++p) {
            const int key = b.tokens[m_ - 1 - p].key;
            auto [it, inserted] = maskOf.try_emplace(key, masks.size());
            if (inserted) masks.resize(masks.size() + words_, 0);
            masks[it->second + p / 64] |= std::uint64_t{1} << (p % 64);
        }
        rows_.assign((n + 1) * words_, ~std::uint64_t{0});
        std::vector<std::uint64_t> v(words_, ~std::uint64_t{0});
        for (std::size_t i = n; i-- > 0;) {
            if (const auto it = maskOf.find(a.tokens[i].key); it != maskOf.end()) {
                const std::uint64_t* mask = &masks[it->second];
                std::uint64_t carry = 0;
                for (std::size_t w = 0; w < words_; ++w) {
                    const std::uint64_t u = v[w] & mask[w];
                    const std::uint64_t partial = v[w] + u;
                    const std::uint64_t sum = partial + carry;
                    carry = (partial < v[w] || sum < partial) ? 1 : 0;
                    v[w] = sum | (v[w] & ~u);
                }
            }
            std::copy(v.begin(), v.end(), rows_.begin() + static_cast<std::ptrdiff_t>(i * words_));
        }
    }

    std::size_t at(std::size_t i, std::size_t j) const {
        const std::size_t length = m_ - j;
        const std::uint64_t* row = &rows_[i * words_];
        std::size_t ones = 0;
        for (std::size_t w = 0; w < length / 64; ++w) ones += static_cast<std::size_t>(std::popcount(row[w]));
        if (const std::size_t rest = length % 64; rest != 0)
            ones += static_cast<std::size_t>(std::popcount(row[length / 64] & ((std::uint64_t{1} << rest) - 1)));
        return length - ones;
    }

private:
    std::size_t m_;
    std::size_t words_;
    std::vector<std::uint64_t> rows_;
};

std::vector<Segment> standardDiff(const Side& a, const Side& b) {
    const SuffixLcsTable table(a, b);
    SegmentWriter out;
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        if (a.tokens[i].key == b.tokens[j].key) {
            out.emit(Op::equal, b.tokens[j].raw);
            ++i;
            ++j;
        } else if (table.at(i + 1, j) < table.at(i, j + 1)) {
            out.emit(Op::insert, b.tokens[j].raw);
            ++j;
        } else {
            out.emit(Op::delete_, a.tokens[i].raw);
            ++i;
        }
    }
    emitRest(out, a, b, i, j);
    return out.take();
}

// ---- Flexible diff -------------------------------------------------------------------------

struct FlexibleMatch {
    int aCount;
    int bCount;
    int score;
    bool operator==(const FlexibleMatch&) const = default;
};

// One-to-one matches first, then higher scores, then longer runs; the rest is a fixed tie-break.
bool matchOrder(const FlexibleMatch& x, const FlexibleMatch& y) {
    const bool xOne = x.aCount == 1 && x.bCount == 1;
    const bool yOne = y.aCount == 1 && y.bCount == 1;
    if (xOne != yOne) return xOne;
    if (x.score != y.score) return x.score > y.score;
    if (x.aCount + x.bCount != y.aCount + y.bCount) return x.aCount + x.bCount > y.aCount + y.bCount;
    if (x.aCount != y.aCount) return x.aCount > y.aCount;
    return x.bCount > y.bCount;
}

// Start positions of b per coded run, so a row finds its matching cells without visiting the rest.
struct RunIndex {
    std::vector<std::vector<std::pair<int, int>>> byId;  // id -> (start in b, run length)

    RunIndex(const std::vector<std::vector<Run>>& runs, std::size_t idCount) : byId(idCount) {
        for (std::size_t j = 0; j < runs.size(); ++j)
            for (const auto& run : runs[j]) byId[static_cast<std::size_t>(run.id)].emplace_back(static_cast<int>(j), run.count);
    }
};

// std::fill, eight 16-bit cells at a time where the processor allows (lifted stretches of a row
// are often long, and the build does not vectorise loops by itself).
template <class Cell>
void fillCells(Cell* first, Cell* last, Cell value) {
#if defined(__SSE2__)
    if constexpr (sizeof(Cell) == 2) {
        const __m128i wide = _mm_set1_epi16(static_cast<short>(value));
        for (; last - first >= 8; first += 8) _mm_storeu_si128(reinterpret_cast<__m128i*>(first), wide);
    }
#endif
    std::fill(first, last, value);
}

// The flexible diff's score table. Along a row the score never falls by more than the longest match
// (20 words) from one column to the next, so a row is kept as one-byte steps with its full value
// every 64 columns: long transcripts (half an hour of speech) fit in a few tens of megabytes.
template <class Cell>
class ScoreTable {
public:
    static constexpr std::size_t kBlock = 64;

    ScoreTable(std::size_t n, std::size_t m)
        : n_(n), m_(m), blocks_((m + kBlock - 1) / kBlock), steps_(new std::uint8_t[n * m]), marks_(n * blocks_) {}

    // `row` holds m + 1 values, the last one 0.
    void storeRow(std::size_t i, const Cell* row) {
        std::uint8_t* steps = &steps_[i * m_];
        std::size_t j = 0;
#if defined(__SSE2__)
        if constexpr (sizeof(Cell) == 2) {
            // Sixteen steps at a time; every step fits a byte, so packing never saturates.
            for (; j + 16 <= m_; j += 16) {
                const auto* p = reinterpret_cast<const __m128i*>(row + j);
                const auto* q = reinterpret_cast<const __m128i*>(row + j + 1);
                const __m128i low = _mm_sub_epi16(_mm_loadu_si128(p), _mm_loadu_si128(q));
                const __m128i high = _mm_sub_epi16(_mm_loadu_si128(p + 1), _mm_loadu_si128(q + 1));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(steps + j), _mm_packus_epi16(low, high));
            }
        }
#endif
        for (; j < m_; ++j) steps[j] = static_cast<std::uint8_t>(row[j] - row[j + 1]);
        for (std::size_t block = 0; block < blocks_; ++block)
            marks_[i * blocks_ + block] = row[std::min((block + 1) * kBlock, m_)];
    }

    Cell at(std::size_t i, std::size_t j) const {
        if (i >= n_ || j >= m_) return 0;
        const std::size_t block = j / kBlock;
        const std::size_t end = std::min((block + 1) * kBlock, m_);
        Cell value = marks_[i * blocks_ + block];
        const std::uint8_t* steps = &steps_[i * m_];
        for (std::size_t k = j; k < end; ++k) value = static_cast<Cell>(value + steps[k]);
        return value;
    }

private:
    std::size_t n_;
    std::size_t m_;
    std::size_t blocks_;
    std::unique_ptr<std::uint8_t[]> steps_;
    std::vector<Cell> marks_;
};

class FlexibleDiff {
public:
    FlexibleDiff(const Side& a, const Side& b, Options options, const Coders& coders)
        : a_(a), b_(b), spacing_(options.contains(ignoreSpacingAndDashes)),
          numbers_(options.contains(ignoreNumberFormatting)) {
        if (spacing_) joinedIndex_.emplace(b.joinedRuns, coders.joinedKeys.size());
        else keyIndex_.emplace(keyRuns(b), coders.keys.size());
        if (numbers_) numberIndex_.emplace(b.numberRuns, coders.numbers.size());
    }

    template <class Cell>
    std::vector<Segment> run() const {
        const ScoreTable<Cell> table = fill<Cell>();
        const std::size_t n = a_.size();
        const std::size_t m = b_.size();
        SegmentWriter out;
        std::vector<FlexibleMatch> matches;
        std::size_t i = 0;
        std::size_t j = 0;
        while (i < n && j < m) {
            matchesAt(i, j, matches);
            const Cell current = table.at(i, j);
            const auto chosen = std::find_if(matches.begin(), matches.end(), [&](const FlexibleMatch& match) {
                return match.score + table.at(i + static_cast<std::size_t>(match.aCount),
                                              j + static_cast<std::size_t>(match.bCount)) ==
                       current;
            });
            if (chosen != matches.end()) {
                std::string words;
                for (int k = 0; k < chosen->bCount; ++k) {
                    if (k > 0) words += ' ';
                    words += b_.tokens[j + static_cast<std::size_t>(k)].raw;
                }
                out.emit(Op::equal, words);
                i += static_cast<std::size_t>(chosen->aCount);
                j += static_cast<std::size_t>(chosen->bCount);
            } else if (table.at(i + 1, j) < table.at(i, j + 1)) {
                out.emit(Op::insert, b_.tokens[j].raw);
                ++j;
            } else {
                out.emit(Op::delete_, a_.tokens[i].raw);
                ++i;
            }
        }
        emitRest(out, a_, b_, i, j);
        return out.take();
    }

private:
    static std::vector<std::vector<Run>> keyRuns(const Side& side) {
        std::vector<std::vector<Run>> runs(side.size());
        for (std::size_t j = 0; j < side.size(); ++j) runs[j].push_back({1, side.tokens[j].key});
        return runs;
    }

    // Fills the table from the last row up. Row i is the larger, column by column, of row i + 1 and
    // the best match value at or right of the column; match values read rows up to 20 below, so
    // those rows are kept whole in a small ring while the table keeps its compact form.
    template <class Cell>
    ScoreTable<Cell> fill() const {
        const std::size_t n = a_.size();
        const std::size_t m = b_.size();
        const std::size_t width = m + 1;
        constexpr std::size_t ringRows = std::max(kLongestJoinedRun, kLongestNumberRun) + 1;
        std::vector<Cell> ring(ringRows * width, 0);  // starts as the zero row n
        auto ringRow = [&](std::size_t row) { return &ring[(row % ringRows) * width]; };

        ScoreTable<Cell> table(n, m);
        std::vector<std::pair<int, Cell>> rowMatches;  // (column, value)
        std::vector<std::size_t> listEnds;
        for (std::size_t i = n; i-- > 0;) {
            Cell* row = ringRow(i);
            const Cell* below = ringRow(i + 1);
            std::copy(below, below + width, row);

            // Each visited list is in column order; merging them is cheaper than sorting.
            rowMatches.clear();
            listEnds.clear();
            forEachRowMatch(
                i,
                [&](std::size_t j, const FlexibleMatch& match) {
                    const Cell value = static_cast<Cell>(
                        match.score +
                        ringRow(i + static_cast<std::size_t>(match.aCount))[j + static_cast<std::size_t>(match.bCount)]);
                    rowMatches.emplace_back(static_cast<int>(j), value);
                },
                [&] { listEnds.push_back(rowMatches.size()); });
            for (std::size_t k = 1; k < listEnds.size(); ++k)
                std::inplace_merge(rowMatches.begin(), rowMatches.begin() + static_cast<std::ptrdiff_t>(listEnds[k - 1]),
                                   rowMatches.begin() + static_cast<std::ptrdiff_t>(listEnds[k]),
                                   [](const auto& x, const auto& y) { return x.first < y.first; });

            // Walk the matches from the right. Between two match columns the best value so far is
            // constant, and row i + 1 rises from right to left, so the cells it lifts are the
            // right-hand part of the stretch: found by a short scan or a binary search, set in one fill.
            Cell best = 0;
            for (std::size_t k = rowMatches.size(); k > 0;) {
                const int column = rowMatches[k - 1].first;
                while (k > 0 && rowMatches[k - 1].first == column) {
                    best = std::max(best, rowMatches[k - 1].second);
                    --k;
                }
                const int stop = k > 0 ? rowMatches[k - 1].first : -1;
                Cell* first = row + (stop + 1);
                Cell* last = row + column + 1;
                // Most stretches lift nothing or a few cells; search further only when needed.
                Cell* lifted = last;
                while (lifted != first && last - lifted < 8 && *(lifted - 1) < best) --lifted;
                if (lifted != first && last - lifted == 8 && *(lifted - 1) < best)
                    lifted = std::partition_point(first, lifted, [&](Cell v) { return v >= best; });
                fillCells(lifted, last, best);
            }
            table.storeRow(i, row);
        }
        return table;
    }

    // Calls `visit(column, match)` for every match in row i, list by list (each list in column
    // order), and `endList()` after each list.
    template <class Visit, class EndList>
    void forEachRowMatch(std::size_t i, Visit&& visit, EndList&& endList) const {
        auto visitRuns = [&](const Run* runs, std::size_t count, const RunIndex& index) {
            for (std::size_t r = 0; r < count; ++r) {
                const auto& run = runs[r];
                for (const auto& [j, bCount] : index.byId[static_cast<std::size_t>(run.id)])
                    visit(static_cast<std::size_t>(j), FlexibleMatch{run.count, bCount, std::max(run.count, bCount)});
                endList();
            }
        };
        if (spacing_) {
            visitRuns(a_.joinedRuns[i].data(), a_.joinedRuns[i].size(), *joinedIndex_);
        } else {
            const Run single{1, a_.tokens[i].key};
            visitRuns(&single, 1, *keyIndex_);
        }
        if (numbers_) visitRuns(a_.numberRuns[i].data(), a_.numberRuns[i].size(), *numberIndex_);
    }

    void matchesAt(std::size_t i, std::size_t j, std::vector<FlexibleMatch>& out) const {
        out.clear();
        auto pairRuns = [&](const std::vector<Run>& x, const std::vector<Run>& y) {
            for (const auto& ra : x)
                for (const auto& rb : y)
                    if (ra.id == rb.id) out.push_back({ra.count, rb.count, std::max(ra.count, rb.count)});
        };
        if (spacing_) pairRuns(a_.joinedRuns[i], b_.joinedRuns[j]);
        else if (a_.tokens[i].key == b_.tokens[j].key) out.push_back({1, 1, 1});
        if (numbers_) pairRuns(a_.numberRuns[i], b_.numberRuns[j]);
        std::sort(out.begin(), out.end(), matchOrder);
        out.erase(std::unique(out.begin(), out.end()), out.end());
    }

    const Side& a_;
    const Side& b_;
    bool spacing_;
    bool numbers_;
    std::optional<RunIndex> joinedIndex_;
    std::optional<RunIndex> keyIndex_;
    std::optional<RunIndex> numberIndex_;
};

}  // namespace

namespace {

std::vector<Segment> diffTokens(Side& a, Side& b, Options options, Coders& coders) {
    const bool spacing = (options.rawValue & ignoreSpacingAndDashes.rawValue) != 0;
    const bool numbers = (options.rawValue & ignoreNumberFormatting.rawValue) != 0;
    if (!spacing && !numbers) return standardDiff(a, b);

    if (spacing) {
        addJoinedRuns(a, coders);
        addJoinedRuns(b, coders);
    }
    if (numbers) {
        addNumberRuns(a, coders);
        addNumberRuns(b, coders);
    }
    const FlexibleDiff flexible(a, b, {options.rawValue & 3U}, coders);
    // Scores never exceed the number of words on both sides, so most tables fit 16-bit cells.
    if (a.size() + b.size() <= std::numeric_limits<std::uint16_t>::max()) return flexible.run<std::uint16_t>();
    return flexible.run<std::uint32_t>();
}

}  // namespace

std::vector<Segment> diff(std::string_view first, std::string_view second, Options options) {
    Coders coders;
    Side a{tokenize(first, coders), {}, {}};
    Side b{tokenize(second, coders), {}, {}};
    try {
        return diffTokens(a, b, options, coders);
    } catch (const std::bad_alloc&) {
        // Texts far longer than any dictation can outgrow memory: show them as wholly replaced
        // rather than fail.
        SegmentWriter out;
        emitRest(out, a, b, 0, 0);
        return out.take();
    }
}

bool areEqual(std::string_view first, std::string_view second, Options options) {
    const auto segments = diff(first, second, options);
    return std::all_of(segments.begin(), segments.end(), [](const Segment& s) { return s.op == Op::equal; });
}

}  // namespace quorlane::WordDiff
