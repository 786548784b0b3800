/*
 * Shows the selected file item in a side pane: a picture, its name, deleted and incomplete badges,
 * the engine's verdict, and rows for size, date and path. ShowItem stores the item, thumbnail and
 * picture path, sets which rows are visible, fills the texts and then calls UpdatePicture.
 * resizeEvent resizes the picture box and calls UpdatePicture again. UpdatePicture decodes the
 * picture file at the box's device-pixel size and keeps the result until the file or the box
 * changes; otherwise it draws the thumbnail. The item is kept only as a pointer, so it must stay
 * valid while it is shown.
 */
#include "app/mainwindow/PreviewPane.h"

#include <QImageReader>

#include <QDateTime>
#include <QFormLayout>
#include <QLabel>
#include <QLocale>
#include <QVBoxLayout>

#include "MOLV/CommonItem.h"
#include "MOLV/SourceUtils.h"
#include "app/settings/LangStrings.h"

namespace {

// Long names and paths have no blanks to break at: a zero-width space after each separator lets them
// wrap inside the pane instead of widening it.
QString Breakable(const QString& text)
{
    QString out;
    // Reserves room for about one separator per eight characters. For example, "a/b.c" becomes
    // "a/", a zero-width space, "b.", another zero-width space, then "c".
    out.reserve(text.size() + text.size() / 8);
    for (QChar c : text) {
        out += c;
        if (c == u'\\' || c == u'/' || c == u'_' || c == u'.' || c == u'-') out += QChar(0x200B);
    }
    return out;
}

}  // namespace

TPreviewPane::TPreviewPane(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("PreviewPane"));
    setMinimumWidth(220);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 4, 8, 8);
    labPicture = new QLabel(this);
    labPicture->setAlignment(Qt::AlignCenter);
    labPicture->setFixedHeight(200);
    // An ignored width keeps a wide pixmap from widening the pane; resizeEvent resets the height.
    labPicture->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    labName = new QLabel(this);
    labName->setWordWrap(true);
    labName->setTextFormat(Qt::PlainText);
    QFont bold = labName->font();
    bold.setBold(true);
    labName->setFont(bold);
    labDeleted = new QLabel(this);
    labDeleted->setTextFormat(Qt::PlainText);
    labDeleted->setStyleSheet(QStringLiteral("QLabel { color: white; background: #b3261e; border-radius: 3px; padding: 2px 6px; }"));
    labDeleted->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    // A file the scan found less than whole: a badge, and the engine's verdict under it.
    labIncomplete = new QLabel(this);
    labIncomplete->setTextFormat(Qt::PlainText);
    labIncomplete->setStyleSheet(QStringLiteral("QLabel { color: black; background: #f2b705; border-radius: 3px; padding: 2px 6px; }"));
    labIncomplete->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    labVerdict = new QLabel(this);
    auto* form = new QFormLayout;
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    form->setRowWrapPolicy(QFormLayout::WrapLongRows);
    labSizePrompt = new QLabel(this);
    labDatePrompt = new QLabel(this);
    labPathPrompt = new QLabel(this);
    labSize = new QLabel(this);
    labDate = new QLabel(this);
    labPath = new QLabel(this);
    // An ignored width lets these texts wrap to the pane instead of setting its minimum width from
    // their longest line.
    for (QLabel* value : {labName, labSize, labDate, labPath, labVerdict}) {
        value->setTextFormat(Qt::PlainText);  // names from the medium are shown as they are
        value->setWordWrap(true);
        value->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    }
    form->addRow(labSizePrompt, labSize);
    form->addRow(labDatePrompt, labDate);
    form->addRow(labPathPrompt, labPath);
    layout->addWidget(labPicture);
    layout->addWidget(labName);
    layout->addWidget(labDeleted);
    layout->addWidget(labIncomplete);
    layout->addWidget(labVerdict);
    layout->addLayout(form);
    layout->addStretch(1);
    // Both calls need every label created above. ShowItem(nullptr) starts the pane in the
    // no-selection state.
    ApplyLangStrings();
    ShowItem(nullptr, {});
}

void TPreviewPane::ApplyLangStrings()
{
    labSizePrompt->setText(SPreviewSize);
    labDatePrompt->setText(SPreviewDate);
    labPathPrompt->setText(SPreviewPath);
    labDeleted->setText(SStateDeleted);
    labIncomplete->setText(SStateIncomplete);
    // Rebuilds the texts that embed language strings, such as the bytes word and the no-selection
    // text. It uses the stored item and thumbnail.
    ShowItem(FItem, FPicture);
}

void TPreviewPane::ShowItem(const TFileItem* item, const QIcon& picture, const QString& pictureFile)
{
    FItem = item;
    FPicture = picture;
    FPictureFile = pictureFile;
    const bool shown = item != nullptr;
    for (QWidget* w : {static_cast<QWidget*>(labSize), static_cast<QWidget*>(labDate), static_cast<QWidget*>(labPath),
                       static_cast<QWidget*>(labSizePrompt), static_cast<QWidget*>(labDatePrompt),
                       static_cast<QWidget*>(labPathPrompt)})
        w->setVisible(shown);
    // Each test checks shown first, so a null item is never dereferenced. A non-empty verdict
    // shows both the incomplete badge and the verdict text.
    labDeleted->setVisible(shown && item->FIsDeleted);
    labIncomplete->setVisible(shown && !item->FVerdict.isEmpty());
    labVerdict->setVisible(shown && !item->FVerdict.isEmpty());
    labVerdict->setText(shown ? item->FVerdict : QString());
    if (!item) {
        labName->setText(SPreviewNoSelection);
        labPicture->clear();
        return;
    }
    labName->setText(Breakable(item->GetName()));
    // The formatted size comes first, then the exact byte count in the current locale's digits
    // with the bytes word, in parentheses.
    labSize->setText(FormatSize(item->FFileSize) + QStringLiteral(" (") +
                     QLocale().toString(static_cast<qulonglong>(item->FFileSize)) + u' ' + SBytes + u')');
    QString date;
    if (item->FLastWriteTime) {
        // File times count 100 ns steps since 1601-01-01 (UTC).
        const qint64 msecs = static_cast<qint64>(item->FLastWriteTime / 10000) - 11644473600000LL;
        date = QLocale().toString(QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC).toLocalTime(), QLocale::LongFormat);
    }
    labDate->setText(date.isEmpty() ? QStringLiteral("–") : date);
    // Paths read as on Linux.
    labPath->setText(Breakable(QString(item->FLongFileName).replace(u'\\', u'/')));
    UpdatePicture();
}

void TPreviewPane::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The picture takes a square of the pane's width (within reason), the details follow below it.
    labPicture->setFixedHeight(qBound(160, width() - 16, 420));
    UpdatePicture();
}

void TPreviewPane::UpdatePicture()
{
    if (!FItem || (FPicture.isNull() && FPictureFile.isEmpty())) {
        labPicture->clear();
        return;
    }
    // The side is in logical pixels and never under 32. A 284 by 284 label gives 276, and at a
    // device ratio of 2 the box is 552 by 552.
    const int side = qMax(32, qMin(labPicture->width(), labPicture->height()) - 8);
    const QSize box = QSize(side, side) * devicePixelRatioF();
    if (!FPictureFile.isEmpty()) {
        // Decodes only when the file or the box changed since the last read. A failed read is
        // cached too, as a null pixmap, and is not retried until one of them changes.
        if (FDecodedFile != FPictureFile || FDecodedBox != box) {
            // Read at the size shown (JPEG decodes scaled, quickly); pictures from a damaged medium stay
            // within the reader's allocation limit.
            QImageReader reader(FPictureFile);
            reader.setAutoTransform(true);
            QSize size = reader.size();
            // The size is transposed for a quarter turn so that it is compared with the box
            // upright. Only pictures larger than the box are scaled down; smaller ones keep their
            // size.
            if (reader.transformation() & QImageIOHandler::TransformationRotate90) size.transpose();
            if (size.isValid() && (size.width() > box.width() || size.height() > box.height())) {
                QSize scaled = size.scaled(box, Qt::KeepAspectRatio);
                // Transposed back because the scaled size is given in the file's stored
                // orientation, before the reader turns the picture.
                if (reader.transformation() & QImageIOHandler::TransformationRotate90) scaled.transpose();
                reader.setScaledSize(scaled);
            }
            const QImage image = reader.read();
            FDecoded = image.isNull() ? QPixmap() : QPixmap::fromImage(image);
            FDecoded.setDevicePixelRatio(devicePixelRatioF());
            FDecodedFile = FPictureFile;
            FDecodedBox = box;
        }
        if (!FDecoded.isNull()) {
            labPicture->setPixmap(FDecoded);
            return;
        }
    }
    // Reached when there is no picture file or its read failed; the thumbnail is drawn at the same
    // side instead.
    if (FPicture.isNull()) {
        labPicture->clear();
        return;
    }
    labPicture->setPixmap(FPicture.pixmap(QSize(side, side), devicePixelRatioF()));
}
