/*
 * Turns a scan result into one localised message. The outcome picks the template, and the found
 * count and source name fill it. For the outcomes that carry errors, each error text is added on a
 * line of its own.
 */
#include "app/mainwindow/Outcomes.h"

#include "MOLV/MOLVUtils.h"
#include "app/settings/LangStrings.h"

QString ScanOutcomeText(const TScanResult& result, const QString& displayName)
{
    switch (result.Outcome) {
    case TScanOutcome::Found:
        return FormatStr(SScanSuccess, {QVariant::fromValue<qulonglong>(result.FoundCount), displayName});
    case TScanOutcome::NothingFound:
        return FormatStr(SScanNothingFound, {displayName});
    case TScanOutcome::UserAborted:
        return SScanUserAbort;
    case TScanOutcome::FoundWithErrors: {
        QString text = FormatStr(SScanFoundWithErrors, {QVariant::fromValue<qulonglong>(result.FoundCount), displayName});
        for (const QString& error : result.ErrorTexts) text += u'\n' + error;
        return text + u'\n' + SScanSuccess2;
    }
    // Failed, like any outcome the switch does not return for, goes on to the failure message and
    // its error lines below.
    case TScanOutcome::Failed:
        break;
    }
    QString text = FormatStr(SScanFail, {displayName});
    for (const QString& error : result.ErrorTexts) text += u'\n' + error;
    return text;
}
