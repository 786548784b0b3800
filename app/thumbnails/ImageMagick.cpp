/*
 * Loads the image-conversion library at run time, resolves its three entry points and starts it
 * once per TMagickLibrary; Convert passes UTF-16 paths through to it. PreparePreviewFile keeps an
 * extracted file whose type is shown directly. Otherwise it asks a converter for a PNG beside it
 * and deletes the extracted file either way.
 */
#include "app/thumbnails/ImageMagick.h"

#include "app/thumbnails/PreviewConverter.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

bool IsFileExtInList(const QString& fileName, const char* list)
{
    const QString name = QFileInfo(fileName).fileName();
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot < 0 || dot + 1 >= name.size()) return false;
    // Looks for the lower-cased extension with its dot plus ';': "Photo.JPG" searches for ".jpg;".
    // A name without a dot, or ending in one, never matches.
    return QString::fromLatin1(list).contains(name.mid(dot).toLower() + u';');
}

TMagickLibrary::TMagickLibrary(const QString& path)
{
    QStringList candidates;
    if (!path.isEmpty()) {
        candidates << path;
    } else {
        if (QCoreApplication::instance())
            candidates << QCoreApplication::applicationDirPath() + QStringLiteral("/../lib/libIM.so");
        candidates << QStringLiteral("libIM.so");
    }
    for (const QString& candidate : candidates) {
        FLibrary.setFileName(candidate);
        // The first candidate that loads wins; if none does, the error string comes from the last
        // one tried.
        if (FLibrary.load()) break;
    }
    if (!FLibrary.isLoaded()) {
        FError = FLibrary.errorString();
        return;
    }
    auto init = reinterpret_cast<InitFn>(FLibrary.resolve("InitMagick"));
    FConvert = reinterpret_cast<ConvertFn>(FLibrary.resolve("MagickConvert"));
    FFinalize = reinterpret_cast<FinalizeFn>(FLibrary.resolve("FinalizeMagick"));
    if (!init || !FConvert || !FFinalize) {
        FError = QStringLiteral("libIM lacks its entry points");
        // Both pointers are cleared, so neither Convert nor the destructor calls into a partly
        // resolved library.
        FConvert = nullptr;
        FFinalize = nullptr;
        return;
    }
    FPMagick = init();
    if (!FPMagick) FError = QStringLiteral("InitMagick failed");
}

TMagickLibrary::~TMagickLibrary()
{
    if (FPMagick && FFinalize) FFinalize(FPMagick);
    // The library stays mapped: ImageMagick keeps threads and handlers that must not lose their code.
}

bool TMagickLibrary::Convert(const QString& source, const QString& destination) const
{
    if (!FPMagick || !FConvert) return false;
    // The std::u16string copies supply the terminating zero that the library's C-string parameters
    // need.
    const std::u16string src(reinterpret_cast<const char16_t*>(source.utf16()), size_t(source.size()));
    const std::u16string dst(reinterpret_cast<const char16_t*>(destination.utf16()), size_t(destination.size()));
    return FConvert(FPMagick, src.c_str(), dst.c_str()) != 0;
}

QString PreparePreviewFile(const QString& extracted, const TPreviewConverter* converter)
{
    if (extracted.isEmpty()) return {};
    if (IsFileExtInList(extracted, kDirectExtensions)) return extracted;
    const QFileInfo info(extracted);
    const QString converted = info.absolutePath() + u'/' + info.completeBaseName() + QStringLiteral("_c.png");
    const bool success = converter && converter->Convert(extracted, converted);
    // The extracted original is removed whatever the outcome; on failure, any partly written PNG
    // is removed as well.
    QFile::remove(extracted);
    if (success) return converted;
    QFile::remove(converted);
    return {};
}
