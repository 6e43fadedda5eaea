/*
 * Keeps a model menu and a free-text field in step over one stored repository id. Both handlers
 * write through the binding and then call refresh(), which reads the id back and sets the menu
 * row, the field's visibility and its text from it. The widgets therefore show what was stored,
 * not what was clicked.
 */
#include "app/settings/CatalogModelPicker.hpp"

#include <QComboBox>
#include <QFontDatabase>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>

#include "app/settings/StoredFieldText.hpp"

namespace quorlane {

CatalogModelPicker::CatalogModelPicker(const QString& title, SettingBinding<std::string> repoID,
                                       ModelModality modality, const QString& caption, QWidget* parent)
    : QWidget(parent), repoID_(std::move(repoID)), options_(CatalogModelChoice::catalog(modality)) {
    auto* form = new QFormLayout(this);
    form->setContentsMargins(0, 0, 0, 0);
    menu_ = new QComboBox(this);
    for (const auto& option : options_)
        menu_->addItem(QString::fromStdString(option.menuText()), QString::fromStdString(option.repoID));
    menu_->addItem(QStringLiteral("Custom…"), QString::fromUtf8(CatalogModelChoice::customTag.data(),
                                                                 static_cast<int>(CatalogModelChoice::customTag.size())));
    form->addRow(title, menu_);
    field_ = new QLineEdit(this);
    field_->setPlaceholderText(QStringLiteral("Hugging Face repo id, e.g. org/Model-MLX-6bit"));
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSize(10);
    field_->setFont(mono);
    form->addRow(field_);
    if (!caption.isEmpty()) {
        auto* note = new QLabel(caption, this);
        note->setWordWrap(true);
        note->setForegroundRole(QPalette::PlaceholderText);
        form->addRow(note);
    }
    // activated is emitted for the user's choices only, so refresh() moving the index cannot lead
    // back here.
    connect(menu_, &QComboBox::activated, this, [this](int index) {
        const std::string chosen = menu_->itemData(index).toString().toStdString();
        if (repoID_.set) repoID_.set(CatalogModelChoice::repoIDFor(chosen));
        refresh();
        // Focus comes after refresh(), which is what makes the field visible. Picking "Custom…"
        // stores an empty id, which leaves the field open for typing.
        if (CatalogModelChoice::isCustom(options_, repoID_.get())) field_->setFocus();
    });
    connect(field_, &QLineEdit::editingFinished, this, [this] {
        const std::string typed = field_->text().toStdString();
        // Leaving the field unchanged writes nothing. Typing the id of a catalogue row stores it,
        // and the refresh then selects that row and hides the field.
        if (typed != repoID_.get() && repoID_.set) repoID_.set(typed);
        refresh();
    });
    refresh();
}

void CatalogModelPicker::refresh() {
    const std::string stored = repoID_.get();
    const QString selection = QString::fromStdString(CatalogModelChoice::selection(options_, stored));
    {
        const QSignalBlocker quiet(menu_);
        // The selection is either an option's id or the tag of the last item, so there is a row to
        // find.
        menu_->setCurrentIndex(menu_->findData(selection));
    }
    const bool custom = CatalogModelChoice::isCustom(options_, stored);
    field_->setVisible(custom);
    StoredFieldText::show(field_, QString::fromStdString(stored));
}

}  // namespace quorlane
