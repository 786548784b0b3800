// The library's application object: texts, the two type managers and the one engine, built when the library
// is loaded and torn down when it is unloaded.
#pragma once

#include <memory>

#include "base/ResManager.h"
#include "scan/RecoveryEngine.h"
#include "scan/TypeManagers.h"

namespace kvt {

class CQUARMApp {
public:
    CQUARMApp();
    ~CQUARMApp();
    CQUARMApp(const CQUARMApp&) = delete;
    CQUARMApp& operator=(const CQUARMApp&) = delete;

    CResManager m_texts;
    CKVTFileTypeManager m_types;
    CKVTFileTypeManager1 m_structureTypes;
    CRecoveryEngine m_engine;
};

// The entry points' bodies, callable on any application object (the library uses its own).
const TTypeCatalog* AppGetTypeCatalog(CQUARMApp& app);
uint64_t AppScanSource(CQUARMApp& app, const ScanCallRecord* scrambled);
uint64_t AppRecoverItems(CQUARMApp& app, const RecoverCallRecord* scrambled);
uint64_t AppRecoverItemTo(CQUARMApp& app, const RecoverCallRecord* scrambled);
uint64_t AppReadItemData(CQUARMApp& app, const ReadCallRecord* scrambled);

}  // namespace kvt
