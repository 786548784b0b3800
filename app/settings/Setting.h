// This program's settings on top of the framework's: the skin, the scan options and the main window's
// place. The framework values are stored under the program name without a final "64", these under the
// program name itself.
#pragma once

#include <QList>
#include <QRect>

#include "app/settings/MOLVSetting.h"
#include "shared/EngineInterface.h"

class TSetting : public TMOLVSetting {
public:
    TSetting();
    // `programName`: the program file's name without folder and extension.
    explicit TSetting(const QString& programName);

    void SaveSetting() override;
    void LoadSetting() override;

    // The scan options record as the engine takes it; Booleans as 0xFFFFFFFF or 0.
    void GetScanOptionsStruct(TScanOptionsStruct& options) const;

    QString FOwnAppName;
    int SkinIndex = 0;
    // How the found files were last shown: thumbnail size (1 to 8; a medium one at first), the details
    // view, the preview pane.
    int ZoomRate = 5;
    bool DetailsView = false;
    bool PreviewPaneVisible = false;
    int SecPerCluster = 8;
    int ReparseCount = 20;  // as the engine: fewer tries rebuild split pictures wrongly
    int CodePage = 0;
    bool FastScan = true;
    bool CollectDeletedFile = true;
    bool CollectDeletedDirectory = true;
    bool CollectLostFoundFile = true;
    bool CollectEmbeddedFile = true;
    bool CollectAllOtherTypeFile = true;
    bool SkipAnalyzedSectors = true;
    bool FixIncorrectFileExt = true;
    QString RecoveryDirectory;  // the output folder of the last recovery
    QRect WindowRect;  // the main window's last place; null for the window's own default
};

// Ranges the program accepts for stored values; anything else read from the store is brought into them.
inline constexpr int kMinSecPerCluster = 1;
inline constexpr int kMaxSecPerCluster = 128;  // 64 KiB clusters of 512-byte sectors, the largest FAT cluster
inline constexpr int kMinReparseCount = 0;
inline constexpr int kMaxReparseCount = 1000;
inline constexpr int kSkinCount = 12;

// The code pages the options dialog offers; any other stored number means the system's default (0).
const QList<int>& CodePageNumbers();

// A stored window rectangle made to fit the screens: null when it is null or empty; else cut to the
// available area of the screen it overlaps most (the first screen when none) and moved inside it.
QRect FitRectToScreens(const QRect& rect, const QList<QRect>& availableScreens);
