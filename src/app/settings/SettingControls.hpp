#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QSignalBlocker>

#include <functional>
#include <utility>
#include <vector>

#include "app/settings/SettingsModel.hpp"

namespace quorlane::SettingControls {

// A check box over a Bool binding; the returned refresher shows the stored value.
inline std::pair<QCheckBox*, std::function<void()>> toggle(const QString& text, SettingBinding<bool> binding,
                                                           QWidget* parent = nullptr) {
    auto* box = new QCheckBox(text, parent);
    QObject::connect(box, &QCheckBox::toggled, box, [binding](bool on) {
        if (binding.set) binding.set(on);
    });
    auto refresh = [box, binding] {
        const QSignalBlocker quiet(box);
        box->setChecked(binding.get());
    };
    // A set that changed nothing (no controller) must not leave the box showing the wish.
    QObject::connect(box, &QCheckBox::toggled, box, [refresh] { refresh(); }, Qt::QueuedConnection);
    refresh();
    return {box, refresh};
}

// A menu of labelled values over a binding; the options keep their order.
template <class T>
std::pair<QComboBox*, std::function<void()>> picker(const std::vector<std::pair<QString, T>>& options,
                                                    SettingBinding<T> binding, QWidget* parent = nullptr) {
    auto* combo = new QComboBox(parent);
    for (const auto& [label, value] : options) combo->addItem(label);
    auto refresh = [combo, options, binding] {
        const QSignalBlocker quiet(combo);
        const T current = binding.get();
        for (std::size_t i = 0; i < options.size(); ++i)
            if (options[i].second == current) combo->setCurrentIndex(static_cast<int>(i));
    };
    QObject::connect(combo, &QComboBox::activated, combo, [options, binding, refresh](int index) {
        if (index >= 0 && static_cast<std::size_t>(index) < options.size() && binding.set)
            binding.set(options[static_cast<std::size_t>(index)].second);
        refresh();
    });
    refresh();
    return {combo, refresh};
}

}  // namespace quorlane::SettingControls
