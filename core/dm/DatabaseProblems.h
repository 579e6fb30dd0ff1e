#pragma once
// What a database error says about the database file itself (damaged, not
// writable, not found, disk full), told in Italian with what to do about it.
// The program never touches the file to "repair" it: the user restores it or
// has the rights or the space fixed.

#include "core/db/FbError.h"

#include <QString>

namespace qrv {

// How a database is named to the user: "Il database principale",
// "L'archivio dei documenti dell'anno 2026".
QString MainDatabaseTitle();
QString YearArchiveTitle(int year);

// The lines that tell which database (title and file), what is wrong with it
// and what to do; empty when the error says nothing about the file.
QString DatabaseFileProblemText(const db::FbError& error, const QString& title, const QString& file);

// The same for an error of any kind (only database errors say anything).
QString DatabaseFileProblemText(const std::exception& error, const QString& title, const QString& file);

// A message followed, on the next lines, by the explanation when there is one.
QString WithExplanation(const QString& message, const QString& explanation);

} // namespace qrv
