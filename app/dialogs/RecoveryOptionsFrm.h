// The recovery options dialog: where the checked files go. It says how many files and how much data are
// checked and how much room the chosen folder's drive has, and it closes with OK only for a folder that
// takes the recovery (a full path, existing or creatable, writable, not on the medium being recovered
// from, with room enough); every refusal is said in a message. The folder stays filled in for the next
// recovery.
#pragma once

#include <QDialog>

#include "app/binding/OutputDir.h"

#include <cstdint>

class QLabel;
class QLineEdit;
class QPushButton;

// The localised message that refuses an output folder; empty for None.
QString OutputDirProblemText(const TOutputDirVerdict& verdict);

class TRecoveryOptionsForm : public QDialog {
    Q_OBJECT
public:
    explicit TRecoveryOptionsForm(QWidget* parent = nullptr);

    // What is about to be recovered, and from which source (the engine's source path).
    void SetRecovery(const QString& sourcePath, uint64_t fileCount, uint64_t totalSize);
    void SetDir(const QString& dir);
    QString Dir() const;
    // The folder judged good by the last OK (cleaned path).
    QString OutputDir() const { return FOutputDir; }

    // Judges the folder as OK does; the refusal's text, or empty when the folder is good.
    QString CheckDir();

    void ApplyLangStrings();

    QLabel* labRecoveryDirPrompt;
    QLineEdit* txtDir;
    QPushButton* btnDirMore;
    QLabel* labSummary;
    QLabel* labFreeSpace;
    QPushButton* btnOK;
    QPushButton* btnCancel;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void btnDirMoreClick();
    void btnOKClick();
    void UpdateFreeSpace();

    QString FSourcePath;
    uint64_t FFileCount = 0;
    uint64_t FTotalSize = 0;
    QString FOutputDir;
};
