/*
 * Provides the options dialog, a spin box kept to powers of two for sectors per cluster, and
 * helpers for the language list. The language combo stores each abbreviation as item data, so
 * lookups and reads go by abbreviation, not caption. LoadSettings fills the controls from a
 * TSetting and SaveSettings writes them back. The tab order in the constructor fixes the indices
 * ApplyLangStrings uses.
 */
#include "app/dialogs/OptionsFrm.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "app/settings/AppLang.h"
#include "app/settings/CodePageTable.h"
#include "app/settings/LangStrings.h"
#include "app/settings/Setting.h"

namespace {

bool IsPowerOfTwo(int value)
{
    // A power of two has exactly one bit set, so clearing its lowest set bit leaves zero; zero and
    // negatives are excluded first.
    return value > 0 && (value & (value - 1)) == 0;
}

// The largest power of two not above `value` (1 for anything below 2).
int PowerOfTwoAtMost(int value)
{
    // Doubles while the next doubling still fits: for 100, p runs 1, 2, … 64. Comparing against
    // value / 2 keeps p * 2 from overflowing.
    int p = 1;
    while (p <= value / 2) p *= 2;
    return p;
}

}  // namespace

TPowerOfTwoSpinBox::TPowerOfTwoSpinBox(QWidget* parent) : QSpinBox(parent)
{
    setRange(kMinSecPerCluster, kMaxSecPerCluster);
}

void TPowerOfTwoSpinBox::stepBy(int steps)
{
    // The current value is first rounded down to a power of two, so stepping starts from a valid
    // one; e.g. 16 with steps +1 gives 32, with steps −2 gives 4.
    int value = PowerOfTwoAtMost(this->value());
    // A step is a doubling or a halving; the bounds stop it.
    for (int i = 0; i < steps && value < maximum(); ++i) value *= 2;
    for (int i = 0; i > steps && value > minimum(); --i) value /= 2;
    setValue(qBound(minimum(), value, maximum()));
}

QAbstractSpinBox::StepEnabled TPowerOfTwoSpinBox::stepEnabled() const
{
    StepEnabled enabled = StepNone;
    if (value() < maximum()) enabled |= StepUpEnabled;
    if (value() > minimum()) enabled |= StepDownEnabled;
    return enabled;
}

QValidator::State TPowerOfTwoSpinBox::validate(QString& input, int& pos) const
{
    // The base check keeps rejecting text that is not a number in range; only numbers that pass it
    // are further tested.
    const QValidator::State state = QSpinBox::validate(input, pos);
    if (state != QValidator::Acceptable) return state;
    // "1" on its way to "16" or "128" is allowed while typing; fixup settles what is left.
    return IsPowerOfTwo(valueFromText(input)) ? QValidator::Acceptable : QValidator::Intermediate;
}

void TPowerOfTwoSpinBox::fixup(QString& input) const
{
    bool ok = false;
    // Parses with the widget's locale, as the spin box shows numbers. A parsable value is rounded
    // down and clamped, e.g. "100" becomes 64; text that does not parse reverts to the current
    // value.
    const int typed = locale().toInt(input.trimmed(), &ok);
    input = textFromValue(ok ? qBound(minimum(), PowerOfTwoAtMost(typed), maximum()) : value());
}

int TPowerOfTwoSpinBox::SettledValue() const
{
    // Settles a copy of the text, so the value reads as it would after leaving the edit while the
    // widget stays unchanged.
    QString typed = text();
    fixup(typed);
    return valueFromText(typed);
}

void TPowerOfTwoSpinBox::SetSettledValue(int value)
{
    setValue(qBound(minimum(), PowerOfTwoAtMost(value), maximum()));
}

void InitLangComboBox(QComboBox* combo)
{
    QStringList all;
    for (const TLangInfo& info : LangInfoTable()) all << info.LangStr;
    InitLangComboBox(combo, all);
}

void InitLangComboBox(QComboBox* combo, const QStringList& available)
{
    combo->clear();
    const QVector<TLangInfo>& table = LangInfoTable();
    for (int i = 0; i < table.size(); ++i) {
        const TLangInfo& info = table[i];
        // Entries keep the table's order; languages not available are left out, and a repeated
        // abbreviation is added only once because findData already finds it.
        if (!available.contains(info.LangStr) || combo->findData(info.LangStr) >= 0) continue;
        // The localized name is added in brackets only when it differs, e.g. native "Deutsch" with
        // localized "German" gives "Deutsch (German)".
        const QString caption = info.NativeLangName == info.LocalizedLangName
                                    ? info.NativeLangName
                                    : info.NativeLangName + QStringLiteral(" (") + info.LocalizedLangName + u')';
        combo->addItem(caption, info.LangStr);
    }
}

QString GetLangComboBoxStr(const QComboBox* combo)
{
    // No selection (an empty list) falls back to the table's first language, or to an empty string
    // when the table is empty.
    if (combo->currentIndex() < 0) return LangInfoTable().isEmpty() ? QString() : LangInfoTable().first().LangStr;
    return combo->currentData().toString();
}

void SetLangComboBoxStr(QComboBox* combo, const QString& abbreviation)
{
    // Selecting the first entry beforehand means an abbreviation not in the list leaves the first
    // language selected instead of an earlier choice.
    combo->setCurrentIndex(combo->count() > 0 ? 0 : -1);
    const int index = combo->findData(abbreviation);
    if (index >= 0) combo->setCurrentIndex(index);
}

TOptionsForm::TOptionsForm(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("OptionsForm"));
    setModal(true);
    pcOptions = new QTabWidget(this);
    tsScan = new QWidget(pcOptions);
    tsGeneral = new QWidget(pcOptions);
    // Tab 0 is Scan and tab 1 General; ApplyLangStrings names them by these indices.
    pcOptions->addTab(tsScan, QString());
    pcOptions->addTab(tsGeneral, QString());

    labSecPerCluster = new QLabel(tsScan);
    labReanalysisCount = new QLabel(tsScan);
    labCodePagePrompt = new QLabel(tsScan);
    txtSecPerCluster = new TPowerOfTwoSpinBox(tsScan);
    txtSecPerCluster->setObjectName(QStringLiteral("txtSecPerCluster"));
    txtReanalysisCount = new QSpinBox(tsScan);
    txtReanalysisCount->setObjectName(QStringLiteral("txtReanalysisCount"));
    txtReanalysisCount->setRange(kMinReparseCount, kMaxReparseCount);
    cmbCodePage = new QComboBox(tsScan);
    cmbCodePage->setObjectName(QStringLiteral("cmbCodePage"));
    // LoadSettings and SaveSettings translate between a code page and its entry through this same
    // list.
    cmbCodePage->addItems(CodePageNames());
    cmbCodePage->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    cmbCodePage->setMinimumContentsLength(40);
    labSecPerCluster->setBuddy(txtSecPerCluster);
    labReanalysisCount->setBuddy(txtReanalysisCount);
    labCodePagePrompt->setBuddy(cmbCodePage);
    chkFastScan = new QCheckBox(tsScan);
    chkCollectDeletedDir = new QCheckBox(tsScan);
    chkCollectDeletedFile = new QCheckBox(tsScan);
    chkCollectLostFoundFile = new QCheckBox(tsScan);
    chkCollectEmbeddedFile = new QCheckBox(tsScan);
    chkCollectAllOtherTypeFile = new QCheckBox(tsScan);
    chkSkipAnalyzedSectors = new QCheckBox(tsScan);
    chkFixIncorrectFileExt = new QCheckBox(tsScan);

    auto* scan = new QGridLayout(tsScan);
    scan->addWidget(labSecPerCluster, 0, 0);
    scan->addWidget(txtSecPerCluster, 0, 1);
    scan->addWidget(labReanalysisCount, 0, 2);
    scan->addWidget(txtReanalysisCount, 0, 3);
    scan->setColumnStretch(4, 1);
    scan->addWidget(labCodePagePrompt, 1, 0, 1, 5);
    scan->addWidget(cmbCodePage, 2, 0, 1, 5);
    // The array fixes the on-screen order of the check boxes; const_cast only undoes the const of
    // its elements for addWidget.
    const QCheckBox* checks[] = {chkFastScan, chkSkipAnalyzedSectors, chkCollectDeletedDir, chkCollectDeletedFile,
                                 chkCollectLostFoundFile, chkCollectEmbeddedFile, chkCollectAllOtherTypeFile,
                                 chkFixIncorrectFileExt};
    // Rows 0 to 2 hold the spin boxes and the code page prompt and combo; the stretch row after
    // the check boxes packs them at the top.
    int row = 3;
    for (const QCheckBox* check : checks) scan->addWidget(const_cast<QCheckBox*>(check), row++, 0, 1, 5);
    scan->setRowStretch(row, 1);

    labLanguage = new QLabel(tsGeneral);
    QFont bold = labLanguage->font();
    bold.setBold(true);
    labLanguage->setFont(bold);
    cmbLang = new QComboBox(tsGeneral);
    cmbLang->setObjectName(QStringLiteral("cmbLang"));
    cmbLang->setMinimumContentsLength(24);
    cmbLang->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    labLanguage->setBuddy(cmbLang);
    auto* general = new QGridLayout(tsGeneral);
    general->addWidget(labLanguage, 0, 0);
    general->addWidget(cmbLang, 0, 1);
    general->setColumnStretch(1, 1);
    general->setRowStretch(1, 1);

    btnOK = new QPushButton(this);
    btnOK->setDefault(true);
    btnCancel = new QPushButton(this);
    connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnOK);
    buttons->addWidget(btnCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(pcOptions, 1);
    layout->addLayout(buttons);
    ApplyLangStrings();
}

void TOptionsForm::ApplyLangStrings()
{
    setWindowTitle(SOptionsFormCaption);
    pcOptions->setTabText(0, SScanOptionsCaption);
    pcOptions->setTabText(1, SGeneralOptionsCaption);
    labSecPerCluster->setText(SSecPerClusterPrompt);
    labReanalysisCount->setText(SReanalysisCountPrompt);
    labCodePagePrompt->setText(SCodePagePrompt);
    chkFastScan->setText(SFastScanCaption);
    chkCollectDeletedFile->setText(SCollectDeletedFileCaption);
    chkCollectDeletedDir->setText(SCollectDeletedDirCaption);
    chkCollectLostFoundFile->setText(SCollectLostFoundFileCaption);
    chkCollectEmbeddedFile->setText(SCollectEmbeddedFileCaption);
    chkCollectAllOtherTypeFile->setText(SCollectAllOtherTypeFileCaption);
    chkSkipAnalyzedSectors->setText(SSkipAnalyzedSectorsCaption);
    chkFixIncorrectFileExt->setText(SFixIncorrectFileExtCaption);
    labLanguage->setText(SLanguagePrompt);
    btnOK->setText(SOKCaption);
    btnCancel->setText(SCancelCaption);
}

void TOptionsForm::showEvent(QShowEvent* event)
{
    // Captions are reapplied at every show, so a language change since the last show is reflected,
    // and the dialog always opens on the Scan tab.
    ApplyLangStrings();
    pcOptions->setCurrentIndex(0);
    QDialog::showEvent(event);
}

void TOptionsForm::LoadSettings(const TSetting& setting)
{
    // A stored value that is not a power of two is rounded down and clamped; setValue clamps the
    // reparse count to its range.
    txtSecPerCluster->SetSettledValue(setting.SecPerCluster);
    txtReanalysisCount->setValue(setting.ReparseCount);
    chkFastScan->setChecked(setting.FastScan);
    chkCollectDeletedFile->setChecked(setting.CollectDeletedFile);
    chkCollectDeletedDir->setChecked(setting.CollectDeletedDirectory);
    chkCollectLostFoundFile->setChecked(setting.CollectLostFoundFile);
    chkCollectEmbeddedFile->setChecked(setting.CollectEmbeddedFile);
    chkCollectAllOtherTypeFile->setChecked(setting.CollectAllOtherTypeFile);
    chkSkipAnalyzedSectors->setChecked(setting.SkipAnalyzedSectors);
    chkFixIncorrectFileExt->setChecked(setting.FixIncorrectFileExt);
    QStringList entries;
    for (int i = 0; i < cmbCodePage->count(); ++i) entries.append(cmbCodePage->itemText(i));
    // CodePageListIndex maps the stored code page to a position among the combo's current entries,
    // gathered here as text.
    cmbCodePage->setCurrentIndex(CodePageListIndex(setting.CodePage, entries));
    SetLangComboBoxStr(cmbLang, setting.Language);
}

void TOptionsForm::SaveSettings(TSetting& setting) const
{
    // A half-typed value settles to the power of two below it, as the edit shows when it loses focus.
    setting.SecPerCluster = txtSecPerCluster->SettledValue();
    setting.ReparseCount = txtReanalysisCount->value();
    setting.FastScan = chkFastScan->isChecked();
    setting.CollectDeletedFile = chkCollectDeletedFile->isChecked();
    setting.CollectDeletedDirectory = chkCollectDeletedDir->isChecked();
    setting.CollectLostFoundFile = chkCollectLostFoundFile->isChecked();
    setting.CollectEmbeddedFile = chkCollectEmbeddedFile->isChecked();
    setting.CollectAllOtherTypeFile = chkCollectAllOtherTypeFile->isChecked();
    setting.SkipAnalyzedSectors = chkSkipAnalyzedSectors->isChecked();
    setting.FixIncorrectFileExt = chkFixIncorrectFileExt->isChecked();
    const QString entry = cmbCodePage->currentText();
    // With no selection a null pointer, rather than the empty text, is passed to CodePageOfEntry.
    setting.CodePage = CodePageOfEntry(cmbCodePage->currentIndex() >= 0 ? &entry : nullptr);
    setting.Language = GetLangComboBoxStr(cmbLang);
}
