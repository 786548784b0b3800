// The options dialog, the language switch through it, and the about window.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <functional>

#include "../AppTestSupport.h"
#include "MOLV/MOLVUtils.h"
#include "app/dialogs/AboutFrm.h"
#include "app/settings/AppLang.h"
#include "app/dialogs/MsgFrm.h"
#include "app/dialogs/OptionsFrm.h"
#include "app/mainwindow/MainFrm.h"
#include "app/settings/CodePageTable.h"
#include "app/settings/LangStrings.h"

using namespace apptest;

namespace {

// Runs `answer` on the options dialog when it opens modally; closes message windows.
class OptionsDriver {
public:
    // The constructor starts polling at once, so the driver must exist before the call that opens
    // the dialog modally. The answer then runs inside that dialog's own event loop, on every tick
    // that finds the options form active.
    explicit OptionsDriver(std::function<void(TOptionsForm*)> answer) : FAnswer(std::move(answer))
    {
        FTimer.setInterval(10);
        QObject::connect(&FTimer, &QTimer::timeout, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            // qobject_cast gives null for any other window, so only the options form gets the
            // answer. Message windows that appear meanwhile are accepted so they cannot hold up
            // the nested event loop.
            if (auto* form = qobject_cast<TOptionsForm*>(modal)) {
                // Counts the ticks that found the options form open. A count of 1 means the answer
                // closed the dialog the first time it ran.
                ++Shown;
                FAnswer(form);
            } else if (auto* msg = qobject_cast<TMsgForm*>(modal)) {
                msg->accept();
            }
        });
        FTimer.start();
    }
    int Shown = 0;

private:
    std::function<void(TOptionsForm*)> FAnswer;
    // The timer is owned by value and the connection uses it as context, so polling ends when the
    // driver goes out of scope.
    QTimer FTimer;
};

}  // namespace

// Compares the code page table with the numbers the settings accept and with the dialog's combo
// box, then sends stored values through LoadSettings and SaveSettings.
TEST(OptionsForm, CodePagesAreLookedUpByNameBothWays)
{
    int rows = 0;
    const TCodePageRow* table = CodePageRows(rows);
    ASSERT_EQ(rows, 153);
    QList<int> numbers;
    for (int i = 0; i < rows; ++i) numbers.append(table[i].Number);
    EXPECT_EQ(numbers, CodePageNumbers()) << "the settings accept exactly the numbers the dialog offers";

    TOptionsForm form;
    ASSERT_EQ(form.cmbCodePage->count(), 153);
    TSetting setting(QStringLiteral("KVTAppOptionsTest"));
    const struct {
        int stored;
        const char* shown;
        int saved;
    } cases[] = {
        {1252, "ANSI Latin 1; Western European (Windows)", 1252},
        {932, "ANSI/OEM Japanese; Japanese (Shift-JIS)", 932},
        {65001, "Unicode (UTF-8)", 65001},
        {1, "Current System OEM Code Page", 1},
        {1234, "Current System Windows ANSI Code Page", 0},  // not in the table
        {-7, "Current System Windows ANSI Code Page", 0},
    };
    // Each case loads a stored number, checks the shown entry, then sets CodePage to -1 before
    // saving, so the saved value must come from the combo box. For example, 1234 is not in the
    // table, so the system ANSI entry is shown and 0 is saved.
    for (const auto& c : cases) {
        setting.CodePage = c.stored;
        form.LoadSettings(setting);
        EXPECT_EQ(form.cmbCodePage->currentText(), QString::fromUtf8(c.shown)) << c.stored;
        setting.CodePage = -1;
        form.SaveSettings(setting);
        EXPECT_EQ(setting.CodePage, c.saved) << c.stored;
    }
    // The look-up by text ignores case and surrounding blanks; nothing selected saves 0.
    const QString typed = QStringLiteral("  ansi latin 1; western european (windows) ");
    EXPECT_EQ(CodePageOfEntry(&typed), 1252);
    EXPECT_EQ(CodePageOfEntry(nullptr), 0);
    // The index search uses the same matching: the entry at index 1 has a leading blank and
    // different case, yet it matches 1252.
    EXPECT_EQ(CodePageListIndex(1252, {QStringLiteral("x"), QStringLiteral(" ANSI LATIN 1; Western European (Windows)")}), 1);
}

// Fills every field, loads it into the form and saves into a fresh TSetting, so each control must
// carry its value both ways.
TEST(OptionsForm, EveryControlRoundTripsAndTheSpinEditsKeepSensibleRanges)
{
    TOptionsForm form;
    TSetting in(QStringLiteral("KVTAppOptionsTest"));
    in.SecPerCluster = 32;
    in.ReparseCount = 17;
    in.FastScan = false;
    in.CollectDeletedFile = true;
    in.CollectDeletedDirectory = false;
    in.CollectLostFoundFile = true;
    in.CollectEmbeddedFile = false;
    in.CollectAllOtherTypeFile = true;
    in.SkipAnalyzedSectors = false;
    in.FixIncorrectFileExt = true;
    // The language combo is filled before LoadSettings so the stored "JPN" has an entry to select.
    InitLangComboBox(form.cmbLang);
    in.Language = QStringLiteral("JPN");
    form.LoadSettings(in);
    EXPECT_TRUE(form.cmbLang->currentText().startsWith(QStringLiteral("日本語"))) << form.cmbLang->currentText().toStdString();
    TSetting out(QStringLiteral("KVTAppOptionsTest"));
    form.SaveSettings(out);
    EXPECT_EQ(out.SecPerCluster, 32);
    EXPECT_EQ(out.ReparseCount, 17);
    EXPECT_EQ(out.Language, QStringLiteral("JPN"));
    // The check box values alternate, so two swapped check boxes would change the saved vector.
    EXPECT_EQ(std::vector<bool>({out.FastScan, out.CollectDeletedFile, out.CollectDeletedDirectory, out.CollectLostFoundFile,
                                 out.CollectEmbeddedFile, out.CollectAllOtherTypeFile, out.SkipAnalyzedSectors,
                                 out.FixIncorrectFileExt}),
              std::vector<bool>({false, true, false, true, false, true, false, true}));

    // Sectors per cluster: powers of two from 1 to 128; the arrows double and halve.
    const struct {
        const char* typed;
        int saved;
    } typedCases[] = {{"-1", 1}, {"0", 1}, {"3", 2}, {"100", 64}, {"128", 128}, {"4096", 128}, {"abc", 32}};
    for (const auto& c : typedCases) {
        // Setting 32 before each case makes the unparsable "abc" case visible in the saved value.
        form.txtSecPerCluster->setValue(32);
        form.txtSecPerCluster->findChild<QLineEdit*>()->setText(QString::fromLatin1(c.typed));
        form.SaveSettings(out);
        EXPECT_EQ(out.SecPerCluster, c.saved) << c.typed;
    }
    form.txtSecPerCluster->setValue(8);
    // Each step doubles or halves the value. From 8, one step up gives 16. Three steps down give
    // 8, 4, 2. Five more down stop at 1, and a step up from 128 stays at 128.
    form.txtSecPerCluster->stepBy(1);
    EXPECT_EQ(form.txtSecPerCluster->value(), 16);
    form.txtSecPerCluster->stepBy(-3);
    EXPECT_EQ(form.txtSecPerCluster->value(), 2);
    form.txtSecPerCluster->stepBy(-5);
    EXPECT_EQ(form.txtSecPerCluster->value(), 1);
    form.txtSecPerCluster->setValue(128);
    form.txtSecPerCluster->stepBy(1);
    EXPECT_EQ(form.txtSecPerCluster->value(), 128);
    // The reparse count: 0 to 1000.
    form.txtReanalysisCount->setValue(-1);
    EXPECT_EQ(form.txtReanalysisCount->value(), 0);
    form.txtReanalysisCount->setValue(5000);
    EXPECT_EQ(form.txtReanalysisCount->value(), 1000);
    // A stored count that is not a power of two shows (and saves) the one below it.
    in.SecPerCluster = 100;
    form.LoadSettings(in);
    EXPECT_EQ(form.txtSecPerCluster->value(), 64);
}

// Each combo entry starts with the language's own name, and its item data holds the three-letter
// code that the getter returns.
TEST(OptionsForm, LanguageListNamesEachLanguageInItself)
{
    QComboBox combo;
    InitLangComboBox(&combo);
    ASSERT_EQ(combo.count(), LangInfoTable().size());
    SetLangComboBoxStr(&combo, QStringLiteral("DEU"));
    EXPECT_TRUE(combo.currentText().startsWith(QStringLiteral("Deutsch"))) << combo.currentText().toStdString();
    EXPECT_EQ(GetLangComboBoxStr(&combo), QStringLiteral("DEU"));
    // An unknown code selects the first entry.
    SetLangComboBoxStr(&combo, QStringLiteral("XXX"));
    EXPECT_EQ(combo.currentIndex(), 0);
    // With nothing selected, the getter falls back to the code of the first table entry.
    combo.setCurrentIndex(-1);
    EXPECT_EQ(GetLangComboBoxStr(&combo), LangInfoTable().first().LangStr);

    // The program offers only the languages it has files for, each once.
    InitLangComboBox(&combo, {QStringLiteral("JPN"), QStringLiteral("ENU"), QStringLiteral("DEU")});
    QStringList offered;
    for (int i = 0; i < combo.count(); ++i) offered << combo.itemData(i).toString();
    EXPECT_EQ(offered.size(), 3);
    EXPECT_TRUE(offered.contains(QStringLiteral("JPN")) && offered.contains(QStringLiteral("DEU")) &&
                offered.contains(QStringLiteral("ENU")));
    // Counts the language files for the base name KVTApp in the program directory: six, none of
    // them CHS.
    TAppLang lang(QStringLiteral(KVT_PROGRAM_DIR), QStringLiteral("KVTApp"));
    const QStringList shipped = lang.AvailableLanguages();
    EXPECT_EQ(shipped.size(), 6) << shipped.join(u',').toStdString();
    EXPECT_FALSE(shipped.contains(QStringLiteral("CHS")));
}

class OptionsLanguageTest : public ::testing::Test {
protected:
    // Copies the ENU and DEU files under this test program's own base name into its Lang folder.
    // Any earlier copy is removed first, because QFile::copy does not overwrite an existing file.
    void SetUp() override
    {
        // The program finds its language files by its own name: this test program's copies of the shipped ones.
        for (const char* abbr : {"ENU", "DEU"}) {
            const QString copy = QCoreApplication::applicationDirPath() + QStringLiteral("/Lang/") + ProgramBaseName(true) +
                                 u'_' + QString::fromLatin1(abbr) + QStringLiteral(".ini");
            QFile::remove(copy);
            ASSERT_TRUE(QFile::copy(QStringLiteral(KVT_SOURCE_DIR "/app/Lang/KVTApp_") + QString::fromLatin1(abbr) +
                                        QStringLiteral(".ini"),
                                    copy));
            FCopies.append(copy);
        }
        // The main window is built after the copies exist, and its Language is set to ENU so each
        // test starts in English.
        FForm = std::make_unique<TMainForm>(QStringLiteral("KVTAppOptionsWindowTest"));
        FForm->Setting().Language = QStringLiteral("ENU");
    }
    // Language is reset before the window is destroyed. English texts are then reloaded through a
    // fresh TAppLang, because the texts are program-wide. The copies are removed last.
    void TearDown() override
    {
        // The texts are program-wide: the next test starts in English again, and so does the stored setting.
        FForm->Setting().Language = QStringLiteral("ENU");
        FForm.reset();
        TAppLang lang;
        lang.LoadLanguage(QStringLiteral("ENU"));
        for (const QString& copy : FCopies) QFile::remove(copy);
    }
    std::unique_ptr<TMainForm> FForm;
    QStringList FCopies;
};

// Choosing German and a reparse count of 9, then pressing Cancel, must leave the setting, the
// count and the English captions as they were.
TEST_F(OptionsLanguageTest, CancelKeepsTheLanguageAndOkAppliesEveryCaptionAtOnce)
{
    // Cancel after choosing German: nothing changes.
    OptionsDriver cancel([](TOptionsForm* form) {
        SetLangComboBoxStr(form->cmbLang, QStringLiteral("DEU"));
        form->txtReanalysisCount->setValue(9);
        form->btnCancel->click();
    });
    // miOptionsClick shows the dialog modally and returns only after the driver has clicked
    // Cancel.
    FForm->miOptionsClick();
    ASSERT_EQ(cancel.Shown, 1);
    EXPECT_EQ(FForm->Setting().Language, QStringLiteral("ENU"));
    EXPECT_NE(FForm->Setting().ReparseCount, 9);
    EXPECT_EQ(FForm->btnScan->text(), QStringLiteral("Start Sc&an"));
}

// Builds a FAT16 image of 16384 one-kilobyte blocks with a DCIM folder, so the scan inserts tree
// rows while it runs.
TEST_F(OptionsLanguageTest, OkDuringAScanSwitchesTheCaptionsOfTheRunningWindow)
{
    QTemporaryDir dir;
    RequireTool("/sbin/mkfs.fat");
    const QString card = dir.filePath(QStringLiteral("card.img"));
    RunTool("/sbin/mkfs.fat -C -F 16 -n CARD " + Q(card) + " 16384 >/dev/null");
    RunTool("MTOOLS_SKIP_CHECK=1 /usr/bin/mmd -i " + Q(card) + " ::/DCIM");

    OptionsDriver ok([](TOptionsForm* form) {
        SetLangComboBoxStr(form->cmbLang, QStringLiteral("DEU"));
        form->btnOK->click();
    });
    QStringList duringScan;
    bool opened = false;
    // The first row inserted while InScan is true opens the options dialog from inside the scan.
    // opened prevents a second opening. The captions are read as soon as the dialog returns, while
    // the scan is still running.
    QObject::connect(FForm->TreeModel(), &QAbstractItemModel::rowsInserted, FForm.get(), [&] {
        if (opened || !FForm->InScan()) return;
        opened = true;
        FForm->miOptionsClick();
        // At once, while the scan still runs: the window and its dialogs speak German.
        duringScan = {FForm->btnScan->text(), FForm->miScanDriveDisk->text(), FForm->btnRecovery->text(),
                      FForm->miOptions->text(), FForm->OptionsForm()->btnCancel->text(),
                      FForm->AboutForm()->windowTitle()};
    });
    // Once this returns, the handler must have run, otherwise the assertion on opened fails.
    FForm->ScanImageFileNamed(card);
    ASSERT_TRUE(opened);
    // During the scan, both btnScan and miScanDriveDisk show the stop caption, now in German.
    EXPECT_EQ(duringScan, QStringList({QStringLiteral("Suche &beenden"), QStringLiteral("Suche &beenden"),
                                       QStringLiteral("&Wiederherstellen"), QStringLiteral("&Optionen"),
                                       QStringLiteral("&Abbrechen"), QStringLiteral("Über Velmora Data Recovery")}));
    EXPECT_EQ(FForm->Setting().Language, QStringLiteral("DEU"));
    // After the scan, the button shows the German start caption again.
    EXPECT_EQ(FForm->btnScan->text(), QStringLiteral("Suche sta&rten"));
    // Sizes and numbers are written as the language writes them, and Qt's own buttons speak it too.
    EXPECT_EQ(FormatSize(1536), QStringLiteral("1,50 KB"));
    QDialogButtonBox qtButtons(QDialogButtonBox::Cancel);
    // The mnemonic ampersand is stripped before comparing, since its position in the translated
    // text may vary.
    EXPECT_EQ(qtButtons.button(QDialogButtonBox::Cancel)->text().remove(u'&'), QStringLiteral("Abbrechen"));
    EXPECT_EQ(QLocale().toString(12345), QStringLiteral("12.345"));
}

// SetAddresses takes a homepage, a support address and a tracking code. An empty code leaves the
// links unchanged.
TEST(AboutForm, TitleVersionYearAndLinksWithTheTrackingRule)
{
    TAboutForm form;
    form.SetAddresses(QStringLiteral("https://www.velmora-recovery.example/de/photo-recovery/"),
                      QStringLiteral("https://www.velmora-recovery.example/de/support/"), {});
    form.show();
    EXPECT_EQ(form.labTitle->text(), QStringLiteral("Velmora Data Recovery"));
    EXPECT_EQ(form.windowTitle(), SAboutFormCaption);
    // The version label must be four dot-separated numbers and equal ProgramVersionText().
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d+\\.\\d+\\.\\d+\\.\\d+$")).match(form.labVersion->text()).hasMatch())
        << form.labVersion->text().toStdString();
    EXPECT_EQ(form.labVersion->text(), ProgramVersionText());
    EXPECT_TRUE(form.labCopyright->text().contains(QString::number(QDate::currentDate().year())));
    // The e-mail label is hidden after show, yet it still yields a mailto target below.
    EXPECT_FALSE(form.labEmail->isVisible());

    // No tracking code: the addresses as they are; with one, "?utm_source=" and the code, encoded.
    EXPECT_EQ(form.LinkTarget(form.labHomepage), QStringLiteral("https://www.velmora-recovery.example/de/photo-recovery/"));
    EXPECT_EQ(form.LinkTarget(form.labSupportCenter), QStringLiteral("https://www.velmora-recovery.example/de/support/"));
    EXPECT_EQ(form.LinkTarget(form.labEmail), QStringLiteral("mailto:support@velmora-recovery.example"));
    form.SetAddresses(QStringLiteral("https://www.velmora-recovery.example/p/"), QStringLiteral("https://x.example/s"),
                      QStringLiteral("news&letter"));
    // With a code, "?utm_source=" plus the percent-encoded code is appended, so "news&letter"
    // becomes "news%26letter".
    EXPECT_EQ(form.LinkTarget(form.labHomepage), QStringLiteral("https://www.velmora-recovery.example/p/?utm_source=news%26letter"));
    // Addresses that are not web pages are never opened, whatever the settings store holds.
    form.SetAddresses(QStringLiteral("file:///etc/passwd"), QStringLiteral("javascript:alert(1)"), {});
    // For the file: and javascript: addresses the target is empty, so no link is opened.
    EXPECT_TRUE(form.LinkTarget(form.labHomepage).isEmpty());
    EXPECT_TRUE(form.LinkTarget(form.labSupportCenter).isEmpty());
}

// A local file URL is returned only after SetFolderLink names that exact folder. Other file URLs
// give an invalid QUrl, while a web address passes through as parsed.
TEST(MsgForm, OnlyTheGivenOutputFolderOpensAsALocalLink)
{
    QTemporaryDir dir;
    TMsgForm form;
    EXPECT_FALSE(form.LinkTarget(QUrl::fromLocalFile(dir.path()).toString()).isValid());
    form.SetFolderLink(dir.path());
    EXPECT_EQ(form.LinkTarget(QUrl::fromLocalFile(dir.path()).toString()), QUrl::fromLocalFile(dir.path()));
    EXPECT_FALSE(form.LinkTarget(QStringLiteral("file:///etc")).isValid());
    EXPECT_EQ(form.LinkTarget(QStringLiteral("https://example.org/")), QUrl(QStringLiteral("https://example.org/")));
}
