/*
 * Edits one number, int or double, in a line edit with a unit beside it. The binding that has a
 * getter decides which kind is in use. Finishing an edit parses the text, stores it if it is valid
 * and different, then redraws from the binding, so input that does not parse gives way to the
 * stored value.
 */
#include "app/settings/NumericSettingField.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>

#include "app/settings/StoredFieldText.hpp"

#include <cmath>

namespace quorlane {

namespace {

// Printing and parsing share these rules. 12000 is printed without a separator, and in an English
// locale a typed "12,000" is rejected.
QLocale ungroupedLocale() {
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator | QLocale::RejectGroupSeparator);
    return locale;
}

}  // namespace

NumericSettingField::NumericSettingField(const QString& label, SettingBinding<int> value, const QString& unit,
                                         QWidget* parent)
    : QWidget(parent), intValue_(std::move(value)) {
    build(label, unit);
}

NumericSettingField::NumericSettingField(const QString& label, SettingBinding<double> value, int minimumDecimals,
                                         int maximumDecimals, const QString& unit, QWidget* parent)
    : QWidget(parent), doubleValue_(std::move(value)), minimumDecimals_(minimumDecimals),
      maximumDecimals_(maximumDecimals) {
    build(label, unit);
}

void NumericSettingField::build(const QString& label, const QString& unit) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addStretch(1);
    box_ = new QLineEdit(this);
    box_->setFixedWidth(96);
    box_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    box_->setAccessibleName(label);
    row->addWidget(box_);
    auto* unitLabel = new QLabel(unit, this);
    unitLabel->setFixedWidth(54);
    unitLabel->setForegroundRole(QPalette::PlaceholderText);
    row->addWidget(unitLabel);
    connect(box_, &QLineEdit::editingFinished, this, [this] { commit(); });
    refresh();
}

void NumericSettingField::commit() {
    const QLocale locale = ungroupedLocale();
    bool ok = false;
    if (intValue_.get) {
        const int parsed = locale.toInt(box_->text().trimmed(), &ok);
        // A failed parse yields 0, so ok is what keeps blank or overflowing text from being stored
        // as 0.
        if (ok && parsed != intValue_.get() && intValue_.set) intValue_.set(parsed);
    } else if (doubleValue_.get) {
        const double parsed = locale.toDouble(box_->text().trimmed(), &ok);
        // Text such as "nan" can parse, and NaN is unequal to everything, so isfinite has to stop
        // it before the comparison.
        if (ok && std::isfinite(parsed) && parsed != doubleValue_.get() && doubleValue_.set) doubleValue_.set(parsed);
    }
    box_->setModified(false);
    refresh();  // shows the stored value, clamped by validation or unchanged
}

void NumericSettingField::refresh() {
    const QLocale locale = ungroupedLocale();
    QString text;
    if (intValue_.get) {
        text = locale.toString(intValue_.get());
    } else if (doubleValue_.get) {
        text = locale.toString(doubleValue_.get(), 'f', maximumDecimals_);
        // Trailing zeros beyond the minimum number of fraction digits are left out.
        const QChar point = locale.decimalPoint().at(0);
        // With 0 to 2 decimals, 2.00 loses both zeros and then the bare point, giving 2; with a
        // minimum of 1 it stops at 2.0. The test for a point keeps a whole number such as 100 from
        // losing its own zeros.
        if (text.contains(point)) {
            int keep = static_cast<int>(text.size());
            const int pointAt = static_cast<int>(text.indexOf(point));
            while (keep - pointAt - 1 > minimumDecimals_ && text.at(keep - 1) == QLatin1Char('0')) --keep;
            if (keep - pointAt - 1 == 0) --keep;
            text.truncate(keep);
        }
    }
    StoredFieldText::show(box_, text);
}

}  // namespace quorlane
