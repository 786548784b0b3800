// The code pages a user can choose for the names on a medium's file system: Windows code-page numbers with
// their descriptions, in the order the options dialog lists them. Rows 0 and 1 stand for the system's own
// ANSI and OEM pages.
#pragma once

#include <QString>
#include <QStringList>

struct TCodePageRow {
    int Number;
    const char* Name;
};

// The whole table; `count` receives its number of rows.
const TCodePageRow* CodePageRows(int& count);

// The display names in table order, as the list shows them.
QStringList CodePageNames();

// The list entry to select for a stored code page: the first entry, unless the number is in the table and
// an entry's trimmed text equals that row's trimmed name (letters compared without regard to case).
int CodePageListIndex(int codePage, const QStringList& entries);

// The code page of a selected list entry (null: nothing selected): the first row whose trimmed name equals
// the entry's trimmed text without regard to case; 0 when nothing is selected or nothing matches.
int CodePageOfEntry(const QString* entry);
