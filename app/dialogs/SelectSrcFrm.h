// The source dialog: every partition ("Logical Drives") and every whole disk ("Physical Media") of this
// machine with its kind and size, to pick the one to scan. Devices this user may not read are listed too,
// so that nobody wonders where their card went: where the UDisks2 service runs they are chosen like any
// other and marked as asking for permission (the main window opens them through the service); without it
// they are shown greyed, and choosing one says how to get access.
#pragma once

#include <QDialog>

#include <memory>
#include <vector>

#include "MOLV/SourceTypes.h"

class QLabel;
class TUDisks;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

// How a listed drive or disk is named on screen: device, mount point, kind, size and access (a device this
// user may not read either asks for permission, when `canAskPermission`, or has none).
QString SourceDisplayName(const TSrcInfo& src, bool canAskPermission = false);

class TSelectSrcForm : public QDialog {
    Q_OBJECT
public:
    // `sysRoot`, `devRoot`, `mountsFile` and `udevDataDir` name where the kernel's and the device
    // manager's device lists are (tests use fake ones).
    explicit TSelectSrcForm(QWidget* parent = nullptr, const QString& sysRoot = QStringLiteral("/sys"),
                            const QString& devRoot = QStringLiteral("/dev"),
                            const QString& mountsFile = QStringLiteral("/proc/self/mounts"),
                            const QString& udevDataDir = QStringLiteral("/run/udev/data"));
    ~TSelectSrcForm() override;

    // The record of the selected source, or null when nothing or a group is selected. Valid until the next
    // refresh or the dialog's end.
    const TSrcInfo* GetSelectedSrc() const;
    // Selects the source whose internal name is `internalName` (false when none is listed).
    bool SelectSource(const QString& internalName);
    // The service that opens devices this user may not read; null or unavailable: there is none. Asked at
    // every refresh of the list.
    void SetUDisks(const TUDisks* udisks);
    // True when the last refresh found the service running.
    bool CanAskPermission() const { return FCanAskPermission; }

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
    QString FUdevDataDir;
    const TUDisks* FUDisks = nullptr;
    bool FCanAskPermission = false;
    std::vector<std::unique_ptr<TSrcInfo>> FSrcInfoList;
};
