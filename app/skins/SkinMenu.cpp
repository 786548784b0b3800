/*
 * Builds one checkable, mutually exclusive menu item per skin, each holding its index as data. A
 * click marks the item, applies the skin and then calls the owner's callback; SelectSkin only
 * marks and applies.
 */
#include "app/skins/SkinMenu.h"

#include <QAction>
#include <QActionGroup>
#include <QMenu>

#include "app/skins/Skins.h"

TSkinMenu::TSkinMenu(QMenu* menu, int index, std::function<void(int)> chosen)
    : QObject(menu), FGroup(new QActionGroup(this)), FChosen(std::move(chosen))
{
    FGroup->setExclusive(true);
    for (int i = 0; i < SkinCount(); ++i) {
        QAction* item = menu->addAction(SkinCaption(i));
        item->setCheckable(true);
        item->setData(i);
        FGroup->addAction(item);
        FItems.append(item);
        connect(item, &QAction::triggered, this, [this, i] {
            SelectSkin(i);
            if (FChosen) FChosen(i);
        });
    }
    SelectSkin(index);
}

void TSkinMenu::ApplyLangStrings()
{
    for (int i = 0; i < FItems.size(); ++i) FItems[i]->setText(SkinCaption(i));
}

void TSkinMenu::SelectSkin(int index)
{
    // Out-of-range indices become 0, so FItems[FIndex] stays in bounds while the menu holds
    // SkinCount() items.
    FIndex = ValidSkinIndex(index);
    FItems[FIndex]->setChecked(true);
    ApplySkin(FIndex);
}
