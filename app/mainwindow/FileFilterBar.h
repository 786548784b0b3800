// The small bar above the file list: show one type of file, and all, only the deleted or only the
// present files.
#pragma once

#include <QWidget>

class QComboBox;
class QLabel;

class TFileFilterBar : public QWidget {
    Q_OBJECT
public:
    explicit TFileFilterBar(QWidget* parent = nullptr);
    void ApplyLangStrings();

    // -1 for every type, else a TFileTypeGroup; the state as TFileFilterModel::TStateFilter.
    int TypeFilter() const;
    int StateFilter() const;

    QLabel* labTypeFilter = nullptr;
    QComboBox* cmbTypeFilter = nullptr;
    QLabel* labStateFilter = nullptr;
    QComboBox* cmbStateFilter = nullptr;

signals:
    void FilterChanged();
};
