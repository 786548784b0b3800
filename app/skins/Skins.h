// The program's twelve skins: a palette and a small style sheet each, applied to the whole application so
// that every open window changes at once. Item views draw the "(n)" counts of folders in the palette's Link
// colour and marks of deleted items in its LinkVisited colour; every skin gives both enough contrast on
// Base and AlternateBase.
#pragma once

#include <QColor>
#include <QPalette>
#include <QString>

// Colours a skin is made of; the rest of the palette (bevels, disabled texts) is derived from them.
struct TSkinColors {
    QColor window, windowText;
    QColor base, alternateBase, text;
    QColor button, buttonText;
    QColor highlight, highlightedText;
    QColor link;     // folder counts "(n)"
    QColor deleted;  // deleted marks
    QColor accent;   // progress bar, focus frames
    QColor toolTipBase, toolTipText;
};

int SkinCount();
// The skin index that is used for a stored one: out of range gives the first skin.
int ValidSkinIndex(int index);
// The skin's name in the current language (menu caption, with its access key).
QString SkinCaption(int index);
const TSkinColors& SkinColors(int index);
QPalette SkinPalette(int index);
QString SkinStyleSheet(int index);

// Gives the application the skin's palette and style sheet: every window, open or still to come, takes it.
void ApplySkin(int index);
// The skin last applied; -1 before any.
int AppliedSkin();
