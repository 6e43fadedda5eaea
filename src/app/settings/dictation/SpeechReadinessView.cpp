/*
 * Runs one readiness check at a time and shows its outcome under the button. A click copies the
 * speech settings on the main thread, a pool task builds the engine and questions it under a time
 * limit, and the resulting text is posted back to the main thread, where widgets may be touched.
 * The checking_ flag is set before the task starts and cleared in that posted step; refresh()
 * turns it, together with the presence of a transcriber factory, into the button's enabled state.
 */
#include "app/settings/dictation/SpeechReadinessView.hpp"

#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

#include <stop_token>

#include "app/settings/SettingsModel.hpp"
#include "app/core/QtMainThread.hpp"
#include "base/Log.hpp"
#include "base/Scheduler.hpp"
#include "dictation/Transcribing.hpp"
#include "dictation/TranscriptionTimeout.hpp"

namespace quorlane {

SpeechReadinessView::SpeechReadinessView(SettingsModel& settings, QWidget* parent, Services services)
    : QWidget(parent),
      settings_(settings),
      services_(std::move(services)),
      button_(new QPushButton(QStringLiteral("Check speech readiness"), this)),
      detail_(new QLabel(QString::fromUtf8(initialDetail), this)) {
    // A service passed in by the caller is kept; only an empty pointer gets the default.
    if (!services_.mainThread) services_.mainThread = QtMainThread::shared();
    if (!services_.scheduler) services_.scheduler = Scheduler::system();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(button_, 0, Qt::AlignLeft);
    detail_->setWordWrap(true);
    // The engine supplies this text. QLabel guesses the format by default, so anything that looks
    // like markup would be rendered instead of shown.
    detail_->setTextFormat(Qt::PlainText);
    detail_->setForegroundRole(QPalette::PlaceholderText);
    QFont font = detail_->font();
    font.setPointSizeF(font.pointSizeF() * 0.9);
    detail_->setFont(font);
    column->addWidget(detail_);
    connect(button_, &QPushButton::clicked, this, [this] { check(); });
    observer_ = settings_.addObserver(whileAlive(lifetime_.owner(), [this] { refresh(); }));
    refresh();
}

// The settings model is held by reference and can outlive the view, so the callback is taken off
// its list here.
SpeechReadinessView::~SpeechReadinessView() { settings_.removeObserver(observer_); }

QString SpeechReadinessView::detail() const { return detail_->text(); }

void SpeechReadinessView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Spontaneous show events come from the window system, for example when a minimized window is
    // restored; the last answer stays then. A running check keeps its text too.
    if (!event->spontaneous() && !checking_) detail_->setText(QString::fromUtf8(initialDetail));
}

void SpeechReadinessView::refresh() { button_->setEnabled(!checking_ && settings_.transcriberFactory); }

void SpeechReadinessView::check() {
    // Checked here as well as in refresh(), because check() is public and can be called without
    // the button.
    if (checking_ || !settings_.transcriberFactory) return;
    checking_ = true;
    refresh();
    // A copy, so the pool task does not read the live settings while the main thread may change
    // them.
    const auto speech = settings_.config().speechToText;
    const auto owner = lifetime_.owner();
    SpeechReadinessView* self = this;
    // Building the engine counts against the limit too: a factory that hangs still ends the check.
    std::function<SpeechEngineReadiness(std::stop_token)> ask = [factory = settings_.transcriberFactory,
                                                                 speech](std::stop_token) {
        const auto engine = factory(speech.backend, speech.api, speech.language);
        // No engine counts as an answer: the default readiness is returned and its detail text is
        // shown, not the time-out text.
        if (!engine) return SpeechEngineReadiness{};
        return engine->readiness();
    };
    tasks_.postBlocking(
        [ask = std::move(ask), owner, self, main = services_.mainThread,
         scheduler = services_.scheduler](std::stop_token stop) {
            // An engine that throws has not answered either: the button must come back.
            std::string text = timedOutDetail;
            try {
                // An empty outcome leaves the time-out text set above in place.
                if (auto outcome = TranscriptionTimeout::run<SpeechEngineReadiness>(limitSeconds, ask, stop, scheduler))
                    text = std::move(outcome->detail);
            } catch (const std::exception& error) {
                Log::engine().error("speech readiness check failed: {}", error.what());
                text = failedDetail;
            }
            // Skipped once the view is gone: only then is `self` dangling.
            main->post(owner, [self, text = std::move(text)] {
                self->detail_->setText(QString::fromStdString(text));
                // Must come before refresh(), which would otherwise still see a running check and
                // leave the button disabled.
                self->checking_ = false;
                self->refresh();
            });
        },
        "q.readiness");
}

}  // namespace quorlane
