#pragma once
// Base of the list windows docked in the main window's workspace. Each list
// window has a fixed name ("frmContratti", "frmUffici", ...): a docked window
// whose name matches the one a tree node needs is reused.

#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

namespace qrv::ui {

class ListFrame : public QWidget {
    Q_OBJECT
public:
    explicit ListFrame(const QString& name, QWidget* parent = nullptr) : QWidget(parent)
    {
        setObjectName(name);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        apBand = new QLabel(this);
        apBand->setObjectName(QStringLiteral("apBand"));
        apBand->setTextFormat(Qt::RichText);
        apBand->setContentsMargins(6, 4, 6, 4);
        apBand->setAutoFillBackground(true);
        layout->addWidget(apBand);
    }

    QString windowName() const { return objectName(); }

    // The title band: simple HTML. Callers escape names that come from the database.
    QLabel* apBand;
    void setBandHtml(const QString& html) { apBand->setText(html); }
    QString bandHtml() const { return apBand->text(); }

    // Reopens the window's data with the shared list filters.
    virtual void OpenData() {}

protected:
    // Where the window puts its toolbar and grid, below the band.
    QVBoxLayout* body() { return static_cast<QVBoxLayout*>(layout()); }
};

} // namespace qrv::ui
