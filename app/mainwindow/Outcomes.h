// The messages that tell how a scan ended.
#pragma once

#include <QString>

#include "app/binding/QUARM.h"

// The localised message of a scan's outcome (`displayName` names the source), error texts appended.
QString ScanOutcomeText(const TScanResult& result, const QString& displayName);
