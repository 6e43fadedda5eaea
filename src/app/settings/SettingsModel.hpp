#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/coordinator/BluetoothAudioDelayDiagnostics.hpp"
#include "app/settings/ModSide.hpp"
#include "appmodel/FeatureID.hpp"
#include "appmodel/Permission.hpp"
#include "base/UUID.hpp"
#include "input/Chord.hpp"
#include "input/HotKey.hpp"
#include "input/Modifier.hpp"
#include "settings/Configuration.hpp"

namespace quorlane {

class AudioCapturing;
class Transcribing;

// A value a control reads and writes: get reads the model's configuration, set hands a change on
// (and changes nothing itself).
template <class T>
struct SettingBinding {
    std::function<T()> get;
    std::function<void(T)> set;
};

// The store behind every pane of the settings window: a read-only copy of the configuration and
// the live state the panes show. An edit never changes the copy: it leaves as a mutation through
// onUpdate, and the window controller writes the validated, stored configuration back.
//
// Main thread only. Observers are told after every change of a published value.
class SettingsModel {
public:
    using Mutation = std::function<void(Configuration&)>;
    // One field of a configuration, as an accessor: [](Configuration& c) -> bool& { return c.moveEnabled; }.
    template <class T>
    using Field = T& (*)(Configuration&);

    explicit SettingsModel(Configuration config) : config_(std::move(config)) {}

    // ---- Published state (the controller writes it; every write notifies) ----
    const Configuration& config() const { return config_; }
    void setConfig(Configuration config);
    bool startsAtLogin() const { return startsAtLogin_; }
    void setStartsAtLogin(bool value);
    const std::map<FeatureID, PermissionSet>& missing() const { return missing_; }
    void setMissing(std::map<FeatureID, PermissionSet> value);
    const std::map<Permission, bool>& granted() const { return granted_; }
    void setGranted(std::map<Permission, bool> value);
    const BluetoothAudioDelayDiagnostics& bluetoothAudioDelayDiagnostics() const { return diagnostics_; }
    void setBluetoothAudioDelayDiagnostics(BluetoothAudioDelayDiagnostics value);
    bool practiceActive() const { return practiceActive_; }
    void setPracticeActive(bool value);
    const std::set<FeatureID>& registered() const { return registered_; }
    void setRegistered(std::set<FeatureID> value);
    // One line about the last hand edit of config.json that did not fully decode; none otherwise.
    const std::optional<std::string>& fileNotice() const { return fileNotice_; }
    void setFileNotice(std::optional<std::string> value);

    // Not published.
    std::optional<UUID> practiceID;

    // ---- Callbacks (main thread; unset ones make their action do nothing) ----
    std::function<void(Mutation)> onUpdate;
    std::function<void(Permission)> onRequestPermission;
    std::function<void(bool)> onSetStartsAtLogin;
    std::function<void()> onOpenConfigFile;
    std::function<void()> onShowAbout;
    std::function<void()> onCancelPractice;

    // ---- Services (set by the window controller; unset ones disable what needs them) ----
    // The microphone lent to the input test (the capture coordinator's diagnostic owner).
    std::shared_ptr<AudioCapturing> microphoneTestCapture;
    // Makes a speech engine for the readiness check; callable from any thread.
    std::function<std::shared_ptr<Transcribing>(SpeechToTextBackend, const APIEndpointConfig&,
                                                const std::optional<std::string>&)>
        transcriberFactory;

    // Called after every change of a published value other than the live diagnostics. Returns a
    // token for removeObserver.
    std::uint64_t addObserver(std::function<void()> observer);
    // Called after every write of the live diagnostics, which a timer refreshes; only the rows
    // that show them listen, so the rest of the window is not redrawn under the user.
    std::uint64_t addDiagnosticsObserver(std::function<void()> observer);
    void removeObserver(std::uint64_t token);

    // ---- Bindings ----
    template <class T>
    SettingBinding<T> bind(Field<T> field) {
        return {[this, field] { return field(config_); },
                [this, field](T value) {
                    send([field, value = std::move(value)](Configuration& c) { field(c) = value; });
                }};
    }

    template <class T>
    SettingBinding<bool> contains(Field<std::set<T>> field, T element) {
        return {[this, field, element] { return field(config_).contains(element); },
                [this, field, element](bool present) {
                    send([field, element, present](Configuration& c) {
                        if (present) field(c).insert(element);
                        else field(c).erase(element);
                    });
                }};
    }

    SettingBinding<ModSide> hotkeyModifierSide(Field<HotKey> field, Modifier kind);
    SettingBinding<ModSide> chordModifierSide(Field<Chord> field, Modifier kind);

    static ModSide sideState(Modifier modifiers, Modifier kind);
    static Modifier applying(ModSide side, Modifier kind, Modifier modifiers);

    // ---- Edits ----
    // Appends the entry (spaces and tabs trimmed) unless it is empty or listed already.
    void addVisionDenylist(std::string_view bundleID);
    // Removes every entry equal to `bundleID`.
    void removeVisionDenylist(const std::string& bundleID);

    // Ends the running practice take when `owner` is absent or owns it.
    void finishPractice(const std::optional<UUID>& owner);

    // Hands a mutation on through onUpdate.
    void send(Mutation mutation);

private:
    void notify();

    Configuration config_;
    bool startsAtLogin_ = false;
    std::map<FeatureID, PermissionSet> missing_;
    std::map<Permission, bool> granted_;
    BluetoothAudioDelayDiagnostics diagnostics_;
    bool practiceActive_ = false;
    std::set<FeatureID> registered_{FeatureID::windowManager, FeatureID::speechToText, FeatureID::windowSearch,
                                    FeatureID::agent};
    std::optional<std::string> fileNotice_;
    std::vector<std::pair<std::uint64_t, std::function<void()>>> observers_;
    std::vector<std::pair<std::uint64_t, std::function<void()>>> diagnosticsObservers_;
    std::uint64_t nextObserver_ = 1;
};

}  // namespace quorlane
