/*
 * Builds and runs the modal dialog that asks where recovered files go. The constructor lays out a
 * folder field with a browse button, a summary line and a free-space line, and it wires the
 * buttons and text edits. SetRecovery stores the source path, the file count and the total size,
 * which the summary, the free-space warning and the final check all read. Each edit of the folder
 * measures free space again on the nearest existing folder. OK hands the text to CheckOutputDir,
 * accepts only when no problem is reported, and keeps the verdict's folder for OutputDir.
 */
#include "app/dialogs/RecoveryOptionsFrm.h"

#include <sys/statvfs.h>

#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "MOLV/MOLVUtils.h"
#include "MOLV/SourceUtils.h"
#include "app/binding/OutputDir.h"
#include "app/dialogs/MsgFrm.h"
#include "app/settings/LangStrings.h"

TRecoveryOptionsForm::TRecoveryOptionsForm(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("RecoveryOptionsForm"));
    setModal(true);
    labRecoveryDirPrompt = new QLabel(this);
    txtDir = new QLineEdit(this);
    txtDir->setObjectName(QStringLiteral("txtDir"));
    txtDir->setMinimumWidth(420);
    labRecoveryDirPrompt->setBuddy(txtDir);
    btnDirMore = new QPushButton(QStringLiteral("..."), this);
    btnDirMore->setObjectName(QStringLiteral("btnDirMore"));
    btnDirMore->setAccessibleName(QStringLiteral("browse"));
    btnDirMore->setIcon(QIcon::fromTheme(QStringLiteral("folder-open")));
    btnDirMore->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    labSummary = new QLabel(this);
    labFreeSpace = new QLabel(this);
    btnOK = new QPushButton(this);
    btnOK->setDefault(true);
    btnCancel = new QPushButton(this);

    auto* dirRow = new QHBoxLayout;
    dirRow->addWidget(txtDir, 1);
    dirRow->addWidget(btnDirMore);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnOK);
    buttons->addWidget(btnCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(labRecoveryDirPrompt);
    layout->addLayout(dirRow);
    layout->addWidget(labSummary);
    layout->addWidget(labFreeSpace);
    layout->addSpacing(8);
    layout->addLayout(buttons);

    connect(btnDirMore, &QPushButton::clicked, this, &TRecoveryOptionsForm::btnDirMoreClick);
    connect(btnOK, &QPushButton::clicked, this, &TRecoveryOptionsForm::btnOKClick);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    // Every change of the text, including the setText in SetDir, measures the free space again.
    connect(txtDir, &QLineEdit::textChanged, this, &TRecoveryOptionsForm::UpdateFreeSpace);
    // Until SetRecovery is called, the summary shows zero files and zero size.
    ApplyLangStrings();
}

void TRecoveryOptionsForm::ApplyLangStrings()
{
    setWindowTitle(SRecoveryOptionsFormCaption);
    labRecoveryDirPrompt->setText(SRecoveryDirPrompt);
    btnOK->setText(SOKCaption);
    btnCancel->setText(SCancelCaption);
    // The summary reads FFileCount and FTotalSize, so SetRecovery calls this method again after
    // storing them.
    labSummary->setText(FormatStr(SRecoverySummary, {QVariant::fromValue<qulonglong>(FFileCount), FormatSize(FTotalSize)}));
    UpdateFreeSpace();
}

void TRecoveryOptionsForm::showEvent(QShowEvent* event)
{
    // Applying the strings on every showing picks up a language chosen since the dialog was last
    // shown.
    ApplyLangStrings();
    txtDir->setFocus();
    QDialog::showEvent(event);
}

void TRecoveryOptionsForm::SetRecovery(const QString& sourcePath, uint64_t fileCount, uint64_t totalSize)
{
    FSourcePath = sourcePath;
    FFileCount = fileCount;
    FTotalSize = totalSize;
    ApplyLangStrings();
}

void TRecoveryOptionsForm::SetDir(const QString& dir)
{
    txtDir->setText(QDir::toNativeSeparators(dir));
}

QString TRecoveryOptionsForm::Dir() const
{
    // This is the raw field text, neither trimmed nor judged; OutputDir gives the folder that OK
    // accepted.
    return txtDir->text();
}

void TRecoveryOptionsForm::UpdateFreeSpace()
{
    // The nearest folder that exists tells the drive a new folder would be made on.
    QString probe = QDir::cleanPath(txtDir->text().trimmed());
    // An empty or relative path names no drive, so no free space is shown.
    if (probe.isEmpty() || !QDir::isAbsolutePath(probe)) {
        labFreeSpace->clear();
        return;
    }
    // Climbs to the parent until an existing folder or the root is reached. For example,
    // "/media/card/new/sub" with only "/media/card" existing takes two steps. The 4096 cap bounds
    // the loop.
    for (int depth = 0; depth < 4096 && !QFileInfo(probe).isDir() && probe != QStringLiteral("/"); ++depth)
        probe = QFileInfo(probe).absolutePath();
    struct statvfs vfs {};
    // If statvfs fails, for example on an unreadable root, the label is cleared rather than
    // showing a stale number.
    if (::statvfs(QFile::encodeName(probe).constData(), &vfs) != 0) {
        labFreeSpace->clear();
        return;
    }
    // Blocks available to unprivileged users times the fragment size, both widened before
    // multiplying. For example, 1000 × 4096 gives 4,096,000 bytes.
    const uint64_t free = static_cast<uint64_t>(vfs.f_bavail) * static_cast<uint64_t>(vfs.f_frsize);
    labFreeSpace->setText(FormatStr(SOutputFreeSpace, {FormatSize(free)}));
    // A shortfall shows before OK is pressed.
    labFreeSpace->setStyleSheet(free < FTotalSize ? QStringLiteral("color: #b00020; font-weight: bold;") : QString());
}

void TRecoveryOptionsForm::btnDirMoreClick()
{
    // The chooser opens at the current text. An empty result means it was cancelled, and the field
    // is left as it was.
    const QString dir = QFileDialog::getExistingDirectory(this, SSelectOutputDirPrompt, txtDir->text());
    if (!dir.isEmpty()) SetDir(dir);
}

QString TRecoveryOptionsForm::CheckDir()
{
    // The source path and total size let the check refuse a folder on the source medium or one
    // without room.
    const TOutputDirVerdict verdict = CheckOutputDir(txtDir->text(), FSourcePath, FTotalSize);
    if (verdict.Problem != TOutputDirProblem::None) return OutputDirProblemText(verdict);
    // FOutputDir is set only here, when the folder passes.
    FOutputDir = verdict.Folder;
    return {};
}

void TRecoveryOptionsForm::btnOKClick()
{
    // Clearing first means a refused OK leaves OutputDir empty instead of holding the folder from
    // an earlier OK.
    FOutputDir.clear();
    const QString problem = CheckDir();
    if (!problem.isEmpty()) {
        TMsgForm::ShowMessage(this, problem);
        txtDir->setFocus();
        return;
    }
    accept();
}

QString OutputDirProblemText(const TOutputDirVerdict& verdict)
{
    const QString reason = verdict.Reason.isEmpty() ? QString() : verdict.Reason;
    // Each problem gets its localised text with the folder. NotCreatable and NotWritable add the
    // reason, and NoSpace adds the needed and free sizes.
    switch (verdict.Problem) {
    case TOutputDirProblem::None:
        return {};
    case TOutputDirProblem::Empty:
        return SOutputDirEmpty;
    case TOutputDirProblem::Relative:
        return FormatStr(SOutputDirRelative, {verdict.Folder});
    case TOutputDirProblem::NotCreatable:
        return FormatStr(SOutputDirNotCreatable, {verdict.Folder, reason});
    case TOutputDirProblem::NotWritable:
        return FormatStr(SOutputDirNotWritable, {verdict.Folder, reason});
    case TOutputDirProblem::OnSource:
        return FormatStr(SOutputDirOnSource, {verdict.Folder});
    case TOutputDirProblem::NoSpace:
        return FormatStr(SOutputDirNoSpace, {verdict.Folder, FormatSize(verdict.NeededBytes), FormatSize(verdict.FreeBytes)});
    }
    // Reached only for a value outside the listed enumerators.
    return {};
}
