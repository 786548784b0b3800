// The engine's outside interface: call records, message numbers, the callback, the option records and the
// entry points. Included by the engine library and by every host (command-line tool, desktop program).
//
// Records are packed and little-endian. Pointer fields are native pointers: 4 bytes on 32-bit x86, where the
// records have their historical sizes (pinned below), and 8 bytes on 64-bit, in the same field order.
#ifndef KVT_ENGINE_INTERFACE_H
#define KVT_ENGINE_INTERFACE_H

#include <stddef.h>
#include <stdint.h>

#if defined(__i386__)
#define KVT_STDCALL __attribute__((stdcall))
#else
#define KVT_STDCALL
#endif

#if defined(KVT_BUILDING_ENGINE)
#define KVT_EXPORT __attribute__((visibility("default")))
#else
#define KVT_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

// A 32-bit Boolean: any non-zero value is true; hosts write 0xFFFFFFFF for true.
typedef uint32_t KVT_BOOL;

// One-byte keys that every byte of a call record is XOR-ed with before it is passed to the engine.
// ScanSource uses the scan key; RecoverItems, RecoverItemTo and ReadItemData use the recover key.
enum { KVT_SCAN_KEY = 0x5A, KVT_RECOVER_KEY = 0xC3 };

// Message numbers sent through the callback.
enum {
    EM_INFO_TEXT = 1568,          // 0x620: const char16_t* text
    EM_FILE_FOUND = 1569,         // 0x621: const TFileAttributesStruct*
    EM_FILE_VERDICT = 1570,       // 0x622: const TFileVerdictStruct*, right after the EM_FILE_FOUND of a file
                                  // that is less than whole (cut, unreadable in part, all zeros)
    EM_FILE_CHECK = 1571,         // 0x623: const TFileVerdictStruct*, after the EM_FILE_FOUND (and EM_FILE_VERDICT)
                                  // of every found file: how its extent was established (verified to its end,
                                  // rebuilt from pieces, taken from its file system unchecked, or its verdict)
    EM_ERROR_TEXT = 1577,         // 0x629: const char16_t* text
    EM_ERROR_NOTICE = 1724,       // 0x6bc: const char16_t* text
    EM_SCAN_PROGRESS = 1824,      // 0x720: const uint8_t* percent
    EM_SCAN_QUERY_STOP = 1825,    // 0x721: no parameter; non-zero answer = stop
    EM_SCAN_STAGE = 1826,         // 0x722: const uint32_t* stage 0..6
    EM_SCAN_DONE = 1827,          // 0x723: const uint64_t* count
    EM_RECOVER_PROGRESS = 1924,   // 0x784: const uint8_t* percent
    EM_RECOVER_QUERY_STOP = 1925, // 0x785: no parameter; non-zero answer = stop
    EM_RECOVER_DONE = 1927        // 0x787: const uint64_t* count
};

// The host's callback: message number, parameter (payload pointer or null), the record's user data.
// The answer is read only for the two stop queries.
typedef int32_t(KVT_STDCALL* EngineCallback)(uint32_t message, void* param, void* userData);

#pragma pack(push, 1)

typedef struct TScanOptionsStruct {
    uint32_t dwSecPerCluster;
    uint32_t dwReparseCount;
    uint32_t dwCodePage;
    KVT_BOOL bFastScan;
    KVT_BOOL bCollectDeletedFile;
    KVT_BOOL bCollectDeletedDirectory;
    KVT_BOOL bCollectLostFoundFile;
    KVT_BOOL bCollectEmbeddedFile;
    KVT_BOOL bCollectAllOtherTypeFile;
    KVT_BOOL bSkipAnalyzedSectors;
    KVT_BOOL bFixIncorrectFileExt;
} TScanOptionsStruct;

typedef struct RecoverOptionsStruct {
    KVT_BOOL bRenameIfExists;
    KVT_BOOL bReportProgress;
} RecoverOptionsStruct;

typedef struct ScanCallRecord {
    const char16_t* lpszSrcFile;
    uint32_t dwReserved1;
    const TScanOptionsStruct* lpScanOptions;
    EngineCallback lpfnCallback;
    void* lpUserData;
    uint32_t dwReserved2;
} ScanCallRecord;

typedef struct RecoverCallRecord {
    const char16_t* lpszSrcFile;
    uint64_t uItemCount;
    const uint64_t* lpItemOffsets;
    uint32_t dwReserved1;
    const RecoverOptionsStruct* lpRecoverOptions;
    const char16_t* lpszOutput;
    EngineCallback lpfnCallback;
    void* lpUserData;
    uint32_t dwReserved2;
} RecoverCallRecord;

typedef struct ReadCallRecord {
    const char16_t* lpszSrcFile;
    uint64_t uOffset;
    uint64_t uStart;
    uint64_t uLength;
    uint32_t dwReserved1;
    const RecoverOptionsStruct* lpRecoverOptions;
    void* lpBuffer;
    EngineCallback lpfnCallback;
    void* lpUserData;
    uint32_t dwReserved2;
} ReadCallRecord;

// Windows-style file attribute data: attributes, three 64-bit file times (100 ns since 1601-01-01, low half
// first) and the size split into high and low halves.
typedef struct KVT_FILETIME {
    uint32_t dwLowDateTime;
    uint32_t dwHighDateTime;
} KVT_FILETIME;

typedef struct KVT_FILE_ATTRIBUTE_DATA {
    uint32_t dwFileAttributes;
    KVT_FILETIME ftCreationTime;
    KVT_FILETIME ftLastAccessTime;
    KVT_FILETIME ftLastWriteTime;
    uint32_t nFileSizeHigh;
    uint32_t nFileSizeLow;
} KVT_FILE_ATTRIBUTE_DATA;

enum { KVT_FILE_ATTRIBUTE_DIRECTORY = 16, KVT_FILE_ATTRIBUTE_NORMAL = 128 };

// Payload of EM_FILE_FOUND.
typedef struct TFileAttributesStruct {
    const char16_t* lpszSrcFile;
    const char16_t* lpszShortFileName;
    const char16_t* lpszLongFileName;
    uint64_t uOffset;
    KVT_FILE_ATTRIBUTE_DATA AttributeData;
    KVT_BOOL bIsDeleted;
    uint32_t dwRecoverableValue;
} TFileAttributesStruct;

// Payload of EM_FILE_VERDICT and EM_FILE_CHECK: the file by its offset (as in its EM_FILE_FOUND) and the
// text, one line. Hosts that do not know the messages ignore them; the file's own record is unchanged.
typedef struct TFileVerdictStruct {
    const char16_t* lpszSrcFile;
    uint64_t uOffset;
    const char16_t* lpszVerdict;
} TFileVerdictStruct;

// One file-type record of the type catalogue.
typedef struct TFileSubtypeRecord {
    const char16_t* name;
    const char16_t* description;
    const char16_t* extensions;
    uint32_t category;
} TFileSubtypeRecord;

// The type catalogue returned by GetTypeCatalog.
typedef struct TTypeCatalog {
    uint32_t nCategories;
    uint32_t nSubtypes;
    const char16_t* const* pCategories;
    const TFileSubtypeRecord* pSubtypes;
} TTypeCatalog;

#pragma pack(pop)

// Entry points (exported by name with C linkage).
KVT_EXPORT const TTypeCatalog* KVT_STDCALL GetTypeCatalog(void);
KVT_EXPORT uint64_t KVT_STDCALL ScanSource(const ScanCallRecord* record);
KVT_EXPORT uint64_t KVT_STDCALL RecoverItems(const RecoverCallRecord* record);
KVT_EXPORT uint64_t KVT_STDCALL RecoverItemTo(const RecoverCallRecord* record);
KVT_EXPORT uint64_t KVT_STDCALL ReadItemData(const ReadCallRecord* record);
// A file descriptor of an open block device (or file) stands where a device handle would be.
KVT_EXPORT int32_t KVT_STDCALL GetDeviceLength(intptr_t device, uint64_t* length);
KVT_EXPORT int32_t KVT_STDCALL GetVolumeSize(const char16_t* rootPath, uint64_t* size);

#ifdef __cplusplus
}  // extern "C"
#endif

#ifdef __cplusplus
// Scrambling a record: XOR every byte with the key. Applying it twice gives the record back.
template <typename Record>
inline void KvtScrambleRecord(Record& record, uint8_t key)
{
    unsigned char* bytes = reinterpret_cast<unsigned char*>(&record);
    for (size_t i = 0; i < sizeof(Record); ++i) bytes[i] ^= key;
}

// The scan options a scan without a record gets, and that hosts start from: 8 sectors per cluster, 20
// continuations tried, code page 0, every switch on.
inline TScanOptionsStruct KvtDefaultScanOptions()
{
    TScanOptionsStruct options{};
    options.dwSecPerCluster = 8;
    options.dwReparseCount = 20;
    options.dwCodePage = 0;
    options.bFastScan = options.bCollectDeletedFile = options.bCollectDeletedDirectory = 0xFFFFFFFF;
    options.bCollectLostFoundFile = options.bCollectEmbeddedFile = options.bCollectAllOtherTypeFile = 0xFFFFFFFF;
    options.bSkipAnalyzedSectors = options.bFixIncorrectFileExt = 0xFFFFFFFF;
    return options;
}
#endif

#if defined(__i386__) && defined(__cplusplus)
// On 32-bit x86 the records have exactly their historical layout.
static_assert(sizeof(TScanOptionsStruct) == 44, "TScanOptionsStruct");
static_assert(offsetof(TScanOptionsStruct, bFastScan) == 12, "bFastScan");
static_assert(offsetof(TScanOptionsStruct, bFixIncorrectFileExt) == 40, "bFixIncorrectFileExt");
static_assert(sizeof(RecoverOptionsStruct) == 8, "RecoverOptionsStruct");
static_assert(offsetof(RecoverOptionsStruct, bReportProgress) == 4, "bReportProgress");
static_assert(sizeof(ScanCallRecord) == 24, "ScanCallRecord");
static_assert(offsetof(ScanCallRecord, dwReserved1) == 4, "Scan dwReserved1");
static_assert(offsetof(ScanCallRecord, lpScanOptions) == 8, "lpScanOptions");
static_assert(offsetof(ScanCallRecord, lpfnCallback) == 12, "Scan lpfnCallback");
static_assert(offsetof(ScanCallRecord, lpUserData) == 16, "Scan lpUserData");
static_assert(offsetof(ScanCallRecord, dwReserved2) == 20, "Scan dwReserved2");
static_assert(sizeof(RecoverCallRecord) == 40, "RecoverCallRecord");
static_assert(offsetof(RecoverCallRecord, uItemCount) == 4, "uItemCount");
static_assert(offsetof(RecoverCallRecord, lpItemOffsets) == 12, "lpItemOffsets");
static_assert(offsetof(RecoverCallRecord, dwReserved1) == 16, "Recover dwReserved1");
static_assert(offsetof(RecoverCallRecord, lpRecoverOptions) == 20, "Recover lpRecoverOptions");
static_assert(offsetof(RecoverCallRecord, lpszOutput) == 24, "lpszOutput");
static_assert(offsetof(RecoverCallRecord, lpfnCallback) == 28, "Recover lpfnCallback");
static_assert(offsetof(RecoverCallRecord, lpUserData) == 32, "Recover lpUserData");
static_assert(offsetof(RecoverCallRecord, dwReserved2) == 36, "Recover dwReserved2");
static_assert(sizeof(ReadCallRecord) == 52, "ReadCallRecord");
static_assert(offsetof(ReadCallRecord, uOffset) == 4, "uOffset");
static_assert(offsetof(ReadCallRecord, uStart) == 12, "uStart");
static_assert(offsetof(ReadCallRecord, uLength) == 20, "uLength");
static_assert(offsetof(ReadCallRecord, dwReserved1) == 28, "Read dwReserved1");
static_assert(offsetof(ReadCallRecord, lpRecoverOptions) == 32, "Read lpRecoverOptions");
static_assert(offsetof(ReadCallRecord, lpBuffer) == 36, "lpBuffer");
static_assert(offsetof(ReadCallRecord, lpfnCallback) == 40, "Read lpfnCallback");
static_assert(offsetof(ReadCallRecord, lpUserData) == 44, "Read lpUserData");
static_assert(offsetof(ReadCallRecord, dwReserved2) == 48, "Read dwReserved2");
static_assert(sizeof(TFileAttributesStruct) == 64, "TFileAttributesStruct");
static_assert(offsetof(TFileAttributesStruct, lpszShortFileName) == 4, "lpszShortFileName");
static_assert(offsetof(TFileAttributesStruct, lpszLongFileName) == 8, "lpszLongFileName");
static_assert(offsetof(TFileAttributesStruct, uOffset) == 12, "Attr uOffset");
static_assert(offsetof(TFileAttributesStruct, AttributeData) == 20, "AttributeData");
static_assert(sizeof(KVT_FILE_ATTRIBUTE_DATA) == 36, "attribute data");
static_assert(offsetof(TFileAttributesStruct, bIsDeleted) == 56, "bIsDeleted");
static_assert(offsetof(TFileAttributesStruct, dwRecoverableValue) == 60, "dwRecoverableValue");
static_assert(sizeof(TFileSubtypeRecord) == 16, "TFileSubtypeRecord");
static_assert(sizeof(TTypeCatalog) == 16, "TTypeCatalog");
#endif

#endif  // KVT_ENGINE_INTERFACE_H
