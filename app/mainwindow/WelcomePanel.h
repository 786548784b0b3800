// What the main window shows before the first scan: one sentence on what to do and two large buttons,
// scan a drive or disk, or open an image file.
#pragma once

#include <QWidget>

class QLabel;
class QPushButton;

class TWelcomePanel : public QWidget {
    Q_OBJECT
public:
    explicit TWelcomePanel(QWidget* parent = nullptr);
    void ApplyLangStrings();

    QLabel* labWelcomeTitle = nullptr;
    QLabel* labWelcomeText = nullptr;
    QPushButton* btnWelcomeScanDisk = nullptr;
    QPushButton* btnWelcomeOpenImage = nullptr;

private:
    QLabel* FScanDiskCaption = nullptr;
    QLabel* FScanDiskHint = nullptr;
    QLabel* FOpenImageCaption = nullptr;
    QLabel* FOpenImageHint = nullptr;

signals:
    void ScanDiskClicked();
    void OpenImageClicked();
};
