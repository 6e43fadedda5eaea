/*
 * Builds a composite transcript by voting position by position along a pivot. The compose function
 * filters and sorts the candidates, codes their words with one shared WordCoder, picks the pivot,
 * aligns each transcript to it, and then walks gap, word, gap to the end. At each stop the votes
 * are grouped into readings, the majority goes to the output, and contested positions are logged
 * as decisions. Transcripts, alignments and votes share the index k, so their order must not
 * change once the candidates are sorted.
 */
#include "transcript/TranscriptConsensusComposer.hpp"

#include <algorithm>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "base/Text.hpp"
#include "transcript/TranscriptCompletenessAnalyzer.hpp"
#include "transcript/TranscriptHygiene.hpp"
#include "transcript/TranscriptNumberNormalizer.hpp"
#include "transcript/TranscriptWordText.hpp"

namespace quorlane::TranscriptConsensusComposer {

namespace {

// Votes compare the coded form while the output uses the surface, so "Hello," and "hello" support
// the same reading without losing the written form.
struct Word {
    std::string surface;  // as the engine wrote it
    int normalized = 0;   // coded comparison form
};

// Points into the caller's candidates, so it must not outlive the compose call.
struct SurfaceTranscript {
    const TranscriptCandidate* candidate = nullptr;
    std::vector<Word> words;
};

// One transcript against the pivot: the word index aligned to each pivot word (-1 when missing) and
// the word indices inserted in each gap.
struct Alignment {
    // One entry per pivot word.
    std::vector<int> pivotWords;
    // One entry more than there are pivot words: entry g lies before pivot word g, and the last
    // one after the final word.
    std::vector<std::vector<int>> insertions;
};

// Codes start at 0, which leaves -1 free to mark a deletion.
class WordCoder {
public:
    int code(const std::string& normalized) {
        return ids_.try_emplace(normalized, static_cast<int>(ids_.size())).first->second;
    }

private:
    std::unordered_map<std::string, int> ids_;  // normalized forms are NFC
};

// The comparison form of one piece: lower case, punctuation trimmed, a number in canonical form.
std::string normalizedPiece(std::string_view piece) {
    std::string key = TranscriptWordText::wordKey(piece);
    // Only a single piece is tried as a number, which keeps one Word per written piece. Here
    // "twenty five" therefore stays two words and does not match a lone "25".
    if (TranscriptNumberNormalizer::mayStartNumberPhrase(key)) {
        const auto prepared = TranscriptNumberNormalizer::prepare(key, key);
        if (auto value = TranscriptNumberNormalizer::canonicalValue(std::span(&prepared, 1))) return std::move(*value);
    }
    return key;
}

SurfaceTranscript surfaceTranscript(const TranscriptCandidate& candidate, WordCoder& coder) {
    SurfaceTranscript transcript{&candidate, {}};
    for (auto& piece : TranscriptWordText::whitespacePieces(candidate.text)) {
        // Must be computed before the piece is moved into its Word.
        const std::string normalized = normalizedPiece(piece);
        if (normalized.empty()) continue;  // punctuation only
        transcript.words.push_back({std::move(piece), coder.code(normalized)});
    }
    return transcript;
}

std::vector<int> codes(const SurfaceTranscript& t) {
    std::vector<int> out;
    out.reserve(t.words.size());
    for (const auto& w : t.words) out.push_back(w.normalized);
    return out;
}

// Sums each transcript's common subsequence with the whole list, itself included, so its own
// length counts too. For 1 2 3, 1 2 3 and 1 2 the sums are 8, 8 and 6, and the first one wins.
std::size_t bestPivotIndex(const std::vector<std::vector<int>>& normalized) {
    std::size_t best = 0;
    std::size_t bestSum = 0;
    for (std::size_t i = 0; i < normalized.size(); ++i) {
        std::size_t sum = 0;
        for (const auto& other : normalized)
            sum += TranscriptCompletenessAnalyzer::longestCommonSubsequenceLength(std::span<const int>(normalized[i]),
                                                                                  std::span<const int>(other));
        // Candidates are in eligible order (fastest first), so the earliest of the best sums wins.
        if (i == 0 || sum > bestSum) {
            best = i;
            bestSum = sum;
        }
    }
    return best;
}

// Word-level edit distance with a traceback. Entry (i, j) is the lowest cost of turning the first
// i pivot words into the first j candidate words, with substitution, deletion and insertion
// costing 1 each. For pivot A B C and candidate A X C D, X is aligned to B and D lands in gap 3.
Alignment align(const std::vector<int>& pivot, const std::vector<int>& candidate) {
    const std::size_t p = pivot.size();
    const std::size_t c = candidate.size();
    const std::size_t width = c + 1;
    std::vector<int> d((p + 1) * width);
    auto at = [&](std::size_t i, std::size_t j) -> int& { return d[i * width + j]; };
    // The borders cover an empty side: i deletions or j insertions.
    for (std::size_t i = 0; i <= p; ++i) at(i, 0) = static_cast<int>(i);
    for (std::size_t j = 0; j <= c; ++j) at(0, j) = static_cast<int>(j);
    for (std::size_t i = 1; i <= p; ++i)
        for (std::size_t j = 1; j <= c; ++j) {
            const int substitution = pivot[i - 1] == candidate[j - 1] ? 0 : 1;
            at(i, j) = std::min({at(i - 1, j - 1) + substitution, at(i - 1, j) + 1, at(i, j - 1) + 1});
        }

    Alignment alignment;
    alignment.pivotWords.assign(p, -1);
    alignment.insertions.assign(p + 1, {});
    std::size_t i = p;
    std::size_t j = c;
    // Walks back from the full lengths. Where several steps explain the cost, pairing two words
    // comes before deletion, and deletion before insertion, so ties are settled the same way each
    // time.
    while (i > 0) {
        if (j > 0) {
            const int substitution = pivot[i - 1] == candidate[j - 1] ? 0 : 1;
            if (at(i - 1, j - 1) + substitution == at(i, j)) {
                alignment.pivotWords[i - 1] = static_cast<int>(j - 1);
                --i;
                --j;
                continue;
            }
        }
        // With j at 0 this test holds, because the border costs rise by one per row. The insertion
        // step below is therefore reached only with j above 0, and j - 1 cannot wrap.
        if (at(i - 1, j) + 1 == at(i, j)) {
            --i;
            continue;
        }
        auto& gap = alignment.insertions[i];
        // The walk runs backwards, so each word goes to the front to keep the gap in spoken order.
        gap.insert(gap.begin(), static_cast<int>(j - 1));
        --j;
    }
    // The pivot is used up, so the candidate words still left come before its first word.
    for (std::size_t k = 0; k < j; ++k) alignment.insertions[0].push_back(static_cast<int>(k));
    return alignment;
}

// A reading at one position: the coded words (a gap) or one coded word, -1 for the deletion.
using ReadingKey = std::vector<int>;

// One distinct answer at a position. The number of backends is its vote count, and the surfaces
// are empty for a deletion or an empty gap.
struct Reading {
    ReadingKey key;
    std::vector<std::string> surfaces;  // the first producer's words
    std::vector<SpeechToTextBackend> backends;
};

std::string joined(const std::vector<std::string>& words) {
    std::string out;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i > 0) out += ' ';
        out += words[i];
    }
    return out;
}

// Distinct readings, most votes first, then by text.
std::vector<Reading> readings(const std::vector<std::pair<ReadingKey, std::vector<std::string>>>& votes,
                              const std::vector<SurfaceTranscript>& transcripts) {
    std::vector<Reading> out;
    // Maps a key to its position in the list; valid only until the sort below. Vote k must come
    // from transcript k, since the backend is looked up by that index.
    std::map<ReadingKey, std::size_t> index;
    for (std::size_t k = 0; k < votes.size(); ++k) {
        const auto [it, inserted] = index.try_emplace(votes[k].first, out.size());
        if (inserted) out.push_back({votes[k].first, votes[k].second, {}});
        out[it->second].backends.push_back(transcripts[k].candidate->backend);
    }
    // Putting the most votes first is what lets majority look only at the front. The comparison by
    // text gives tied readings a fixed order.
    std::stable_sort(out.begin(), out.end(), [](const Reading& a, const Reading& b) {
        if (a.backends.size() != b.backends.size()) return a.backends.size() > b.backends.size();
        return Text::canonicalCompare(joined(a.surfaces), joined(b.surfaces)) < 0;
    });
    return out;
}

std::vector<ConsensusAlternative> alternatives(const std::vector<Reading>& all) {
    std::vector<ConsensusAlternative> out;
    for (const auto& r : all) out.push_back({joined(r.surfaces), r.backends});
    return out;
}

// The reading that reached the strict majority, if any.
const Reading* majority(const std::vector<Reading>& all, std::size_t threshold) {
    // The threshold is more than half the votes, so at most one reading can reach it.
    if (!all.empty() && all.front().backends.size() >= threshold) return &all.front();
    return nullptr;
}

}  // namespace

std::optional<ConsensusTranscript> compose(std::span<const TranscriptCandidate> candidates,
                                           std::span<const TranscriptCompletenessAssessment> assessments) {
    // Exclusion works by backend: one suspicious assessment removes each candidate of that engine.
    // Those with insufficientEvidence stay in.
    std::unordered_set<SpeechToTextBackend> excluded;
    for (const auto& a : assessments)
        if (a.status == TranscriptCompletenessAssessment::Status::suspicious) excluded.insert(a.backend);

    std::vector<const TranscriptCandidate*> eligible;
    for (const auto& c : candidates)
        if (!excluded.contains(c.backend) && TranscriptHygiene::sanitized(c.text, TranscriptHygiene::StockPhrases::keep)) eligible.push_back(&c);
    // The order matters later: the faster engine wins a tie for pivot, and the first voter for a
    // reading supplies its written form.
    std::stable_sort(eligible.begin(), eligible.end(),
                     [](const auto* a, const auto* b) { return a->elapsed < b->elapsed; });
    // With two engines a strict majority would need both, so no difference between them could be
    // settled.
    if (eligible.size() < 3) return std::nullopt;
    // Checked on raw pieces before any normalizing. The limit also bounds the alignment table,
    // which grows with the product of two word counts.
    for (const auto* c : eligible)
        if (TranscriptWordText::whitespacePieceCount(c->text) > maximumAlignedWords) return std::nullopt;

    WordCoder coder;
    std::vector<SurfaceTranscript> transcripts;
    std::vector<std::vector<int>> normalized;
    for (const auto* c : eligible) {
        transcripts.push_back(surfaceTranscript(*c, coder));
        if (transcripts.back().words.empty() || transcripts.back().words.size() > maximumAlignedWords)
            return std::nullopt;
        normalized.push_back(codes(transcripts.back()));
    }

    const std::size_t pivotIndex = bestPivotIndex(normalized);
    const auto& pivot = transcripts[pivotIndex];
    const std::size_t pivotLength = pivot.words.size();
    std::vector<Alignment> alignments;
    // The pivot is aligned to itself too, so it votes for its own words and for empty gaps like
    // the others.
    for (const auto& n : normalized) alignments.push_back(align(normalized[pivotIndex], n));

    const std::size_t n = transcripts.size();
    // 2 of 3, 3 of 4, 3 of 5.
    const std::size_t threshold = n / 2 + 1;
    // Counts majority edits to the pivot, while the next two split the contested positions by
    // whether a majority was found.
    int applied = 0;
    int resolved = 0;
    int unresolved = 0;
    std::vector<std::string> output;
    std::vector<ConsensusDecision> decisions;

    // Called only where at least two readings compete. The gap and the word at the same g share a
    // slot number, and the kind tells them apart.
    auto record = [&](ConsensusDecision::Kind kind, std::size_t slot, const std::vector<Reading>& all,
                      const Reading* winner, bool changed, std::string selected) {
        ConsensusDecision d;
        d.kind = kind;
        d.pivotSlot = static_cast<int>(slot);
        d.selectedText = std::move(selected);
        d.requiredVotes = static_cast<int>(threshold);
        d.resolvedByMajority = winner != nullptr;
        d.changedPivot = winner != nullptr && changed;
        d.alternatives = alternatives(all);
        (winner ? resolved : unresolved) += 1;
        decisions.push_back(std::move(d));
    };

    // Runs once more than there are pivot words: 3 words have gaps 0 to 3 and words 0 to 2.
    for (std::size_t g = 0; g <= pivotLength; ++g) {
        std::vector<std::pair<ReadingKey, std::vector<std::string>>> gapVotes;
        for (std::size_t k = 0; k < n; ++k) {
            ReadingKey key;
            std::vector<std::string> surfaces;
            // The words in a gap form one reading and are voted on as a whole, so inserting "very"
            // and inserting "very very" are different votes.
            for (const int w : alignments[k].insertions[g]) {
                key.push_back(transcripts[k].words[static_cast<std::size_t>(w)].normalized);
                surfaces.push_back(transcripts[k].words[static_cast<std::size_t>(w)].surface);
            }
            gapVotes.emplace_back(std::move(key), std::move(surfaces));
        }
        const auto gapReadings = readings(gapVotes, transcripts);
        const Reading* gapWinner = majority(gapReadings, threshold);
        // The pivot never inserts anything, so a winning non-empty insertion always changes it.
        const bool gapChanged = gapWinner != nullptr && !gapWinner->key.empty();
        // Without a majority nothing is inserted, which matches the pivot; a winning empty reading
        // adds nothing either.
        if (gapWinner) output.insert(output.end(), gapWinner->surfaces.begin(), gapWinner->surfaces.end());
        if (gapChanged) ++applied;
        if (gapReadings.size() >= 2)
            record(ConsensusDecision::Kind::insertion, g, gapReadings, gapWinner, gapChanged,
                   gapWinner ? joined(gapWinner->surfaces) : std::string());

        if (g == pivotLength) break;
        std::vector<std::pair<ReadingKey, std::vector<std::string>>> wordVotes;
        for (std::size_t k = 0; k < n; ++k) {
            const int w = alignments[k].pivotWords[g];
            if (w < 0) {
                // A missing word is a vote too, so a majority can remove a pivot word.
                wordVotes.push_back({ReadingKey{-1}, {}});
            } else {
                const auto& word = transcripts[k].words[static_cast<std::size_t>(w)];
                wordVotes.push_back({ReadingKey{word.normalized}, {word.surface}});
            }
        }
        const auto wordReadings = readings(wordVotes, transcripts);
        const Reading* wordWinner = majority(wordReadings, threshold);
        const auto& pivotWord = pivot.words[g];
        bool wordChanged = false;
        if (wordWinner) {
            // Compared in coded form, so taking over another engine's capitals or punctuation does
            // not count as a change.
            wordChanged = wordWinner->key.front() != pivotWord.normalized;
            // Empty surfaces mean the deletion won, and the pivot word is left out.
            if (!wordWinner->surfaces.empty()) output.push_back(wordWinner->surfaces.front());
        } else {
            output.push_back(pivotWord.surface);
        }
        if (wordChanged) ++applied;
        if (wordReadings.size() >= 2)
            record(ConsensusDecision::Kind::word, g, wordReadings, wordWinner, wordChanged,
                   wordWinner ? joined(wordWinner->surfaces) : pivotWord.surface);
    }

    std::string text = Text::trimWhitespaceAndNewlines(joined(output));
    // With no applied edit the text could differ from the pivot only in how words are written, so
    // there is nothing to propose.
    if (text.empty() || applied == 0) return std::nullopt;

    ConsensusTranscript consensus;
    consensus.text = std::move(text);
    // The share of contested positions settled by majority: 3 resolved and 1 unresolved give 0.75.
    // Positions where the engines agree do not count.
    consensus.confidence =
        resolved + unresolved == 0 ? 1.0 : static_cast<double>(resolved) / static_cast<double>(resolved + unresolved);
    // Lists each engine that voted, even one that was outvoted throughout.
    for (const auto* c : eligible) consensus.contributingBackends.push_back(c->backend);
    consensus.appliedDecisionCount = applied;
    consensus.unresolvedDecisionCount = unresolved;
    consensus.decisions = std::move(decisions);
    return consensus;
}

}  // namespace quorlane::TranscriptConsensusComposer
