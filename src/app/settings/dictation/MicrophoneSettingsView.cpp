#include "app/settings/dictation/MicrophoneSettingsView.hpp"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "app/settings/SettingsModel.hpp"
#include "app/settings/dictation/DictationSection.hpp"

namespace quorlane {

namespace {

// A screen reader says the meter's value in whole percent and looks into every change: ten steps
// a person can tell apart by ear, no more often than a few times a second, keep its queue free for
// the person's moves. The picture follows at the same pace.
constexpr int meterSteps = 10;
constexpr int meterPaceMs = 250;

}  // namespace

MicrophoneSettingsView::MicrophoneSettingsView(SettingsModel& settings, QWidget* parent,
                                               MicrophoneTestModel::Services services)
    : QWidget(parent),
      settings_(settings),
      test_(MicrophoneTestModel::make(std::move(services))),
      picker_(new QComboBox(this)),
      refreshButton_(new QPushButton(QStringLiteral("Refresh inputs"), this)),
      testButton_(new QPushButton(this)),
      meter_(new QProgressBar(this)),
      meterPace_(new QTimer(this)),
      status_(dictationCaptionLabel({}, this)),
      hint_(dictationCaptionLabel({}, this)) {
    auto* form = new QFormLayout(this);
    form->setContentsMargins(0, 0, 0, 0);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    picker_->setObjectName(QStringLiteral("microphone"));
    picker_->setAccessibleName(QStringLiteral("Microphone"));
    form->addRow(QStringLiteral("Microphone"), picker_);

    auto* row = new QHBoxLayout;
    row->setAlignment(Qt::AlignVCenter);
    row->addWidget(refreshButton_);
    row->addWidget(testButton_);
    meter_->setRange(0, meterSteps);
    meter_->setFixedWidth(100);
    meter_->setTextVisible(false);
    meter_->setAccessibleName(QStringLiteral("Microphone input level"));
    meterPace_->setSingleShot(true);
    meterPace_->setInterval(meterPaceMs);
    connect(meterPace_, &QTimer::timeout, this, [this] { showLevel(); });
    row->addWidget(meter_);
    row->addStretch(1);
    form->addRow(row);
    form->addRow(status_);
    hint_->setText(QStringLiteral("Grant Microphone permission in the Permissions section below to test input."));
    form->addRow(hint_);

    connect(picker_, &QComboBox::activated, this, [this](int index) { choose(index); });
    connect(refreshButton_, &QPushButton::clicked, this, [this] { test_->refresh(); });
    connect(testButton_, &QPushButton::clicked, this, [this] { pressTest(); });

    // Both models outlive no view of theirs: the observers go with this widget.
    settingsObserver_ = settings_.addObserver(whileAlive(lifetime_.owner(), [this] { refresh(); }));
    testObserver_ = test_->addObserver(whileAlive(lifetime_.owner(), [this] { refresh(); }));
    refresh();
}

MicrophoneSettingsView::~MicrophoneSettingsView() {
    settings_.removeObserver(settingsObserver_);
    test_->removeObserver(testObserver_);
    test_->stop();
}

bool MicrophoneSettingsView::microphoneGranted() const {
    const auto& granted = settings_.granted();
    const auto entry = granted.find(Permission::microphone);
    return entry != granted.end() && entry->second;
}

void MicrophoneSettingsView::refresh() {
    const auto& configured = settings_.config().speechToText.inputDeviceUID;
    const auto& devices = test_->devices();
    std::vector<std::pair<QString, QString>> options{{QStringLiteral("System Default"), QString()}};
    for (const auto& device : devices)
        options.emplace_back(QString::fromStdString(device.name), QString::fromStdString(device.uid));
    const bool listed = configured && std::ranges::any_of(devices, [&](const AudioInputDevice& device) {
                            return device.uid == *configured;
                        });
    // A stored microphone that is not plugged in stays chosen, and says so.
    if (configured && !listed)
        options.emplace_back(QStringLiteral("Selected microphone unavailable"), QString::fromStdString(*configured));
    {
        const QSignalBlocker quiet(picker_);
        bool same = picker_->count() == static_cast<int>(options.size());
        for (int i = 0; same && i < picker_->count(); ++i)
            same = picker_->itemText(i) == options[static_cast<std::size_t>(i)].first &&
                   picker_->itemData(i).toString() == options[static_cast<std::size_t>(i)].second;
        if (!same) {
            picker_->clear();
            for (const auto& [label, uid] : options) picker_->addItem(label, uid);
        }
        const int index = picker_->findData(QString::fromStdString(configured.value_or("")));
        picker_->setCurrentIndex(std::max(index, 0));
    }
    picker_->setEnabled(!test_->testing());

    const bool testing = test_->testing();
    testButton_->setText(testing ? QStringLiteral("Stop input test") : QStringLiteral("Test microphone"));
    testButton_->setEnabled(testing || (settings_.microphoneTestCapture && microphoneGranted()));
    showLevel();
    status_->setText(QString::fromStdString(test_->status()));
    hint_->setVisible(!microphoneGranted());
}

void MicrophoneSettingsView::showLevel() {
    const int step = static_cast<int>(std::lround(test_->level() * meterSteps));
    if (step == meter_->value()) return;
    // A held change is shown when the pace allows; an ended test empties the meter at once.
    if (meterPace_->isActive() && test_->testing()) return;
    meter_->setValue(step);
    meterPace_->start();
}

void MicrophoneSettingsView::choose(int index) {
    if (index < 0) return;
    const std::string uid = picker_->itemData(index).toString().toStdString();
    settings_.send([uid](Configuration& c) {
        c.speechToText.inputDeviceUID = uid.empty() ? std::nullopt : std::optional(uid);
    });
    // Without a controller nothing changed: show the stored choice again.
    refresh();
}

void MicrophoneSettingsView::pressTest() {
    if (test_->testing()) {
        test_->stop();
        return;
    }
    if (!settings_.microphoneTestCapture) return;
    test_->start(settings_.microphoneTestCapture, settings_.config().speechToText.inputDeviceUID);
}

void MicrophoneSettingsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Coming back to the pane starts afresh; a window raised from the taskbar keeps its line.
    if (!event->spontaneous()) test_->resetStatus();
    test_->refresh();
}

void MicrophoneSettingsView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    test_->stop();
}

}  // namespace quorlane
