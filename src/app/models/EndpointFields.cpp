/*
 * Turns one modality's stored endpoint into an editable form and hands the edited values back to
 * the controller. A stored endpoint travels through stored() and load() into values_, and
 * showValues() then copies values_ into the widgets. Typing goes the other way: the edit handlers
 * write into values_, and save() builds its result from values_ without reading the widgets.
 * loadedFrom_ remembers which stored endpoint the form was last filled from, so the model's
 * notifications can be told apart from a real change. The local and the remote form create
 * different widgets, and code that touches those must branch on local_ because the other form's
 * pointers stay null.
 */
#include "app/models/EndpointFields.hpp"

#include <QComboBox>
#include <QFontDatabase>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QStyle>
#include <QUrl>

#include "app/models/ModelManagerController.hpp"

namespace quorlane {

namespace {

QString endpointText(const std::string& text) { return QString::fromStdString(text); }

// A caption line with a leading icon, as the form's explanation.
QWidget* endpointCaption(QStyle::StandardPixmap icon, const QString& text, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    auto* glyph = new QLabel(row);
    glyph->setPixmap(parent->style()->standardIcon(icon).pixmap(14, 14));
    auto* label = new QLabel(text, row);
    QFont small = label->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    label->setFont(small);
    label->setForegroundRole(QPalette::PlaceholderText);
    label->setWordWrap(true);
    line->addWidget(glyph);
    // The stretch gives the text the rest of the row's width, so it wraps there and the icon keeps
    // its own size.
    line->addWidget(label, 1);
    return row;
}

}  // namespace

void EndpointFields::Values::load(const APIEndpointConfig& stored) {
    apiKey = stored.apiKey;
    modelID = stored.model;
    baseURL = stored.baseURL;
    const QUrl url(QString::fromStdString(stored.baseURL), QUrl::StrictMode);
    if (!url.isValid()) return;
    scheme = url.scheme().isEmpty() ? "http" : url.scheme().toStdString();
    // QUrl answers -1 when the URL names no port. That becomes an empty field, which
    // composedLocalURL() fills with its default.
    port = url.port() < 0 ? "" : std::to_string(url.port());
    // The encoded form keeps escapes such as %20, so the path can be joined into a URL again
    // without changing its meaning.
    path = url.path(QUrl::FullyEncoded).toStdString();
}

std::string EndpointFields::Values::composedLocalURL() const {
    std::string effectivePath = path.empty() ? "/v1" : path;
    // Without this slash the path would run into the port, as in "localhost:1234api".
    if (!effectivePath.starts_with('/')) effectivePath.insert(0, 1, '/');
    return scheme + "://localhost:" + (port.empty() ? "1234" : port) + effectivePath;
}

APIEndpointConfig EndpointFields::Values::endpoint(bool local) const {
    return APIEndpointConfig{local ? composedLocalURL() : baseURL, apiKey, modelID};
}

// Any category other than localAPI gets the remote form. The widgets must exist before load()
// fills them, and the observer is registered last, when the form is ready to be refilled.
EndpointFields::EndpointFields(std::shared_ptr<ModelManagerController> controller, ModelModality modality,
                               BackendCategory category, QWidget* parent)
    : QWidget(parent), controller_(std::move(controller)), modality_(modality),
      local_(category == BackendCategory::localAPI) {
    setObjectName(endpointText("endpoint:" + std::string(enumName(modality))));
    auto* form = new QFormLayout(this);
    form->setContentsMargins(0, 0, 0, 0);
    if (local_) {
        form->addRow(endpointCaption(QStyle::SP_ComputerIcon,
                                     QStringLiteral("Local server on this machine \u2014 the host is always localhost."),
                                     this));
        resolved_ = new QLabel(this);
        resolved_->setObjectName(QStringLiteral("resolvedURL"));
        resolved_->setTextInteractionFlags(Qt::TextSelectableByMouse);
        QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        mono.setWeight(QFont::Medium);
        resolved_->setFont(mono);
        form->addRow(QStringLiteral("Resolved URL"), resolved_);
        scheme_ = new QComboBox(this);
        scheme_->addItems({QStringLiteral("http"), QStringLiteral("https")});
        form->addRow(QStringLiteral("Scheme"), scheme_);
        port_ = new QLineEdit(this);
        port_->setPlaceholderText(QStringLiteral("1234"));
        form->addRow(QStringLiteral("Port"), port_);
        path_ = new QLineEdit(this);
        path_->setPlaceholderText(QStringLiteral("/v1"));
        form->addRow(QStringLiteral("Root path"), path_);
        // Unlike textEdited below, this signal also fires when showValues() selects a scheme.
        // values_ already holds the new port and path by then, so the address composed here fits
        // the endpoint being loaded. The items were added before this connection, so the first
        // selection does not reach it.
        connect(scheme_, &QComboBox::currentTextChanged, this, [this](const QString& text) {
            values_.scheme = text.toStdString();
            resolved_->setText(endpointText(values_.composedLocalURL()));
        });
        // textEdited comes from the user's typing and not from setText(), so filling the form does
        // not write back into values_.
        connect(port_, &QLineEdit::textEdited, this, [this](const QString& text) {
            values_.port = text.toStdString();
            resolved_->setText(endpointText(values_.composedLocalURL()));
        });
        connect(path_, &QLineEdit::textEdited, this, [this](const QString& text) {
            values_.path = text.toStdString();
            resolved_->setText(endpointText(values_.composedLocalURL()));
        });
    } else {
        form->addRow(endpointCaption(QStyle::SP_DriveNetIcon,
                                     QStringLiteral("Remote OpenAI-compatible provider, over the network."), this));
        baseURL_ = new QLineEdit(this);
        baseURL_->setPlaceholderText(QStringLiteral("https://api.openai.com/v1"));
        form->addRow(QStringLiteral("Base URL"), baseURL_);
        connect(baseURL_, &QLineEdit::textEdited, this, [this](const QString& text) { values_.baseURL = text.toStdString(); });
    }
    modelID_ = new QLineEdit(this);
    modelID_->setPlaceholderText(local_ ? QStringLiteral("e.g. qwen2-vl-7b") : QStringLiteral("e.g. gpt-4o-mini"));
    form->addRow(QStringLiteral("Model id"), modelID_);
    connect(modelID_, &QLineEdit::textEdited, this, [this](const QString& text) { values_.modelID = text.toStdString(); });
    apiKey_ = new QLineEdit(this);
    apiKey_->setEchoMode(QLineEdit::Password);  // a key is never shown in the clear
    form->addRow(local_ ? QStringLiteral("API key (if needed)") : QStringLiteral("API key"), apiKey_);
    connect(apiKey_, &QLineEdit::textEdited, this, [this](const QString& text) { values_.apiKey = text.toStdString(); });

    auto* saveRow = new QHBoxLayout();
    saveRow->addStretch(1);
    auto* saveButton = new QPushButton(QStringLiteral("Save Endpoint"), this);
    saveButton->setToolTip(QStringLiteral("Ctrl+Return"));
    saveRow->addWidget(saveButton);
    form->addRow(saveRow);
    connect(saveButton, &QPushButton::clicked, this, [this] { save(); });
    auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return), this);
    // The shortcut works while the focus is inside this form, so the same keys in another
    // modality's form save that one instead.
    shortcut->setContext(Qt::WidgetWithChildrenShortcut);
    connect(shortcut, &QShortcut::activated, this, [this] { save(); });

    load();
    observer_ = controller_->model().observe([this] { storedMayHaveChanged(); });
}

// The observer's callback holds a bare `this`, so it must be gone before the widget is.
EndpointFields::~EndpointFields() { controller_->model().removeObserver(observer_); }

// The answer is a copy taken from the current view state; a modality without an entry gives the
// empty endpoint, which clears the text fields that show stored text directly.
APIEndpointConfig EndpointFields::stored() const {
    for (const auto& state : controller_->model().viewState().endpoints)
        if (state.modality == modality_) return state.api;
    return APIEndpointConfig::empty();
}

void EndpointFields::load() {
    const auto endpoint = stored();
    loadedFrom_ = endpoint;
    values_.load(endpoint);
    showValues();
}

void EndpointFields::storedMayHaveChanged() {
    // Only a change of the stored value refills the form: a progress tick elsewhere in the pane
    // must not throw away what is being typed.
    if (stored() != loadedFrom_) load();
}

void EndpointFields::showValues() {
    if (local_) {
        scheme_->setCurrentText(endpointText(values_.scheme));
        // The box is not editable, so a scheme it does not list leaves its selection alone.
        // Reading the selection back keeps values_ equal to what is shown: a stored "ftp" becomes
        // whichever of http and https was selected.
        values_.scheme = scheme_->currentText().toStdString();
        port_->setText(endpointText(values_.port));
        path_->setText(endpointText(values_.path));
        // Set here as well, because setText() on the port and path does not run their handlers and
        // the scheme's handler runs only if the selection changed.
        resolved_->setText(endpointText(values_.composedLocalURL()));
    } else {
        baseURL_->setText(endpointText(values_.baseURL));
    }
    modelID_->setText(endpointText(values_.modelID));
    apiKey_->setText(endpointText(values_.apiKey));
}

// loadedFrom_ is left alone here. If the stored endpoint changes as a result, the observer refills
// the form, and a port left empty in the local form then shows as the composed 1234.
void EndpointFields::save() { controller_->saveEndpoint(modality_, values_.endpoint(local_)); }

}  // namespace quorlane
