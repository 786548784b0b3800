// The shipped language files and help books put beside a test program under its name.
#pragma once

#include <QDir>
#include <QFile>
#include <QStringList>

#include "app/settings/AppLang.h"

namespace apptest {

// The program finds its language files and help books by its own file name (KVTApp_DEU.ini); this test
// program is a program of another name, so the shipped files are put beside it under its name for as long
// as a test needs them.
class TShippedFilesUnderTestName {
public:
    TShippedFilesUnderTestName()
    {
        const QString base = ProgramBaseName(true);
        for (const char* kind : {"Lang", "Help"}) {
            const QString folder = QString::fromLatin1(kind);
            const QString suffix = folder == u"Lang" ? QStringLiteral(".ini") : QStringLiteral(".html");
            const QDir shipped(QStringLiteral(KVT_SOURCE_DIR "/app/") + folder);
            for (const QString& name : shipped.entryList({QStringLiteral("KVTApp_*") + suffix}, QDir::Files)) {
                const QString target = QStringLiteral(KVT_PROGRAM_DIR "/") + folder + u'/' + base + name.mid(6);
                QFile::remove(target);
                if (QFile::copy(shipped.filePath(name), target)) FCopies.append(target);
            }
        }
    }
    ~TShippedFilesUnderTestName()
    {
        for (const QString& f : FCopies) QFile::remove(f);
    }
    TShippedFilesUnderTestName(const TShippedFilesUnderTestName&) = delete;
    TShippedFilesUnderTestName& operator=(const TShippedFilesUnderTestName&) = delete;

private:
    QStringList FCopies;
};

}  // namespace apptest
