/*
 * Builds the settings rows for the Bluetooth start delay and keeps them in step with the
 * configuration. Pickers and numeric fields write through bindings, and the bindings for the meter
 * thresholds also bound what passes through them. One refresh callback re-reads the configuration
 * to update the help texts, enable the meter rows and redraw the diagnostics, while a separate
 * observer redraws the diagnostics alone. Both callbacks follow member pointers, so the first
 * refresh() has to come after the widgets exist.
 */
#include "app/settings/dictation/BluetoothAudioDelaySection.hpp"

#include <QComboBox>
#include <QFormLayout>
#include <QFrame>
#include <QLabel>

#include <algorithm>
#include <climits>
#include <cmath>

#include "app/settings/NumericSettingField.hpp"
#include "app/settings/SettingControls.hpp"
#include "app/settings/dictation/BluetoothAudioDelayDiagnosticsView.hpp"
#include "app/settings/dictation/BluetoothDelayOptionHelp.hpp"

namespace quorlane {

namespace {

using BluetoothDelay = BluetoothAudioDelayConfiguration;

// Pairs each case with its label in the order allCases gives, which becomes the order of the
// picker's entries.
template <class E>
std::vector<std::pair<QString, E>> bluetoothDelayCases() {
    std::vector<std::pair<QString, E>> out;
    for (E value : allCases<E>()) {
        const auto name = displayName(value);
        // The length is passed along, so the conversion does not depend on a terminating null
        // character.
        out.emplace_back(QString::fromUtf8(name.data(), static_cast<int>(name.size())), value);
    }
    return out;
}

// The help of the stored option and the list of every option, both from the enumeration.
template <class E>
std::pair<std::string, std::vector<BluetoothDelayOptionHelp::Option>> bluetoothDelayHelp(E selected) {
    std::vector<BluetoothDelayOptionHelp::Option> options;
    for (E value : allCases<E>()) options.push_back({std::string(displayName(value)), std::string(helpText(value))});
    return {std::string(helpText(selected)), std::move(options)};
}

}  // namespace

// The configuration holds seconds while the field edits whole milliseconds, so the binding
// converts in both directions.
SettingBinding<int> BluetoothAudioDelaySection::meteredActiveWindowMilliseconds(SettingsModel& settings) {
    auto binding = settings.bind<double>(
        [](Configuration& c) -> double& { return c.speechToText.bluetoothAudioDelay.meteredActiveWindow; });
    // Reading corrects only what is shown: a stored 0.02 s appears as 50 and nothing is written
    // back. Writing 30 stores max(50, 30) / 1000 = 0.05 s.
    return {[binding] {
                const double ms = std::round(binding.get() * 1000);  // halves away from zero
                // Tested before the clamp, because NaN compares false with both bounds and would
                // pass through it into an undefined conversion to int.
                if (std::isnan(ms)) return 50;
                // Clamped while still a double: converting a value beyond the range of int is
                // undefined, and this also brings infinity down to INT_MAX.
                return static_cast<int>(std::clamp(ms, 50.0, static_cast<double>(INT_MAX)));
            },
            [binding](int ms) { binding.set(std::max(50, ms) / 1000.0); }};
}

SettingBinding<double> BluetoothAudioDelaySection::meteredRMSFloor(SettingsModel& settings) {
    auto binding = settings.bind<double>(
        [](Configuration& c) -> double& { return c.speechToText.bluetoothAudioDelay.meteredRMSFloor; });
    // One rule serves reading and writing. NaN needs its own branch because std::clamp would hand
    // it back unchanged; here it becomes the minimum.
    auto bounded = [](double rms) {
        if (std::isnan(rms)) return BluetoothDelay::minimumMeteredRMSFloor;
        return std::clamp(rms, BluetoothDelay::minimumMeteredRMSFloor, BluetoothDelay::maximumMeteredRMSFloor);
    };
    return {[binding, bounded] { return bounded(binding.get()); },
            [binding, bounded](double rms) { binding.set(bounded(rms)); }};
}

BluetoothAudioDelaySection::BluetoothAudioDelaySection(SettingsModel& settings, QWidget* parent)
    : DictationSection(settings, parent) {
    // The picker comes as a pair: the combo box to place in the form, and a callback that has to
    // be registered with onRefresh for refresh() to reach it.
    auto [routeMatch, refreshRouteMatch] = SettingControls::picker<BluetoothDelay::RouteMatch>(
        bluetoothDelayCases<BluetoothDelay::RouteMatch>(),
        settings_.bind<BluetoothDelay::RouteMatch>(
            [](Configuration& c) -> BluetoothDelay::RouteMatch& { return c.speechToText.bluetoothAudioDelay.routeMatch; }),
        this);
    routeMatch_ = routeMatch;
    rows()->addRow(QStringLiteral("Route match"), routeMatch_);
    onRefresh(refreshRouteMatch);
    routeMatchHelp_ = new BluetoothDelayOptionHelp({}, {}, this);  // filled by refresh()
    rows()->addRow(routeMatchHelp_);

    auto [activity, refreshActivity] = SettingControls::picker<BluetoothDelay::ActivityDetection>(
        bluetoothDelayCases<BluetoothDelay::ActivityDetection>(),
        settings_.bind<BluetoothDelay::ActivityDetection>([](Configuration& c) -> BluetoothDelay::ActivityDetection& {
            return c.speechToText.bluetoothAudioDelay.activityDetection;
        }),
        this);
    activity_ = activity;
    rows()->addRow(QStringLiteral("Activity check"), activity_);
    onRefresh(refreshActivity);
    activityHelp_ = new BluetoothDelayOptionHelp({}, {}, this);
    rows()->addRow(activityHelp_);

    activeWindow_ = new NumericSettingField(QStringLiteral("Meter active window"),
                                            meteredActiveWindowMilliseconds(settings_), QStringLiteral("ms"), this);
    rows()->addRow(QStringLiteral("Meter active window"), activeWindow_);
    // The caption is kept in a local so that the refresh callback can disable it together with its
    // field.
    auto* activeWindowNote = addCaption(
        QStringLiteral("How long a positive meter sample remains active for hotkey decisions. Shorter reacts faster "
                       "when audio stops; longer smooths small gaps in playback."));
    rmsFloor_ = new NumericSettingField(QStringLiteral("Meter RMS floor"), meteredRMSFloor(settings_), 6, 6,
                                        QStringLiteral("RMS"), this);
    rows()->addRow(QStringLiteral("Meter RMS floor"), rmsFloor_);
    auto* rmsFloorNote = addCaption(
        QStringLiteral("Minimum system-audio RMS level treated as audible output. Lower catches quieter audio; higher "
                       "ignores very quiet or near-silent streams."));

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    rows()->addRow(divider);
    // Starts from the diagnostics as they are now; later ones arrive through the refresh callback
    // and the observer.
    diagnostics_ = new BluetoothAudioDelayDiagnosticsView(settings_.bluetoothAudioDelayDiagnostics(), this);
    rows()->addRow(diagnostics_);

    // The captions are captured by value as pointers, since the locals are gone by the time later
    // refreshes run.
    onRefresh([this, activeWindowNote, rmsFloorNote] {
        const auto& delay = settings_.config().speechToText.bluetoothAudioDelay;
        auto [routeHelp, routeOptions] = bluetoothDelayHelp(delay.routeMatch);
        routeMatchHelp_->setTexts(std::move(routeHelp), std::move(routeOptions));
        auto [activityHelp, activityOptions] = bluetoothDelayHelp(delay.activityDetection);
        activityHelp_->setTexts(std::move(activityHelp), std::move(activityOptions));
        const bool meter = usesMeter(delay.activityDetection);
        // The element type is spelled out because the pointers have different classes and a bare
        // braced list would not deduce one. The row labels are included so that a whole row greys
        // out; labelForField can return null, hence the test in the loop.
        for (QWidget* widget : std::initializer_list<QWidget*>{activeWindow_, rmsFloor_, activeWindowNote, rmsFloorNote,
                                                                rows()->labelForField(activeWindow_),
                                                                rows()->labelForField(rmsFloor_)})
            if (widget) widget->setEnabled(meter);
        // The numeric fields have no onRefresh registration of their own here, so this callback
        // refreshes them.
        activeWindow_->refresh();
        rmsFloor_->refresh();
        diagnostics_->setDiagnostics(settings_.bluetoothAudioDelayDiagnostics());
    });
    refresh();
    // Removed in the destructor, before the child view goes.
    diagnosticsObserver_ = settings_.addDiagnosticsObserver(
        [this] { diagnostics_->setDiagnostics(settings_.bluetoothAudioDelayDiagnostics()); });
}

// QWidget deletes the child widgets after this body has run, so the observer, which captures this,
// is gone before diagnostics_ is.
BluetoothAudioDelaySection::~BluetoothAudioDelaySection() { settings_.removeObserver(diagnosticsObserver_); }

}  // namespace quorlane
