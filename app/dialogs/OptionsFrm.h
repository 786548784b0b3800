// The options dialog: the scan options and the program's language. It edits only its own controls; the
// main window stores them into the settings after OK.
#pragma once

#include <QDialog>
#include <QStringList>
#include <QSpinBox>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QTabWidget;
class TSetting;

// Sectors per cluster are a power of two from 1 to 128: the arrows double and halve, typing accepts only
// such numbers.
class TPowerOfTwoSpinBox : public QSpinBox {
    Q_OBJECT
public:
    explicit TPowerOfTwoSpinBox(QWidget* parent = nullptr);
    void stepBy(int steps) override;
    QValidator::State validate(QString& input, int& pos) const override;
    void fixup(QString& input) const override;
    // The value the text stands for once settled: the power of two at or below what was typed.
    int SettledValue() const;
    // Shows `value` brought to the power of two at or below it.
    void SetSettledValue(int value);

protected:
    StepEnabled stepEnabled() const override;
};

// The language list: one entry per language of the table, named in the language itself (with the name in
// the user's language in brackets when that differs).
void InitLangComboBox(QComboBox* combo);
// The same, offering only the languages listed (those that have a language file).
void InitLangComboBox(QComboBox* combo, const QStringList& available);
// The selected entry's abbreviation; the table's first when nothing is selected.
QString GetLangComboBoxStr(const QComboBox* combo);
// Selects the first entry, then the first whose abbreviation equals `abbreviation`.
void SetLangComboBoxStr(QComboBox* combo, const QString& abbreviation);

class TOptionsForm : public QDialog {
    Q_OBJECT
public:
    explicit TOptionsForm(QWidget* parent = nullptr);

    void LoadSettings(const TSetting& setting);
    void SaveSettings(TSetting& setting) const;
    void ApplyLangStrings();

    QTabWidget* pcOptions;
    QWidget* tsScan;
    QWidget* tsGeneral;
    QLabel* labSecPerCluster;
    QLabel* labReanalysisCount;
    QLabel* labCodePagePrompt;
    TPowerOfTwoSpinBox* txtSecPerCluster;
    QSpinBox* txtReanalysisCount;
    QComboBox* cmbCodePage;
    QCheckBox* chkFastScan;
    QCheckBox* chkCollectDeletedDir;
    QCheckBox* chkCollectDeletedFile;
    QCheckBox* chkCollectLostFoundFile;
    QCheckBox* chkCollectEmbeddedFile;
    QCheckBox* chkCollectAllOtherTypeFile;
    QCheckBox* chkSkipAnalyzedSectors;
    QCheckBox* chkFixIncorrectFileExt;
    QLabel* labLanguage;
    QComboBox* cmbLang;
    QPushButton* btnOK;
    QPushButton* btnCancel;

protected:
    void showEvent(QShowEvent* event) override;
};
