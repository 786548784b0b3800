#include "platform/CodePage.h"

#include <iconv.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

namespace kvt {

namespace {

std::string EncodingForNumber(uint32_t number)
{
    switch (number) {
    case 65001: return "UTF-8";
    case 20127: return "ASCII";
    case 54936: return "GB18030";
    case 20932:
    case 51932: return "EUC-JP";
    case 10000: return "MACINTOSH";
    default: break;
    }
    if (number >= 28591 && number <= 28606) return "ISO-8859-" + std::to_string(number - 28590);
    return "CP" + std::to_string(number);
}

// The page named by the value of an environment variable (null when it is not set): a number is a Windows
// code-page number, anything else a converter name.
std::string EncodingFromValue(const char* value, const char* fallback)
{
    if (!value || !*value) return fallback;
    char* end = nullptr;
    const unsigned long number = std::strtoul(value, &end, 10);
    if (end && *end == '\0' && number > 1 && number <= 0xFFFF) return EncodingForNumber(static_cast<uint32_t>(number));
    return value;
}

const char* EnvironmentVariableOf(uint32_t codePage)
{
    return codePage == kCodePageAnsi ? "KVT_ANSI_CODEPAGE" : "KVT_OEM_CODEPAGE";
}

const char* FallbackEncodingOf(uint32_t codePage)
{
    return codePage == kCodePageAnsi ? "CP1252" : "CP437";
}

// One converter per encoding and thread (a converter keeps state and may not be shared between threads):
// opening a converter costs far more than a short name's conversion.
struct Converter {
    iconv_t handle = reinterpret_cast<iconv_t>(-1);
    bool asciiIdentity = false;  // bytes below 0x80 convert to themselves
};

class ConverterCache {
public:
    ~ConverterCache()
    {
        for (auto& entry : m_converters)
            if (entry.second.handle != reinterpret_cast<iconv_t>(-1)) iconv_close(entry.second.handle);
    }
    Converter& Get(const std::string& encoding);

private:
    std::map<std::string, Converter> m_converters;
};

// Whether the converter, refusing a sequence, already stepped over it: the bytes at `input` begin a
// character it converts. Converters normally stop at the first byte they refuse; some (code page 949 on an
// unassigned pair) report the position after the pair.
bool SteppedOver(iconv_t handle, const char* input, size_t inputLeft)
{
    iconv(handle, nullptr, nullptr, nullptr, nullptr);
    char probe[32];
    char* in = const_cast<char*>(input);
    size_t left = inputLeft < 4 ? inputLeft : 4;
    const size_t before = left;
    char* out = probe;
    size_t outLeft = sizeof(probe);
    iconv(handle, &in, &left, &out, &outLeft);
    iconv(handle, nullptr, nullptr, nullptr, nullptr);
    return left < before;  // the state is reset: nothing was held back when this was asked
}

bool RunIconv(iconv_t handle, const uint8_t* bytes, size_t count, std::u16string& out, bool strict, bool cp1252,
              bool* sawInvalid = nullptr);

Converter& ConverterCache::Get(const std::string& encoding)
{
    auto it = m_converters.find(encoding);
    if (it != m_converters.end()) return it->second;
    Converter converter;
    converter.handle = iconv_open("UTF-16LE", encoding.c_str());
    if (converter.handle != reinterpret_cast<iconv_t>(-1)) {
        uint8_t ascii[128];
        for (int i = 0; i < 128; ++i) ascii[i] = static_cast<uint8_t>(i);
        std::u16string converted;
        if (RunIconv(converter.handle, ascii + 1, 127, converted, true, false) && converted.size() == 127) {
            converter.asciiIdentity = true;
            for (int i = 1; i < 128; ++i)
                if (converted[i - 1] != static_cast<char16_t>(i)) converter.asciiIdentity = false;
        }
    }
    return m_converters.emplace(encoding, converter).first->second;
}

Converter& ThreadConverter(const std::string& encoding)
{
    thread_local ConverterCache cache;
    return cache.Get(encoding);
}

// Windows' code page 1252 gives the five bytes that have no character (0x81, 0x8D, 0x8F, 0x90, 0x9D) the
// control code points of the same value; the host's converter rejects them.
bool IsCp1252Hole(uint8_t b)
{
    return b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D;
}

bool RunIconv(iconv_t handle, const uint8_t* bytes, size_t count, std::u16string& out, bool strict, bool cp1252,
              bool* sawInvalid)
{
    iconv(handle, nullptr, nullptr, nullptr, nullptr);
    out.clear();
    // Every input byte gives at most one UTF-16 code unit pair. Short inputs (names) convert on the stack.
    constexpr size_t kStackInput = 64;
    char stackBuffer[kStackInput * 4 + 16];
    std::string heapBuffer;
    const size_t bufferSize = count * 4 + 16;
    char* buffer = stackBuffer;
    if (count > kStackInput) {
        heapBuffer.resize(bufferSize);
        buffer = heapBuffer.data();
    }
    char* input = const_cast<char*>(reinterpret_cast<const char*>(bytes));
    size_t inputLeft = count;
    char* output = buffer;
    size_t outputLeft = bufferSize;
    auto emit = [&](char16_t c) {
        std::memcpy(output, &c, 2);
        output += 2;
        outputLeft -= 2;
    };
    // Some converters (code pages 1255 and 1258) hold a letter back until they know whether a combining
    // mark follows; it has to be asked for at the end of the input and before anything is put after it.
    auto flush = [&] { return iconv(handle, nullptr, nullptr, &output, &outputLeft) != static_cast<size_t>(-1); };
    // Each failed step consumes at least one byte (a step over a refused sequence consumed it before), so
    // the loop ends after at most `count` failures.
    while (inputLeft > 0) {
        const size_t result = iconv(handle, &input, &inputLeft, &output, &outputLeft);
        if (result != static_cast<size_t>(-1)) break;
        if (errno == E2BIG) return false;  // cannot happen with the buffer sized above
        if (inputLeft == 0) {
            // Some converters (code page 949 on an unassigned pair) step over the sequence they refuse:
            // nothing is left to skip, the refused sequence ended the input.
            if (strict) return false;
            if (sawInvalid) *sawInvalid = true;
            if (!flush()) return false;
            emit(u'\uFFFD');
            break;
        }
        const uint8_t b = static_cast<uint8_t>(*input);
        if (cp1252 && IsCp1252Hole(b)) {
            if (!flush()) return false;
            emit(static_cast<char16_t>(b));
        } else {
            if (strict) return false;
            if (sawInvalid) *sawInvalid = true;
            if (!flush()) return false;
            emit(u'\uFFFD');
            // When the refused sequence lies behind the position the converter reports, go on from
            // there, losing nothing after it (asked after the flush: the probe resets the converter).
            if (SteppedOver(handle, input, inputLeft)) continue;
        }
        ++input;
        --inputLeft;
        iconv(handle, nullptr, nullptr, nullptr, nullptr);
    }
    if (!flush()) return false;
    const size_t produced = bufferSize - outputLeft;
    out.resize(produced / 2);
    std::memcpy(out.data(), buffer, out.size() * 2);
    return true;
}

// The conversion through `converter`. A lenient conversion tells through `sawInvalid` whether it met an
// invalid sequence: until the first one, strict and lenient conversions take the same steps, so a strict
// conversion succeeds exactly when the lenient one meets none, and then gives the same units.
bool ConvertWith(Converter& converter, bool cp1252, const uint8_t* bytes, size_t count, std::u16string& out,
                 bool strict, bool* sawInvalid = nullptr)
{
    if (converter.handle == reinterpret_cast<iconv_t>(-1)) {
        out.clear();
        return false;
    }
    if (converter.asciiIdentity) {
        bool ascii = true;
        for (size_t i = 0; i < count && ascii; ++i) ascii = bytes[i] < 0x80;
        if (ascii) {
            out.assign(bytes, bytes + count);
            return true;
        }
    }
    return RunIconv(converter.handle, bytes, count, out, strict, cp1252, sawInvalid);
}

// Whether the converter, from its initial state, stops at the end of `bytes` waiting for more of them: the
// bytes begin a longer sequence.
bool IsIncomplete(const Converter& converter, const uint8_t* bytes, size_t count)
{
    iconv(converter.handle, nullptr, nullptr, nullptr, nullptr);
    char output[64];
    char* input = const_cast<char*>(reinterpret_cast<const char*>(bytes));
    size_t inputLeft = count;
    char* next = output;
    size_t outputLeft = sizeof(output);
    const size_t result = iconv(converter.handle, &input, &inputLeft, &next, &outputLeft);
    return result == static_cast<size_t>(-1) && errno == EINVAL;
}

bool IsCp1252Encoding(const std::string& encoding)
{
    return encoding == "CP1252";
}

// The conversion through this thread's converter for `encoding`.
bool ConvertThrough(const std::string& encoding, const uint8_t* bytes, size_t count, std::u16string& out, bool strict)
{
    return ConvertWith(ThreadConverter(encoding), IsCp1252Encoding(encoding), bytes, count, out, strict);
}

// Every encoding met so far, for the life of the process. Building an entry (its byte table) happens under
// the lock, once per encoding; after that an entry is only read.
const CCodePage& CodePageForEncoding(const std::string& encoding)
{
    static std::mutex lock;
    static std::map<std::string, std::unique_ptr<CCodePage>> pages;
    std::lock_guard<std::mutex> guard(lock);
    std::unique_ptr<CCodePage>& page = pages[encoding];
    if (!page) page = std::make_unique<CCodePage>(encoding);
    return *page;
}

}  // namespace

std::string CodePageEncoding(uint32_t codePage)
{
    if (codePage == kCodePageAnsi || codePage == kCodePageOem)
        return EncodingFromValue(std::getenv(EnvironmentVariableOf(codePage)), FallbackEncodingOf(codePage));
    return EncodingForNumber(codePage);
}

const CCodePage& ResolveCodePage(uint32_t codePage)
{
    // What this thread resolved last: the ANSI and OEM pages with the environment value they came from,
    // and two other page numbers (whose encoding never changes).
    struct Recent {
        bool used = false;
        uint32_t number = 0;
        bool hasValue = false;  // the environment variable was set
        std::string value;
        const CCodePage* page = nullptr;
    };
    thread_local Recent recent[4];
    thread_local unsigned nextOther = 0;

    if (codePage == kCodePageAnsi || codePage == kCodePageOem) {
        const char* value = std::getenv(EnvironmentVariableOf(codePage));
        Recent& slot = recent[codePage];
        if (slot.used && slot.hasValue == (value != nullptr) && (!value || slot.value == value)) return *slot.page;
        slot.page = &CodePageForEncoding(EncodingFromValue(value, FallbackEncodingOf(codePage)));
        slot.hasValue = value != nullptr;
        slot.value = value ? value : "";
        slot.used = true;
        return *slot.page;
    }
    for (int i = 2; i < 4; ++i)
        if (recent[i].used && recent[i].number == codePage) return *recent[i].page;
    Recent& slot = recent[2 + (nextOther++ & 1)];
    slot.page = &CodePageForEncoding(EncodingForNumber(codePage));
    slot.number = codePage;
    slot.used = true;
    return *slot.page;
}

bool MultiByteToUtf16(uint32_t codePage, const uint8_t* bytes, size_t count, std::u16string& out, bool strict)
{
    return ResolveCodePage(codePage).ToUtf16(bytes, count, out, strict);
}

bool MultiByteToUtf16ByConverter(uint32_t codePage, const uint8_t* bytes, size_t count, std::u16string& out,
                                 bool strict)
{
    return ConvertThrough(CodePageEncoding(codePage), bytes, count, out, strict);
}

CCodePage::CCodePage(std::string encoding) : m_encoding(std::move(encoding))
{
    m_hasConverter = ThreadConverter(m_encoding).handle != reinterpret_cast<iconv_t>(-1);
    if (m_hasConverter) BuildTable();
}

CCodePage::~CCodePage() = default;

bool CCodePage::ConvertByConverter(const uint8_t* bytes, size_t count, std::u16string& out, bool strict) const
{
    return ConvertThrough(m_encoding, bytes, count, out, strict);
}

template <typename Emit>
bool CCodePage::Walk(const uint8_t* bytes, size_t count, bool strict, Emit&& emit) const
{
    const TByteTable& table = *m_pTable;
    // Every step consumes one or two bytes.
    for (size_t i = 0; i < count;) {
        const uint8_t b = bytes[i];
        if (table.kind[b] == kSingle) {
            emit(table.unit[b]);
            ++i;
            continue;
        }
        if (table.kind[b] == kLead && i + 1 < count) {
            const TByteTable::TPairRow& row = table.rows[table.leadRow[b]];
            const uint8_t trail = bytes[i + 1];
            if (row.valid[trail]) {
                emit(row.unit[trail]);
                i += 2;
                continue;
            }
        }
        // An invalid byte, a lead byte without a valid trail or at the end: the converter reports the
        // sequence as invalid at this byte; a lenient conversion marks it and goes on with the next byte.
        if (strict) return false;
        emit(u'\uFFFD');
        ++i;
    }
    return true;
}

void CCodePage::BuildTable()
{
    Converter& converter = ThreadConverter(m_encoding);
    const bool cp1252 = IsCp1252Encoding(m_encoding);
    auto table = std::make_unique<TByteTable>();
    std::u16string out;
    uint8_t input[2];

    // Each byte alone: a character of one unit, or not valid by itself.
    for (int b = 0; b < 256; ++b) {
        input[0] = static_cast<uint8_t>(b);
        if (ConvertWith(converter, cp1252, input, 1, out, true)) {
            if (out.size() != 1) return;  // no unit (a combining converter holds it back) or several
            table->kind[b] = kSingle;
            table->unit[b] = out[0];
        } else {
            table->kind[b] = kInvalid;
        }
    }
    // A byte that is not valid alone is a lead byte when some byte after it completes a character (alone,
    // converters call it incomplete or invalid, both refused). Every pair it starts must then either be a
    // character or be refused: a pair that still waits for more bytes belongs to an encoding with longer
    // sequences (UTF-8, EUC-JP, GB18030, escape sequences), which no table of bytes and pairs can stand for.
    for (int lead = 0; lead < 256; ++lead) {
        input[0] = static_cast<uint8_t>(lead);
        if (table->kind[lead] != kInvalid) continue;
        int row = -1;
        for (int trail = 0; trail < 256; ++trail) {
            input[1] = static_cast<uint8_t>(trail);
            if (IsIncomplete(converter, input, 2)) return;
            if (!ConvertWith(converter, cp1252, input, 2, out, true)) continue;
            if (out.size() != 1) return;
            if (row < 0) {
                row = static_cast<int>(table->rows.size());
                table->rows.emplace_back();
                table->kind[lead] = kLead;
                table->leadRow[lead] = static_cast<uint8_t>(row);
            }
            table->rows[row].valid[trail] = 1;
            table->rows[row].unit[trail] = out[0];
        }
    }
    // A character that is U+FFFD itself could not be told from the mark of an invalid byte below.
    for (int b = 0; b < 256; ++b)
        if (table->kind[b] == kSingle && table->unit[b] == u'\uFFFD') return;
    for (const TByteTable::TPairRow& row : table->rows)
        for (int trail = 0; trail < 256; ++trail)
            if (row.valid[trail] && row.unit[trail] == u'\uFFFD') return;
    m_pTable = std::move(table);

    // The table stands for the converter only when both give the same answer, strict and lenient, for every
    // input of one and two bytes; longer sequences repeat the same steps. Otherwise the converter is used.
    std::u16string expected, actual;
    for (int first = 0; first < 256; ++first) {
        for (int second = -1; second < 256; ++second) {
            input[0] = static_cast<uint8_t>(first);
            input[1] = static_cast<uint8_t>(second);
            const size_t count = second < 0 ? 1 : 2;
            bool sawInvalid = false;
            const bool converted = ConvertWith(converter, cp1252, input, count, expected, false, &sawInvalid);
            actual.clear();
            const bool walked = Walk(input, count, false, [&](char16_t c) { actual += c; });
            const bool strictWalked = Walk(input, count, true, [](char16_t) {});
            if (!converted || !walked || expected != actual || strictWalked == sawInvalid) {
                m_pTable.reset();
                return;
            }
        }
    }
}

bool CCodePage::ToUtf16(const uint8_t* bytes, size_t count, std::u16string& out, bool strict) const
{
    if (!m_pTable) return ConvertByConverter(bytes, count, out, strict);
    out.resize(count);
    size_t produced = 0;
    if (!Walk(bytes, count, strict, [&](char16_t c) { out[produced++] = c; })) {
        out.clear();
        return false;
    }
    out.resize(produced);
    return true;
}

bool CCodePage::IsValidText(const uint8_t* bytes, size_t count) const
{
    if (!m_pTable) {
        thread_local std::u16string scratch;
        return ConvertByConverter(bytes, count, scratch, true);
    }
    return Walk(bytes, count, true, [](char16_t) {});
}

bool CCodePage::ToUtf16Units(const uint8_t* bytes, size_t count, char16_t* out, size_t& produced, bool strict) const
{
    produced = 0;
    if (!m_pTable) return false;
    return Walk(bytes, count, strict, [&](char16_t c) { out[produced++] = c; });
}

}  // namespace kvt
