// Skins (index rule, contrast of every text in the palettes and of deleted names and control boundaries on the
// real windows, applied to every window at once) and the help window (which book F1 opens, which links it
// follows) with the shipped books: complete in every shipped language, no broken links, and naming only menus
// and captions the program shows in that language.
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDirIterator>
#include <QHash>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QRegularExpression>
#include <QSet>
#include <QSettings>
#include <QComboBox>
#include <QSpinBox>
#include <QStyle>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <QTreeView>

#include <climits>
#include <cmath>

#include "../AppTestSupport.h"
#include "app/dialogs/HelpFrm.h"
#include "app/dialogs/MsgFrm.h"
#include "app/dialogs/OptionsFrm.h"
#include "ShippedFiles.h"
#include "app/mainwindow/MainFrm.h"
#include "app/settings/AppLang.h"
#include "app/settings/LangStrings.h"
#include "app/skins/SkinMenu.h"
#include "app/skins/Skins.h"

using namespace apptest;

namespace {

const QString kProgram = QStringLiteral("KVTAppSkinHelpTest");

// WCAG 2 relative luminance and contrast ratio, written from the definition.
double Channel(double c)
{
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double Luminance(const QColor& c)
{
    return 0.2126 * Channel(c.red() / 255.0) + 0.7152 * Channel(c.green() / 255.0) + 0.0722 * Channel(c.blue() / 255.0);
}

double Contrast(const QColor& a, const QColor& b)
{
    const double la = Luminance(a), lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The colour met most often in `area` of a drawn window: the background its parts are drawn on.
QColor MostFrequentColor(const QImage& image, const QRect& area)
{
    QHash<QRgb, int> counts;
    const QRect inside = area & image.rect();
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x) ++counts[image.pixel(x, y)];
    QRgb most = 0;
    int best = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > best) best = it.value(), most = it.key();
    return QColor(most);
}

// How far the pixel of `area` that stands out most stands out from `background`: a line, a frame or the
// core of a glyph is drawn in its full colour there, whatever anti-aliasing does at its edges.
double StrongestContrast(const QImage& image, const QRect& area, const QColor& background)
{
    const QRect inside = area & image.rect();
    EXPECT_FALSE(inside.isEmpty()) << "nothing of the window lies in the measured area";
    double best = 1.0;
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x) best = std::max(best, Contrast(image.pixelColor(x, y), background));
    return best;
}

// Stores settings for the test's own program name, as a previous run would have left them.
void StoreSettings(int skinIndex, const QString& language)
{
    QSettings raw(QSettings::NativeFormat, QSettings::UserScope, kProgram);
    raw.beginGroup(QStringLiteral("Misc"));
    raw.setValue(QStringLiteral("SkinIndex"), skinIndex);
    raw.setValue(QStringLiteral("Language"), language);
}

int StoredSkinIndex()
{
    QSettings raw(QSettings::NativeFormat, QSettings::UserScope, kProgram);
    return raw.value(QStringLiteral("Misc/SkinIndex")).toInt();
}

// The six topics every shipped book has, in its language's own folder beside its contents page.
const QStringList& HelpTopics()
{
    static const QStringList topics = {QStringLiteral("getting-started"), QStringLiteral("scanning"),
                                       QStringLiteral("browsing"),        QStringLiteral("recovering"),
                                       QStringLiteral("options"),         QStringLiteral("troubleshooting")};
    return topics;
}

// The languages the program ships, by their language files.
QStringList ShippedLanguages()
{
    QStringList languages;
    for (const QString& file : QDir(QStringLiteral(KVT_SOURCE_DIR "/app/Lang")).entryList({QStringLiteral("KVTApp_*.ini")}))
        languages << file.mid(7, 3);
    return languages;
}

// A language's book: its contents page and its six topics.
QStringList BookPages(const QString& help, const QString& lang)
{
    QStringList pages{help + QStringLiteral("/KVTApp_") + lang + QStringLiteral(".html")};
    for (const QString& topic : HelpTopics()) pages << help + u'/' + lang + u'/' + topic + QStringLiteral(".html");
    return pages;
}

// A caption as the user reads it: without its access key ("&Scan", "スキャン(&S)"; "&&" is a plain "&"), and
// without the colon or ellipsis that ends a prompt or a stage name.
QString ShownCaption(QString text)
{
    static const QRegularExpression cjkKey(QStringLiteral("\\(&[^&)]\\)"));
    static const QRegularExpression tail(QStringLiteral("\\s*(:|：|…|\\.\\.\\.)\\s*$"));
    text.remove(cjkKey);
    text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
    text.remove(u'&');
    text.replace(u'\x01', u'&');
    return text.remove(tail).trimmed();
}

// The text of an HTML fragment: tags gone, the few entities the books use decoded, blanks folded.
QString HtmlText(QString html)
{
    static const QRegularExpression tag(QStringLiteral("<[^>]*>"));
    html.remove(tag);
    html.replace(QStringLiteral("&gt;"), QStringLiteral(">")).replace(QStringLiteral("&lt;"), QStringLiteral("<"));
    html.replace(QStringLiteral("&nbsp;"), QStringLiteral(" ")).replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    return html.simplified();
}

}  // namespace

TEST(Skins, StoredIndexOutOfRangeGivesTheFirstSkin)
{
    const struct {
        int stored, used;
    } cases[] = {{0, 0}, {5, 5}, {11, 11}, {12, 0}, {-1, 0}, {INT_MAX, 0}, {INT_MIN, 0}};
    EXPECT_EQ(SkinCount(), 12);
    for (const auto& c : cases) EXPECT_EQ(ValidSkinIndex(c.stored), c.used) << c.stored;

    // The window with a stored index of 40 shows the first skin checked and applied, and keeps 0.
    StoreSettings(40, QStringLiteral("ENU"));
    {
        TMainForm form(kProgram);
        auto* menu = form.miSkin;
        ASSERT_NE(menu, nullptr);
        int checked = -1;
        for (int i = 0; i < menu->actions().size(); ++i)
            if (menu->actions()[i]->isChecked()) checked = i;
        EXPECT_EQ(menu->actions().size(), 12);
        EXPECT_EQ(checked, 0);
        EXPECT_EQ(AppliedSkin(), 0);
    }
    EXPECT_EQ(StoredSkinIndex(), 0);
}

// Every skin's texts are readable on their backgrounds: the WCAG AA ratio of 4.5 for normal text, for the
// pairs every window draws, in active and inactive windows; the folder counts (Link) and deleted marks
// (LinkVisited) on both row colours of the item views.
TEST(Skins, EveryTextHasReadableContrastOnItsBackground)
{
    const struct {
        QPalette::ColorRole text, background;
        const char* name;
    } pairs[] = {
        {QPalette::Text, QPalette::Base, "text/base"},
        {QPalette::Text, QPalette::AlternateBase, "text/alternate base"},
        {QPalette::WindowText, QPalette::Window, "window text/window"},
        {QPalette::ButtonText, QPalette::Button, "button text/button"},
        {QPalette::HighlightedText, QPalette::Highlight, "highlighted text/highlight"},
        {QPalette::Link, QPalette::Base, "counts/base"},
        {QPalette::Link, QPalette::AlternateBase, "counts/alternate base"},
        {QPalette::LinkVisited, QPalette::Base, "deleted marks/base"},
        {QPalette::LinkVisited, QPalette::AlternateBase, "deleted marks/alternate base"},
        {QPalette::ToolTipText, QPalette::ToolTipBase, "tool tip"},
    };
    QSet<QRgb> windows;
    QSet<QString> names;
    for (int i = 0; i < SkinCount(); ++i) {
        const QPalette p = SkinPalette(i);
        names.insert(SkinCaption(i));
        windows.insert(p.color(QPalette::Window).rgb());
        for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive}) {
            for (const auto& pair : pairs) {
                const double ratio = Contrast(p.color(g, pair.text), p.color(g, pair.background));
                EXPECT_GE(ratio, 4.5) << SkinCaption(i).toStdString() << ": " << pair.name << " " << ratio;
            }
        }
        // Disabled texts step back but stay visible.
        EXPECT_GE(Contrast(p.color(QPalette::Disabled, QPalette::WindowText), p.color(QPalette::Disabled, QPalette::Window)), 1.8)
            << SkinCaption(i).toStdString();
        // The counts are told apart from the names beside them.
        EXPECT_NE(p.color(QPalette::Link), p.color(QPalette::Text)) << SkinCaption(i).toStdString();
    }
    // Twelve different looks with twelve names, dark ones among them.
    EXPECT_EQ(names.size(), 12);
    EXPECT_EQ(windows.size(), 12);
    EXPECT_LT(Luminance(SkinPalette(1).color(QPalette::Window)), 0.05);
}

TEST(Skins, ChoiceAppliesToEveryOpenWindowAtOnceAndIsKept)
{
    StoreSettings(0, QStringLiteral("ENU"));
    {
        TMainForm form(kProgram);
        form.show();
        QDialog other(&form);  // a dialog already open when the skin changes
        other.show();
        QWidget later;  // and a window opened afterwards
        ASSERT_EQ(form.miSkin->actions().size(), 12);
        form.miSkin->actions()[5]->trigger();
        const QColor window = SkinColors(5).window;
        EXPECT_EQ(form.palette().color(QPalette::Window), window);
        EXPECT_EQ(form.tvItems->palette().color(QPalette::Base), SkinColors(5).base);
        EXPECT_EQ(other.palette().color(QPalette::Window), window);
        later.show();
        EXPECT_EQ(later.palette().color(QPalette::Window), window);
        EXPECT_TRUE(form.miSkin->actions()[5]->isChecked());
        EXPECT_FALSE(form.miSkin->actions()[0]->isChecked());
        EXPECT_EQ(qApp->styleSheet(), SkinStyleSheet(5));
    }
    EXPECT_EQ(StoredSkinIndex(), 5);
    {
        TMainForm again(kProgram);  // the next start shows the kept skin
        EXPECT_TRUE(again.miSkin->actions()[5]->isChecked());
        EXPECT_EQ(again.palette().color(QPalette::Window), SkinColors(5).window);
    }
    StoreSettings(0, QStringLiteral("ENU"));
    ApplySkin(0);
}

// Skin names follow the language.
TEST(Skins, MenuCaptionsAreTranslated)
{
    const TShippedFilesUnderTestName files;
    StoreSettings(0, QStringLiteral("DEU"));
    {
        TMainForm form(kProgram);
        EXPECT_EQ(form.miSkin->title(), QStringLiteral("&Design"));
        EXPECT_EQ(form.miSkin->actions()[1]->text(), QStringLiteral("&Dunkel"));
        EXPECT_EQ(form.miSkin->actions()[9]->text(), QStringLiteral("&Hoher Kontrast"));
    }
    StoreSettings(0, QStringLiteral("ENU"));
    ResetLangStrings();
}

TEST(Help, F1OpensTheLanguagesBookAndEnglishWhenItHasNone)
{
    const struct {
        const char* language;
        const char* book;
    } cases[] = {{"ENU", "KVTApp_ENU.html"}, {"DEU", "KVTApp_DEU.html"}, {"JPN", "KVTApp_JPN.html"},
                 {"ITA", "KVTApp_ENU.html"}, {"NLD", "KVTApp_ENU.html"}};
    const TShippedFilesUnderTestName files;
    const QString base = ProgramBaseName(true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        StoreSettings(0, QString::fromLatin1(c.language));
        TMainForm form(kProgram);
        form.show();
        QApplication::setActiveWindow(&form);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
        QTest::keyClick(&form, Qt::Key_F1);
        auto* help = form.findChild<THelpForm*>();
        ASSERT_NE(help, nullptr);
        EXPECT_TRUE(help->isVisible());
        EXPECT_EQ(help->CurrentPage().fileName(), base + QString::fromLatin1(c.book).mid(6));
        EXPECT_EQ(QFileInfo(help->CurrentPage().toLocalFile()).dir().dirName(), QStringLiteral("Help"));
        EXPECT_FALSE(help->Browser()->toPlainText().isEmpty());
        // F1 again raises the same window.
        QTest::keyClick(&form, Qt::Key_F1);
        EXPECT_EQ(form.findChildren<THelpForm*>().size(), 1);
        // F1 in a message window opens the same book.
        TMsgForm message(&form);
        message.SetPlainText(QStringLiteral("x"));
        message.show();
        QApplication::setActiveWindow(&message);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&message));
        QTest::keyClick(&message, Qt::Key_F1);
        auto* fromMessage = message.findChild<THelpForm*>();
        ASSERT_NE(fromMessage, nullptr);
        EXPECT_EQ(fromMessage->CurrentPage().fileName(), base + QString::fromLatin1(c.book).mid(6));
    }
    StoreSettings(0, QStringLiteral("ENU"));
    ResetLangStrings();
}

TEST(Help, OnlyTheBooksPagesOpenInsideAndOnlyWebAndMailGoOut)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString book = dir.filePath(QStringLiteral("Help"));
    WriteFile(book + QStringLiteral("/KVTApp_ENU.html"),
              "<html><body><a href=\"ENU/page.html\">page</a> <a href=\"../secret.html\">out</a>"
              " <a href=\"https://www.velmora-recovery.example/\">web</a></body></html>");
    WriteFile(book + QStringLiteral("/ENU/page.html"), "<html><head><title>Page</title></head><body><p id=\"x\">p</p></body></html>");
    WriteFile(book + QStringLiteral("/ENU/notes.txt"), "plain");
    WriteFile(dir.filePath(QStringLiteral("secret.html")), "<html><body>outside</body></html>");
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("secret.html")), book + QStringLiteral("/ENU/link.html")));
    const auto file = [&](const QString& rel) { return QUrl::fromLocalFile(book + u'/' + rel); };
    using K = THelpForm::TLinkKind;
    const struct {
        QUrl link;
        K kind;
    } cases[] = {
        {file(QStringLiteral("ENU/page.html")), K::Inside},
        {QUrl(file(QStringLiteral("ENU/page.html")).toString() + QStringLiteral("#x")), K::Inside},
        {file(QStringLiteral("ENU/../KVTApp_ENU.html")), K::Inside},
        {file(QStringLiteral("../secret.html")), K::Refused},     // outside the book
        {file(QStringLiteral("ENU/link.html")), K::Refused},      // a link that leads outside
        {file(QStringLiteral("ENU/notes.txt")), K::Refused},      // not a page
        {file(QStringLiteral("ENU/missing.html")), K::Refused},
        {QUrl(QStringLiteral("https://www.velmora-recovery.example/support/")), K::External},
        {QUrl(QStringLiteral("http://www.velmora-recovery.example/")), K::External},
        {QUrl(QStringLiteral("mailto:support@velmora-recovery.example")), K::External},
        {QUrl(QStringLiteral("ftp://example.org/x")), K::Refused},
        {QUrl(QStringLiteral("javascript:alert(1)")), K::Refused},
        {QUrl(QStringLiteral("smb://server/share/x.html")), K::Refused},
        {QUrl(QStringLiteral("file:///etc/passwd")), K::Refused},
        {QUrl(QStringLiteral("https:///nohost")), K::Refused},
    };
    for (const auto& c : cases) EXPECT_EQ(THelpForm::ClassifyLink(c.link, book), c.kind) << c.link.toString().toStdString();

    // Clicking: a page of the book opens, a page outside does not, back returns.
    THelpForm form;
    form.OpenBook(book + QStringLiteral("/KVTApp_ENU.html"));
    EXPECT_EQ(form.CurrentPage().fileName(), QStringLiteral("KVTApp_ENU.html"));
    form.FollowLink(QUrl(QStringLiteral("../secret.html")));
    EXPECT_EQ(form.CurrentPage().fileName(), QStringLiteral("KVTApp_ENU.html"));
    form.FollowLink(QUrl(QStringLiteral("ENU/page.html")));
    EXPECT_EQ(form.CurrentPage().fileName(), QStringLiteral("page.html"));
    EXPECT_TRUE(form.windowTitle().endsWith(QStringLiteral("Page")));
    form.FollowLink(QUrl(QStringLiteral("link.html")));
    EXPECT_EQ(form.CurrentPage().fileName(), QStringLiteral("page.html"));
    form.Browser()->backward();
    EXPECT_EQ(form.CurrentPage().fileName(), QStringLiteral("KVTApp_ENU.html"));

    // No book: a notice instead of an empty window.
    form.OpenBook(dir.filePath(QStringLiteral("none.html")));
    EXPECT_EQ(form.Browser()->toPlainText(), SHelpMissing);
}

// The shipped books: every shipped language has its contents page and all six topics in its own folder,
// reached from its own contents page and linking nowhere into another language's book; every page says
// its language and encoding and has a title; every local link of every page leads to a page of the books.
TEST(Help, ShippedBooksAreCompleteAndHaveNoBrokenLinks)
{
    const QString help = QStringLiteral(KVT_SOURCE_DIR "/app/Help");
    const QStringList languages = ShippedLanguages();
    ASSERT_GE(languages.size(), 6);
    const QRegularExpression href(QStringLiteral("href=\"([^\"]*)\""));
    const QRegularExpression langAttribute(QStringLiteral("<html lang=\"([^\"]+)\""));
    QSet<QString> langAttributes;
    for (const QString& lang : languages) {
        SCOPED_TRACE(lang.toStdString());
        const QStringList pages = BookPages(help, lang);
        const QString contents = pages.first();
        const QString ownFolder = help + u'/' + lang + u'/';
        ASSERT_TRUE(QFile::exists(contents));
        const QString contentsText = QString::fromUtf8(ReadFile(contents));
        const QString bookLang = langAttribute.match(contentsText).captured(1);
        EXPECT_FALSE(bookLang.isEmpty()) << "no lang attribute on the contents page";
        langAttributes.insert(bookLang);
        for (const QString& topic : HelpTopics())
            EXPECT_TRUE(contentsText.contains(QStringLiteral("href=\"") + lang + u'/' + topic + QStringLiteral(".html\"")))
                << "the contents page does not link its own " << topic.toStdString();
        for (const QString& page : pages) {
            if (!QFile::exists(page)) {
                ADD_FAILURE() << "missing: " << page.toStdString();
                continue;
            }
            const QString text = QString::fromUtf8(ReadFile(page));
            EXPECT_EQ(langAttribute.match(text).captured(1), bookLang) << page.toStdString();
            EXPECT_TRUE(text.contains(QStringLiteral("<meta charset=\"utf-8\">"))) << page.toStdString();
            EXPECT_TRUE(text.contains(QStringLiteral("<title>"))) << page.toStdString();
            for (const QRegularExpressionMatch& m : href.globalMatch(text)) {
                const QUrl target = QUrl::fromLocalFile(page).resolved(QUrl(m.captured(1)));
                if (target.scheme() != u"file") continue;
                const QString path = QDir::cleanPath(target.toLocalFile());
                EXPECT_TRUE(path == contents || path.startsWith(ownFolder))
                    << page.toStdString() << " -> " << m.captured(1).toStdString() << ": another language's page";
            }
        }
    }
    // One language per book: a page copied from another book without translating shows up here too.
    EXPECT_EQ(langAttributes.size(), languages.size());

    int links = 0;
    QDirIterator it(help, {QStringLiteral("*.html")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString page = it.next();
        const QString text = QString::fromUtf8(ReadFile(page));
        for (const QRegularExpressionMatch& m : href.globalMatch(text)) {
            const QUrl target = QUrl::fromLocalFile(page).resolved(QUrl(m.captured(1)));
            if (target.scheme() != u"file") continue;
            ++links;
            EXPECT_EQ(THelpForm::ClassifyLink(target, help), THelpForm::TLinkKind::Inside)
                << page.toStdString() << " -> " << m.captured(1).toStdString();
        }
    }
    EXPECT_GT(links, 40);
}

// In the books, bold marks the program's own words and nothing else (emphasis is <strong>, keys are <kbd>):
// a menu path "A > B" must be an item of the main window's menus as it reads in the book's language, and any
// other bold text a caption of that language's file. A help that names a menu, button or option the user
// cannot find fails here.
TEST(Help, BooksNameTheProgramsOwnMenusAndCaptions)
{
    const QString help = QStringLiteral(KVT_SOURCE_DIR "/app/Help");
    const TShippedFilesUnderTestName files;
    const QRegularExpression bold(QStringLiteral("<b>(.*?)</b>"), QRegularExpression::DotMatchesEverythingOption);
    QStringList wrong;
    int checked = 0;
    {
        TMainForm form(kProgram);
        for (const QString& lang : ShippedLanguages()) {
            form.SelectLanguage(lang);
            QSet<QString> menuPaths;
            for (const QAction* top : form.menuBar()->actions()) {
                if (!top->menu()) continue;
                for (const QAction* item : top->menu()->actions())
                    if (!item->isSeparator())
                        menuPaths.insert(ShownCaption(top->text()) + QStringLiteral(" > ") + ShownCaption(item->text()));
            }
            QSet<QString> captions;
            int rows = 0;
            const TLangTextRow* row = LangTextRows(rows);
            for (int i = 0; i < rows; ++i) captions.insert(ShownCaption(*row[i].target));
            for (const QString& page : BookPages(help, lang)) {
                for (const QRegularExpressionMatch& m : bold.globalMatch(QString::fromUtf8(ReadFile(page)))) {
                    const QString text = HtmlText(m.captured(1));
                    ++checked;
                    if (text.contains(QStringLiteral(" > ")) ? menuPaths.contains(text) : captions.contains(text)) continue;
                    wrong << QStringLiteral("%1: \"%2\"").arg(QFileInfo(page).dir().dirName() + u'/' + QFileInfo(page).fileName(), text);
                }
            }
        }
        form.SelectLanguage(QStringLiteral("ENU"));
    }
    StoreSettings(0, QStringLiteral("ENU"));
    ResetLangStrings();
    EXPECT_TRUE(wrong.isEmpty()) << "bold texts the program does not show:\n" << wrong.join(u'\n').toStdString();
    EXPECT_GT(checked, 100);
}

// What the user sees of every skin, measured on the real windows as they are drawn: the name of a deleted
// file against the list behind it (4.5:1, as for any text), and the boundaries of the controls that tell
// where to click (3:1): unchecked boxes in the folder tree and the list (a deleted file's box too), the
// zoom slider's groove against the status bar and a spin box against the options dialog.
TEST(Skins, DeletedNamesAndControlBoundariesStandOutOnTheRealWindows)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    RequireTool("/sbin/mkfs.fat");
    RequireTool("/usr/bin/mcopy");
    RequireTool("/usr/bin/convert");
    const std::string d = dir.path().toStdString(), card = d + "/card.img", m = "MTOOLS_SKIP_CHECK=1 /usr/bin/";
    RunTool("/usr/bin/convert -size 160x120 gradient:red-blue -quality 90 " + d + "/a.jpg");
    RunTool("/sbin/mkfs.fat -C -F 16 -n CARD " + card + " 16384 >/dev/null");
    RunTool(m + "mmd -i " + card + " ::/DCIM ::/DCIM/100TEST");
    for (const char* name : {"IMG_0001.JPG", "IMG_0002.JPG"})
        RunTool(m + "mcopy -i " + card + " " + d + "/a.jpg ::/DCIM/100TEST/" + name);
    RunTool(m + "mdel -i " + card + " ::/DCIM/100TEST/IMG_0002.JPG");

    StoreSettings(0, QStringLiteral("ENU"));
    TMainForm form(kProgram);
    form.SetViewDetails(false);
    form.SetPreviewPaneVisible(false);
    form.resize(1100, 720);
    form.show();
    QTimer closer;  // the scan's outcome message
    QObject::connect(&closer, &QTimer::timeout, [] {
        if (auto* message = qobject_cast<TMsgForm*>(QApplication::activeModalWidget())) message->accept();
    });
    closer.start(10);
    form.SetAutoSelectPath(QStringLiteral("DCIM/100TEST"));
    ASSERT_TRUE(form.ScanImageFileNamed(QString::fromStdString(card)));
    closer.stop();

    QListView* list = form.lvFileItems;
    const QAbstractItemModel* files = list->model();
    QPersistentModelIndex deleted, present;
    for (int row = 0; row < files->rowCount(); ++row)
        (files->index(row, 0).data(TFileListModel::kDeletedRole).toBool() ? deleted : present) = files->index(row, 0);
    ASSERT_TRUE(deleted.isValid() && present.isValid());
    ASSERT_EQ(deleted.data(Qt::CheckStateRole).toInt(), Qt::Unchecked);
    const QPersistentModelIndex root = form.tvItems->model()->index(0, 0);
    ASSERT_EQ(root.data(Qt::CheckStateRole).toInt(), Qt::Unchecked);
    // Nothing selected or current, so that every part lies on the view's own background.
    for (QAbstractItemView* view : {static_cast<QAbstractItemView*>(list), static_cast<QAbstractItemView*>(form.tvItems)}) {
        view->selectionModel()->clear();
        view->setCurrentIndex(QModelIndex());
    }
    form.tbZoomRate->setValue(4);  // the handle short of the middle: the groove's last third is empty
    // The pictures in place, so that the list is laid out as it stays.
    for (const QPersistentModelIndex& index : {deleted, present})
        KVT_ASSERT_EVENTUALLY(index.data(Qt::DecorationRole).value<QIcon>().availableSizes().value(0) != QSize(256, 256), 20000);
    TOptionsForm options;
    options.show();

    // An item view draws the check box in the first column of an item, as wide as the box and its margin,
    // clear of the picture or the name beside it.
    QStyle* style = QApplication::style();
    const int boxColumn = style->pixelMetric(QStyle::PM_IndicatorWidth) + style->pixelMetric(QStyle::PM_FocusFrameHMargin) + 1;
    const auto boxArea = [&](QAbstractItemView* view, const QModelIndex& index) {
        const QRect item = view->visualRect(index);
        return QRect(view->viewport()->mapTo(&form, item.topLeft()), QSize(boxColumn, item.height()));
    };
    const auto inForm = [&](QWidget* widget, const QRect& area) { return QRect(widget->mapTo(&form, area.topLeft()), area.size()); };
    const auto nameArea = [&] {  // the name's line under the picture
        const QRect item = list->visualRect(deleted);
        const int line = list->fontMetrics().height();
        return QRect(list->viewport()->mapTo(&form, QPoint(item.left() + boxColumn, item.bottom() + 1 - line)),
                     QSize(item.width() - boxColumn, line));
    };
    const int third = form.tbZoomRate->width() / 3;
    const QRect groove = inForm(form.tbZoomRate, QRect(2 * third, 0, third, form.tbZoomRate->height()));
    // Across the spin box's left edge: the dialog outside, the frame, the field inside.
    QSpinBox* spin = options.txtSecPerCluster;
    const QRect spinEdge(spin->mapTo(&options, QPoint(-4, spin->height() / 3)), QSize(8, spin->height() / 3));
    const QRect beside(spin->mapTo(&options, QPoint(-8, 0)), QSize(6, spin->height()));
    QComboBox* combo = options.cmbCodePage;
    const QRect comboEdge(combo->mapTo(&options, QPoint(-4, combo->height() / 3)), QSize(8, combo->height() / 3));
    const QRect besideCombo(combo->mapTo(&options, QPoint(-8, 0)), QSize(6, combo->height()));

    for (int i = 0; i < SkinCount(); ++i) {
        SCOPED_TRACE(SkinCaption(i).toStdString());
        ApplySkin(i);
        list->doItemsLayout();
        const QImage window = form.grab().toImage();
        const QImage dialog = options.grab().toImage();
        const QColor listBase = MostFrequentColor(window, nameArea());
        const struct {
            const char* part;
            const QImage& image;
            QRect area, background;
            double least;
        } parts[] = {
            {"deleted file's name", window, nameArea(), nameArea(), 4.5},
            {"unchecked box in the tree", window, boxArea(form.tvItems, root), boxArea(form.tvItems, root), 3.0},
            {"unchecked box in the list", window, boxArea(list, present), boxArea(list, present), 3.0},
            {"deleted file's unchecked box", window, boxArea(list, deleted), boxArea(list, deleted), 3.0},
            {"zoom slider's groove", window, groove, groove, 3.0},
            {"spin box's frame", dialog, spinEdge, beside, 3.0},
            {"drop-down list's frame", dialog, comboEdge, besideCombo, 3.0},
        };
        for (const auto& p : parts) {
            const QColor background = MostFrequentColor(p.image, p.background);
            EXPECT_GE(StrongestContrast(p.image, p.area, background), p.least) << p.part << " on " << background.name().toStdString();
        }
        // The name and the boxes lie on the list's field, not on a selection or a picture.
        EXPECT_EQ(listBase, SkinColors(i).base);
    }
    ApplySkin(0);
}
