/*
 * Defines every localised text variable and a constant row table, built from the header's list,
 * that ties each variable to its section, key and English default. ResetLangStrings and
 * LoadLangStrings walk that table in order, writing each variable through its row's pointer, then
 * rebuild the composed texts. A later row aimed at the same variable overwrites an earlier one.
 * The defaults are written during static initialisation, and DefaultLangFileContents turns the
 * same table back into file text.
 */
#include "app/settings/LangStrings.h"

#include <QSet>

#include "MOLV/MOLVUtils.h"
#include "MOLV/SourceUtils.h"
#include "app/settings/IniFile.h"

// One definition per variable: the rows below list SHelpCaption twice, so the variables are defined from a
// de-duplicated list instead of the row table.
QString SScanCaption, SScanDriveDiskCaption, SScanImageCaption, SOptionsCaption, SViewCaption, SViewIconsCaption,
    SViewDetailsCaption, SSkinCaption, SHelpCaption, SHelpContentsCaption, SAboutCaption, SStartScan, SStopScan,
    SStartRecovery, SStopRecovery, SScanStage, SProgressPercentCompleted, SScanStoppedState, SScanFailedState, SScanErrorsState,
    SScanStageName0, SScanStageName1, SScanStageName2, SScanStageName3, SScanStageName4, SScanStageName5,
    SScanStageName6, SElapsedTime, STimeLeft, SAskingPermission, SImageFileFilter, SAllFilesFilter, SConsumedTime,
    SCurConsumedTime,
    SFoundItemInfo, SCheckedItemInfo, SRecoveredItemCount, SZoomRatePrompt, SBytes, SInformationCaption, SScanAbort,
    SScanFail, SScanNothingFound, SScanUserAbort, SRecoveryAbort, SRecoveryFail, SRecoveryUserAbort, SScanSuccess1, SScanFoundWithErrors,
    SScanSuccess2, SRecoverySuccess, SUnknownDrive, SNoDrive, SFloppyDrive, SFixedDrive, SSystemDisk, SNetworkDrive, SCDROMDrive,
    SRAMDrive, SLoopDevice, SMountedOn, SLogicalDrives, SPhysicalMedia, SDisplayDiskName, SUnknownSize, SNoAccess, SAsksPermission, SAboutFormCaption,
    SVersionPrompt, SCopyright, SHomepagePrompt, SSupportCenterPrompt, SSupportEmailPrompt, SCopyrightNotice1,
    SCopyrightNotice2, SCopyrightNotice3, SOptionsFormCaption, SScanOptionsCaption, SGeneralOptionsCaption,
    SSecPerClusterPrompt, SReanalysisCountPrompt, SCodePagePrompt, SFastScanCaption, SCollectDeletedDirCaption,
    SCollectDeletedFileCaption, SCollectLostFoundFileCaption, SCollectEmbeddedFileCaption,
    SCollectAllOtherTypeFileCaption, SSkipAnalyzedSectorsCaption, SFixIncorrectFileExtCaption, SLanguagePrompt,
    SRecoveryOptionsFormCaption, SRecoveryDirPrompt, SSelectOutputDirPrompt, SSelectSrcFormCaption, SSelectSrcPrompt,
    SRefreshCaption, SOKCaption, SCancelCaption, SCloseCaption, SYesCaption, SNoCaption, SYesToAllCaption,
    SNoToAllCaption, SAbortCaption;
// The skins' names and the help window.
QString SSkinLightCaption, SSkinDarkCaption, SSkinOceanCaption, SSkinForestCaption, SSkinSandCaption, SSkinSlateCaption,
    SSkinRoseCaption, SSkinLavenderCaption, SSkinGraphiteCaption, SSkinHighContrastCaption, SSkinSolarCaption,
    SSkinMidnightCaption, SHelpFormCaption, SHelpBackCaption, SHelpForwardCaption, SHelpHomeCaption, SHelpMissing;
// The main window's list columns, filter bar, preview pane and first-start page.
QString SColumnName, SColumnSize, SColumnDate, SColumnType, SColumnState, SColumnCheck, SColumnPath, SStateDeleted, SStatePresent, SStateIncomplete,
    SFileTypeOther, SFileTypeFolder, SFolderFilesBelow, SFilterTypePrompt, SFilterAllTypes, SFilterStatePrompt, SFilterAllStates, SFilterDeletedOnly,
    SFilterPresentOnly, SViewPreviewPaneCaption, SPreviewNoSelection, SPreviewSize, SPreviewDate, SPreviewPath,
    SWelcomeTitle, SWelcomeText, SWelcomeScanDisk, SWelcomeScanDiskHint, SWelcomeOpenImage, SWelcomeOpenImageHint;
// Texts of the recovery run and of its options dialog.
QString SRecoveryNothingChecked, SRecoveryOpenFolder, SRecoveryNotWritten, SWarningCaption, SAskDiscardResults, SAskCloseDuringScan, SAskCloseDuringRecovery, SDeviceNeedsAccess, SDeviceOpenFailed, SDeviceAccessRefused, SRecoverySummary, SOutputFreeSpace,
    SOutputDirEmpty, SOutputDirRelative, SOutputDirNotCreatable, SOutputDirNotWritable, SOutputDirOnSource,
    SOutputDirNoSpace;
QString SScanSuccess;
QString SCopyrightNotice;
QStringList StandardResStrings;

namespace {

// #section and #key turn the identifiers into string literals, so the key read from a file is the
// variable's own name. Because the row takes &key, every listed text must have a definition like
// those above.
#define KVT_ROW(section, key, text) {#section, #key, text, &key},
const TLangTextRow kRows[] = {KVT_LANG_TEXTS(KVT_ROW)};
#undef KVT_ROW

void Combine()
{
    // With the defaults this gives "%d item(s) in '%s' have been found successfully!" with "Please
    // check and recover the wanted items." on the next line.
    SScanSuccess = SScanSuccess1 + u'\n' + SScanSuccess2;
    // No separator is added: parts 1 and 2 end with their own space, and a translation has to keep
    // those spaces or words run together.
    SCopyrightNotice = SCopyrightNotice1 + SCopyrightNotice2 + SCopyrightNotice3;
}

// Defaults are set before main() runs so that texts used before a language is loaded read sensibly.
const bool kDefaultsSet = (ResetLangStrings(), true);

}  // namespace

const TLangTextRow* LangTextRows(int& count)
{
    count = static_cast<int>(std::size(kRows));
    return kRows;
}

void ResetLangStrings()
{
    // Combine has to follow, because the composed texts are copies that would otherwise keep the
    // previous wording.
    for (const TLangTextRow& row : kRows) *row.target = QString::fromUtf8(row.defaultText);
    Combine();
    StandardResStrings.clear();
}

void LoadLangStrings(const TIniFile& ini)
{
    (void)kDefaultsSet;
    for (const TLangTextRow& row : kRows) {
        const QString fallback = QString::fromUtf8(row.defaultText);
        // A missing section or key yields the fallback itself, so that text ends up at its English
        // default.
        const QString value = ini.ReadString(QString::fromLatin1(row.section), QString::fromLatin1(row.key), fallback);
        *row.target = PlaceholderSignature(value) == PlaceholderSignature(fallback) ? value : fallback;
    }
    Combine();
    // Taken raw as key=value lines. A file without this section leaves the list empty, the same as
    // after ResetLangStrings.
    StandardResStrings = ini.ReadSectionValues(QStringLiteral("StandardResStrings"));
}

QByteArray DefaultLangFileContents()
{
    QByteArray out;
    QByteArray section;
    for (const TLangTextRow& row : kRows) {
        // A header is written whenever the section differs from the previous row's, with a blank
        // line before every header but the first. A section whose rows were not adjacent would get
        // a second header.
        if (section != row.section) {
            if (!section.isEmpty()) out += "\n";
            section = row.section;
            out += "[" + section + "]\n";
        }
        // Defaults go in as their UTF-8 bytes with no byte-order mark, which DecodeTextFile reads
        // back as UTF-8. SHelpCaption is written under both of its sections.
        out += QByteArray(row.key) + "=" + row.defaultText + "\n";
    }
    return out;
}

QString FormatSize(uint64_t bytes, const QLocale* locale)
{
    // SBytes is read at call time, so sizes follow the language loaded last. The locale pointer is
    // passed on as given, null included.
    return FormatByteSize(bytes, SBytes, locale);
}
