/*
 * Edits the ordered list of app profiles held in the settings model, with a list on one side and
 * the selected profile's form on the other. Buttons and list clicks change either the selected id
 * or, through a mutation sent to the model, the configuration; rebuildList and showDetail then
 * redraw both sides from what the model holds. The observer leads to the same redraw through
 * refresh. Selection and pending removal are kept as ids, which may outlive their profile, so each
 * use looks the id up again.
 */
#include "app/settings/dictation/DictationAppProfilesManager.hpp"

#include <QAbstractButton>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "app/core/DestructiveQuestion.hpp"
#include "app/core/ModalDialog.hpp"
#include "app/settings/SettingsModel.hpp"
#include "app/settings/dictation/DictationAppProfileForm.hpp"

namespace quorlane {

namespace {

// Both strings are escaped because the label renders rich text: a title holding "<" or "&" shows
// those characters instead of being parsed as markup.
QLabel* profilesEmptyState(const QString& title, const QString& description, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    label->setTextFormat(Qt::RichText);
    label->setText(QStringLiteral("<p style=\"font-size:large\"><b>%1</b></p><p>%2</p>")
                       .arg(title.toHtmlEscaped(), description.toHtmlEscaped()));
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

QFrame* profilesDivider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

// The visible text is only a symbol, so the label goes into the accessible name. button() finds
// the buttons by that same name, so changing a label changes what callers must pass there.
QToolButton* profilesBarButton(const QString& label, const QString& symbol, const QString& help, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setText(symbol);
    button->setToolTip(help);
    button->setAccessibleName(label);
    button->setAutoRaise(true);
    return button;
}

QWidget* profileRow(const DictationAppProfile& profile, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* column = new QVBoxLayout(row);
    column->setContentsMargins(6, 3, 6, 3);
    column->setSpacing(1);
    auto* first = new QHBoxLayout;
    auto* name = new QLabel(row);
    // Plain text is forced because a QLabel otherwise guesses the format, and a profile named
    // "<b>x</b>" would be drawn as bold x. The summary below does the same.
    name->setTextFormat(Qt::PlainText);
    name->setText(QString::fromStdString(profile.name));
    first->addWidget(name);
    if (!profile.enabled) {
        auto* badge = new QLabel(QStringLiteral("Disabled"), row);
        QFont small = badge->font();
        small.setPointSizeF(small.pointSizeF() * 0.8);
        badge->setFont(small);
        badge->setForegroundRole(QPalette::PlaceholderText);
        first->addWidget(badge);
    }
    first->addStretch(1);
    column->addLayout(first);
    auto* summary = new QLabel(row);
    summary->setTextFormat(Qt::PlainText);
    summary->setText(DictationAppProfilesManager::rowSummary(profile));
    QFont caption = summary->font();
    caption.setPointSizeF(caption.pointSizeF() * 0.9);
    summary->setFont(caption);
    summary->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(summary);
    return row;
}

}  // namespace

// Builds the widgets and draws once with nothing selected. The first selection is made in
// showEvent, or in refresh if the set of profiles changes before that.
DictationAppProfilesManager::DictationAppProfilesManager(SettingsModel& settings, QString title, QWidget* parent)
    : QWidget(parent),
      settings_(settings),
      title_(std::move(title)),
      list_(new QListWidget(this)),
      emptyList_(profilesEmptyState(QStringLiteral("No app profiles"),
                                    QStringLiteral("Add a profile to override dictation for one application."), this)),
      listStack_(new QStackedWidget(this)),
      detail_(new QStackedWidget(this)),
      emptyDetail_(profilesEmptyState(QStringLiteral("Select a profile"),
                                      QStringLiteral("Choose a profile in the sidebar or add a new one."), this)),
      add_(profilesBarButton(QStringLiteral("Add"), QStringLiteral("+"), QStringLiteral("Add profile"), this)),
      remove_(profilesBarButton(QStringLiteral("Remove"), QStringLiteral("−"), QStringLiteral("Remove selected profile"),
                                this)),
      earlier_(profilesBarButton(QStringLiteral("Earlier"), QStringLiteral("▲"), QStringLiteral("Move profile earlier"),
                                 this)),
      later_(profilesBarButton(QStringLiteral("Later"), QStringLiteral("▼"), QStringLiteral("Move profile later"),
                               this)),
      done_(new QPushButton(QStringLiteral("Done"), this)) {
    setWindowTitle(title_);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto* split = new QHBoxLayout;
    split->setSpacing(0);
    auto* sidebar = new QWidget(this);
    sidebar->setMinimumWidth(210);
    sidebar->setMaximumWidth(280);
    sidebar->resize(240, sidebar->height());
    auto* sideColumn = new QVBoxLayout(sidebar);
    sideColumn->setContentsMargins(0, 0, 0, 0);
    sideColumn->setSpacing(0);
    list_->setAccessibleName(QStringLiteral("App profiles"));
    listStack_->addWidget(list_);
    listStack_->addWidget(emptyList_);
    sideColumn->addWidget(listStack_, 1);
    sideColumn->addWidget(profilesDivider(sidebar));
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(4, 4, 4, 4);
    bar->addWidget(add_);
    bar->addWidget(remove_);
    bar->addStretch(1);
    bar->addWidget(earlier_);
    bar->addWidget(later_);
    sideColumn->addLayout(bar);
    split->addWidget(sidebar);
    auto* separator = new QFrame(this);
    separator->setFrameShape(QFrame::VLine);
    separator->setFrameShadow(QFrame::Sunken);
    split->addWidget(separator);
    // The placeholder must be the first page: showDetail expects the form's scroll area, when
    // there is one, at index 1.
    detail_->addWidget(emptyDetail_);
    split->addWidget(detail_, 1);
    outer->addLayout(split, 1);

    outer->addWidget(profilesDivider(this));
    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(12, 8, 12, 8);
    auto* note = new QLabel(QStringLiteral("Profiles are evaluated from top to bottom when recording begins."), this);
    QFont caption = note->font();
    caption.setPointSizeF(caption.pointSizeF() * 0.9);
    note->setFont(caption);
    note->setForegroundRole(QPalette::PlaceholderText);
    footer->addWidget(note);
    footer->addStretch(1);
    done_->setDefault(true);
    done_->setAutoDefault(true);
    footer->addWidget(done_);
    outer->addLayout(footer);

    connect(add_, &QToolButton::clicked, this, [this] { addProfile(); });
    connect(remove_, &QToolButton::clicked, this, [this] { requestRemoval(); });
    connect(earlier_, &QToolButton::clicked, this, [this] { moveSelected(-1); });
    connect(later_, &QToolButton::clicked, this, [this] { moveSelected(1); });
    connect(done_, &QPushButton::clicked, this, [this] {
        if (onDone) onDone();
        else if (dismiss) dismiss();
    });
    // The row is turned into an id at once, so a later reorder cannot point the selection at
    // another profile. Row -1, which the list reports when no row is current, is ignored, as is a
    // row past the end of the profiles.
    connect(list_, &QListWidget::currentRowChanged, this, [this](int row) {
        if (row < 0 || static_cast<std::size_t>(row) >= profiles().size()) return;
        select(profiles()[static_cast<std::size_t>(row)].id);
    });

    observer_ = settings_.addObserver(whileAlive(lifetime_.owner(), [this] { refresh(); }));
    // Seeds the ids that refresh compares against, so that a first notification that only edits a
    // profile is not taken for a change of the list.
    for (const auto& profile : profiles()) shownIDs_.push_back(profile.id);
    rebuildList();
    showDetail();
}

DictationAppProfilesManager::~DictationAppProfilesManager() { settings_.removeObserver(observer_); }

// Returns a reference into the model's configuration, not a copy. Code that sends a mutation calls
// this again afterwards, as remove does.
const std::vector<DictationAppProfile>& DictationAppProfilesManager::profiles() const {
    return settings_.config().speechToText.appProfiles;
}

// The bundle identifier wins when both are set. The test is whether the optional holds a value,
// not what the value says.
QString DictationAppProfilesManager::rowSummary(const DictationAppProfile& profile) {
    if (profile.match.bundleIdentifier) return QString::fromStdString(*profile.match.bundleIdentifier);
    if (profile.match.applicationName) return QString::fromStdString(*profile.match.applicationName);
    return QStringLiteral("No app match");
}

QToolButton* DictationAppProfilesManager::button(const QString& label) const {
    for (auto* candidate : {add_, remove_, earlier_, later_})
        if (candidate->accessibleName() == label) return candidate;
    return nullptr;
}

// Empty both when nothing is selected and when the selected id no longer exists. The caller gets a
// copy, which stays valid when the configuration changes.
std::optional<DictationAppProfile> DictationAppProfilesManager::selectedProfile() const {
    if (!selectedID_) return std::nullopt;
    const auto found = std::ranges::find(profiles(), *selectedID_, &DictationAppProfile::id);
    if (found == profiles().end()) return std::nullopt;
    return *found;
}

// Falls back to a general phrase when the pending profile has gone, so that the question still
// reads as a sentence.
std::string DictationAppProfilesManager::pendingRemovalName() const {
    if (pendingRemovalID_) {
        const auto found = std::ranges::find(profiles(), *pendingRemovalID_, &DictationAppProfile::id);
        if (found != profiles().end()) return found->name;
    }
    return "this app profile";
}

// The id is not checked. One that matches no profile leaves the list without a current row and the
// detail side on its placeholder.
void DictationAppProfilesManager::select(std::optional<UUID> id) {
    selectedID_ = std::move(id);
    rebuildList();
    showDetail();
}

void DictationAppProfilesManager::addProfile() {
    DictationAppProfile profile;
    // The id is made outside the mutation so that the same value can be selected after the send.
    // The profile goes to the end of the list, which gives it the lowest priority.
    profile.id = UUID::random();
    profile.name = "New app profile";
    profile.enabled = true;
    profile.match.bundleIdentifier = "";  // present but empty: the form asks for nothing yet
    settings_.send([profile](Configuration& c) { c.speechToText.appProfiles.push_back(profile); });
    select(profile.id);
}

bool DictationAppProfilesManager::canMoveSelected(int offset) const {
    if (!selectedID_) return false;
    const auto found = std::ranges::find(profiles(), *selectedID_, &DictationAppProfile::id);
    if (found == profiles().end()) return false;
    // The iterator difference is signed, so stepping before the start gives -1 and not a huge
    // number. With three profiles, index 0 and offset -1 give -1, and index 2 and offset 1 give 3;
    // both are refused.
    const auto target = (found - profiles().begin()) + offset;
    return target >= 0 && target < static_cast<std::ptrdiff_t>(profiles().size());
}

void DictationAppProfilesManager::moveSelected(int offset) {
    if (!selectedID_) return;
    // The mutation finds the profile again by id in the configuration it is handed and repeats the
    // range check, so a move that no longer fits changes nothing.
    settings_.send([id = *selectedID_, offset](Configuration& c) {
        auto& list = c.speechToText.appProfiles;
        const auto found = std::ranges::find(list, id, &DictationAppProfile::id);
        if (found == list.end()) return;
        const auto index = found - list.begin();
        const auto target = index + offset;
        if (target < 0 || target >= static_cast<std::ptrdiff_t>(list.size())) return;
        // The two entries trade places and nothing in between shifts. In A, B, C, moving C by -1
        // gives A, C, B; an offset of -2 would give C, B, A.
        std::swap(list[static_cast<std::size_t>(index)], list[static_cast<std::size_t>(target)]);
    });
    rebuildList();
    showDetail();
}

// Keeps a selection that still exists; otherwise takes the first profile, or none when the list is
// empty. It sets only the id, so callers must redraw afterwards, as refresh and showEvent do.
void DictationAppProfilesManager::selectFirstProfileIfNeeded() {
    if (selectedID_ && std::ranges::find(profiles(), *selectedID_, &DictationAppProfile::id) != profiles().end())
        return;
    selectedID_ = profiles().empty() ? std::nullopt : std::optional(profiles().front().id);
}

void DictationAppProfilesManager::remove(const UUID& id) {
    const auto found = std::ranges::find(profiles(), id, &DictationAppProfile::id);
    // The position is taken before the profile is erased, since it decides which neighbour is
    // selected afterwards. An unknown id counts as position 0; nothing is erased then, and the
    // first profile is selected.
    const std::size_t index = found == profiles().end() ? 0 : static_cast<std::size_t>(found - profiles().begin());
    settings_.send([id](Configuration& c) {
        std::erase_if(c.speechToText.appProfiles, [&](const DictationAppProfile& p) { return p.id == id; });
    });
    const auto& now = profiles();
    // Selects the profile that moved into the gap, or the new last one. In A, B, C, removing B
    // (index 1) selects C; removing C (index 2) takes min(2, 1) and selects B. The empty case must
    // be tested first, because size() - 1 would wrap around at zero.
    select(now.empty() ? std::nullopt : std::optional(now[std::min(index, now.size() - 1)].id));
}

void DictationAppProfilesManager::requestRemoval() {
    if (!selectedProfile()) return;
    // The id is stored apart from the selection, so the answer applies to the profile that was
    // asked about even if the selection changes meanwhile.
    pendingRemovalID_ = selectedID_;
    // The dialog is kept between questions and connected only when it is made; connecting on each
    // request would handle one answer several times.
    if (!confirmation_) {
        confirmation_ = DestructiveQuestion::make(
            {.detail = QStringLiteral(
                 "This removes only the app-specific overrides. Global Dictation settings are unchanged."),
             .destroyLabel = QStringLiteral("Remove profile")},
            this);
        // Every way of closing the dialog ends the pending removal; only the one button removes.
        connect(confirmation_, &QMessageBox::finished, this, [this] {
            if (DestructiveQuestion::destroys(*confirmation_)) confirmRemoval();
            else cancelRemoval();
        });
    }
    // The text is set on each request because the reused dialog may still name the profile asked
    // about before.
    confirmation_->setText(QStringLiteral("Remove %1?").arg(QString::fromStdString(pendingRemovalName())));
    confirmation_->setWindowTitle(confirmation_->text());
    DestructiveQuestion::open(confirmation_, nullptr);
}

void DictationAppProfilesManager::confirmRemoval() {
    // The pending id is taken and cleared before anything else runs, so a repeated call finds
    // nothing pending and removes nothing.
    const auto pending = pendingRemovalID_;
    pendingRemovalID_.reset();
    if (confirmation_ && confirmation_->isVisible()) confirmation_->hide();
    if (pending) remove(*pending);
}

void DictationAppProfilesManager::cancelRemoval() {
    pendingRemovalID_.reset();
    if (confirmation_ && confirmation_->isVisible()) confirmation_->hide();
}

void DictationAppProfilesManager::refresh() {
    std::vector<UUID> ids;
    for (const auto& profile : profiles()) ids.push_back(profile.id);
    // The comparison covers order as well as membership, so a move also gets here, but a selection
    // that still exists is kept. Edits inside a profile leave the ids equal and skip this step.
    if (ids != shownIDs_) {
        shownIDs_ = std::move(ids);
        selectFirstProfileIfNeeded();
    }
    rebuildList();
    showDetail();
}

void DictationAppProfilesManager::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    selectFirstProfileIfNeeded();
    rebuildList();
    showDetail();
}

void DictationAppProfilesManager::rebuildList() {
    // Clearing the list and setting the current row would emit currentRowChanged, whose handler
    // calls select, which calls this method again. The blocker keeps the redraw from starting
    // itself over.
    const QSignalBlocker quiet(list_);
    list_->clear();
    int current = -1;
    for (const auto& profile : profiles()) {
        auto* item = new QListWidgetItem(list_);
        auto* row = profileRow(profile, list_);
        // The item does not take its height from the widget placed on it, so the hint is copied
        // over. It also has no text of its own, hence the accessible name below.
        item->setSizeHint(row->sizeHint());
        item->setData(Qt::AccessibleTextRole, QString::fromStdString(profile.name));
        list_->setItemWidget(item, row);
        // Constructing the item with the list as parent has already appended it, so its row is the
        // count minus one.
        if (selectedID_ && profile.id == *selectedID_) current = list_->count() - 1;
    }
    // When the selected id was not found, current is still -1, which leaves no row selected.
    list_->setCurrentRow(current);
    listStack_->setCurrentWidget(profiles().empty() ? static_cast<QWidget*>(emptyList_) : list_);
    remove_->setEnabled(selectedProfile().has_value());
    earlier_->setEnabled(canMoveSelected(-1));
    later_->setEnabled(canMoveSelected(1));
}

// Keeps the form while the same profile stays selected and only redraws it, so a change made in
// the form does not destroy the field being edited. For another profile, or none, the form is
// dropped and form_ set to null, which makes the code below build a new one.
void DictationAppProfilesManager::showDetail() {
    const auto profile = selectedProfile();
    if (form_ && (!profile || form_->profileID() != profile->id)) {
        // Later: the old form may be the sender of the change that got us here.
        auto* scroll = detail_->widget(1);
        // removeWidget takes the page out of the stack without deleting it, so index 1 is free for
        // the next form straight away.
        detail_->removeWidget(scroll);
        scroll->deleteLater();
        form_ = nullptr;
    }
    if (!profile) {
        detail_->setCurrentWidget(emptyDetail_);
        return;
    }
    if (form_) {
        form_->redraw(*profile);
    } else {
        auto* scroll = new QScrollArea(detail_);
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        form_ = new DictationAppProfileForm(settings_, *profile);
        form_->setContentsMargins(12, 12, 12, 12);
        // The scroll area takes ownership of the form, so deleting the scroll area above deletes
        // the form with it.
        scroll->setWidget(form_);
        detail_->addWidget(scroll);
    }
    detail_->setCurrentIndex(1);
}

}  // namespace quorlane
