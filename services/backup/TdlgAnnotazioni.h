#pragma once
// The note of a backup run: a memo with "Salva" and "Annulla".

#include <QDialog>

class QPlainTextEdit;
class QPushButton;

namespace qrv::backup {

class TdlgAnnotazioni : public QDialog {
    Q_OBJECT
public:
    explicit TdlgAnnotazioni(QWidget* parent = nullptr);

    QPlainTextEdit* mmAnnotazioni;
    QPushButton* bSalva;
    QPushButton* bAnnulla;
};

// The text of the memo after "Salva"; empty after "Annulla".
QString AskBackupNote(QWidget* parent = nullptr);

} // namespace qrv::backup
