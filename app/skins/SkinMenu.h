// The Skin menu: one radio item per skin. Choosing one applies it to the whole program at once and tells
// the owner, which keeps the index for the settings.
#pragma once

#include <QObject>
#include <QVector>

#include <functional>

class QAction;
class QActionGroup;
class QMenu;

class TSkinMenu : public QObject {
    Q_OBJECT
public:
    // Fills `menu` and applies the skin `index` (out of range: the first skin). `chosen` is called with
    // the index whenever the user picks a skin.
    TSkinMenu(QMenu* menu, int index, std::function<void(int)> chosen);

    // Captions in the current language.
    void ApplyLangStrings();
    // Selects and applies a skin as a click on its item does.
    void SelectSkin(int index);
    int CurrentIndex() const { return FIndex; }
    QAction* Item(int index) const { return FItems.value(index); }

private:
    QActionGroup* FGroup;
    QVector<QAction*> FItems;
    std::function<void(int)> FChosen;
    int FIndex = 0;
};
