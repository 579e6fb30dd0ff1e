#pragma once
// The party picker: a party of SOGGETTI found by a part of its surname or
// company name, or a secretary. Its optional buttons create a new company or
// private person, which is then returned at once.

#include "register/widgets/PickerDialog.h"
#include "register/registry/TSoggettoInfo.h"

class QToolButton;

namespace qrv {

class TdlgSelectSoggetti : public PickerDialog {
    Q_OBJECT
public:
    explicit TdlgSelectSoggetti(QWidget* parent = nullptr);

    // "SEGRET": secretaries; empty: every party that is not a secretary;
    // any other kind: only that kind.
    QString FTipSoggetti;
    // Captions and columns for FTipSoggetti.
    void ApplyKind();

    // Reopens the list: the given party alone when soggettoId > 0, else by
    // kind and search text.
    bool OpenList(int soggettoId = 0);
    TSoggettoInfo CurrentInfo() const;

    // "Nuova Azienda" / "Nuovo soggetto privato": append through a hidden
    // list window (committed at once); the new party is selected and the
    // dialog closes with OK.
    void NuovaAzienda();
    void NuovoPrivato();

    QToolButton* bCerca;
    QPushButton* bNuovaAzienda;
    QPushButton* bNuovoPrivato;

protected:
    void prepareList(db::DataSet& list, const QString& search) override;
    QString openErrorText() const override { return QStringLiteral("Errore durante l'apertura di OpenDataset."); }

private:
    void selectNew(int soggettoId);
    int soggettoId_ = 0;
};

// Shows the party picker modally. info is cleared first and filled on
// "Seleziona" (or with the party created through a new-party button).
// Returns true when a party was chosen.
bool SelectSoggetto(const QString& tipoSoggetto, bool showNuovaAzienda, bool showNuovoPrivato, TSoggettoInfo& info,
                    QWidget* parent = nullptr);

} // namespace qrv
