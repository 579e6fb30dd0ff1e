// Writes the form templates shipped in "Reports" into the folder given.

#include "filings/forms/print/FormTemplates.h"

#include <QCoreApplication>
#include <QDir>
#include <cstdio>

// Runs a fixed table of template writers against one target folder and reports the outcome as the
// exit code: 0 when every writer succeeded, 1 when the folder or a template failed, 2 for a wrong
// argument count.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "uso: make_form_templates <cartella>\n");
        return 2;
    }
    const QDir dir(QString::fromLocal8Bit(argv[1]));
    // mkpath creates missing parents too, so a nested path such as out/a/b needs no preparation.
    if (!dir.exists() && !QDir().mkpath(dir.path())) {
        std::fprintf(stderr, "impossibile creare %s\n", argv[1]);
        return 1;
    }
    struct {
        const char* name;
        bool (*write)(const QString&, QString*);
    } const forms[] = {{"MOD69.pdf", qrv::WriteMod69Template},
                       {"MODF23.pdf", qrv::WriteModF23Template},
                       {"MODRR.pdf", qrv::WriteModRRTemplate}};
    // The first failure ends the run without undoing earlier entries: if MODF23.pdf fails,
    // MOD69.pdf stays and MODRR.pdf is not attempted.
    for (const auto& f : forms) {
        QString error;
        if (!f.write(dir.filePath(QString::fromLatin1(f.name)), &error)) {
            std::fprintf(stderr, "%s: %s\n", f.name, qPrintable(error));
            return 1;
        }
    }
    return 0;
}
