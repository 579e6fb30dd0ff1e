/*
 * Turns a chosen municipality or foreign state into new column values, and a row into the inputs
 * of the fiscal code. The functions for a choice only build maps and write to no row. FiscalCodeOf
 * does not look up the place code in the row but takes it as an argument, which BirthPlaceCode can
 * supply.
 */
#include "register/widgets/PlaceFields.h"
#include "core/dm/Tdm.h"

#include <QDate>
#include <QDateTime>

namespace qrv {

QVariantMap BirthComuneChanges(const TComuneInfo& comune, bool clearForeign)
{
    QVariantMap m{{QStringLiteral("CITTA_NASCITA"), comune.denominazione},
                  {QStringLiteral("PROV_NASCITA"), comune.prov},
                  {QStringLiteral("CITTA_NASCITA_COD"), comune.codice}};
    // Without the flag the two foreign columns are absent from the map, not empty, so it asks for
    // no change to them.
    if (clearForeign) {
        m.insert(QStringLiteral("STATO_ESTERO_NASCITA"), QString());
        m.insert(QStringLiteral("STATO_ESTERO_NASCITA_COD"), QString());
    }
    return m;
}

QVariantMap BirthStatoEsteroChanges(const TComuneInfo& stato)
{
    return {{QStringLiteral("STATO_ESTERO_NASCITA"), stato.denominazione},
            {QStringLiteral("STATO_ESTERO_NASCITA_COD"), stato.codice},
            {QStringLiteral("PROV_NASCITA"), QStringLiteral("EE")},
            {QStringLiteral("CITTA_NASCITA_COD"), QString()}};
}

QVariantMap ResidenceChanges(const TComuneInfo& comune)
{
    return {{QStringLiteral("CITTA_RESID"), comune.denominazione},
            {QStringLiteral("PROV_RESID"), comune.prov},
            {QStringLiteral("CAP_RESID"), comune.cap}};
}

QVariantMap BancaCittaChanges(const TComuneInfo& comune)
{
    return {{QStringLiteral("CITTA"), comune.denominazione},
            {QStringLiteral("PROV"), comune.prov},
            {QStringLiteral("CAP"), comune.cap}};
}

QString BirthPlaceCode(const QVariantMap& row)
{
    // The town wins: "H501" and "Z110" together give "H501"; the state's code comes through only
    // when the town's is empty, as BirthStatoEsteroChanges leaves it.
    const QString city = row.value(QStringLiteral("CITTA_NASCITA_COD")).toString();
    return city.isEmpty() ? row.value(QStringLiteral("STATO_ESTERO_NASCITA_COD")).toString() : city;
}

QString ShortBirthDate(const QVariant& date)
{
    if (!date.isValid() || date.isNull())
        return {};
    // A value that cannot be read as a date becomes an invalid QDate and ends as an empty text.
    // The year keeps two digits: 1985 gives "85".
    const QDate d = date.typeId() == QMetaType::QDateTime ? date.toDateTime().date() : date.toDate();
    return d.isValid() ? d.toString(QStringLiteral("dd/MM/yy")) : QString();
}

QString FiscalCodeOf(const QVariantMap& row, const char* surnameField, const char* nameField,
                     const QString& placeCode)
{
    // A column missing from the row reads as an empty text.
    const auto text = [&row](const char* f) { return row.value(QString::fromLatin1(f)).toString(); };
    // The computation keeps no state: the same routine the data module offers as CalcCF.
    return TdmRegistry().CalcCF(text(surnameField).toUpper(), text(nameField).toUpper(), text("SESSO"),
                                ShortBirthDate(row.value(QStringLiteral("DATA_NASCITA"))), placeCode.toUpper());
}

} // namespace qrv
