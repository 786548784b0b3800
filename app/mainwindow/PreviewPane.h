// The pane beside the file list that shows the selected file larger, with its size, date, path and a
// mark when it was deleted. It shows what the list already has (the thumbnail); it never decodes.
#pragma once

#include <QIcon>
#include <QPixmap>
#include <QWidget>

class QLabel;
class TFileItem;

class TPreviewPane : public QWidget {
    Q_OBJECT
public:
    explicit TPreviewPane(QWidget* parent = nullptr);

    // `item` null: the empty state. `picture` is the list's thumbnail (or its type placeholder).
    // `pictureFile`, when known, is the item's extracted (or converted) picture: shown as large as the pane
    // allows, upright as its Exif orientation says; otherwise `picture` (the list's thumbnail) is shown.
    void ShowItem(const TFileItem* item, const QIcon& picture, const QString& pictureFile = {});
    void ApplyLangStrings();
    const TFileItem* ShownItem() const { return FItem; }
    QSize sizeHint() const override { return QSize(300, 400); }

    QLabel* labPicture = nullptr;
    QLabel* labName = nullptr;
    QLabel* labDeleted = nullptr;
    QLabel* labIncomplete = nullptr;
    QLabel* labVerdict = nullptr;
    QLabel* labSize = nullptr;
    QLabel* labDate = nullptr;
    QLabel* labPath = nullptr;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void UpdatePicture();

    const TFileItem* FItem = nullptr;
    QIcon FPicture;
    QString FPictureFile;
    // The last picture read from FPictureFile, and the box it was read for.
    QPixmap FDecoded;
    QString FDecodedFile;
    QSize FDecodedBox;
    QLabel* labSizePrompt = nullptr;
    QLabel* labDatePrompt = nullptr;
    QLabel* labPathPrompt = nullptr;
};
