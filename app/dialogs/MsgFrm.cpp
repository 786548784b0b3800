/*
 * Builds the modal message dialog and its static shortcuts: ShowMessage, ShowWarning and Ask each
 * create a form on the stack, set escaped text, adjust the icon or buttons, and block in exec.
 * Clicked links in the message go through LinkActivated, which opens only what LinkTarget returns.
 * One help-book path, held in a function-local static and set by SetHelpFile, is shared by the F1
 * shortcut of every message window.
 */
#include "app/dialogs/MsgFrm.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QStyle>
#include <QUrl>
#include <QVBoxLayout>

#include "app/dialogs/HelpFrm.h"
#include "app/settings/LangStrings.h"

namespace {

QString& HelpFile()
{
    static QString file;
    return file;
}

}  // namespace

void TMsgForm::SetHelpFile(const QString& file)
{
    HelpFile() = file;
}

QString PlainToHtml(const QString& text)
{
    // Escaping comes before the line-break replacement; the other order would escape the inserted
    // "<br>" too. Example: "a<b\nc" becomes "a&lt;b<br>c".
    QString html = text.toHtmlEscaped();
    html.replace(u'\n', QStringLiteral("<br>"));
    return html;
}

TMsgForm::TMsgForm(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QString(SInformationCaption).remove(u'&'));
    setModal(true);
    labIcon = new QLabel(this);
    labIcon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(48, 48));
    labIcon->setAlignment(Qt::AlignTop);
    labMessage = new QLabel(this);
    labMessage->setObjectName(QStringLiteral("labMessage"));
    labMessage->setTextFormat(Qt::RichText);
    labMessage->setWordWrap(true);
    labMessage->setMinimumWidth(360);
    labMessage->setTextInteractionFlags(Qt::TextBrowserInteraction);
    // With automatic opening off, every click arrives at LinkActivated, where LinkTarget decides.
    labMessage->setOpenExternalLinks(false);
    connect(labMessage, &QLabel::linkActivated, this, &TMsgForm::LinkActivated);
    btnClose = new QPushButton(SCloseCaption, this);
    btnClose->setDefault(true);
    connect(btnClose, &QPushButton::clicked, this, &QDialog::accept);
    // F1 opens the help here too, as in the main window.
    auto* help = new QShortcut(QKeySequence::HelpContents, this);
    connect(help, &QShortcut::activated, this, [this] {
        if (!HelpFile().isEmpty()) THelpForm::ShowHelp(this, HelpFile());
    });

    auto* top = new QHBoxLayout;
    top->addWidget(labIcon);
    top->addWidget(labMessage, 1);
    // No is made hidden; only SetQuestion shows it, so plain messages have a single button.
    btnNo = new QPushButton(SNoCaption, this);
    btnNo->hide();
    connect(btnNo, &QPushButton::clicked, this, &QDialog::reject);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnClose);
    buttons->addWidget(btnNo);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(buttons);
}

void TMsgForm::SetHtml(const QString& html)
{
    labMessage->setText(html);
}

void TMsgForm::SetPlainText(const QString& text)
{
    SetHtml(PlainToHtml(text));
}

QString TMsgForm::Html() const
{
    return labMessage->text();
}

bool TMsgForm::IsOpenableLink(const QString& link)
{
    const QUrl url(link, QUrl::StrictMode);
    if (!url.isValid()) return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == u"mailto") return !url.path().isEmpty();
    return (scheme == u"http" || scheme == u"https") && !url.host().isEmpty();
}

QUrl TMsgForm::LinkTarget(const QString& link) const
{
    if (IsOpenableLink(link)) return QUrl(link, QUrl::StrictMode);
    // A local link opens only when it is exactly the folder this message was given, and that is a folder.
    if (!FFolderLink.isEmpty()) {
        // Whole URLs are compared, so a subfolder or a file inside the folder does not match; the
        // folder's existence is checked at click time.
        const QUrl folder = QUrl::fromLocalFile(FFolderLink);
        if (QUrl(link, QUrl::StrictMode) == folder && QFileInfo(FFolderLink).isDir()) return folder;
    }
    return {};
}

void TMsgForm::LinkActivated(const QString& link)
{
    const QUrl target = LinkTarget(link);
    if (target.isValid() && !target.isEmpty()) QDesktopServices::openUrl(target);
}

void TMsgForm::ShowMessage(QWidget* parent, const QString& text)
{
    TMsgForm form(parent);
    form.SetPlainText(text);
    form.exec();
}

void TMsgForm::SetQuestion()
{
    labIcon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxQuestion).pixmap(48, 48));
    // In a question the close button becomes Yes and keeps its accept connection.
    btnClose->setText(SYesCaption);
    btnNo->setText(SNoCaption);
    btnNo->show();
    // Nothing is lost by a stray Enter: the safe answer is the default.
    btnClose->setDefault(false);
    btnNo->setDefault(true);
    btnNo->setFocus();
}

bool TMsgForm::Ask(QWidget* parent, const QString& text)
{
    TMsgForm form(parent);
    form.SetPlainText(text);
    form.SetQuestion();
    // Only Yes accepts; No, Escape or closing the window reject, so each of them answers false.
    return form.exec() == QDialog::Accepted;
}

void TMsgForm::SetWarning()
{
    setWindowTitle(QString(SWarningCaption).remove(u'&'));
    labIcon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(48, 48));
}

void TMsgForm::ShowWarning(QWidget* parent, const QString& text)
{
    TMsgForm form(parent);
    form.SetPlainText(text);
    form.SetWarning();
    form.exec();
}
