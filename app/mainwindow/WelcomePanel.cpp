/*
 * Builds the start panel: a large title, a wrapped sentence and two large buttons whose clicks are
 * re-emitted as ScanDiskClicked and OpenImageClicked. BigButton creates each button and hands back
 * its caption and hint labels through reference parameters. ApplyLangStrings can then set their
 * texts, along with each button's accessible name and description. It runs at the end of
 * construction and must run again whenever the language strings change.
 */
#include "app/mainwindow/WelcomePanel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/settings/LangStrings.h"

namespace {

// A large button with an icon, a bold caption and a hint in a second, wrapped line.
QPushButton* BigButton(QWidget* parent, const char* icon, const char* fallbackIcon, QLabel*& caption, QLabel*& hint)
{
    auto* button = new QPushButton(parent);
    button->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    auto* layout = new QVBoxLayout(button);
    // SetMinimumSize makes the button at least as large as its labels need, so the wrapped hint is
    // never clipped.
    layout->setSizeConstraint(QLayout::SetMinimumSize);
    layout->setContentsMargins(20, 16, 20, 16);
    auto* picture = new QLabel(button);
    // Uses the first theme icon, or the fallback theme icon when the theme lacks the first, drawn
    // at 56 by 56.
    picture->setPixmap(QIcon::fromTheme(QString::fromLatin1(icon), QIcon::fromTheme(QString::fromLatin1(fallbackIcon)))
                           .pixmap(QSize(56, 56)));
    picture->setAlignment(Qt::AlignCenter);
    // Assigned through the reference so that the caller's field points at this label; its text is
    // set later by ApplyLangStrings.
    caption = new QLabel(button);
    QFont font = caption->font();
    font.setPointSizeF(font.pointSizeF() * 1.25);
    font.setBold(true);
    caption->setFont(font);
    caption->setAlignment(Qt::AlignCenter);
    hint = new QLabel(button);
    hint->setWordWrap(true);
    hint->setAlignment(Qt::AlignCenter);
    // A fixed width makes the hint wrap into a column of the same width in both buttons.
    hint->setFixedWidth(280);
    for (QLabel* label : {picture, caption, hint}) {
        // The labels let mouse events pass through, so a click anywhere on the button reaches the
        // button itself.
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        layout->addWidget(label, 0, Qt::AlignHCenter);
    }
    return button;
}

}  // namespace

TWelcomePanel::TWelcomePanel(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("WelcomePanel"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(32, 32, 32, 32);
    // A stretch of 2 above and 3 below places the whole block a little above the centre.
    layout->addStretch(2);
    labWelcomeTitle = new QLabel(this);
    QFont title = labWelcomeTitle->font();
    title.setPointSizeF(title.pointSizeF() * 2);
    title.setBold(true);
    labWelcomeTitle->setFont(title);
    labWelcomeTitle->setAlignment(Qt::AlignCenter);
    labWelcomeText = new QLabel(this);
    labWelcomeText->setWordWrap(true);
    labWelcomeText->setAlignment(Qt::AlignCenter);
    labWelcomeText->setMaximumWidth(760);
    labWelcomeText->setMinimumWidth(320);
    QFont text = labWelcomeText->font();
    text.setPointSizeF(text.pointSizeF() * 1.15);
    labWelcomeText->setFont(text);
    layout->addWidget(labWelcomeTitle);
    layout->addSpacing(12);
    // Centred in a row of its own so that the wrapped text gets the height it needs.
    auto* textRow = new QHBoxLayout;
    textRow->addStretch(1);
    textRow->addWidget(labWelcomeText, 4);
    textRow->addStretch(1);
    layout->addLayout(textRow);
    layout->addSpacing(28);

    auto* buttons = new QHBoxLayout;
    btnWelcomeScanDisk = BigButton(this, "drive-removable-media", "drive-harddisk", FScanDiskCaption, FScanDiskHint);
    btnWelcomeOpenImage = BigButton(this, "document-open", "folder-open", FOpenImageCaption, FOpenImageHint);
    btnWelcomeScanDisk->setObjectName(QStringLiteral("btnWelcomeScanDisk"));
    btnWelcomeOpenImage->setObjectName(QStringLiteral("btnWelcomeOpenImage"));
    buttons->addStretch(1);
    buttons->addWidget(btnWelcomeScanDisk);
    buttons->addSpacing(24);
    buttons->addWidget(btnWelcomeOpenImage);
    buttons->addStretch(1);
    layout->addLayout(buttons);
    layout->addStretch(3);
    // Scan comes before open in the tab order, the same as their order on screen.
    setTabOrder(btnWelcomeScanDisk, btnWelcomeOpenImage);

    connect(btnWelcomeScanDisk, &QPushButton::clicked, this, &TWelcomePanel::ScanDiskClicked);
    connect(btnWelcomeOpenImage, &QPushButton::clicked, this, &TWelcomePanel::OpenImageClicked);
    ApplyLangStrings();
}

void TWelcomePanel::ApplyLangStrings()
{
    labWelcomeTitle->setText(SWelcomeTitle);
    labWelcomeText->setText(SWelcomeText);
    FScanDiskCaption->setText(SWelcomeScanDisk);
    FScanDiskHint->setText(SWelcomeScanDiskHint);
    FOpenImageCaption->setText(SWelcomeOpenImage);
    FOpenImageHint->setText(SWelcomeOpenImageHint);
    // The buttons are given no text of their own, so accessibility tools get the caption and the
    // hint as the name and description.
    btnWelcomeScanDisk->setAccessibleName(SWelcomeScanDisk);
    btnWelcomeOpenImage->setAccessibleName(SWelcomeOpenImage);
    btnWelcomeScanDisk->setAccessibleDescription(SWelcomeScanDiskHint);
    btnWelcomeOpenImage->setAccessibleDescription(SWelcomeOpenImageHint);
}
