/*
 * Builds a bar of two combo boxes, one for the file type group and one for all, deleted or present
 * files, and emits FilterChanged whenever either choice changes. ApplyLangStrings refills both
 * lists in the current language while keeping the chosen positions. TypeFilter and StateFilter
 * turn those positions into the values passed on to the filter.
 */
#include "app/mainwindow/FileFilterBar.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>

#include "app/mainwindow/FileListModel.h"
#include "app/settings/LangStrings.h"

TFileFilterBar::TFileFilterBar(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("FileFilterBar"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    labTypeFilter = new QLabel(this);
    cmbTypeFilter = new QComboBox(this);
    cmbTypeFilter->setObjectName(QStringLiteral("cmbTypeFilter"));
    labStateFilter = new QLabel(this);
    cmbStateFilter = new QComboBox(this);
    cmbStateFilter->setObjectName(QStringLiteral("cmbStateFilter"));
    for (QComboBox* box : {cmbTypeFilter, cmbStateFilter}) box->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    labTypeFilter->setBuddy(cmbTypeFilter);
    labStateFilter->setBuddy(cmbStateFilter);
    layout->addWidget(labTypeFilter);
    layout->addWidget(cmbTypeFilter);
    layout->addSpacing(16);
    layout->addWidget(labStateFilter);
    layout->addWidget(cmbStateFilter);
    layout->addStretch(1);
    // The lists are filled before the signals are connected, so the first filling emits nothing.
    ApplyLangStrings();
    connect(cmbTypeFilter, &QComboBox::currentIndexChanged, this, &TFileFilterBar::FilterChanged);
    connect(cmbStateFilter, &QComboBox::currentIndexChanged, this, &TFileFilterBar::FilterChanged);
}

void TFileFilterBar::ApplyLangStrings()
{
    // The blockers keep the clear and the refill from emitting FilterChanged, so a language change
    // does not refilter.
    const QSignalBlocker typeBlock(cmbTypeFilter), stateBlock(cmbStateFilter);
    // currentIndex is -1 while a list is empty, as on the first call; qMax turns that into the
    // first entry, "all".
    const int type = qMax(0, cmbTypeFilter->currentIndex());
    const int state = qMax(0, cmbStateFilter->currentIndex());
    labTypeFilter->setText(SFilterTypePrompt);
    labStateFilter->setText(SFilterStatePrompt);
    cmbTypeFilter->clear();
    // "All types" carries -1 and each group carries its own number, so TypeFilter reads the data
    // rather than the position. Group g sits at position g+1.
    cmbTypeFilter->addItem(SFilterAllTypes, -1);
    for (int g = 0; g < tgCount; ++g) cmbTypeFilter->addItem(FileTypeGroupName(static_cast<TFileTypeGroup>(g)), g);
    cmbStateFilter->clear();
    // StateFilter returns the position, so this order (0 all, 1 deleted only, 2 present only) is
    // the value handed on.
    cmbStateFilter->addItems({SFilterAllStates, SFilterDeletedOnly, SFilterPresentOnly});
    cmbTypeFilter->setCurrentIndex(type);
    cmbStateFilter->setCurrentIndex(state);
    // The accessible name drops the ampersand that marks the caption's mnemonic.
    cmbTypeFilter->setAccessibleName(QString(SFilterTypePrompt).remove(u'&'));
    cmbStateFilter->setAccessibleName(QString(SFilterStatePrompt).remove(u'&'));
}

int TFileFilterBar::TypeFilter() const
{
    // No current item gives invalid data, which is read as -1, every type.
    return cmbTypeFilter->currentData().isValid() ? cmbTypeFilter->currentData().toInt() : -1;
}

int TFileFilterBar::StateFilter() const
{
    // An empty list's -1 becomes 0, all states.
    return qMax(0, cmbStateFilter->currentIndex());
}
