#pragma once
// What choosing a place writes into a party or bank row, and the fiscal
// code from a party row: plain functions, so the dialogs and the tests share
// them. Each answers field name -> new value; an empty text clears the field.

#include "register/registry/TdlgComuniStatiEsteri.h"

#include <QVariantMap>

namespace qrv {

// Birth municipality: CITTA_NASCITA, PROV_NASCITA, CITTA_NASCITA_COD; with
// clearForeign also empties STATO_ESTERO_NASCITA and its code (a private
// person cannot be born both here and abroad).
QVariantMap BirthComuneChanges(const TComuneInfo& comune, bool clearForeign);

// Foreign state of birth: STATO_ESTERO_NASCITA and its code, PROV_NASCITA
// "EE" and an empty CITTA_NASCITA_COD, so that the fiscal code is computed
// with the state's code and never with a municipality chosen before.
QVariantMap BirthStatoEsteroChanges(const TComuneInfo& stato);

// Residence or registered office of a party: CITTA_RESID, PROV_RESID, CAP_RESID.
QVariantMap ResidenceChanges(const TComuneInfo& comune);

// Branch of a bank: CITTA, PROV, CAP.
QVariantMap BancaCittaChanges(const TComuneInfo& comune);

// The place code for a fiscal code: the birth municipality's code, or the
// foreign state's when that is empty.
QString BirthPlaceCode(const QVariantMap& row);

// The row's date as "dd/mm/yy"; empty when the date is missing.
QString ShortBirthDate(const QVariant& date);

// The fiscal code of the person of a row: surname and first name from the
// given columns in capitals, SESSO as stored, DATA_NASCITA as "dd/mm/yy",
// the place code in capitals. Empty when the data do not allow one.
QString FiscalCodeOf(const QVariantMap& row, const char* surnameField, const char* nameField,
                     const QString& placeCode);

} // namespace qrv
