#include "app/dialogs/SelectSrcFrm.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QVBoxLayout>

#include "MOLV/MOLVUtils.h"
#include "MOLV/SourceUtils.h"
#include "app/binding/UDisks.h"
#include "app/dialogs/MsgFrm.h"
#include "app/settings/LangStrings.h"

namespace {

// Each source row carries the position of its record in the list; group rows carry none.
constexpr int kRecordRole = Qt::UserRole + 1;

QIcon SourceIcon(const TSrcInfo& src)
{
    if (src.SrcType == stDisk) return QIcon::fromTheme(QStringLiteral("drive-harddisk"));
    if (src.Kind == TDeviceKind::Optical) return QIcon::fromTheme(QStringLiteral("drive-optical"));
    if (src.Kind == TDeviceKind::Removable) return QIcon::fromTheme(QStringLiteral("drive-removable-media"));
    return QIcon::fromTheme(QStringLiteral("drive-harddisk"));
}

QString DeviceKindText(TDeviceKind kind)
{
    switch (kind) {
    case TDeviceKind::Removable:
        return SFloppyDrive;
    case TDeviceKind::Optical:
        return SCDROMDrive;
    case TDeviceKind::Ram:
        return SRAMDrive;
    case TDeviceKind::Loop:
        return SLoopDevice;
    case TDeviceKind::Fixed:
        break;
    }
    return SFixedDrive;
}

// The label in quotes and the file system: what people recognise their card by.
QString VolumeText(const TSrcInfo& src)
{
    QStringList parts;
    if (!src.Label.isEmpty()) parts << u'"' + src.Label + u'"';
    if (!src.FileSystem.isEmpty()) parts << src.FileSystem;
    return parts.join(u' ');
}

}  // namespace

QString SourceDisplayName(const TSrcInfo& src, bool canAskPermission)
{
    const QString size = src.Size ? FormatSize(src.Size) : SUnknownSize;
    const QString access =
        src.CanOpen ? QString() : QStringLiteral("  (") + (canAskPermission ? SAsksPermission : SNoAccess) + u')';
    if (src.SrcType == stDisk) {
        // A whole disk by its name in /dev, with what it is and how it is attached.
        QStringList about;
        if (!src.BackingFile.isEmpty()) about << QFileInfo(src.BackingFile).fileName();
        if (!src.Model.isEmpty()) about << src.Model;
        if (!src.Bus.isEmpty()) about << src.Bus;
        about << DeviceKindText(src.Kind);
        QString text = src.DeviceNode;
        const QString volume = VolumeText(src);
        if (!volume.isEmpty()) text += QStringLiteral("  ") + volume;
        text += QStringLiteral("  (") + about.join(QStringLiteral(", ")) + QStringLiteral(")  (") +
                       size + u')';
        if (src.SystemDisk) text += QStringLiteral("  (") + SSystemDisk + u')';
        return text + access;
    }
    QString root = src.DeviceNode;
    const QString volume = VolumeText(src);
    if (!volume.isEmpty()) root += QStringLiteral("  ") + volume;
    if (!src.MountPoint.isEmpty()) root += u' ' + FormatStr(SMountedOn, {src.MountPoint});
    return root + QStringLiteral("  (") + DeviceKindText(src.Kind) + QStringLiteral(")  (") + size + u')' + access;
}

TSelectSrcForm::TSelectSrcForm(QWidget* parent, const QString& sysRoot, const QString& devRoot, const QString& mountsFile,
                               const QString& udevDataDir)
    : QDialog(parent), FSysRoot(sysRoot), FDevRoot(devRoot), FMountsFile(mountsFile), FUdevDataDir(udevDataDir)
{
    setObjectName(QStringLiteral("SelectSrcForm"));
    auto* layout = new QVBoxLayout(this);
    labSelectSrcPrompt = new QLabel(this);
    labSelectSrcPrompt->setWordWrap(true);
    tvSrc = new QTreeWidget(this);
    tvSrc->setObjectName(QStringLiteral("tvSrc"));
    tvSrc->setHeaderHidden(true);
    tvSrc->setColumnCount(1);
    tvSrc->setRootIsDecorated(true);
    tvSrc->setUniformRowHeights(true);
    tvSrc->setIconSize(QSize(24, 24));
    tvSrc->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    labSelectSrcPrompt->setBuddy(tvSrc);
    layout->addWidget(labSelectSrcPrompt);
    layout->addWidget(tvSrc, 1);

    auto* buttons = new QHBoxLayout;
    btnRefresh = new QPushButton(this);
    btnRefresh->setIcon(QIcon::fromTheme(QStringLiteral("view-refresh")));
    btnOK = new QPushButton(this);
    btnOK->setDefault(true);
    btnCancel = new QPushButton(this);
    buttons->addWidget(btnRefresh);
    buttons->addStretch(1);
    buttons->addWidget(btnOK);
    buttons->addWidget(btnCancel);
    layout->addLayout(buttons);
    setTabOrder(tvSrc, btnRefresh);
    setTabOrder(btnRefresh, btnOK);
    setTabOrder(btnOK, btnCancel);

    connect(btnRefresh, &QPushButton::clicked, this, &TSelectSrcForm::btnRefreshClick);
    connect(btnOK, &QPushButton::clicked, this, &TSelectSrcForm::btnOKClick);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    // A click makes the row current before it selects it: OK follows both.
    connect(tvSrc, &QTreeWidget::currentItemChanged, this, &TSelectSrcForm::UpdateOK);
    connect(tvSrc, &QTreeWidget::itemSelectionChanged, this, &TSelectSrcForm::UpdateOK);
    connect(tvSrc, &QTreeWidget::itemActivated, this, [this](QTreeWidgetItem* item) {
        if (item && item->data(0, kRecordRole).isValid()) btnOKClick();
    });
    ApplyLangStrings();
    resize(760, 420);  // wide enough for a card's label, file system, image name and size
    btnRefreshClick();
}

TSelectSrcForm::~TSelectSrcForm()
{
    ClearSrcInfoList(FSrcInfoList);
}

void TSelectSrcForm::ApplyLangStrings()
{
    setWindowTitle(SSelectSrcFormCaption);
    labSelectSrcPrompt->setText(SSelectSrcPrompt);
    btnRefresh->setText(SRefreshCaption);
    btnOK->setText(SOKCaption);
    btnCancel->setText(SCancelCaption);
    tvSrc->setAccessibleName(SSelectSrcFormCaption);
}

void TSelectSrcForm::showEvent(QShowEvent* event)
{
    // Cards come and go: every showing lists what is there now, and the texts of the current language.
    if (!event->spontaneous()) {
        ApplyLangStrings();
        btnRefreshClick();
    }
    QDialog::showEvent(event);
}

void TSelectSrcForm::btnRefreshClick()
{
    const QString previous = GetSelectedSrc() ? GetSelectedSrc()->InternalName : QString();
    tvSrc->clear();
    FCanAskPermission = FUDisks && FUDisks->IsAvailable();
    GetSrcInfoList(FSrcInfoList, FSysRoot, FDevRoot, FMountsFile, FUdevDataDir);
    for (auto& src : FSrcInfoList) src->DisplayName = SourceDisplayName(*src, FCanAskPermission);
    auto* drives = new QTreeWidgetItem(tvSrc, {SLogicalDrives});
    auto* disks = new QTreeWidgetItem(tvSrc, {SPhysicalMedia});
    for (QTreeWidgetItem* group : {drives, disks}) {
        QFont font = group->font(0);
        font.setBold(true);
        group->setFont(0, font);
        group->setFlags(Qt::ItemIsEnabled);
    }
    for (size_t i = 0; i < FSrcInfoList.size(); ++i) {
        const TSrcInfo& src = *FSrcInfoList[i];
        auto* item = new QTreeWidgetItem(src.SrcType == stDisk ? disks : drives, {src.DisplayName});
        item->setData(0, kRecordRole, static_cast<qulonglong>(i));
        item->setIcon(0, SourceIcon(src));
        // The whole image path of a loop device, which the row shows by its file name only.
        item->setToolTip(0, src.BackingFile.isEmpty() ? src.DisplayName : src.DisplayName + u'\n' + src.BackingFile);
        if (!src.CanOpen) {
            // Still chosen like the others: with the service it asks for permission, without it the choice
            // says how to get access. Greyed when there is no way from here.
            item->setIcon(0, QIcon::fromTheme(QStringLiteral("dialog-password"), item->icon(0)));
            if (!FCanAskPermission) item->setForeground(0, palette().brush(QPalette::Disabled, QPalette::Text));
        }
    }
    tvSrc->expandAll();
    if (previous.isEmpty() || !SelectSource(previous)) tvSrc->setCurrentItem(nullptr);
    UpdateOK();
}

const TSrcInfo* TSelectSrcForm::GetSelectedSrc() const
{
    const QTreeWidgetItem* item = tvSrc->currentItem();
    if (!item || !item->isSelected()) return nullptr;
    const QVariant record = item->data(0, kRecordRole);
    if (!record.isValid()) return nullptr;
    const qulonglong i = record.toULongLong();
    if (i >= FSrcInfoList.size()) return nullptr;
    return FSrcInfoList[i].get();
}

bool TSelectSrcForm::SelectSource(const QString& internalName)
{
    for (QTreeWidgetItemIterator it(tvSrc); *it; ++it) {
        const QVariant record = (*it)->data(0, kRecordRole);
        if (!record.isValid() || record.toULongLong() >= FSrcInfoList.size()) continue;
        const TSrcInfo& src = *FSrcInfoList[record.toULongLong()];
        if (src.InternalName != internalName) continue;
        tvSrc->setCurrentItem(*it);
        (*it)->setSelected(true);
        UpdateOK();
        return true;
    }
    return false;
}

void TSelectSrcForm::UpdateOK()
{
    btnOK->setEnabled(GetSelectedSrc() != nullptr);
}

void TSelectSrcForm::SetUDisks(const TUDisks* udisks)
{
    FUDisks = udisks;
}

void TSelectSrcForm::btnOKClick()
{
    // Only a source closes the dialog; a group row or nothing leaves it open.
    const TSrcInfo* src = GetSelectedSrc();
    if (!src) return;
    if (!src->CanOpen && !FCanAskPermission) {
        // Nothing here can open it: say how to get access, and let the user choose another.
        TMsgForm::ShowWarning(this, FormatStr(SDeviceNeedsAccess, {src->DeviceNode, src->DeviceNode}));
        return;
    }
    accept();
}
