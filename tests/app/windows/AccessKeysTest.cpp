#include <QAbstractButton>
#include <QGroupBox>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabWidget>

#include "../AppTestSupport.h"
#include "ShippedFiles.h"
#include "app/dialogs/AboutFrm.h"
#include "app/dialogs/MsgFrm.h"
#include "app/dialogs/OptionsFrm.h"
#include "app/dialogs/RecoveryOptionsFrm.h"
#include "app/dialogs/SelectSrcFrm.h"
#include "app/mainwindow/MainFrm.h"
#include "app/settings/AppLang.h"
#include "app/settings/LangStrings.h"

using namespace apptest;

namespace {

// One text with an access key, and the stacked pages it lies on (outermost first): texts on two pages of
// one stack are never shown together.
struct TKeyed {
    QString Key;
    QString Text;
    std::vector<const QWidget*> Pages;
};

QString AccessKey(const QString& text)
{
    // The key without its Alt modifier, as the user reads it.
    const QKeySequence key = QKeySequence::mnemonic(text);
    return key.isEmpty() ? QString() : QKeySequence(key[0].key()).toString().toUpper();
}

std::vector<const QWidget*> PagesOf(const QWidget* widget, const QWidget* window)
{
    std::vector<const QWidget*> pages;
    for (const QWidget* w = widget; w && w != window; w = w->parentWidget())
        if (qobject_cast<const QStackedWidget*>(w->parentWidget())) pages.insert(pages.begin(), w);
    return pages;
}

bool ShownTogether(const TKeyed& a, const TKeyed& b)
{
    const size_t n = std::min(a.Pages.size(), b.Pages.size());
    for (size_t i = 0; i < n; ++i)
        if (a.Pages[i] != b.Pages[i]) return false;
    return true;
}

QStringList Clashes(const std::vector<TKeyed>& keyed, const QString& where)
{
    QStringList clashes;
    for (size_t i = 0; i < keyed.size(); ++i)
        for (size_t j = i + 1; j < keyed.size(); ++j)
            if (keyed[i].Key == keyed[j].Key && ShownTogether(keyed[i], keyed[j]))
                clashes << QStringLiteral("%1: Alt+%2 for \"%3\" and \"%4\"").arg(where, keyed[i].Key, keyed[i].Text, keyed[j].Text);
    return clashes;
}

// Every clash among the window's own controls (dialogs it owns are windows of their own), its menu bar's
// titles among them, and among the items of each of its menus.
QStringList WindowClashes(const QWidget* window, const QString& where)
{
    std::vector<TKeyed> keyed;
    auto add = [&](const QWidget* w, const QString& text) {
        const QString key = AccessKey(text);
        if (!key.isEmpty()) keyed.push_back({key, text, PagesOf(w, window)});
    };
    QStringList clashes;
    for (const QWidget* w : window->findChildren<const QWidget*>()) {
        if (w->window() != window || w->isHidden()) continue;
        if (const auto* button = qobject_cast<const QAbstractButton*>(w))
            add(w, button->text());
        else if (const auto* label = qobject_cast<const QLabel*>(w); label && label->buddy())
            add(w, label->text());
        else if (const auto* group = qobject_cast<const QGroupBox*>(w))
            add(w, group->title());
        else if (const auto* tabs = qobject_cast<const QTabWidget*>(w))
            for (int i = 0; i < tabs->count(); ++i) add(w, tabs->tabText(i));
        else if (const auto* bar = qobject_cast<const QMenuBar*>(w))
            for (const QAction* a : bar->actions()) add(w, a->text());
    }
    clashes << Clashes(keyed, where);
    for (const QMenu* menu : window->findChildren<const QMenu*>()) {
        std::vector<TKeyed> items;
        for (const QAction* a : menu->actions()) {
            const QString key = AccessKey(a->text());
            if (!a->isSeparator() && a->isVisible() && !key.isEmpty()) items.push_back({key, a->text(), {}});
        }
        clashes << Clashes(items, where + QStringLiteral(" menu ") + menu->title());
    }
    return clashes;
}

}  // namespace

// Alt+letter must reach one control: no two items of one menu bar, menu or dialog share an access key, in
// any language the program ships.
TEST(AccessKeys, NoWindowOrMenuSharesAnAccessKeyInAnyShippedLanguage)
{
    const char* const kLanguages[] = {"ENU", "DEU", "ESN", "FRA", "JPN", "RUS"};
    const TShippedFilesUnderTestName files;
    QStringList clashes;
    {
        TMainForm form(QStringLiteral("KVTAppAccessKeysTest"));
        for (const char* abbr : kLanguages) {
            const QString lang = QString::fromLatin1(abbr);
            form.SelectLanguage(lang);
            ASSERT_EQ(lang == u"ENU", SScanCaption == QStringLiteral("&Scan")) << abbr;
            clashes << WindowClashes(&form, lang + QStringLiteral(" main window"));
            // The buttons as they read while a scan runs, and while a recovery runs.
            form.btnScan->setText(SStopScan);
            clashes << WindowClashes(&form, lang + QStringLiteral(" main window scanning"));
            form.SelectLanguage(lang);
            form.btnRecovery->setText(SStopRecovery);
            clashes << WindowClashes(&form, lang + QStringLiteral(" main window recovering"));
            form.SelectLanguage(lang);
            form.OptionsForm()->ApplyLangStrings();
            clashes << WindowClashes(form.OptionsForm(), lang + QStringLiteral(" options"));
            form.RecoveryOptionsForm()->ApplyLangStrings();
            clashes << WindowClashes(form.RecoveryOptionsForm(), lang + QStringLiteral(" recovery options"));
            form.SelectSrcForm()->ApplyLangStrings();
            clashes << WindowClashes(form.SelectSrcForm(), lang + QStringLiteral(" sources"));
            form.AboutForm()->ApplyLangStrings();
            clashes << WindowClashes(form.AboutForm(), lang + QStringLiteral(" about"));
            TMsgForm question(&form);
            question.SetQuestion();
            clashes << WindowClashes(&question, lang + QStringLiteral(" question"));
        }
        form.SelectLanguage(QStringLiteral("ENU"));
        form.Setting().Language = QStringLiteral("ENU");
    }
    EXPECT_TRUE(clashes.isEmpty()) << clashes.join(u'\n').toStdString();
}
