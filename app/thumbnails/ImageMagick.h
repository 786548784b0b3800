// The program's handle on the image-conversion library (libIM.so), loaded at run time beside the program
// (../lib) or from the library path. Without it the program runs and pictures that need converting simply
// get no preview.
#pragma once

#include <QLibrary>
#include <QString>

#include <cstdint>

class TMagickLibrary {
public:
    // Loads the library from `path`, or from the usual places when empty, and starts it (InitMagick).
    explicit TMagickLibrary(const QString& path = {});
    ~TMagickLibrary();
    TMagickLibrary(const TMagickLibrary&) = delete;
    TMagickLibrary& operator=(const TMagickLibrary&) = delete;

    // True when the library loaded and started (FPMagick is set).
    bool IsAvailable() const { return FPMagick != nullptr; }
    QString ErrorString() const { return FError; }

    // MagickConvert: `destination`'s extension decides the format written. False without the library.
    bool Convert(const QString& source, const QString& destination) const;

private:
    using InitFn = void* (*)();
    using ConvertFn = int32_t (*)(void*, const char16_t*, const char16_t*);
    using FinalizeFn = void (*)(void*);

    QLibrary FLibrary;
    ConvertFn FConvert = nullptr;
    FinalizeFn FFinalize = nullptr;
    void* FPMagick = nullptr;
    QString FError;
};

// Found pictures the list previews at all: the lower-cased extension with its dot followed by ";" occurs here.
inline constexpr const char* kPreviewExtensions = ".jpg;.jpeg;.jfif;.bmp;.gif;.png;.tiff;.tif;.psd;";
// Of those, the ones shown as extracted; the others are converted by the image-conversion library first
// (TIFF too: ImageMagick reads the CMYK, 16-bit, tiled and JPEG-compressed files cameras and scanners write).
inline constexpr const char* kDirectExtensions = ".jpg;.jpeg;.jfif;.bmp;.gif;.png;";
bool IsFileExtInList(const QString& fileName, const char* list);

class TPreviewConverter;

// The preview of an extracted file: shown as it is when its type is directly shown, otherwise converted
// to a PNG beside it by `converter` (the extracted file is removed either way). Empty on failure.
QString PreparePreviewFile(const QString& extracted, const TPreviewConverter* converter);
