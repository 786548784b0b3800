#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include "../AppTestSupport.h"
#include "../FakeSys.h"
#include "app/dialogs/SelectSrcFrm.h"
#include "app/settings/LangStrings.h"

using namespace apptest;

namespace {

QTreeWidgetItem* RowNamed(QTreeWidget* tree, const QString& start)
{
    for (QTreeWidgetItemIterator it(tree); *it; ++it)
        if ((*it)->text(0).startsWith(start)) return *it;
    return nullptr;
}

}  // namespace

TEST(SelectSrcForm, TwoGroupsWithSizesAndTheChosenSource)
{
    FakeSys sys;
    TSelectSrcForm form(nullptr, sys.Root(), sys.Dev(), sys.Root() + QStringLiteral("/mounts"), sys.Udev());
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    EXPECT_EQ(form.windowTitle(), SSelectSrcFormCaption);

    // Two groups: the four partitions of the listed disks and the loop device, then the four whole disks
    // and the loop device.
    QTreeWidget* tree = form.tvSrc;
    ASSERT_EQ(tree->topLevelItemCount(), 2);
    QTreeWidgetItem* drives = tree->topLevelItem(0);
    QTreeWidgetItem* disks = tree->topLevelItem(1);
    EXPECT_EQ(drives->text(0), SLogicalDrives);
    EXPECT_EQ(disks->text(0), SPhysicalMedia);
    ASSERT_EQ(drives->childCount(), 4);
    ASSERT_EQ(disks->childCount(), 5);
    EXPECT_TRUE(drives->isExpanded() && disks->isExpanded());
    EXPECT_TRUE(drives->child(3)->text(0).contains(QStringLiteral("/media/user/MY CARD")));
    // Whole disks by their names in /dev, with model and kind; the disk of the root file system marked.
    EXPECT_TRUE(disks->child(2)->text(0).startsWith(QStringLiteral("/dev/sdb  (Kingston DataTraveler 3.0, ")))
        << disks->child(2)->text(0).toStdString();
    EXPECT_TRUE(disks->child(1)->text(0).contains(QStringLiteral("(") + SSystemDisk + u')'));
    EXPECT_TRUE(disks->child(0)->text(0).endsWith(QStringLiteral("(Unknown size)")));

    // Nothing selected: OK is off and does nothing; a group row does not close the dialog either.
    EXPECT_FALSE(form.btnOK->isEnabled());
    EXPECT_EQ(form.GetSelectedSrc(), nullptr);
    tree->setCurrentItem(disks);
    EXPECT_EQ(form.GetSelectedSrc(), nullptr);
    form.btnOKClick();
    EXPECT_TRUE(form.isVisible());
    EXPECT_FALSE(form.btnOK->isEnabled());

    // A device this user cannot read is listed as such and can be chosen (with no service to ask for
    // permission, OK then says how to get access: see the main window's tests).
    QTreeWidgetItem* sdb = RowNamed(tree, QStringLiteral("/dev/sdb  ("));
    ASSERT_NE(sdb, nullptr);
    EXPECT_TRUE(sdb->text(0).endsWith(QStringLiteral("(") + SNoAccess + u')')) << sdb->text(0).toStdString();
    EXPECT_TRUE(sdb->flags() & Qt::ItemIsEnabled);
    EXPECT_FALSE(form.CanAskPermission());
    ASSERT_TRUE(form.SelectSource(QStringLiteral("\\\\.\\PHYSICALDRIVE2")));
    ASSERT_NE(form.GetSelectedSrc(), nullptr);
    EXPECT_FALSE(form.GetSelectedSrc()->CanOpen);
    EXPECT_EQ(form.GetSelectedSrc()->DeviceNode, QStringLiteral("/dev/sdb"));

    // The readable second disk, clicked: chosen with the engine's name and its size; OK closes with Accepted.
    QTreeWidgetItem* sda = RowNamed(tree, QStringLiteral("/dev/sda  ("));
    ASSERT_NE(sda, nullptr);
    tree->clearSelection();
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(sda).center());
    ASSERT_EQ(tree->currentItem(), sda);
    ASSERT_NE(form.GetSelectedSrc(), nullptr);
    EXPECT_EQ(form.GetSelectedSrc()->InternalName, QStringLiteral("\\\\.\\PHYSICALDRIVE1"));
    EXPECT_EQ(form.GetSelectedSrc()->Size, 1024000000u);
    EXPECT_TRUE(form.btnOK->isEnabled());
    QTest::mouseClick(form.btnOK, Qt::LeftButton);
    EXPECT_EQ(form.result(), QDialog::Accepted);
    EXPECT_FALSE(form.isVisible());

    // Shown again, the list is read anew and the choice is kept; a partition is chosen by Enter.
    form.show();
    ASSERT_NE(form.GetSelectedSrc(), nullptr);
    EXPECT_EQ(form.GetSelectedSrc()->InternalName, QStringLiteral("\\\\.\\PHYSICALDRIVE1"));
    ASSERT_TRUE(form.SelectSource(QStringLiteral("\\\\.\\sda1")));
    tree->setFocus();
    QTest::keyClick(tree, Qt::Key_Return);
    EXPECT_EQ(form.result(), QDialog::Accepted);
    EXPECT_EQ(form.GetSelectedSrc()->SrcType, stDrive);
    EXPECT_EQ(form.GetSelectedSrc()->DisplayName.left(19), QStringLiteral("/dev/sda1 on /  (Fi"));
}

TEST(SelectSrcForm, WithoutDevicesBothGroupsStayAndCancelChoosesNothing)
{
    QTemporaryDir empty;
    TSelectSrcForm form(nullptr, empty.path(), empty.path(), empty.path(), empty.path());
    form.show();
    ASSERT_EQ(form.tvSrc->topLevelItemCount(), 2);
    EXPECT_EQ(form.tvSrc->topLevelItem(0)->childCount(), 0);
    EXPECT_EQ(form.tvSrc->topLevelItem(1)->childCount(), 0);
    EXPECT_FALSE(form.btnOK->isEnabled());
    QTest::mouseClick(form.btnCancel, Qt::LeftButton);
    EXPECT_EQ(form.result(), QDialog::Rejected);
    EXPECT_EQ(form.GetSelectedSrc(), nullptr);
}
