// The program-wide localised texts. Each has a built-in English default and may be replaced from the
// current language file (section, key). Windows take their captions from these variables.
#pragma once

#include <QLocale>
#include <QString>
#include <QStringList>

#include <cstdint>

// A declaration is enough because LoadLangStrings only takes a reference. Code that uses the texts
// need not include the file reader, and LangStrings.cpp includes the full class.
class TIniFile;

// X(section, key, default) in the order the language file is read.
#define KVT_LANG_TEXTS(X)                                                                                         \
    X(MainForm, SScanCaption, "&Scan")                                                                            \
    X(MainForm, SScanDriveDiskCaption, "Scan &Drive/Disk")                                                        \
    X(MainForm, SScanImageCaption, "Scan &Image File")                                                            \
    X(MainForm, SOptionsCaption, "&Options")                                                                      \
    X(MainForm, SViewCaption, "&View")                                                                            \
    X(MainForm, SViewIconsCaption, "&Icons")                                                                      \
    X(MainForm, SViewDetailsCaption, "&Details")                                                                  \
    X(MainForm, SSkinCaption, "S&kin")                                                                            \
    X(MainForm, SHelpCaption, "&Help")                                                                            \
    X(MainForm, SHelpContentsCaption, "&Contents")                                                                \
    X(MainForm, SAboutCaption, "&About")                                                                          \
    X(MainForm, SStartScan, "Start Sc&an")                                                                        \
    X(MainForm, SStopScan, "Sto&p Scan")                                                                          \
    X(MainForm, SStartRecovery, "&Recover")                                                                       \
    X(MainForm, SStopRecovery, "Stop Rec&overy")                                                                  \
    X(MainForm, SScanStage, "Stage %u of 6 : ")                                                                   \
    X(MainForm, SProgressPercentCompleted, "%u%% completed")                                                      \
    X(MainForm, SScanStoppedState, "Scan stopped")                                                                \
    X(MainForm, SScanFailedState, "Scan failed")                                                                  \
    X(MainForm, SScanErrorsState, "Scan finished with errors")                                                    \
    X(MainForm, SScanStageName0, "Preparing")                                                                     \
    X(MainForm, SScanStageName1, "Sweeping sectors…")                                                             \
    X(MainForm, SScanStageName2, "Reading folder sectors…")                                                       \
    X(MainForm, SScanStageName3, "Checking boot sectors…")                                                        \
    X(MainForm, SScanStageName4, "Reading file systems…")                                                         \
    X(MainForm, SScanStageName5, "Measuring found files…")                                                        \
    X(MainForm, SScanStageName6, "Listing lost entries…")                                                         \
    X(MainForm, SElapsedTime, "Elapsed: %s")                                                                      \
    X(MainForm, STimeLeft, "about %s left")                                                                       \
    X(MainForm, SAskingPermission, "Asking for permission to read %s ...")                                         \
    X(MainForm, SConsumedTime,                                                                                    \
      "\"Consumed time: %d day(s)\" h \"hour(s)\" n \"minute(s)\" s \"second(s)\" z \"millisecond(s).\"")          \
    X(MainForm, SCurConsumedTime, "\"%d day(s)\" h \"hour(s)\" n \"minute(s) \"")                                 \
    X(MainForm, SFoundItemInfo, "  Found: %u folder(s), %u file(s), %s.            ")                             \
    X(MainForm, SCheckedItemInfo, "  Checked: %u folder(s), %u file(s), %s.            ")                         \
    X(MainForm, SRecoveredItemCount, "  Recovered: %u item(s).  ")                                                \
    X(MainForm, SZoomRatePrompt, "Zoom Rate:")                                                                    \
    X(MainForm, SBytes, "Bytes")                                                                                  \
    X(MainForm, SSkinLightCaption, "&Light")                                                                      \
    X(MainForm, SSkinDarkCaption, "&Dark")                                                                        \
    X(MainForm, SSkinOceanCaption, "&Ocean")                                                                      \
    X(MainForm, SSkinForestCaption, "&Forest")                                                                    \
    X(MainForm, SSkinSandCaption, "S&and")                                                                        \
    X(MainForm, SSkinSlateCaption, "Sla&te")                                                                      \
    X(MainForm, SSkinRoseCaption, "&Rose")                                                                        \
    X(MainForm, SSkinLavenderCaption, "La&vender")                                                                \
    X(MainForm, SSkinGraphiteCaption, "&Graphite")                                                                \
    X(MainForm, SSkinHighContrastCaption, "&High Contrast")                                                       \
    X(MainForm, SSkinSolarCaption, "&Solar")                                                                      \
    X(MainForm, SSkinMidnightCaption, "&Midnight")                                                                \
    X(MainForm, SColumnName, "Name")                                                                               \
    X(MainForm, SColumnSize, "Size")                                                                               \
    X(MainForm, SColumnDate, "Date")                                                                               \
    X(MainForm, SColumnType, "Type")                                                                               \
    X(MainForm, SColumnState, "State")                                                                             \
    X(MainForm, SColumnCheck, "Check")                                                                             \
    X(MainForm, SColumnPath, "Path")                                                                               \
    X(MainForm, SStateDeleted, "Deleted")                                                                          \
    X(MainForm, SStatePresent, "Present")                                                                          \
    X(MainForm, SStateIncomplete, "Incomplete")                                                                    \
    X(MainForm, SFileTypeOther, "Other")                                                                           \
    X(MainForm, SFileTypeFolder, "Folder")                                                                         \
    X(MainForm, SFolderFilesBelow, "%d file(s) in this folder and its subfolders")                                 \
    X(MainForm, SFilterTypePrompt, "&Type:")                                                                       \
    X(MainForm, SFilterAllTypes, "All types")                                                                      \
    X(MainForm, SFilterStatePrompt, "Stat&e:")                                                                    \
    X(MainForm, SFilterAllStates, "Deleted and present")                                                           \
    X(MainForm, SFilterDeletedOnly, "Deleted only")                                                                \
    X(MainForm, SFilterPresentOnly, "Present only")                                                                \
    X(MainForm, SViewPreviewPaneCaption, "&Preview Pane")                                                          \
    X(MainForm, SPreviewNoSelection, "Select a file to see it larger here.")                                       \
    X(MainForm, SPreviewSize, "Size:")                                                                             \
    X(MainForm, SPreviewDate, "Date:")                                                                             \
    X(MainForm, SPreviewPath, "Path:")                                                                             \
    X(MainForm, SWelcomeTitle, "Find your lost pictures")                                                          \
    X(MainForm, SWelcomeText, "Choose where the pictures were: a memory card, a USB stick or a disk, or an image file copied from one. The program only reads from it; nothing there is changed.")\
    X(MainForm, SWelcomeScanDisk, "Scan a Drive or Disk")                                                          \
    X(MainForm, SWelcomeScanDiskHint, "A memory card, USB stick or hard disk attached to this computer")           \
    X(MainForm, SWelcomeOpenImage, "Open an Image File")                                                           \
    X(MainForm, SWelcomeOpenImageHint, "A copy of a card or disk saved as a file (.img, .dd, .bin)")               \
    X(MainForm, SImageFileFilter, "Disk images (*.img *.dd *.raw *.bin *.iso)")                                   \
    X(MainForm, SAllFilesFilter, "All files (*)")                                                                 \
    X(MsgForm, SInformationCaption, "Information")                                                                \
    X(MsgForm, SWarningCaption, "Warning")                                                                        \
    X(MsgForm, SScanAbort, "Scan process is aborted.")                                                            \
    X(MsgForm, SScanFail, "Fail to scan '%s'!")                                                                   \
    X(MsgForm, SScanNothingFound, "No items were found in '%s'.")                                                 \
    X(MsgForm, SScanUserAbort, "User aborts the scan process")                                                    \
    X(MsgForm, SRecoveryAbort, "Recovery process is aborted.")                                                    \
    X(MsgForm, SRecoveryFail, "Fail to recover checked items!")                                                   \
    X(MsgForm, SRecoveryUserAbort, "User aborts the recovery process")                                            \
    X(MsgForm, SScanSuccess1, "%d item(s) in '%s' have been found successfully!")                                 \
    X(MsgForm, SScanSuccess2, "Please check and recover the wanted items.")                                       \
    X(MsgForm, SScanFoundWithErrors, "%d item(s) in '%s' have been found, but the scan met errors:")              \
    X(MsgForm, SRecoverySuccess, "%u item(s) have been recovered successfully!")                                  \
    X(MsgForm, SRecoveryNothingChecked, "Nothing is checked. Please check the files and folders to recover first.") \
    X(MsgForm, SRecoveryOpenFolder, "Open the output folder")                                                     \
    X(MsgForm, SRecoveryNotWritten, "%u file(s) were not recovered whole:")                                       \
    X(MsgForm, SAskDiscardResults, "The items found by the last scan have not been recovered. Start a new scan and discard them?")\
    X(MsgForm, SAskCloseDuringScan, "A scan is running. Stop it and close the program?")                          \
    X(MsgForm, SAskCloseDuringRecovery, "A recovery is running. Stop it and close the program?")                  \
    X(MsgForm, SDeviceNeedsAccess, "This user may not read %s, and the desktop service that asks for permission (UDisks2) is not running here. To scan it, add your user to the \"disk\" group (sudo usermod -aG disk $USER, then log out and in again), or scan it from a terminal: sudo kvt scan %s") \
    X(MsgForm, SDeviceOpenFailed, "%s could not be opened for reading: %s")                                        \
    X(MsgForm, SDeviceAccessRefused, "Permission to read %s was not given. To scan it, add your user to the \"disk\" group (sudo usermod -aG disk $USER, then log out and in again), or scan it from a terminal: sudo kvt scan %s") \
    X(DriveDisk, SUnknownDrive, "Unknown Drive")                                                                  \
    X(DriveDisk, SNoDrive, "Invalid Drive")                                                                       \
    X(DriveDisk, SFloppyDrive, "Removable Drive")                                                                 \
    X(DriveDisk, SFixedDrive, "Fixed Drive")                                                                      \
    X(DriveDisk, SSystemDisk, "system disk")                                                                      \
    X(DriveDisk, SNetworkDrive, "Network Drive")                                                                  \
    X(DriveDisk, SCDROMDrive, "CDROM Drive")                                                                      \
    X(DriveDisk, SRAMDrive, "RAM Drive")                                                                          \
    X(DriveDisk, SLoopDevice, "Loop Device")                                                                      \
    X(DriveDisk, SMountedOn, "on %s")                                                                             \
    X(DriveDisk, SLogicalDrives, "Logical Drives")                                                                \
    X(DriveDisk, SPhysicalMedia, "Physical Media")                                                                \
    X(DriveDisk, SDisplayDiskName, "Hard disk %u")                                                                \
    X(DriveDisk, SUnknownSize, "Unknown size")                                                                    \
    X(DriveDisk, SNoAccess, "no permission to read")                                                              \
    X(DriveDisk, SAsksPermission, "asks for permission to read")                                                   \
    X(AboutForm, SAboutFormCaption, "About Velmora Data Recovery")                                                \
    X(AboutForm, SVersionPrompt, "Version:")                                                                      \
    X(AboutForm, SCopyright, "Copyright (C) 2009-%d Velmora Software. All rights reserved.")                      \
    X(AboutForm, SHomepagePrompt, "Product Homepage:")                                                            \
    X(AboutForm, SSupportCenterPrompt, "Support Center:")                                                         \
    X(AboutForm, SSupportEmailPrompt, "Support E-Mail:")                                                          \
    X(AboutForm, SCopyrightNotice1, "Warning: this program is protected by copyright law and international ")     \
    X(AboutForm, SCopyrightNotice2, "treaties. Unauthorized reproduction or distribution of this program, or any ") \
    X(AboutForm, SCopyrightNotice3, "portion of it, may result in severe civil and criminal penalties.")          \
    X(OptionsForm, SOptionsFormCaption, "Set Options")                                                            \
    X(OptionsForm, SScanOptionsCaption, "&Scan")                                                                  \
    X(OptionsForm, SGeneralOptionsCaption, "&General")                                                            \
    X(OptionsForm, SSecPerClusterPrompt, "Sector per Cl&uster:")                                                  \
    X(OptionsForm, SReanalysisCountPrompt, "&Reanalysis Times:")                                                  \
    X(OptionsForm, SCodePagePrompt, "Code &Page of the File System on the Drive/Disk:")                          \
    X(OptionsForm, SFastScanCaption, "&Fast Scan")                                                                \
    X(OptionsForm, SCollectDeletedDirCaption, "Recover &Deleted Folders")                                         \
    X(OptionsForm, SCollectDeletedFileCaption, "Recover Deleted F&iles")                                          \
    X(OptionsForm, SCollectLostFoundFileCaption, "Recover &Lost && Found Files")                                  \
    X(OptionsForm, SCollectEmbeddedFileCaption, "Recover &Embedded Files")                                        \
    X(OptionsForm, SCollectAllOtherTypeFileCaption, "Recover Files in &All Other Types")                          \
    X(OptionsForm, SSkipAnalyzedSectorsCaption, "S&kip Analyzed Sections")                                        \
    X(OptionsForm, SFixIncorrectFileExtCaption, "Fi&x Incorrect File Extensions")                                 \
    X(OptionsForm, SLanguagePrompt, "&Language:")                                                                 \
    X(RecoveryOptionsForm, SRecoveryOptionsFormCaption, "Recover Your Data")                                      \
    X(RecoveryOptionsForm, SRecoveryDirPrompt, "&Recover Selected Files and Folders to:")                        \
    X(RecoveryOptionsForm, SSelectOutputDirPrompt, "Select Output Directory")                                     \
    X(RecoveryOptionsForm, SRecoverySummary, "%u checked file(s), %s in all.")                                   \
    X(RecoveryOptionsForm, SOutputFreeSpace, "Free space there: %s")                                              \
    X(RecoveryOptionsForm, SOutputDirEmpty, "Please choose the folder to recover the files to.")                  \
    X(RecoveryOptionsForm, SOutputDirRelative, "'%s' is not a full folder path. Please choose a folder whose path starts with '/'.") \
    X(RecoveryOptionsForm, SOutputDirNotCreatable, "The folder '%s' does not exist and cannot be created: %s")    \
    X(RecoveryOptionsForm, SOutputDirNotWritable, "Files cannot be written to the folder '%s': %s")               \
    X(RecoveryOptionsForm, SOutputDirOnSource, "The folder '%s' is on the drive or disk being recovered from. Writing there could overwrite the very files you want back. Please choose a folder on another drive.") \
    X(RecoveryOptionsForm, SOutputDirNoSpace, "Not enough free space for '%s': the checked files need %s, but only %s are free. Please free some space or choose a folder on another drive.") \
    X(SelectSrcForm, SSelectSrcFormCaption, "Select source drive/disk")                                           \
    X(SelectSrcForm, SSelectSrcPrompt, "Please select source drive/disk to be scanned:")                          \
    X(SelectSrcForm, SRefreshCaption, "&Refresh")                                                                 \
    X(HelpForm, SHelpFormCaption, "Velmora Data Recovery Help")                                                   \
    X(HelpForm, SHelpBackCaption, "&Back")                                                                        \
    X(HelpForm, SHelpForwardCaption, "&Forward")                                                                  \
    X(HelpForm, SHelpHomeCaption, "C&ontents")                                                                    \
    X(HelpForm, SHelpMissing, "The help pages are not installed.")                                                \
    X(CommonButtons, SOKCaption, "&OK")                                                                           \
    X(CommonButtons, SCancelCaption, "&Cancel")                                                                   \
    X(CommonButtons, SCloseCaption, "&Close")                                                                     \
    X(CommonButtons, SYesCaption, "&Yes")                                                                         \
    X(CommonButtons, SNoCaption, "&No")                                                                           \
    X(CommonButtons, SYesToAllCaption, "&Yes to All")                                                             \
    X(CommonButtons, SNoToAllCaption, "&No to All")                                                               \
    X(CommonButtons, SAbortCaption, "&Abort")                                                                     \
    X(CommonButtons, SHelpCaption, "&Help")

// Turns each list entry into an extern declaration of its variable, dropping section and default.
// The definitions live in LangStrings.cpp, where the same list, expanded with another helper,
// builds the row table. The variable name is therefore also the key looked up in the language
// file. Example: X(MainForm, SScanCaption, "&Scan") declares SScanCaption, which a file sets with
// a line SScanCaption=… under [MainForm]. Renaming a variable changes the key every existing
// language file must use, and a new entry here also needs its variable added to the definitions
// there.
#define KVT_DECLARE_TEXT(section, key, text) extern QString key;
// The list order is both the reading order and the order of the generated default file, and the
// rows of one section must stay next to each other. Each default is what a translation's
// PlaceholderSignature is compared with. Changing the format specifiers in a default makes
// LoadLangStrings turn down every translation whose signature no longer matches and keep the
// English text. SHelpCaption's two entries give two extern declarations of it, which the language
// allows.
KVT_LANG_TEXTS(KVT_DECLARE_TEXT)
#undef KVT_DECLARE_TEXT

// Texts put together from the ones above when a language is loaded.
extern QString SScanSuccess;     // SScanSuccess1, a line break, SScanSuccess2
// Both composed texts are recomputed only by ResetLangStrings and LoadLangStrings. Setting one of
// the parts directly leaves them unchanged until one of those runs. SCopyrightNotice is the three
// parts with nothing between them, so the spaces ending parts 1 and 2 are what keep their words
// apart.
extern QString SCopyrightNotice;  // the three parts joined
// Lines "key=value" of the section StandardResStrings (texts of the window decoration), empty when absent.
extern QStringList StandardResStrings;

// One row per list entry, made from string literals and the address of a global variable, so the
// whole table is constant data. Rows point at the texts and do not own them. The same rows drive
// resetting, loading and writing the default file, so all three agree on order and keys.
struct TLangTextRow {
    // The identifier as text, for example "MainForm", read with fromLatin1. TIniFile lowers
    // section names, so a language file may write the header in any case.
    const char* section;
    // The variable's own name as text, for example "SScanCaption". Like the section, it is looked
    // up without regard to case.
    const char* key;
    // Converted with fromUtf8 each time it is used, which keeps non-ASCII defaults such as the "…"
    // in the stage names intact. DefaultLangFileContents writes these bytes unchanged.
    const char* defaultText;  // UTF-8
    // The global this row resets and loads into; it lives for the whole run. Two rows can share a
    // target, as SHelpCaption's do. Each write replaces the last, so after ResetLangStrings or
    // LoadLangStrings the variable holds what the later row gave it.
    QString* target;
};

// Every row of the language file in reading order (SHelpCaption appears twice; the later row wins).
const TLangTextRow* LangTextRows(int& count);

// Sets every text to its built-in default.
void ResetLangStrings();

// Loads every text from `ini`, defaulting to the built-in text. A value whose placeholders differ from the
// default's (a wrong or missing "%s" would format garbage or fail) is ignored and the default kept.
void LoadLangStrings(const TIniFile& ini);

// The contents of a language file with every text at its built-in default, in reading order: the English
// file that ships with the program is this text.
QByteArray DefaultLangFileContents();

// A size as the program shows it: bytes, KB, MB, … with the language's word for bytes.
QString FormatSize(uint64_t bytes, const QLocale* locale = nullptr);
