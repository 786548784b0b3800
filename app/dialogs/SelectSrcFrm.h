// The source dialog: every partition ("Logical Drives") and every whole disk ("Physical Media") of this
// machine with its kind and size, to pick the one to scan. Devices this user may not read are shown
// greyed with the reason, so that nobody wonders where their card went; they cannot be chosen.
#pragma once

#include <QDialog>

#include <memory>
#include <vector>

#include "MOLV/SourceTypes.h"

class QLabel;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

// How a listed drive or disk is named on screen: device, mount point, kind, size and access.
QString SourceDisplayName(const TSrcInfo& src);

class TSelectSrcForm : public QDialog {
    Q_OBJECT
public:
    // `sysRoot`, `devRoot` and `mountsFile` name where the kernel's device lists are (tests use fake ones).
    explicit TSelectSrcForm(QWidget* parent = nullptr, const QString& sysRoot = QStringLiteral("/sys"),
                            const QString& devRoot = QStringLiteral("/dev"),
                            const QString& mountsFile = QStringLiteral("/proc/self/mounts"));
    ~TSelectSrcForm() override;

    // The record of the selected source, or null when nothing or a group is selected. Valid until the next
    // refresh or the dialog's end.
    const TSrcInfo* GetSelectedSrc() const;
    // Selects the source whose internal name is `internalName` (false when none is listed or it is greyed).
    bool SelectSource(const QString& internalName);

    void btnRefreshClick();
    void btnOKClick();

    QLabel* labSelectSrcPrompt = nullptr;
    QTreeWidget* tvSrc = nullptr;
    QPushButton* btnRefresh = nullptr;
    QPushButton* btnOK = nullptr;
    QPushButton* btnCancel = nullptr;

    // Sets every caption in the current language (done each time the window is shown).
    void ApplyLangStrings();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void UpdateOK();

    QString FSysRoot;
    QString FDevRoot;
    QString FMountsFile;
    std::vector<std::unique_ptr<TSrcInfo>> FSrcInfoList;
};
