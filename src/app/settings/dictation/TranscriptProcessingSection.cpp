/*
 * Shows one switch and three notes, of which at most one is visible. Flipping the switch changes
 * the stored configuration through switchRewrite, which may also move the backend; the refresh
 * callback then reads the enabled flag and backend back and picks the note. The notes therefore
 * follow what is stored, whichever control changed it.
 */
#include "app/settings/dictation/TranscriptProcessingSection.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QStyle>

#include <utility>

#include "app/rewrite/TranscriptWorkbenchSection.hpp"
#include "app/settings/SettingControls.hpp"
#include "net/APIEndpointConfig.hpp"
#include "rewrite/TranscriptProcessingConfiguration.hpp"
#include "settings/Configuration.hpp"

namespace quorlane {

namespace {

// The grey "stays here" note: a lock symbol and a caption.
QWidget* processingLocalNote(const QString& text, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    auto* symbol = new QLabel(row);
    QIcon lock = dictationSymbol(QStringLiteral("lock.shield"));
    // A null icon would give an empty pixmap and leave the note without a symbol, so the style's
    // information icon stands in.
    if (lock.isNull()) lock = QApplication::style()->standardIcon(QStyle::SP_MessageBoxInformation);
    symbol->setPixmap(lock.pixmap(14, 14));
    layout->addWidget(symbol, 0, Qt::AlignTop);
    layout->addWidget(dictationCaptionLabel(text, row), 1);
    return row;
}

// Switching the rewrite on. This build has no on-device text runtime, so a rewrite left on the
// on-device backend would never run: it moves to the configured endpoint when there is one.
void switchRewrite(TranscriptProcessingConfiguration& processing, bool on) {
    using Backend = TranscriptProcessingConfiguration::Backend;
    // Stored before the early return, so that switching off, or on without a configured endpoint,
    // still takes effect.
    processing.enabled = on;
    // A backend that is already an API is kept as chosen. Switching off leaves the backend alone
    // too, so a move made earlier is not undone.
    if (!on || processing.backend != Backend::mlx || !processing.api.isConfigured()) return;
    const auto url = processing.api.url();
    processing.backend = url && APIEndpointConfig::isLoopbackHost(*url) ? Backend::localAPI : Backend::remoteAPI;
}

}  // namespace

TranscriptProcessingSection::TranscriptProcessingSection(SettingsModel& settings, QWidget* parent)
    : DictationSection(settings, parent) {
    // Written out instead of using settings_.bind, because one flip may change two fields: the
    // enabled flag and the backend go into the same send.
    SettingBinding<bool> enabled{
        [this] { return settings_.config().speechToText.transcriptProcessing.enabled; },
        [this](bool on) {
            settings_.send([on](Configuration& c) { switchRewrite(c.speechToText.transcriptProcessing, on); });
        }};
    auto [enable, refreshEnable] =
        SettingControls::toggle(QStringLiteral("Rewrite final transcript with an LLM"), std::move(enabled), this);
    enable_ = enable;
    rows()->addRow(enable_);
    onRefresh(refreshEnable);

    remoteNote_ = rewriteWarning(
        QStringLiteral("Remote processing sends the final dictated text to the configured provider."),
        "exclamationmark.shield", this);
    remoteNote_->setObjectName(QStringLiteral("remoteProcessingNote"));
    rows()->addRow(remoteNote_);
    localNote_ = processingLocalNote(QStringLiteral("Processing stays on this computer."), this);
    localNote_->setObjectName(QStringLiteral("localProcessingNote"));
    rows()->addRow(localNote_);

    // This build has no on-device text runtime: the on-device backend processes nothing, so it
    // must not be promised as private processing.
    endpointNeededNote_ = rewriteWarning(
        QStringLiteral("This build cannot run a rewrite model on this computer. Choose a local or remote API "
                       "endpoint for the rewrite."),
        "exclamationmark.triangle", this);
    endpointNeededNote_->setObjectName(QStringLiteral("endpointNeededNote"));
    rows()->addRow(endpointNeededNote_);

    onRefresh([this] {
        using Backend = TranscriptProcessingConfiguration::Backend;
        const auto& processing = settings_.config().speechToText.transcriptProcessing;
        // The three conditions test different values of one backend field, so they exclude each
        // other, and with the rewrite off all rows are hidden. Switched on with mlx stored and no
        // configured endpoint, the backend stays mlx and the endpoint-needed note appears.
        rows()->setRowVisible(remoteNote_, processing.enabled && processing.backend == Backend::remoteAPI);
        rows()->setRowVisible(localNote_, processing.enabled && processing.backend == Backend::localAPI);
        rows()->setRowVisible(endpointNeededNote_, processing.enabled && processing.backend == Backend::mlx);
    });
    refresh();
}

}  // namespace quorlane
