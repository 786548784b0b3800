#include "app/dialogs/MsgFrm.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QUrl>
#include <QVBoxLayout>

#include "app/settings/LangStrings.h"

QString PlainToHtml(const QString& text)
{
    QString html = text.toHtmlEscaped();
    html.replace(u'\n', QStringLiteral("<br>"));
    return html;
}

TMsgForm::TMsgForm(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QString(SInformationCaption).remove(u'&'));
    setModal(true);
    auto* icon = new QLabel(this);
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(48, 48));
    icon->setAlignment(Qt::AlignTop);
    labMessage = new QLabel(this);
    labMessage->setObjectName(QStringLiteral("labMessage"));
    labMessage->setTextFormat(Qt::RichText);
    labMessage->setWordWrap(true);
    labMessage->setMinimumWidth(360);
    labMessage->setTextInteractionFlags(Qt::TextBrowserInteraction);
    labMessage->setOpenExternalLinks(false);
    connect(labMessage, &QLabel::linkActivated, this, &TMsgForm::LinkActivated);
    btnClose = new QPushButton(SCloseCaption, this);
    btnClose->setDefault(true);
    connect(btnClose, &QPushButton::clicked, this, &QDialog::accept);

    auto* top = new QHBoxLayout;
    top->addWidget(icon);
    top->addWidget(labMessage, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnClose);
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

void TMsgForm::LinkActivated(const QString& link)
{
    if (IsOpenableLink(link)) QDesktopServices::openUrl(QUrl(link, QUrl::StrictMode));
}

void TMsgForm::ShowMessage(QWidget* parent, const QString& text)
{
    TMsgForm form(parent);
    form.SetPlainText(text);
    form.exec();
}
