#include "app/dialogs/AboutFrm.h"

#include <QApplication>
#include <QDate>
#include <QDesktopServices>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QUrl>
#include <QUrlQuery>
#include <QVBoxLayout>

#include "MOLV/MOLVUtils.h"
#include "app/dialogs/MsgFrm.h"
#include "app/settings/LangStrings.h"

#ifndef KVT_PROGRAM_VERSION
#error "the build sets KVT_PROGRAM_VERSION from the project's version"
#endif

QString ProgramVersionText()
{
    QStringList parts = QString::fromLatin1(KVT_PROGRAM_VERSION).split(u'.', Qt::SkipEmptyParts);
    while (parts.size() < 4) parts.append(QStringLiteral("0"));
    return parts.mid(0, 4).join(u'.');
}

QString TrackedAddress(const QString& address, const QString& trackingCode)
{
    if (trackingCode.isEmpty()) return address;
    // The code is percent-encoded, so "a b" is appended as "?utm_source=a%20b"; an empty code
    // leaves the address unchanged.
    return address + QStringLiteral("?utm_source=") + QString::fromLatin1(QUrl::toPercentEncoding(trackingCode));
}

namespace {

QLabel* MakeLink(QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::RichText);
    label->setTextInteractionFlags(Qt::TextBrowserInteraction);
    // The label does not open links itself; linkActivated sends them through LinkTarget's checks.
    label->setOpenExternalLinks(false);
    return label;
}

}  // namespace

TAboutForm::TAboutForm(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("AboutForm"));
    setModal(true);
    imgIcon = new QLabel(this);
    QIcon icon = QApplication::windowIcon();
    // Falls back to a standard drive icon when the application has no window icon.
    if (icon.isNull()) icon = style()->standardIcon(QStyle::SP_DriveHDIcon);
    imgIcon->setPixmap(icon.pixmap(64, 64));
    imgIcon->setAlignment(Qt::AlignTop);
    labTitle = new QLabel(this);
    QFont titleFont = labTitle->font();
    titleFont.setBold(true);
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.5);
    labTitle->setFont(titleFont);
    labVersionPrompt = new QLabel(this);
    labVersion = new QLabel(this);
    // Lets the user select and copy the version.
    labVersion->setTextInteractionFlags(Qt::TextSelectableByMouse);
    labCopyright = new QLabel(this);
    labHomepagePrompt = new QLabel(this);
    labHomepage = MakeLink(this);
    labSupportCenterPrompt = new QLabel(this);
    labSupportCenter = MakeLink(this);
    labEmailPrompt = new QLabel(this);
    labEmail = MakeLink(this);
    // The e-mail row is kept but not shown: support goes through the support center.
    labEmailPrompt->hide();
    labEmail->hide();
    labCopyrightNotice = new QLabel(this);
    labCopyrightNotice->setWordWrap(true);
    labCopyrightNotice->setMinimumWidth(360);
    QFont small = labCopyrightNotice->font();
    small.setPointSizeF(small.pointSizeF() * 0.9);
    labCopyrightNotice->setFont(small);
    btnOK = new QPushButton(this);
    btnOK->setDefault(true);
    connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
    // Each label passes itself, so LinkTarget can tell the e-mail link from the web links.
    connect(labHomepage, &QLabel::linkActivated, this, [this] { labHyperlinkClick(labHomepage); });
    connect(labSupportCenter, &QLabel::linkActivated, this, [this] { labHyperlinkClick(labSupportCenter); });
    connect(labEmail, &QLabel::linkActivated, this, [this] { labHyperlinkClick(labEmail); });

    auto* info = new QGridLayout;
    info->addWidget(labTitle, 0, 0, 1, 2);
    info->addWidget(labVersionPrompt, 1, 0);
    info->addWidget(labVersion, 1, 1);
    info->addWidget(labCopyright, 2, 0, 1, 2);
    info->addWidget(labHomepagePrompt, 3, 0);
    info->addWidget(labHomepage, 3, 1);
    info->addWidget(labSupportCenterPrompt, 4, 0);
    info->addWidget(labSupportCenter, 4, 1);
    info->addWidget(labEmailPrompt, 5, 0);
    info->addWidget(labEmail, 5, 1);
    info->setColumnStretch(1, 1);
    info->setVerticalSpacing(6);
    auto* top = new QHBoxLayout;
    top->addWidget(imgIcon);
    top->addSpacing(12);
    top->addLayout(info, 1);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(labCopyrightNotice, 1);
    bottom->addSpacing(20);
    bottom->addWidget(btnOK, 0, Qt::AlignVCenter);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->addLayout(top);
    layout->addSpacing(20);
    layout->addLayout(bottom);
    // Called last because SetAddresses runs ApplyLangStrings, which needs every label to exist;
    // the empty tracking code leaves the addresses without a query.
    SetAddresses(QString::fromLatin1("https://www.velmora-recovery.example/photo-recovery/"),
                 QString::fromLatin1("https://www.velmora-recovery.example/support/"), {});
}

void TAboutForm::SetAddresses(const QString& productURL, const QString& supportURL, const QString& trackingCode)
{
    FProductURL = productURL;
    FSupportURL = supportURL;
    FTrackingCode = trackingCode;
    ApplyLangStrings();
}

void TAboutForm::ApplyLangStrings()
{
    setWindowTitle(SAboutFormCaption);
    labTitle->setText(QStringLiteral("Velmora Data Recovery"));
    labVersionPrompt->setText(SVersionPrompt);
    labVersion->setText(ProgramVersionText());
    // The year is read each time the texts are applied, not fixed at build time.
    labCopyright->setText(FormatStr(SCopyright, {QDate::currentDate().year()}));
    labHomepagePrompt->setText(SHomepagePrompt);
    labSupportCenterPrompt->setText(SSupportCenterPrompt);
    labEmailPrompt->setText(SSupportEmailPrompt);
    auto link = [](const QString& address) {
        // The escaped address serves as both the href and the visible text, and LinkTarget undoes
        // the escaping.
        const QString shown = address.toHtmlEscaped();
        return QStringLiteral("<a href=\"%1\">%1</a>").arg(shown);
    };
    labHomepage->setText(link(FProductURL));
    labSupportCenter->setText(link(FSupportURL));
    labEmail->setText(link(QString::fromLatin1(kSupportEmail)));
    labCopyrightNotice->setText(SCopyrightNotice.trimmed());
    btnOK->setText(SOKCaption);
}

void TAboutForm::showEvent(QShowEvent* event)
{
    // Texts are applied again on every show, and focus goes to OK so Enter closes the dialog.
    ApplyLangStrings();
    btnOK->setFocus();
    QDialog::showEvent(event);
}

QString TAboutForm::LinkTarget(const QLabel* link) const
{
    // The label shows the address itself; its plain text is what is opened.
    QString address = link->text();
    const int start = address.indexOf(u'>');
    const int end = address.lastIndexOf(QStringLiteral("</a>"));
    // Takes the text between the first '>' and the last "</a>"; for `<a href="x">x</a>` this gives
    // "x". Text without that shape is used whole.
    if (start >= 0 && end > start) address = address.mid(start + 1, end - start - 1);
    // Undoes the four entities that toHtmlEscaped writes.
    address.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    address.replace(QStringLiteral("&quot;"), QStringLiteral("\""));
    address.replace(QStringLiteral("&lt;"), QStringLiteral("<"));
    address.replace(QStringLiteral("&gt;"), QStringLiteral(">"));
    const QString target = link == labEmail ? QStringLiteral("mailto:") + address : TrackedAddress(address, FTrackingCode);
    // An address that IsOpenableLink rejects comes back empty.
    return TMsgForm::IsOpenableLink(target) ? target : QString();
}

void TAboutForm::labHyperlinkClick(const QLabel* link)
{
    const QString target = LinkTarget(link);
    // An address that cannot be opened is left alone, as the desktop would.
    if (!target.isEmpty()) QDesktopServices::openUrl(QUrl(target, QUrl::StrictMode));
}
