/*
 * Turns a flat list of check warnings into a tree and shows it in a modal dialog.
 * BuildSegnalazioniTree makes plain nodes that refer to warnings by index, and addItems copies
 * them into tree items with that index as item data. A selection change follows the index back
 * into records_ through selectedRecord and lets AdempOpenButtonFor decide whether the open button
 * appears. The indexes hold only for the list they were built from, so BuildTree copies the list
 * first and works on the copy. Opening itself is left to the callback given through
 * setOpenAdempimento.
 */
#include "filings/Tdlgsegnalazioni.h"

#include "core/ui/UiSeams.h"

#include <QFont>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace qrv {

namespace {

using Kind = SegnalazioniNode::Kind;

// The identifier that tells two groups of one kind apart. Kinds without one answer 0, so all Plico
// warnings share a single node.
int keyOf(Kind kind, const TCheckInfo& r)
{
    switch (kind) {
    case Kind::Adempimento: return r.AdempID;
    case Kind::Soggetto: return r.SoggID;
    case Kind::Gruppo: return r.GruppoID;
    case Kind::Negozio: return r.NegozioID;
    case Kind::Tributo: return r.NegozioTassID;
    default: return 0;
    }
}

// The first child of that kind whose record has the same key, or a new one
// carrying the current warning's record. Leaves never match, so a warning
// can only hang below the grouping node of its own kind.
SegnalazioniNode& findOrAdd(SegnalazioniNode& parent, Kind kind, const QString& text,
                            const std::vector<TCheckInfo>& warnings, int current)
{
    // Nodes store no key of their own: it is read again through child.record, so warnings must be
    // the list the whole tree is being built from.
    const int key = keyOf(kind, warnings[current]);
    for (SegnalazioniNode& child : parent.children) {
        if (child.kind == kind && keyOf(kind, warnings[child.record]) == key)
            return child;
    }
    // Growing the vector can move the siblings, so references to other children of this parent
    // must not be used afterwards.
    parent.children.push_back({kind, text, current, {}});
    return parent.children.back();
}

// Rows of the warnings tree are 22 pixels high.
class RowHeightDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        size.setHeight(22);
        return size;
    }
};

} // namespace

std::vector<SegnalazioniNode> BuildSegnalazioniTree(const QString& title, const std::vector<TCheckInfo>& warnings)
{
    std::vector<SegnalazioniNode> roots;
    if (warnings.empty())
        return roots;
    roots.push_back({Kind::Root, title, -1, {}});
    SegnalazioniNode& root = roots.front();

    for (int i = 0; i < static_cast<int>(warnings.size()); ++i) {
        const TCheckInfo& w = warnings[i];
        SegnalazioniNode leaf{Kind::Leaf, w.messaggio, i, {}};
        if (w.AdempID == 0) {
            findOrAdd(root, Kind::Plico, QStringLiteral("Dati telemtaici del plico"), warnings, i)
                .children.push_back(std::move(leaf));
            continue;
        }
        // The three-argument arg() fills all places at once, so a "%1" inside a number or
        // description stays as text.
        SegnalazioniNode& adempimento = findOrAdd(
            root, Kind::Adempimento,
            QStringLiteral("Adempimenti n. %1 del %2 (%3)")
                .arg(w.AdempNum, w.AdempData.toString(QStringLiteral("dd/MM/yyyy")), w.AdempDescr),
            warnings, i);
        // The first match wins: a SOGG record without a positive SoggID is still tried as a group,
        // and what fits nowhere hangs directly below the contract.
        if (w.AdempTestoAtto) {
            adempimento.children.push_back(std::move(leaf));
        } else if (w.RecType == QLatin1String("SOGG") && w.SoggID > 0) {
            findOrAdd(adempimento, Kind::Soggetto, QStringLiteral("Soggetto (%1)").arg(w.SoggCodFis), warnings, i)
                .children.push_back(std::move(leaf));
        } else if (w.GruppoID > 0) {
            SegnalazioniNode* deepest = &findOrAdd(
                adempimento, Kind::Gruppo, QStringLiteral("Negozio Complessivo (%1)").arg(w.GruppoCod), warnings, i);
            if (w.NegozioID != 0 || w.NegozioTassID != 0) {
                deepest = &findOrAdd(*deepest, Kind::Negozio, QStringLiteral("Negozio (%1)").arg(w.NegozioCod),
                                     warnings, i);
                if (w.NegozioTassID != 0) {
                    deepest = &findOrAdd(*deepest, Kind::Tributo, QStringLiteral("Tirbuto (%1)").arg(w.TributoCod),
                                         warnings, i);
                }
            }
            deepest->children.push_back(std::move(leaf));
        } else {
            adempimento.children.push_back(std::move(leaf));
        }
    }
    return roots;
}

AdempOpenButtonState AdempOpenButtonFor(const TCheckInfo* record)
{
    if (!record || record->AdempID <= 0)
        return {};
    return {true, QStringLiteral("Apri adempimento n. ") + record->AdempNum};
}

Tdlgsegnalazioni::Tdlgsegnalazioni(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("dlgsegnalazioni"));
    setWindowTitle(QStringLiteral("Segnalazioni"));
    resize(720, 480);

    auto* panel = new QFrame(this);
    panel->setFrameShape(QFrame::StyledPanel);
    auto* heading = new QLabel(QStringLiteral("Sono state rilevate le seguenti segnalazioni"), panel);
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);

    tvSeg = new QTreeWidget(panel);
    tvSeg->setObjectName(QStringLiteral("tvSeg"));
    tvSeg->setHeaderHidden(true);
    tvSeg->setColumnCount(1);
    tvSeg->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // The view does not take ownership of a delegate, so the tree is also made its parent to have
    // it deleted.
    tvSeg->setItemDelegate(new RowHeightDelegate(tvSeg));

    auto* panelLayout = new QVBoxLayout(panel);
    panelLayout->addWidget(heading);
    panelLayout->addWidget(tvSeg);

    bAdempOpen = new QPushButton(QStringLiteral("Apri adempimento n. "), this);
    bAdempOpen->setObjectName(QStringLiteral("bAdempOpen"));
    bAdempOpen->setVisible(false);
    bChiudi = new QPushButton(QStringLiteral("Chiudi"), this);
    bChiudi->setObjectName(QStringLiteral("bChiudi"));

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(bAdempOpen);
    buttons->addStretch();
    buttons->addWidget(bChiudi);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(panel, 1);
    layout->addLayout(buttons);

    connect(tvSeg, &QTreeWidget::currentItemChanged, this, [this] { ui::guarded([this] { tvSegChange(); }); });
    connect(bAdempOpen, &QPushButton::clicked, this, [this] { ui::guarded([this] { bAdempOpenClick(); }); });
    connect(bChiudi, &QPushButton::clicked, this, &QDialog::reject);
}

QTreeWidgetItem* Tdlgsegnalazioni::addItems(QTreeWidgetItem* parent, const SegnalazioniNode& node)
{
    auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tvSeg);
    item->setText(0, node.text);
    item->setData(0, Qt::UserRole, node.record);
    for (const SegnalazioniNode& child : node.children)
        addItems(item, child);
    return item;
}

void Tdlgsegnalazioni::BuildTree(const QString& title, const std::vector<TCheckInfo>& warnings)
{
    // The tree is built from the copy, so the stored indexes match what selectedRecord reads and
    // the caller's list may go away afterwards.
    records_ = warnings;
    tvSeg->setUpdatesEnabled(false);
    tvSeg->clear();
    for (const SegnalazioniNode& root : BuildSegnalazioniTree(title, records_)) {
        QTreeWidgetItem* item = addItems(nullptr, root);
        tvSeg->expandRecursively(tvSeg->indexFromItem(item));
    }
    tvSeg->setUpdatesEnabled(true);
}

// The pointer leads into records_ and holds until the next BuildTree. A grouping node answers the
// record of the warning that created it; the root's -1 fails the range check and gives null.
const TCheckInfo* Tdlgsegnalazioni::selectedRecord() const
{
    const QTreeWidgetItem* item = tvSeg->currentItem();
    if (!item)
        return nullptr;
    const int index = item->data(0, Qt::UserRole).toInt();
    if (index < 0 || index >= static_cast<int>(records_.size()))
        return nullptr;
    return &records_[index];
}

void Tdlgsegnalazioni::tvSegChange()
{
    const AdempOpenButtonState state = AdempOpenButtonFor(selectedRecord());
    bAdempOpen->setVisible(false);
    if (state.visible) {
        bAdempOpen->setText(state.caption);
        bAdempOpen->setVisible(true);
    }
}

void Tdlgsegnalazioni::bAdempOpenClick()
{
    const TCheckInfo* record = selectedRecord();
    // isHidden() asks about the button's own state; isVisible() would also be false while the
    // dialog is not on screen.
    if (bAdempOpen->isHidden() || !bAdempOpen->isEnabled() || !record)
        return;
    // No callback and a callback answering false give the same warning; on success the dialog
    // stays open.
    if (!openAdempimento_ || !openAdempimento_(record->AdempID))
        ui::showWarning(QStringLiteral("Errore durante il posizionamento sull'adempimento."));
}

void ShowSegnalazioni(const QString& title, const std::vector<TCheckInfo>& warnings,
                      OpenAdempimentoFn openAdempimento, QWidget* parent)
{
    Tdlgsegnalazioni dialog(parent);
    // The title serves twice: as window caption, in place of the constructor's, and as the root's
    // text.
    dialog.setWindowTitle(title);
    dialog.setOpenAdempimento(std::move(openAdempimento));
    dialog.BuildTree(title, warnings);
    ui::runModal(dialog);
}

} // namespace qrv
