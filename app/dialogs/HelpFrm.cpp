/*
 * Shows a help book of HTML pages in a non-modal window with back, forward, home and close
 * buttons. OpenBook records the book's canonical folder and contents page, which Home returns to
 * and ClassifyLink checks every link against. The browser opens no link itself: each click reaches
 * FollowLink, which resolves it against the current page and then loads it, hands it to the
 * desktop or drops it. ShowHelp reuses the owner's existing help window instead of stacking new
 * ones.
 */
#include "app/dialogs/HelpFrm.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QPushButton>
#include <QTextBrowser>
#include <QVBoxLayout>

#include "app/dialogs/MsgFrm.h"
#include "app/settings/LangStrings.h"

namespace {

// Strips access-key markers for a window title: "&Help && Index" becomes "Help & Index". Doubled
// ampersands are parked on a control character first, so removing the single '&' does not eat
// them.
QString NoMnemonic(QString text)
{
    // "&&" stays a literal ampersand; a single "&" marks the access key and goes.
    text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
    text.remove(u'&');
    return text.replace(u'\x01', u'&');
}

}  // namespace

THelpForm::THelpForm(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("HelpForm"));
    setModal(false);
    setWindowFlag(Qt::WindowMinMaxButtonsHint, true);
    txtHelp = new QTextBrowser(this);
    txtHelp->setObjectName(QStringLiteral("txtHelp"));
    // Every link goes through FollowLink: the browser itself opens nothing.
    txtHelp->setOpenLinks(false);
    txtHelp->setOpenExternalLinks(false);
    btnBack = new QPushButton(this);
    btnForward = new QPushButton(this);
    btnHome = new QPushButton(this);
    btnClose = new QPushButton(this);
    btnBack->setIcon(QIcon::fromTheme(QStringLiteral("go-previous")));
    btnForward->setIcon(QIcon::fromTheme(QStringLiteral("go-next")));
    btnHome->setIcon(QIcon::fromTheme(QStringLiteral("go-home")));
    // Back and Forward start disabled; the browser's backwardAvailable and forwardAvailable
    // signals enable them once there is history.
    btnBack->setEnabled(false);
    btnForward->setEnabled(false);
    btnBack->setShortcut(QKeySequence::Back);
    btnForward->setShortcut(QKeySequence::Forward);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(btnBack);
    buttons->addWidget(btnForward);
    buttons->addWidget(btnHome);
    buttons->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(buttons);
    layout->addWidget(txtHelp, 1);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch();
    bottom->addWidget(btnClose);
    layout->addLayout(bottom);

    connect(txtHelp, &QTextBrowser::anchorClicked, this, &THelpForm::FollowLink);
    connect(txtHelp, &QTextBrowser::backwardAvailable, btnBack, &QWidget::setEnabled);
    connect(txtHelp, &QTextBrowser::forwardAvailable, btnForward, &QWidget::setEnabled);
    connect(btnBack, &QPushButton::clicked, txtHelp, &QTextBrowser::backward);
    connect(btnForward, &QPushButton::clicked, txtHelp, &QTextBrowser::forward);
    connect(btnHome, &QPushButton::clicked, this, [this] {
        if (FContents.isValid()) txtHelp->setSource(FContents);
    });
    connect(btnClose, &QPushButton::clicked, this, &QWidget::close);
    connect(txtHelp, &QTextBrowser::sourceChanged, this, [this] {
        const QString title = txtHelp->documentTitle();
        setWindowTitle(title.isEmpty() ? NoMnemonic(SHelpFormCaption)
                                       : NoMnemonic(SHelpFormCaption) + QStringLiteral(" – ") + title);
    });
    ApplyLangStrings();
    resize(820, 640);
}

void THelpForm::ApplyLangStrings()
{
    setWindowTitle(NoMnemonic(SHelpFormCaption));
    btnBack->setText(SHelpBackCaption);
    btnForward->setText(SHelpForwardCaption);
    btnHome->setText(SHelpHomeCaption);
    btnClose->setText(SCloseCaption);
}

void THelpForm::OpenBook(const QString& contentsFile)
{
    const QFileInfo info(contentsFile);
    // A missing book clears the folder and contents, so ClassifyLink refuses every file link and
    // Home stays inert. The history is cleared so Back cannot return to an old page.
    if (contentsFile.isEmpty() || !info.isFile()) {
        FBookFolder.clear();
        FContents = QUrl();
        txtHelp->clearHistory();
        txtHelp->setHtml(QStringLiteral("<p>%1</p>").arg(SHelpMissing.toHtmlEscaped()));
        btnHome->setEnabled(false);
        return;
    }
    // Canonical paths make ClassifyLink compare real locations. Clearing the history before
    // setSource makes the contents page the first entry, so Back stays disabled on it.
    FBookFolder = info.canonicalPath();
    FContents = QUrl::fromLocalFile(info.canonicalFilePath());
    btnHome->setEnabled(true);
    txtHelp->clearHistory();
    txtHelp->setSearchPaths({FBookFolder});
    txtHelp->setSource(FContents);
}

THelpForm* THelpForm::ShowHelp(QWidget* owner, const QString& contentsFile)
{
    // Only direct children are searched; without an owner every call makes a new parentless
    // window. Strings are reapplied in case the language changed since the window was made.
    THelpForm* form = owner ? owner->findChild<THelpForm*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
    if (!form) form = new THelpForm(owner);
    form->ApplyLangStrings();
    form->OpenBook(contentsFile);
    form->show();
    form->raise();
    form->activateWindow();
    return form;
}

THelpForm::TLinkKind THelpForm::ClassifyLink(const QUrl& link, const QString& bookFolder)
{
    if (!link.isValid()) return TLinkKind::Refused;
    const QString scheme = link.scheme().toLower();
    if (scheme == u"http" || scheme == u"https" || scheme == u"mailto")
        return TMsgForm::IsOpenableLink(link.toString()) ? TLinkKind::External : TLinkKind::Refused;
    if (scheme != u"file" || bookFolder.isEmpty()) return TLinkKind::Refused;
    // A page of the book: an existing .html file whose real place (links and ".." resolved) is inside the
    // book's folder.
    const QFileInfo page(link.toLocalFile());
    const QString real = page.canonicalFilePath();
    const QString root = QFileInfo(bookFolder).canonicalFilePath();
    // canonicalFilePath is empty for a path that does not exist, so a dangling link is Refused.
    if (real.isEmpty() || root.isEmpty() || !page.isFile()) return TLinkKind::Refused;
    const QString suffix = page.suffix().toLower();
    if (suffix != u"html" && suffix != u"htm") return TLinkKind::Refused;
    // The trailing '/' keeps a sibling folder sharing the prefix out: with root "/doc/help",
    // "/doc/help2/a.html" is refused while "/doc/help/a.html" is inside.
    return real.startsWith(root + u'/') ? TLinkKind::Inside : TLinkKind::Refused;
}

QUrl THelpForm::CurrentPage() const
{
    return txtHelp->source();
}

void THelpForm::FollowLink(const QUrl& link)
{
    // Relative links are read against the page that holds them.
    const QUrl target = txtHelp->source().resolved(link);
    switch (ClassifyLink(target, FBookFolder)) {
    case TLinkKind::Inside:
        txtHelp->setSource(target);
        break;
    case TLinkKind::External:
        QDesktopServices::openUrl(target);
        break;
    case TLinkKind::Refused:
        break;
    }
}
