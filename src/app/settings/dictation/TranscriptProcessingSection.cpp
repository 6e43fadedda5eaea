#include "app/settings/dictation/TranscriptProcessingSection.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QStyle>

#include "app/rewrite/TranscriptWorkbenchSection.hpp"
#include "app/settings/SettingControls.hpp"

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
    if (lock.isNull()) lock = QApplication::style()->standardIcon(QStyle::SP_MessageBoxInformation);
    symbol->setPixmap(lock.pixmap(14, 14));
    layout->addWidget(symbol, 0, Qt::AlignTop);
    layout->addWidget(dictationCaptionLabel(text, row), 1);
    return row;
}

}  // namespace

TranscriptProcessingSection::TranscriptProcessingSection(SettingsModel& settings, QWidget* parent)
    : DictationSection(settings, parent) {
    auto [enable, refreshEnable] = SettingControls::toggle(
        QStringLiteral("Rewrite final transcript with an LLM"),
        settings_.bind<bool>([](Configuration& c) -> bool& { return c.speechToText.transcriptProcessing.enabled; }),
        this);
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

    onRefresh([this] {
        const auto& processing = settings_.config().speechToText.transcriptProcessing;
        const bool remote = processing.backend == TranscriptProcessingConfiguration::Backend::remoteAPI;
        rows()->setRowVisible(remoteNote_, processing.enabled && remote);
        rows()->setRowVisible(localNote_, processing.enabled && !remote);
    });
    refresh();
}

}  // namespace quorlane
