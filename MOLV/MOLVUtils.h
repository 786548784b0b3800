// Text helpers shared by the program's units: a printf-like formatter that never reads past its arguments,
// and the placeholder signature by which a translated format text is checked against its default.
#pragma once

#include <QString>
#include <QVariant>

#include <initializer_list>

// Formats `format` with printf-like placeholders (%d, %u, %x, %s, %f, %c with flags, width and precision;
// %% is a percent sign). Each placeholder takes the next argument; a placeholder without an argument
// produces nothing. Never undefined behaviour, whatever the format text says.
QString FormatStr(const QString& format, std::initializer_list<QVariant> args);

// The conversion letters of `format`'s placeholders in order ("%u folder(s), %s" gives "us"); "%%" is not a
// placeholder. Two format texts can be used with the same arguments when their signatures are equal.
QString PlaceholderSignature(const QString& format);
