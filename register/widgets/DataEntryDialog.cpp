#include "register/widgets/DataEntryDialog.h"
#include "core/db/DataSet.h"
#include "core/ui/UiSeams.h"
#include "register/widgets/DialogConventions.h"
#include "register/widgets/NullableDateEdit.h"
#include "register/widgets/TypingLimit.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace qrv {

DataEntryDialog::DataEntryDialog(db::DataSet* dataSet, const QString& caption, const QString& pageTitle,
                                 QWidget* parent)
    : QDialog(parent), binder_(*dataSet), ds_(dataSet)
{
    setWindowTitle(caption);
    auto* main = new QVBoxLayout(this);
    pages = new QTabWidget(this);
    pages->setObjectName(QStringLiteral("pages"));
    page_ = new QWidget(pages);
    grid_ = new QGridLayout(page_);
    grid_->setHorizontalSpacing(8);
    // The first column of fields takes most of the width.
    grid_->setColumnStretch(1, 3);
    grid_->setColumnStretch(3, 1);
    grid_->setColumnStretch(5, 1);
    grid_->setVerticalSpacing(6);
    pages->addTab(page_, pageTitle);
    // One page: its tab is a title, not a stop of the Tab key.
    pages->tabBar()->setFocusPolicy(Qt::NoFocus);
    main->addWidget(pages, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    bSalva = new QPushButton(QStringLiteral("Salva && Esci"), this);
    bSalva->setObjectName(QStringLiteral("bSalva"));
    bAnnulla = new QPushButton(QStringLiteral("Annulla"), this);
    bAnnulla->setObjectName(QStringLiteral("bAnnulla"));
    for (QPushButton* b : {bSalva, bAnnulla}) {
        // Enter belongs to the fields (Enter as Tab), never to a default button.
        b->setAutoDefault(false);
        b->setDefault(false);
        buttons->addWidget(b);
    }
    main->addLayout(buttons);
    connect(bSalva, &QPushButton::clicked, this, [this] { SaveAndClose(); });
    connect(bAnnulla, &QPushButton::clicked, this, [this] { reject(); });
}

DataEntryDialog::~DataEntryDialog() = default;

void DataEntryDialog::showEvent(QShowEvent* event)
{
    // Each showing edits the row the manager has just prepared.
    setResult(0);
    LoadRecord();
    QDialog::showEvent(event);
}

void DataEntryDialog::LoadRecord()
{
    binder_.load();
    AfterLoad();
}

void DataEntryDialog::StoreRecord()
{
    if (ds_->isEditing())
        binder_.store();
}

QVariantMap DataEntryDialog::Values()
{
    StoreRecord();
    return CurrentRow(*ds_);
}

void DataEntryDialog::SaveAndClose()
{
    ui::guarded([this] {
        StoreRecord();
        // A date typed that does not exist is told as such, not as a date
        // left empty; the field keeps what was typed.
        if (!PassHardChecks(InvalidDateLines(this)))
            return;
        if (CheckRecord(CurrentRow(*ds_)))
            accept();
    });
}

void DataEntryDialog::SetFields(const QVariantMap& values)
{
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        if (QLineEdit* e = edit(it.key()))
            e->setText(it.value().toString());
}

QLineEdit* DataEntryDialog::addText(const QString& field, int maxLength, bool upperCase)
{
    auto* e = new QLineEdit(page_);
    e->setObjectName(QStringLiteral("ed") + field);
    LimitTyping(e, maxLength);
    // Short codes get a field of their size; a fiscal code fits whole.
    const QFontMetrics fm = e->fontMetrics();
    if (maxLength <= 8)
        e->setFixedWidth(fm.horizontalAdvance(QString(maxLength + 1, QLatin1Char('M'))) + 12);
    if (maxLength >= 16)
        e->setMinimumWidth(fm.horizontalAdvance(QStringLiteral("MMMMMM00M00M000M")) + 12);
    if (upperCase)
        MakeUpperCase(e);
    binder_.bind(e, field);
    edits_.insert(field.toUpper(), e);
    return e;
}

QComboBox* DataEntryDialog::addChoice(const QString& field, const QList<QPair<QString, QString>>& items)
{
    auto* c = new QComboBox(page_);
    c->setObjectName(QStringLiteral("cb") + field);
    c->addItem(QString());
    for (const auto& [caption, code] : items)
        c->addItem(caption, code);
    binder_.bind(c, field);
    return c;
}

NullableDateEdit* DataEntryDialog::addDate(const QString& field)
{
    auto* d = new NullableDateEdit(page_);
    d->setObjectName(QStringLiteral("de") + field);
    d->bindTo(binder_, field);
    return d;
}

QToolButton* DataEntryDialog::addPickerButton(QLineEdit* field, const QString& hint)
{
    auto* b = new QToolButton(page_);
    b->setObjectName(QStringLiteral("b") + field->objectName().mid(2));
    b->setText(QStringLiteral("..."));
    b->setToolTip(hint);
    b->setFocusPolicy(Qt::NoFocus);
    pickers_.append({field, b});
    return b;
}

QWidget* DataEntryDialog::withButton(QWidget* field, QToolButton* button)
{
    auto* box = new QWidget(page_);
    auto* h = new QHBoxLayout(box);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(2);
    field->setParent(box);
    button->setParent(box);
    h->addWidget(field, 1);
    h->addWidget(button);
    box->setFocusProxy(field);
    return box;
}

void DataEntryDialog::place(int row, int column, const QString& caption, QWidget* widget, int span)
{
    if (!caption.isEmpty()) {
        auto* lbl = new QLabel(caption, page_);
        lbl->setBuddy(widget);
        grid_->addWidget(lbl, row, column * 2, Qt::AlignRight | Qt::AlignVCenter);
    }
    grid_->addWidget(widget, row, column * 2 + 1, 1, span * 2 - 1);
}

void DataEntryDialog::finishLayout()
{
    grid_->setRowStretch(grid_->rowCount(), 1);
    enterAsTab_ = new EnterAsTab(this);
    for (const auto& [field, button] : pickers_)
        enterAsTab_->setPicker(field, button);
}

} // namespace qrv
