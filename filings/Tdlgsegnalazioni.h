#pragma once
// The warnings dialog of the M.U.I. envelope: a tree of the warnings grouped
// by contract, party, deal group, deal and tax line, from which the user can
// open the contract concerned. What the dialog shows is decided by
// BuildSegnalazioniTree and AdempOpenButtonFor, which tests call without a
// window.

#include "filings/MuiChecker.h"

#include <QDialog>
#include <QString>
#include <functional>
#include <vector>

class QLabel;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace qrv {

// One node of the warnings tree. record is the index of the warning whose
// record the node carries (-1 for the root); an intermediate node carries
// the record of the first warning that created it.
struct SegnalazioniNode {
    enum class Kind { Root, Plico, Adempimento, Soggetto, Gruppo, Negozio, Tributo, Leaf };
    Kind kind = Kind::Leaf;
    QString text;
    int record = -1;
    std::vector<SegnalazioniNode> children;
};

// The tree of the warnings dialog: empty (no root) for an empty list.
std::vector<SegnalazioniNode> BuildSegnalazioniTree(const QString& title, const std::vector<TCheckInfo>& warnings);

// The "open contract" button for the selected node's record (none for the
// root): shown only for a record of a contract, with the contract's number.
struct AdempOpenButtonState {
    bool visible = false;
    QString caption;
};
AdempOpenButtonState AdempOpenButtonFor(const TCheckInfo* record);

// Opens the contract with the given CONTRATTO_ID for editing from the open
// envelope; false when the contract is not among the envelope's contracts.
using OpenAdempimentoFn = std::function<bool(int contrattoId)>;

class Tdlgsegnalazioni : public QDialog {
    Q_OBJECT
public:
    explicit Tdlgsegnalazioni(QWidget* parent = nullptr);

    void BuildTree(const QString& title, const std::vector<TCheckInfo>& warnings);
    void setOpenAdempimento(OpenAdempimentoFn fn) { openAdempimento_ = std::move(fn); }

    // The record of the selected node, or none.
    const TCheckInfo* selectedRecord() const;

    QTreeWidget* tvSeg = nullptr;
    QPushButton* bAdempOpen = nullptr;
    QPushButton* bChiudi = nullptr;

public slots:
    void tvSegChange();
    void bAdempOpenClick();

private:
    QTreeWidgetItem* addItems(QTreeWidgetItem* parent, const SegnalazioniNode& node);

    std::vector<TCheckInfo> records_;
    OpenAdempimentoFn openAdempimento_;
};

// Shows the warnings of one build modally, with the title as caption.
void ShowSegnalazioni(const QString& title, const std::vector<TCheckInfo>& warnings,
                      OpenAdempimentoFn openAdempimento = {}, QWidget* parent = nullptr);

} // namespace qrv
