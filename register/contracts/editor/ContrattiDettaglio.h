#pragma once
// The detail data sets of the open contract on the main connection: its
// parties (CONTRATTI_SOGGETTI) and its attachments (CONTRATTI_ALLEGATI).
// Both follow the contract data set IBttContratti (parameter CONTRATTO_ID),
// so a row appended under a contract takes the contract's id by itself.
// The data module keeps them by name; the first call creates them.

#include <QList>
#include <QString>
#include <QVariant>

namespace qrv {

namespace db {
class DataSet;
}

// "IBttContrattiSoggetti": every column of the contract's parties and the
// look-ups of the party (LK_SOGGETTO, LK_SOGGETTO_NOME, LK_SOGGETTO_TIPO,
// LK_SOGGETTO_CODFIS, LK_SOGGETTO_PIVA).
db::DataSet* ContrattiSoggettiDataSet();

// "IBttContrattiAllegati": every column of the contract's attachments and
// the look-ups of the attachment type (LK_TIP_ALLEGATO, LK_MUI_COD).
db::DataSet* ContrattiAllegatiDataSet();

// Fills the party look-ups of the current row (in edit or insert state)
// for its SOGGETTO_ID, read on the data set's own transaction so that a
// party appended in the same, still open, transaction is found too.
void RefreshSoggettoLookups(db::DataSet& ds);

// The same for the attachment-type look-ups of an attachment row (from
// the attachment types read for the open contract editor, when they are).
void RefreshTipAllegatoLookups(db::DataSet& ds);

// One attachment type: TIP_ALLEGATI's key, description and M.U.I. code.
struct TipoAllegato {
    int id = 0;
    QString descrizione;
    QVariant codiceMui;
};

// The attachment types in the order of their list, read on the main
// transaction (a type added in the open edit is there too). While a
// contract editor is open they are read once, when first needed, and kept
// until it closes or a type is added; otherwise each call reads them.
QList<TipoAllegato> TipiAllegato();
// Starts (on) or ends (off) keeping the types for an open contract editor;
// either way what was kept is forgotten.
void KeepTipiAllegato(bool on);
// What was kept is forgotten: the next call reads the types again.
void ForgetTipiAllegato();

} // namespace qrv
