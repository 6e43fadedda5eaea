/*
 * Keeps recent dictation text and audio so that words that did not land can be pasted, compared or
 * transcribed again. Each insert attempt is recorded first; a paste that is given up turns its
 * attempt into a kept take, whose id ties together kept_, keptClips_ and the records in
 * keptRecords. Pasting serves kept takes before the timed entry, and reprocessing sends a clip
 * through the engines and then down the ordinary insertion path. Slow work runs in tasks_ and
 * posts its result to the main thread, where callbacks check the lifetime_ handle before they
 * touch members.
 */
#include "app/shell/DictationRecoveryBridge.hpp"

#include <QObject>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "app/chooser/TranscriptChooserPanel.hpp"
#include "app/menu/MenuBarController.hpp"
#include "app/core/QtMainThread.hpp"
#include "base/Clock.hpp"
#include "base/Log.hpp"
#include "base/Text.hpp"
#include "dictation/TextInserting.hpp"
#include "dictation/VoiceCommandParser.hpp"
#include "transcript/TranscriptArbiter.hpp"

namespace quorlane {

namespace {

WallTime wallNow() { return Clock::system()->wallNow(); }

// Said each time a take is kept: how many wait for Paste Previous Dictation once there are several,
// and, where no folder took its record, that it lasts only while the program runs.
std::string keptNotice(std::size_t kept, bool inMemoryOnly = false) {
    // With three takes kept and no folder for the record, this reads "Kept for Paste Previous
    // Dictation (3 kept) until Quorlane quits: it could not be saved to disk".
    std::string said = "Kept for Paste Previous Dictation";
    if (kept > 1) said += " (" + std::to_string(kept) + " kept)";
    if (inMemoryOnly) said += " until Quorlane quits: it could not be saved to disk";
    return said;
}

// Stamps a KeptTakeRecord. Expiry times do not use it: they are reckoned with wallNow().
std::int64_t epochMilliseconds() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

DictationRecoveryBridge::DictationRecoveryBridge(Services services)
    : services_(std::move(services)), context_(std::make_unique<QObject>()) {
    transcriptExpiry_ = new QTimer(context_.get());
    transcriptExpiry_->setSingleShot(true);
    QObject::connect(transcriptExpiry_, &QTimer::timeout, context_.get(), [this] {
        // A newer entry (a later expiry) survives a timer armed for an older one.
        const auto now = wallNow();
        if (const auto& stored = transcriptRecovery_.storedEntry(); stored && stored->expiresAt <= now) {
            transcriptRecovery_.clear();
        }
        // The menu row depends on whether an entry is still valid now, so it is worked out again
        // even when nothing was cleared.
        refreshTranscriptRecoveryMenu(wallNow());
    });
    audioExpiry_ = new QTimer(context_.get());
    audioExpiry_->setSingleShot(true);
    QObject::connect(audioExpiry_, &QTimer::timeout, context_.get(), [this] {
        const auto now = wallNow();
        if (const auto& stored = audioRecovery_.storedEntry(); stored && stored->expiresAt <= now) audioRecovery_.clear();
        refreshAudioRecoveryMenu(wallNow());
    });
}

DictationRecoveryBridge::~DictationRecoveryBridge() {
    // Ended first: a callback that runs while the tasks stop or the chooser closes then finds its
    // handle dead and answers without using the members.
    lifetime_.end();
    // Its insertions and transcriptions see their stop and end before what they answer to goes.
    tasks_.stop();
    chooser_.reset();
}

void DictationRecoveryBridge::clearAll() {
    transcriptExpiry_->stop();
    audioExpiry_->stop();
    transcriptRecovery_.clear();
    audioRecovery_.clear();
    recentAttempts_.clear();
    kept_ = KeptTakes{};
    // A take still being typed is forgotten too. Its callback in pastePreviousDictation then finds
    // no entry with its id and returns, so the cleared take is not put back.
    handingBack_.clear();
    keptClips_.clear();
}

// Drops a take for good under its one id. All three places must go together: a clip left behind
// could no longer be reached through kept_, and a record left behind could be given back by a
// later run.
void DictationRecoveryBridge::letGo(std::uint64_t take) {
    kept_.release(take);
    keptClips_.erase(take);
    if (services_.keptRecords) services_.keptRecords->release(take);
}

std::optional<std::pair<std::uint64_t, std::shared_ptr<const DictationAudioRecoveryBuffer::Entry>>>
DictationRecoveryBridge::oldestKeptClip() const {
    // Walks the takes, not the clips, so the order is that of kept_ and a take without a clip is
    // passed over: with take 4 having none and take 7 having one, 7 is returned. A take being
    // handed back is not in kept_, so its clip is not offered meanwhile.
    for (const auto& take : kept_.takes())
        if (const auto clip = keptClips_.find(take.id); clip != keptClips_.end()) return *clip;
    return std::nullopt;
}

std::vector<std::string> DictationRecoveryBridge::keptTakeTexts() const {
    std::vector<std::string> texts;
    // Takes being typed come first: they were removed from the old end of kept_, and until the
    // paste is confirmed they still count as kept.
    for (const auto& back : handingBack_) texts.push_back(back.take.text);
    for (const auto& take : kept_.takes()) texts.push_back(take.text);
    return texts;
}

DictationRecoveryBridge::KeptAtQuit DictationRecoveryBridge::keptAtQuit() const {
    KeptAtQuit out;
    // Files each take by where its record is. Without a record keeper every take counts as lost,
    // since it lives only in memory.
    const auto sort = [&](const KeptTakes::Take& take) {
        const auto where = services_.keptRecords ? services_.keptRecords->where(take.id) : KeptTakeRecords::Where::nowhere;
        switch (where) {
        case KeptTakeRecords::Where::lasting: out.lasting.push_back(take.text); break;
        case KeptTakeRecords::Where::untilLogout: out.untilLogout.push_back(take.text); break;
        case KeptTakeRecords::Where::nowhere: out.lost.push_back(take.text); break;
        }
    };
    for (const auto& back : handingBack_) sort(back.take);
    for (const auto& take : kept_.takes()) sort(take);
    return out;
}

void DictationRecoveryBridge::settleKeptRecords() const {
    if (services_.keptRecords) services_.keptRecords->settle(std::chrono::milliseconds(300));
}

DictationRecoveryBridge::GivenBack DictationRecoveryBridge::giveBackKeptTakes() {
    GivenBack out;
    if (!services_.keptRecords) return out;
    auto found = services_.keptRecords->find();
    out.unreadable = std::move(found.unreadable);
    out.unanswered = std::move(found.unanswered);
    for (const auto& take : found.takes) {
        // The take gets a new id in this run, and adopt() ties the record found to it, so that a
        // later release(id) reaches that record. Only words and strategy come back; no clip is
        // restored, so these takes are not offered for reprocessing.
        const auto id = kept_.keep(take.record.words, take.record.injectStrategy);
        if (!id) continue;  // a record with no words is never found
        services_.keptRecords->adopt(*id, take);
        ++out.takes;
    }
    Log::category("stt.inject").info("{} take(s) kept by the last run given back for Paste Previous Dictation",
                                      out.takes);
    if (!out.unreadable.empty())
        Log::category("stt.inject").error("{} record(s) of kept takes could not be read and were set aside",
                                          out.unreadable.size());
    refreshTranscriptRecoveryMenu(wallNow());
    return out;
}

// ---- Transcript choice and comparison ----

void DictationRecoveryBridge::chooseTranscript(std::vector<TranscriptGroup> groups,
                                               std::vector<SpeechToTextBackend> missing,
                                               const SpeechToTextConfiguration& configuration,
                                               Reply<std::optional<TranscriptSelectionOutcome>> reply,
                                               std::stop_token stop) {
    const auto source = services_.sourceApplication ? services_.sourceApplication() : std::nullopt;
    // Fewer than two groups leave nothing to choose. This and the other early exits still answer,
    // with no outcome, so the caller is not left waiting.
    if (groups.size() < 2) {
        reply(std::nullopt);
        return;
    }
    // Tested before the history is written, so a refused request does not replace the comparison
    // that the open picker is showing.
    if (transcriptChooserActive_) {
        services_.notice("A transcript picker is already open", noticeSeconds);
        reply(std::nullopt);
        return;
    }
    history_.record(std::move(groups), std::move(missing), source, configuration, wallNow());
    refreshTranscriptComparisonMenu();
    if (!history_.latest()) {
        reply(std::nullopt);
        return;
    }
    presentTranscriptComparison(*history_.latest(), std::move(reply), std::move(stop));
}

void DictationRecoveryBridge::presentTranscriptComparison(const TranscriptComparisonHistory::Snapshot& snapshot,
                                                          Reply<std::optional<TranscriptSelectionOutcome>> reply,
                                                          std::stop_token stop) {
    // Tested here as well because reviewPreviousTranscriptComparison comes straight to this
    // method.
    if (transcriptChooserActive_) {
        services_.notice("A transcript picker is already open", noticeSeconds);
        reply(std::nullopt);
        return;
    }
    transcriptChooserActive_ = true;
    refreshTranscriptComparisonMenu();
    const auto& processing = snapshot.configuration.transcriptProcessing;
    auto models = services_.downloadedTextModels ? services_.downloadedTextModels(processing) : std::vector<TextModelSpec>{};
    chooser_ = std::make_unique<TranscriptChooserPanel>(services_.preferences, services_.windowDestruction);
    // Numbers this chooser so that a late stop closes only the one it was meant for: a stop for
    // chooser 3 that arrives once chooser 4 is open compares 3 with 4 and does nothing.
    const std::uint64_t shown = ++choosersShown_;
    const auto alive = lifetime_.owner();
    // Copied out because the snapshot is a reference and may belong to history_, which can change
    // while the panel is open.
    const auto id = snapshot.id;
    const auto source = snapshot.sourceProcessIdentifier;
    chooser_->present(
        snapshot.groups, snapshot.missingBackends, processing, std::move(models), snapshot.selectedIndex,
        snapshot.candidateTexts, snapshot.editedIndices, std::nullopt,
        [this, alive, id, source, reply](std::optional<TranscriptChooserResult> result) {
            if (!alive.lock()) {
                reply(std::nullopt);
                return;
            }
            // The choice is made, so a stop of the take has nothing left to close. Destroying the
            // stop_callback unregisters it, and waits if it is running on another thread just
            // then; it only posts, so that wait is short.
            chooserStop_.reset();
            // The panel answers from its own handlers; let it go on the next turn.
            QtMainThread::shared()->post(alive, [this] { chooser_.reset(); });
            // The outcome is answered only from this continuation, after focus has been handed
            // back, so that what the caller types does not meet the chooser's window.
            services_.handFocusBack(source, [this, alive, id, result, reply] {
                if (!alive.lock()) {
                    reply(std::nullopt);
                    return;
                }
                std::optional<TranscriptSelectionOutcome> outcome;
                // A dismissed picker carries no result: the stored interaction and the saved
                // processing settings stay as they were, and the caller gets no outcome.
                if (result) {
                    history_.rememberInteraction(id, result->selectedIndex, result->candidateTexts,
                                                 result->editedIndices, result->processingConfiguration);
                    if (services_.persistTranscriptProcessingConfiguration) {
                        services_.persistTranscriptProcessingConfiguration(result->processingConfiguration);
                    }
                    outcome = TranscriptSelectionOutcome{result->text, result->processingConfiguration};
                }
                // Lowered only after the focus hand-back, so no second picker opens between the
                // panel's answer and this point. It comes before the reply, which may lead to
                // another comparison.
                transcriptChooserActive_ = false;
                refreshTranscriptComparisonMenu();
                reply(std::move(outcome));
            });
        });
    // A token without a stop source can never be stopped, as when an old comparison is reopened
    // from the menu, so nothing is registered.
    if (!stop.stop_possible()) return;
    // Runs on the thread that cancels the take; the chooser is closed on the main thread.
    chooserStop_ = std::make_unique<std::stop_callback<std::function<void()>>>(
        std::move(stop), std::function<void()>([this, alive, shown] {
            QtMainThread::shared()->post(alive, [this, shown] {
                if (chooser_ && shown == choosersShown_) chooser_->finish(std::nullopt);
            });
        }));
}

void DictationRecoveryBridge::refreshTranscriptComparisonMenu() {
    MenuBarController* menu = services_.menu ? services_.menu() : nullptr;
    if (!menu) return;
    menu->setPreviousComparisonAvailable(history_.latest().has_value() && !transcriptChooserActive_);
}

// ---- Dictation recovery ----

void DictationRecoveryBridge::refreshTranscriptRecoveryMenu(WallTime now) {
    MenuBarController* menu = services_.menu ? services_.menu() : nullptr;
    if (!menu) return;
    // Takes in handingBack_ do not count here: while the last kept take is being typed, the row
    // stays available only if the timed entry is still valid.
    menu->setPreviousDictationAvailable(!kept_.empty() || transcriptRecovery_.entry(now) != nullptr);
}

void DictationRecoveryBridge::refreshAudioRecoveryMenu(WallTime now) {
    MenuBarController* menu = services_.menu ? services_.menu() : nullptr;
    if (!menu) return;
    menu->setPreviousDictationAudioAvailable(audioRecovery_.entry(now) != nullptr || oldestKeptClip().has_value());
}

void DictationRecoveryBridge::scheduleExpiry(QTimer* timer, WallTime at) {
    const double seconds = secondsBetween(wallNow(), at);
    // Rounded up so that the interval is not cut short of the expiry: 1.2341 s becomes 1235 ms. A
    // time already past gives 0, which fires on a coming turn of the event loop. The cap of 2.0e9
    // keeps the value below the int limit of 2147483647.
    const auto milliseconds = seconds <= 0 ? 0 : static_cast<int>(std::min(std::ceil(seconds * 1000), 2.0e9));
    timer->start(milliseconds);
}

// Notes the text before it is typed and returns the process that focus should go back to. A source
// given by the caller wins; otherwise the service is asked, and this must happen before
// clearDictationSource() forgets it.
std::optional<std::int32_t> DictationRecoveryBridge::recordTranscriptInsertAttempt(
    const std::string& text, const SpeechToTextConfiguration& configuration,
    std::optional<std::int32_t> sourceProcessIdentifier) {
    const auto now = wallNow();
    std::optional<std::int32_t> target = sourceProcessIdentifier;
    if (!target && services_.sourceApplication) target = services_.sourceApplication();
    // The dictation this described has reached insertion.
    if (services_.clearDictationSource) services_.clearDictationSource();
    transcriptRecovery_.record(text, now, configuration.transcriptRecoveryWindow, target, configuration.injectStrategy);
    std::shared_ptr<const DictationAudioRecoveryBuffer::Entry> clip;
    // The clip goes to the first attempt after its recording only: exchange() lowers the flag, so
    // a later paste of an old comparison does not claim audio that belongs to another take. The
    // attempt gets its own copy, which outlasts the expiry or replacement of the buffer's entry.
    if (const auto& stored = audioRecovery_.storedEntry(); stored && std::exchange(clipUntied_, false))
        clip = std::make_shared<const DictationAudioRecoveryBuffer::Entry>(*stored);
    recentAttempts_.push_back(
        Attempt{text, target, configuration.injectStrategy, configuration.transcriptRecoveryWindow, std::move(clip)});
    // Forgets the oldest attempt beyond the limit. A paste given up after that finds no match in
    // offerGivenUpPaste and is not kept.
    if (recentAttempts_.size() > attemptsKept) recentAttempts_.pop_front();
    transcriptRecoveryChanged(now);
    return target;
}

// Brings the menu row and the timer in line with the buffer; call it after each change to
// transcriptRecovery_. If the buffer holds nothing, a timer armed for an earlier entry is stopped.
void DictationRecoveryBridge::transcriptRecoveryChanged(WallTime now) {
    refreshTranscriptRecoveryMenu(now);
    if (const auto& stored = transcriptRecovery_.storedEntry()) {
        scheduleExpiry(transcriptExpiry_, stored->expiresAt);
    } else {
        transcriptExpiry_->stop();
    }
}

void DictationRecoveryBridge::offerGivenUpPaste(const std::string& owed) {
    // What was owed may carry the space that joined it to the take before: the attempt does not.
    const auto sameTake = [&owed](const std::string& attempted) {
        // Only one leading space is forgiven: an owed " hello" matches the attempt "hello", but
        // with two leading spaces it would not.
        return Text::canonicallyEqual(attempted, owed) ||
               (owed.starts_with(' ') && Text::canonicallyEqual(attempted, std::string_view(owed).substr(1)));
    };
    const auto now = wallNow();
    // A kept take handed back and kept again stays kept, once.
    if (const auto back = std::ranges::find_if(handingBack_, [&](const HandingBack& b) { return sameTake(b.take.text); });
        back != handingBack_.end()) {
        // The take is out of kept_ while it is typed, so the paste callback is told to put it back
        // instead of keeping a second copy here. That is also why the count adds one: with two
        // others in kept_, the notice says 3.
        back->keptAgain = true;
        services_.notice(keptNotice(kept_.size() + 1), noticeSeconds);
        return;
    }
    // Searched from the newest, so that when the same words were dictated twice the later attempt
    // supplies the clip, strategy and window.
    const auto attempt = std::find_if(recentAttempts_.rbegin(), recentAttempts_.rend(),
                                      [&](const Attempt& candidate) { return sameTake(candidate.text); });
    if (attempt == recentAttempts_.rend()) return;
    // Still on offer: it keeps what was delivered with it.
    std::optional<TranscriptDelivery> delivery;
    // Read before record() below replaces the entry, and attached again afterwards; in the other
    // order the delivery would be gone.
    if (const auto* entry = transcriptRecovery_.entry(now); entry && sameTake(entry->text)) delivery = entry->delivery;
    // The window it was meant for never pasted it: pasted again, it goes where the person is
    // then, with no focus moved back.
    transcriptRecovery_.record(attempt->text, now, attempt->recoveryWindow, std::nullopt, attempt->injectStrategy);
    if (delivery) transcriptRecovery_.attach(std::move(*delivery), now);
    bool inMemoryOnly = false;
    if (const auto id = kept_.keep(attempt->text, attempt->injectStrategy)) {
        if (attempt->clip) keptClips_[*id] = attempt->clip;
        // On disk before it is said kept: a kill, a crash or a lost display does not lose it.
        if (services_.keptRecords)
            inMemoryOnly = services_.keptRecords->keep(*id, KeptTakeRecord{attempt->text, attempt->injectStrategy,
                                                                           epochMilliseconds()}) ==
                           KeptTakeRecords::Where::nowhere;
        Log::category("stt.inject").info("{} take(s) kept for Paste Previous Dictation", kept_.size());
    }
    transcriptRecoveryChanged(now);
    refreshAudioRecoveryMenu(now);
    services_.notice(keptNotice(kept_.size(), inMemoryOnly), noticeSeconds);
}

void DictationRecoveryBridge::attachDelivery(TranscriptDelivery delivery) {
    transcriptRecovery_.attach(std::move(delivery), wallNow());
}

void DictationRecoveryBridge::keepRefusedReview(const std::string& text, const SpeechToTextConfiguration& configuration) {
    // Nothing was typed, yet the text is recorded like an attempt, so Paste Previous Dictation can
    // offer it until its window ends. With no source given, the service supplies the target.
    recordTranscriptInsertAttempt(text, configuration, std::nullopt);
}

void DictationRecoveryBridge::recordRecoverableDictationAudio(CapturedAudio audio,
                                                              const SpeechToTextConfiguration& configuration) {
    const auto now = wallNow();
    const auto source = services_.sourceApplication ? services_.sourceApplication() : std::nullopt;
    audioRecovery_.record(std::move(audio), now, configuration.audioRecoveryWindow, source, configuration);
    // Three marks for the new clip: its words have not landed yet, the next insert attempt may
    // claim it, and the raised counter tells a reprocessing already under way that its own clip is
    // no longer the newest.
    audioLanded_ = false;
    clipUntied_ = true;
    ++audioRecorded_;
    refreshAudioRecoveryMenu(now);
    if (const auto& stored = audioRecovery_.storedEntry()) {
        scheduleExpiry(audioExpiry_, stored->expiresAt);
    } else {
        audioExpiry_->stop();
    }
}

void DictationRecoveryBridge::clearRecoverableDictationAudio() {
    audioExpiry_->stop();
    audioRecovery_.clear();
    refreshAudioRecoveryMenu(wallNow());
}

void DictationRecoveryBridge::recoverableDictationAudioLanded() {
    // Landing does not delete the clip: it can still be reprocessed until it expires or a press
    // that keeps no audio clears it.
    if (audioRecovery_.storedEntry()) audioLanded_ = true;
}

// An empty press clears the stored clip only once its words have landed; otherwise that clip may
// be the one copy of what was said.
void DictationRecoveryBridge::pressKeptNoAudio() {
    if (!audioRecovery_.storedEntry()) return;
    if (!audioLanded_) {
        Log::category("stt.runtime").info("a press kept no audio; the audio of the take that did not land stays");
        return;
    }
    clearRecoverableDictationAudio();
}

void DictationRecoveryBridge::type(const std::string& text, InjectStrategy strategy, Reply<bool> reply) {
    auto inserter = services_.makeInserter ? services_.makeInserter(strategy) : nullptr;
    // Without an inserter the reply runs at once, before type() returns, so callers must have
    // their state ready before the call.
    if (!inserter) {
        reply(false);
        return;
    }
    // The inserter waits on the desktop (clipboard hand-over, key events): off the main thread.
    tasks_.postBlocking(
        [inserter, text, reply](std::stop_token stop) {
            // The result is posted with no lifetime handle, so the reply can run after the bridge
            // has ended. Replies passed to type() therefore test their own handle before using
            // members.
            const bool typed = inserter->insert(text, stop);
            QtMainThread::shared()->post([reply, typed] { reply(typed); });
        },
        "q.insert");
}

void DictationRecoveryBridge::pastePreviousDictation() {
    const auto now = wallNow();
    if (auto take = kept_.takeOldest()) {
        // The oldest kept take first: every take said kept comes back, each once.
        refreshTranscriptRecoveryMenu(now);
        const auto id = take->id;
        const auto text = take->text;
        const auto strategy = take->injectStrategy;
        // Listed before type() is called, because its reply may come straight away and looks the
        // take up by id. Id, text and strategy were copied above since the take is moved here.
        handingBack_.push_back(HandingBack{std::move(*take), false});
        const auto alive = lifetime_.owner();
        type(text, strategy, [this, alive, id](bool typed) {
            if (!alive.lock()) return;
            const auto found = std::ranges::find_if(handingBack_, [id](const HandingBack& b) { return b.take.id == id; });
            if (found == handingBack_.end()) return;
            auto back = std::move(*found);
            handingBack_.erase(found);
            // A take returns to kept_ if typing failed, or if offerGivenUpPaste reported it given
            // up meanwhile, even when the inserter said it was typed. Otherwise its clip and
            // record go; kept_ needs no release, as takeOldest() already removed it.
            if (!typed || back.keptAgain) kept_.putBack(std::move(back.take));
            else {
                keptClips_.erase(id);
                if (services_.keptRecords) services_.keptRecords->release(id);
            }
            if (!typed) services_.notice("Couldn't paste the previous dictation", noticeSeconds);
            refreshTranscriptRecoveryMenu(wallNow());
            refreshAudioRecoveryMenu(wallNow());
        });
        return;
    }
    // With no kept take, the timed entry is used. It is not consumed: it can be pasted again until
    // it expires.
    const auto* entry = transcriptRecovery_.entry(now);
    refreshTranscriptRecoveryMenu(now);
    if (!entry) {
        services_.notice("No recoverable dictation", noticeSeconds);
        return;
    }
    const auto copy = *entry;
    const auto alive = lifetime_.owner();
    // Where the person is now: the focus is never moved back to where the take was spoken.
    type(copy.text, copy.injectStrategy, [this, alive](bool typed) {
        if (alive.lock() && !typed) services_.notice("Couldn't paste the previous dictation", noticeSeconds);
    });
}

void DictationRecoveryBridge::reviewPreviousTranscriptComparison() {
    if (!history_.latest()) {
        refreshTranscriptComparisonMenu();
        services_.notice("No previous transcript comparison", noticeSeconds);
        return;
    }
    // Copied whole, because the answer comes later and a new comparison may have replaced the
    // latest one by then.
    const auto snapshot = *history_.latest();
    const auto alive = lifetime_.owner();
    presentTranscriptComparison(snapshot, [this, alive, snapshot](std::optional<TranscriptSelectionOutcome> outcome) {
        if (!alive.lock() || !outcome) return;
        auto configuration = snapshot.configuration;
        // The picker may have changed the processing settings, so the chosen ones replace those
        // stored with the comparison.
        configuration.transcriptProcessing = outcome->processingConfiguration;
        insertDictationText(outcome->text, configuration, snapshot.sourceProcessIdentifier,
                            [this, alive](bool typed) {
                                if (alive.lock() && !typed) {
                                    services_.notice("Couldn't paste the selected transcript", noticeSeconds);
                                }
                            });
    });
}

// The steps run in this order: voice command, review of the rewrite, record of the attempt, focus,
// typing. They are built as closures from the last to the first because each may answer later. A
// reply of true means there is no failure to report: it is also given for a handled command and
// for a dismissed review.
void DictationRecoveryBridge::insertDictationText(const std::string& text,
                                                  const SpeechToTextConfiguration& configuration,
                                                  std::optional<std::int32_t> sourceProcessIdentifier,
                                                  Reply<bool> reply) {
    const auto alive = lifetime_.owner();
    auto typeIt = [this, alive, configuration, sourceProcessIdentifier, reply](std::string finalText,
                                                                             SpeechToTextConfiguration settings) {
        if (!alive.lock()) {
            reply(false);
            return;
        }
        // Recorded before focus moves and before typing, so that a paste that then fails can be
        // matched by offerGivenUpPaste or pasted again.
        const auto target = recordTranscriptInsertAttempt(finalText, settings, sourceProcessIdentifier);
        services_.handFocusBack(target, [this, alive, finalText, settings, reply] {
            if (!alive.lock()) {
                reply(false);
                return;
            }
            type(finalText, settings.injectStrategy, reply);
        });
    };
    auto reviewThenType = [this, alive, configuration, sourceProcessIdentifier, reply, typeIt](const std::string& plain) {
        if (!configuration.transcriptProcessing.enabled || !services_.reviewTranscriptProcessing) {
            typeIt(plain, configuration);
            return;
        }
        // With the rewrite on, the review always opens on this path; a dismissal types nothing.
        services_.reviewTranscriptProcessing(
            plain, configuration.transcriptProcessing, sourceProcessIdentifier,
            [alive, configuration, reply, typeIt](std::optional<TranscriptProcessingReviewOutcome> outcome) {
                if (!alive.lock() || !outcome) {
                    reply(true);
                    return;
                }
                auto settings = configuration;
                settings.transcriptProcessing = outcome->configuration;
                typeIt(outcome->text, settings);
            });
    };
    // Parsed from the words as they were spoken, before any rewrite could change them. With no
    // command handler, a spoken command is treated as ordinary text.
    const auto command = VoiceCommandParser::parse(text, configuration.commands);
    if (command && services_.handleVoiceCommand) {
        services_.handleVoiceCommand(*command, [reply, reviewThenType, text](bool handled) {
            if (handled) {
                reply(true);
                return;
            }
            // A command that nobody handled is typed as dictation instead of being lost.
            reviewThenType(text);
        });
        return;
    }
    reviewThenType(text);
}

// ---- Reprocessing the kept clip ----

void DictationRecoveryBridge::reprocessPreviousDictationAudio() {
    const auto now = wallNow();
    // The oldest kept take's clip first, as Paste Previous Dictation gives the oldest kept take;
    // then the last clip, for its recovery window.
    const auto kept = oldestKeptClip();
    const auto* entry = kept ? kept->second.get() : audioRecovery_.entry(now);
    if (!entry) {
        refreshAudioRecoveryMenu(now);
        services_.notice("No recoverable dictation audio", noticeSeconds);
        return;
    }
    if (reprocessing_) {
        services_.notice("Already reprocessing dictation audio", noticeSeconds);
        return;
    }
    refreshAudioRecoveryMenu(now);
    services_.notice("Reprocessing previous dictation audio", noticeSeconds);
    // Stays set through transcription, picker and paste, so one run is in progress at a time. It
    // also lets download notices through in transcribeRecoveredAudio.
    reprocessing_ = true;
    // A copy, because the buffer entry may expire, be cleared or be replaced while the engines
    // work.
    const auto copy = *entry;
    // Tells later whether a newer clip arrived. If the counter is 5 here and a new recording makes
    // it 6, a failure does not write the old clip over the new one, and a success does not mark
    // the new one as landed.
    const auto recorded = audioRecorded_;
    const std::optional<std::uint64_t> keptTake = kept ? std::optional(kept->first) : std::nullopt;
    const auto alive = lifetime_.owner();
    transcribeRecoveredAudio(copy, [this, alive, copy, recorded, keptTake](std::optional<TranscriptSelectionOutcome> outcome) {
        if (!alive.lock()) return;
        if (!outcome) {
            // Long enough to read a reason, as a take's failure notice is.
            const std::string text = "Couldn't reprocess previous audio" +
                                     (reprocessingFailure_ ? ": " + *reprocessingFailure_ : std::string());
            Log::category("stt.runtime").info("reprocessing notice: {}", text);
            // Said kept, so kept: a clip whose window passed while a slow engine worked stays for
            // another window, unless a newer one took its place. A kept take's clip stays with it.
            if (const auto failedAt = wallNow(); !keptTake && recorded == audioRecorded_ && !audioRecovery_.entry(failedAt)) {
                audioRecovery_.record(copy.audio, failedAt, copy.configuration.audioRecoveryWindow,
                                      copy.sourceProcessIdentifier, copy.configuration);
                refreshAudioRecoveryMenu(failedAt);
                if (const auto& stored = audioRecovery_.storedEntry()) scheduleExpiry(audioExpiry_, stored->expiresAt);
            }
            services_.notice(text, reprocessingFailure_ ? 5 : noticeSeconds);
            reprocessing_ = false;
            return;
        }
        auto configuration = copy.configuration;
        configuration.transcriptProcessing = outcome->processingConfiguration;
        insertDictationText(outcome->text, configuration, copy.sourceProcessIdentifier,
                            [this, alive, recorded, keptTake](bool typed) {
                                if (!alive.lock()) return;
                                if (!typed) services_.notice("Couldn't paste the reprocessed dictation", noticeSeconds);
                                // The kept take the clip was of has landed: off the list.
                                else if (keptTake) letGo(*keptTake);
                                else if (recorded == audioRecorded_) recoverableDictationAudioLanded();
                                reprocessing_ = false;
                                refreshTranscriptRecoveryMenu(wallNow());
                                refreshAudioRecoveryMenu(wallNow());
                            });
    });
}

void DictationRecoveryBridge::transcribeRecoveredAudio(const DictationAudioRecoveryBuffer::Entry& entry,
                                                       Reply<std::optional<TranscriptSelectionOutcome>> reply) {
    // Uses the settings stored with the clip, not the current ones, so the clip is transcribed as
    // its take was configured.
    auto engines = RecoveredAudioReprocessing::engines(entry.configuration, services_.engineFactory,
                                                       services_.isModelDownloaded);
    // One read-only copy shared by the engines and the worker task, so it lives as long as any of
    // them needs it.
    auto clip = std::make_shared<const CapturedAudio>(entry.audio);
    const bool installedOnly = entry.configuration.hyperMode;
    const auto alive = lifetime_.owner();
    // Cleared so that the notice does not give a reason left over from an earlier run.
    reprocessingFailure_.reset();
    // The engines reach their models as a take's do: the tray's rows and the indicator follow a
    // download, and its end clears or names the row.
    RecoveredAudioReprocessing::ModelReach reach;
    reach.preparationLimitSeconds = services_.preparationLimitSeconds;
    reach.onModelStatus = [this, alive](SpeechToTextBackend backend, ModelStatus status) {
        // Moved to the main thread before the menu rows, the notice or reprocessing_ is touched.
        QtMainThread::shared()->post(alive, [this, backend, status] {
            if (services_.modelStatus) services_.modelStatus(backend, status);
            // Rows take each status, but the notice is only for a download during a run: a status
            // that arrives after the end shows nothing.
            if (status.kind != ModelStatus::Kind::downloading || !reprocessing_) return;
            std::string text = "Reprocessing previous audio \u2014 downloading " + std::string(displayName(backend));
            // A fraction of 0.426 shows as 42%, cut and not rounded; 1.2 shows as 100%. If the
            // fraction is missing or not finite, the text has no percentage.
            if (status.fraction && std::isfinite(*status.fraction))
                text += " (" + std::to_string(std::clamp(static_cast<int>(*status.fraction * 100), 0, 100)) + "%)";
            services_.notice(text, 5);
        });
    };
    tasks_.postBlocking(
        [this, alive, engines, clip, installedOnly, entry, reply, reach](std::stop_token stop) {
            auto gathered = RecoveredAudioReprocessing::candidates(engines, clip, installedOnly, stop, reach);
            QtMainThread::shared()->post([this, alive, engines, gathered = std::move(gathered), entry, reply] {
                // Once the bridge is gone the engines go with this closure.
                if (!alive.lock()) {
                    reply(std::nullopt);
                    return;
                }
                const auto& candidates = gathered.candidates;
                if (!gathered.failureReasons.empty()) {
                    // The first reason is kept even if other engines gave text. It is shown only
                    // when the run ends without an outcome.
                    reprocessingFailure_ = gathered.failureReasons.front();
                    Log::category("stt.runtime").info("reprocessing: a model could not be reached: {}",
                                                      gathered.failureReasons.front());
                }
                // The engines made here go once the result is known, one after another.
                tasks_.postBlocking(
                    [engines] {
                        // Queued before the candidates are weighed, so every way out below leaves
                        // the engines to be unloaded. The closure holds them until then.
                        for (const auto& engine : engines) engine->unload();
                    },
                    "q.reprocess");
                const auto analysis = TranscriptArbiter::analyze(candidates);
                if (!analysis.resolution) {
                    // Every engine answered, with nothing: that is the reason to give.
                    if (!reprocessingFailure_) reprocessingFailure_ = "no speech was heard in it";
                    reply(std::nullopt);
                    return;
                }
                if (const auto* agreed = analysis.resolution->agreedText()) {
                    // The engines agree, so the text is returned without a picker, with the clip's
                    // own processing settings.
                    reply(TranscriptSelectionOutcome{*agreed, entry.configuration.transcriptProcessing});
                    return;
                }
                const auto* groups = analysis.resolution->divergedGroups();
                if (!groups || groups->size() < 2) {
                    reply(std::nullopt);
                    return;
                }
                // Checked before the history is written, so the comparison in the open picker
                // stays the latest one.
                if (transcriptChooserActive_) {
                    services_.notice("A transcript picker is already open", noticeSeconds);
                    reply(std::nullopt);
                    return;
                }
                history_.record(*groups, RecoveredAudioReprocessing::missingBackends(engines, *groups),
                                entry.sourceProcessIdentifier, entry.configuration, wallNow());
                refreshTranscriptComparisonMenu();
                if (!history_.latest()) {
                    reply(std::nullopt);
                    return;
                }
                // No stop token is passed: this picker stays until the person answers it, and that
                // answer goes straight to the reprocessing reply.
                presentTranscriptComparison(*history_.latest(), reply);
            });
        },
        "q.reprocess");
}

}  // namespace quorlane
