#pragma once
// Shared checks and converters: Italian fiscal code, VAT number and IBAN
// checks, amounts in Italian words, document extensions inside signed
// envelopes, text helpers. None keeps state and none depends on the process
// locale.

#include <QString>
#include <QStringList>

namespace qrv {

// Check character of an Italian fiscal code (16 characters, upper case).
bool IsValidCodiceFiscale(const QString& code);
// Check digit of an Italian VAT number (11 digits).
bool IsValidPartitaIVA(const QString& number);

// Every letter "A" to "Z" replaced by its value 10 to 35.
QString IbanLettersToDigits(const QString& text);
// ISO 13616 remainder of the IBAN; 0 for an empty text or a character that
// is neither a digit nor a letter.
int IbanMod97(const QString& iban);
bool IsValidIBAN(const QString& iban);
// The problems of an Italian IBAN against the bank record's codes, one
// "\r"-led line each; empty when there are none.
QString CheckIBAN(const QString& iban, const QString& abi, const QString& cab, const QString& conto,
                  const QString& cin);

// The character repeated in front of the text until it is length long.
QString PadLeft(const QString& text, QChar ch, int length);

// The integer part of the amount in Italian words run together, "/" and the
// cents in digits ("dodici/50"). The amount is taken to four decimals; the
// text is the same under every locale. separators lists the characters that
// stand for the decimal separator (the F23 form passes ","). Empty for a
// negative amount, an amount of 10^12 or more, or one that is not a number.
QString AmountToWords(const QString& separators, double amount);

// Upper-case extension, with its dot, of the document inside any number of
// ".p7m" envelopes: atto.pdf.p7m.p7m gives ".PDF", atto.p7m an empty text.
QString GetDocumentFileExt(const QString& fileName);

// ApplicationDir + "Database/Backups/BCK_<id>.zip" for the backup log row id.
QString GetBackupZipFileName(int logBckId);

// The computer's name as the system reports it, at most 15 characters.
QString GetLocalComputerName();

// True when every character is a decimal digit, also for an empty text.
bool IsNumeric(const QString& text);

// "%" + the text upper-cased + "%" for "like :X escape '\\'", with the text's
// own "%", "_" and "\\" taken literally.
QString LikeContainsPattern(const QString& text);

// True when the text shows nothing: it holds only blanks, control characters
// (NUL among them) or invisible format characters such as zero-width spaces.
bool IsBlankText(const QString& text);

// Each blank, comma, colon and semicolon becomes one blank.
QString NormalizeSeparators(const QString& text);
// The words of the text, separated by blanks, commas, colons, semicolons or
// line breaks; no empty words.
QStringList SplitWords(const QString& text);

// The double quote, ampersand, less-than and greater-than signs as entities;
// control characters that XML does not allow (all below U+0020 except tab,
// line feed and carriage return, U+FFFE, U+FFFF, unpaired surrogates) are
// dropped. Everything else, the apostrophe included, stays.
QString XmlEscape(const QString& text);

// The amount rounded to cents, halves away from zero on its decimal form.
double Round2(double value);

} // namespace qrv
