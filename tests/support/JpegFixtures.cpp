#include "support/JpegFixtures.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <jpeglib.h>

#include "filetypes/jpeg/JPEGArithTable.h"

namespace kvt::test {

namespace {

struct ErrorTrap {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

void OnJpegError(j_common_ptr cinfo)
{
    std::longjmp(reinterpret_cast<ErrorTrap*>(cinfo->err)->jump, 1);
}

void Quiet(j_common_ptr, int) {}

struct MemoryDest {
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    ~MemoryDest() { std::free(buffer); }
};

// Picture contents: smooth gradients with some texture, so that every kind of coefficient occurs.
std::vector<uint8_t> Pixels(const JpegOptions& o)
{
    std::vector<uint8_t> pixels(static_cast<size_t>(o.width) * o.height * o.components);
    uint32_t state = o.seed * 2654435761u + 1;
    for (int y = 0; y < o.height; ++y)
        for (int x = 0; x < o.width; ++x)
            for (int c = 0; c < o.components; ++c) {
                state ^= state << 13;
                state ^= state >> 17;
                state ^= state << 5;
                const int base = (x * (3 + c) + y * (5 - c) + ((x / 8 + y / 8) % 2) * 60) & 0xFF;
                const int noise = static_cast<int>(state % 48) - 24;
                pixels[(static_cast<size_t>(y) * o.width + x) * o.components + c] =
                    static_cast<uint8_t>(std::clamp(base + noise, 0, 255));
            }
    return pixels;
}

}  // namespace

std::vector<uint8_t> MakeJpeg(const JpegOptions& o)
{
    const std::vector<uint8_t> pixels = Pixels(o);
    const auto dest = std::make_unique<MemoryDest>();
    const auto cinfo = std::make_unique<jpeg_compress_struct>();
    const auto trap = std::make_unique<ErrorTrap>();
    cinfo->err = jpeg_std_error(&trap->pub);
    trap->pub.error_exit = OnJpegError;
    trap->pub.emit_message = Quiet;
    if (setjmp(trap->jump)) {
        jpeg_destroy_compress(cinfo.get());
        return {};
    }
    jpeg_create_compress(cinfo.get());
    jpeg_mem_dest(cinfo.get(), &dest->buffer, &dest->size);
    cinfo->image_width = static_cast<JDIMENSION>(o.width);
    cinfo->image_height = static_cast<JDIMENSION>(o.height);
    cinfo->input_components = o.components;
    cinfo->in_color_space = o.components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(cinfo.get());
    jpeg_set_quality(cinfo.get(), o.quality, TRUE);
    cinfo->optimize_coding = o.optimize ? TRUE : FALSE;
    cinfo->arith_code = o.arithmetic ? TRUE : FALSE;
    cinfo->restart_interval = static_cast<unsigned int>(o.restartInterval);
    cinfo->write_JFIF_header = o.jfif ? TRUE : FALSE;
    if (o.components == 3) {
        cinfo->comp_info[0].h_samp_factor = o.lumaH;
        cinfo->comp_info[0].v_samp_factor = o.lumaV;
    }
    if (o.progressive)
        jpeg_simple_progression(cinfo.get());
    jpeg_start_compress(cinfo.get(), TRUE);
    for (const auto& payload : o.app1)
        jpeg_write_marker(cinfo.get(), JPEG_APP0 + 1, payload.data(), static_cast<unsigned int>(payload.size()));
    for (const auto& payload : o.app2)
        jpeg_write_marker(cinfo.get(), JPEG_APP0 + 2, payload.data(), static_cast<unsigned int>(payload.size()));
    if (!o.comment.empty())
        jpeg_write_marker(cinfo.get(), JPEG_COM, reinterpret_cast<const JOCTET*>(o.comment.data()),
                          static_cast<unsigned int>(o.comment.size()));
    const size_t stride = static_cast<size_t>(o.width) * o.components;
    while (cinfo->next_scanline < cinfo->image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(pixels.data() + cinfo->next_scanline * stride);
        jpeg_write_scanlines(cinfo.get(), &row, 1);
    }
    jpeg_finish_compress(cinfo.get());
    std::vector<uint8_t> out(dest->buffer, dest->buffer + dest->size);
    jpeg_destroy_compress(cinfo.get());
    return out;
}

std::vector<uint8_t> ExifPayload()
{
    // "Exif" 00 00, then a little-endian TIFF header whose first directory holds no entries.
    return {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 0x2A, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0};
}

std::vector<uint8_t> FpxrPayload(uint8_t version, uint8_t type)
{
    return {'F', 'P', 'X', 'R', 0, version, type, 0, 1, 0, 0, 0, 0};
}

// ---------------------------------------------------------------------------------------------------------
// Byte helpers

std::vector<uint8_t> Segment(uint8_t code, const std::vector<uint8_t>& payload)
{
    const size_t length = payload.size() + 2;
    std::vector<uint8_t> out = {0xFF, code, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

std::vector<uint8_t> JfifSegment()
{
    return Segment(0xE0, {'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0});
}

size_t FindMarker(const std::vector<uint8_t>& data, uint8_t code, size_t from)
{
    for (size_t i = from; i + 1 < data.size(); ++i)
        if (data[i] == 0xFF && data[i + 1] == code)
            return i;
    return std::string::npos;
}

size_t FindLastMarker(const std::vector<uint8_t>& data, uint8_t code)
{
    for (size_t i = data.size(); i-- > 1;)
        if (data[i - 1] == 0xFF && data[i] == code)
            return i - 1;
    return std::string::npos;
}

// ---------------------------------------------------------------------------------------------------------
// Hand encoder

std::vector<uint8_t> FlatDCTablePayload(uint8_t tcth)
{
    std::vector<uint8_t> p = {tcth, 0, 0, 0, 0, 17, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    for (uint8_t s = 0; s <= 16; ++s)
        p.push_back(s);
    return p;
}

std::vector<uint8_t> FlatACTablePayload(uint8_t tcth)
{
    std::vector<uint8_t> p = {tcth, 0, 0, 0, 0, 0, 0, 0, 226, 0, 0, 0, 0, 0, 0, 0, 0};
    p.push_back(0x00);
    p.push_back(0xF0);
    for (int r = 0; r < 16; ++r)
        for (int s = 1; s <= 14; ++s)
            p.push_back(static_cast<uint8_t>(r << 4 | s));
    return p;
}

std::vector<uint8_t> DqtPayload(uint8_t table, uint16_t value, bool wide)
{
    std::vector<uint8_t> p = {static_cast<uint8_t>((wide ? 0x10 : 0x00) | table)};
    for (int k = 0; k < 64; ++k) {
        if (wide)
            p.push_back(static_cast<uint8_t>(value >> 8));
        p.push_back(static_cast<uint8_t>(value));
    }
    return p;
}

void BitWriter::Emit(uint8_t byte)
{
    m_out.push_back(byte);
    if (byte == 0xFF)
        m_out.push_back(0x00);
}

void BitWriter::Put(uint32_t bits, int count)
{
    for (int i = count - 1; i >= 0; --i) {
        m_acc = (m_acc << 1) | ((bits >> i) & 1);
        if (++m_count == 8) {
            Emit(static_cast<uint8_t>(m_acc));
            m_acc = 0;
            m_count = 0;
        }
    }
}

void BitWriter::Flush()
{
    if (m_count > 0)
        Put((1u << (8 - m_count)) - 1, 8 - m_count);
}

void BitWriter::Marker(uint8_t code)
{
    Flush();
    m_out.push_back(0xFF);
    m_out.push_back(code);
}

void PutHandBlock(BitWriter& w, const HandBlock& block)
{
    w.Put(static_cast<uint32_t>(block.dcCategory), 5);
    w.Put((1u << block.dcCategory) - 1, block.dcCategory);
    int k = 1;
    for (const auto& [run, size] : block.ac) {
        w.Put(static_cast<uint32_t>(2 + run * 14 + (size - 1)), 8);
        w.Put((1u << size) - 1, size);
        k += run + 1;
    }
    if (k <= 63)
        w.Put(0, 8);  // end of block
}

namespace {

uint32_t NextRandom(uint32_t& state)
{
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

uint32_t CeilDiv(uint32_t a, uint32_t b)
{
    return (a + b - 1) / b;
}

void Append(std::vector<uint8_t>& out, const std::vector<uint8_t>& more)
{
    out.insert(out.end(), more.begin(), more.end());
}

std::vector<uint8_t> FrameHeader(uint8_t sof, uint8_t precision, uint16_t lines, uint16_t width,
                                 const std::vector<HandComponent>& comps)
{
    std::vector<uint8_t> p = {precision, static_cast<uint8_t>(lines >> 8), static_cast<uint8_t>(lines),
                              static_cast<uint8_t>(width >> 8), static_cast<uint8_t>(width),
                              static_cast<uint8_t>(comps.size())};
    for (const HandComponent& c : comps) {
        p.push_back(c.id);
        p.push_back(static_cast<uint8_t>(c.h << 4 | c.v));
        p.push_back(c.tq);
    }
    return Segment(sof, p);
}

std::vector<uint8_t> ScanHeader(const std::vector<HandComponent>& comps, uint8_t tables, uint8_t ss, uint8_t se,
                                uint8_t ahal)
{
    std::vector<uint8_t> p = {static_cast<uint8_t>(comps.size())};
    for (const HandComponent& c : comps) {
        p.push_back(c.id);
        p.push_back(tables);
    }
    p.push_back(ss);
    p.push_back(se);
    p.push_back(ahal);
    return Segment(0xDA, p);
}

std::vector<uint8_t> Dri(uint16_t interval)
{
    return Segment(0xDD, {static_cast<uint8_t>(interval >> 8), static_cast<uint8_t>(interval)});
}

// MCU geometry of a scan over `comps` (a subset of the frame's components), as the standard defines it.
void Geometry(const std::vector<HandComponent>& frame, const std::vector<HandComponent>& scan, uint32_t width,
              uint32_t height, uint32_t unitScale, uint32_t& perLine, uint32_t& lines)
{
    uint32_t hmax = 1, vmax = 1;
    for (const HandComponent& c : frame) {
        hmax = std::max<uint32_t>(hmax, c.h);
        vmax = std::max<uint32_t>(vmax, c.v);
    }
    if (scan.size() == 1) {
        perLine = CeilDiv(width * scan[0].h, unitScale * hmax);
        lines = CeilDiv(height * scan[0].v, unitScale * vmax);
    } else {
        perLine = CeilDiv(width, unitScale * hmax);
        lines = CeilDiv(height, unitScale * vmax);
    }
}

}  // namespace

HandBlock RandomHandBlock(uint32_t& state, int maxDC, int maxAC)
{
    HandBlock block;
    block.dcCategory = static_cast<int>(NextRandom(state) % static_cast<uint32_t>(maxDC + 1));
    const int coefficients = static_cast<int>(NextRandom(state) % 7);
    int k = 1;
    for (int i = 0; i < coefficients; ++i) {
        const int run = static_cast<int>(NextRandom(state) % 5);
        if (k + run > 63)
            break;
        const int size = 1 + static_cast<int>(NextRandom(state) % static_cast<uint32_t>(maxAC));
        block.ac.emplace_back(run, size);
        k += run + 1;
    }
    return block;
}

std::vector<uint8_t> MakeHandSequential(const HandSequential& params)
{
    std::vector<uint8_t> out = {0xFF, 0xD8};
    Append(out, JfifSegment());
    const bool wide = params.precision == 12;
    Append(out, Segment(0xDB, DqtPayload(0, wide ? 0x0010 : 1, wide)));
    Append(out, Segment(0xC4, FlatDCTablePayload(0x00)));
    Append(out, Segment(0xC4, FlatACTablePayload(0x10)));
    Append(out, FrameHeader(params.sof, params.precision, params.dnl ? 0 : params.height, params.width, params.components));
    if (params.restartInterval != 0)
        Append(out, Dri(params.restartInterval));
    std::vector<std::vector<HandComponent>> scans;
    if (params.separateScans)
        for (const HandComponent& c : params.components)
            scans.push_back({c});
    else
        scans.push_back(params.components);
    uint32_t state = params.seed;
    for (size_t s = 0; s < scans.size(); ++s) {
        Append(out, ScanHeader(scans[s], 0x00, 0, 63, 0));
        uint32_t perLine = 0, lines = 0;
        Geometry(params.components, scans[s], params.width, params.height, 8, perLine, lines);
        const uint32_t total = perLine * lines;
        BitWriter w;
        for (uint32_t n = 1; n <= total; ++n) {
            const auto& comps = scans[s];
            for (const HandComponent& c : comps) {
                const int blocks = comps.size() == 1 ? 1 : c.h * c.v;
                for (int b = 0; b < blocks; ++b)
                    PutHandBlock(w, RandomHandBlock(state, params.maxDC, params.maxAC));
            }
            if (params.restartInterval != 0 && n % params.restartInterval == 0 && n != total)
                w.Marker(static_cast<uint8_t>(0xD0 + ((n / params.restartInterval - 1) % 8)));
        }
        w.Flush();
        Append(out, w.Bytes());
        if (params.dnl && s == 0)
            Append(out, Segment(0xDC, {static_cast<uint8_t>(params.height >> 8), static_cast<uint8_t>(params.height)}));
    }
    out.push_back(0xFF);
    out.push_back(0xD9);
    return out;
}

std::vector<uint8_t> MakeHandLossless(const HandLossless& params)
{
    std::vector<uint8_t> out = {0xFF, 0xD8};
    Append(out, JfifSegment());
    Append(out, Segment(0xC4, FlatDCTablePayload(0x00)));
    Append(out, FrameHeader(0xC3, params.precision, params.height, params.width, params.components));
    if (params.restartInterval != 0)
        Append(out, Dri(params.restartInterval));
    Append(out, ScanHeader(params.components, 0x00, 1, 0, 0));
    uint32_t perLine = 0, lines = 0;
    Geometry(params.components, params.components, params.width, params.height, 1, perLine, lines);
    const uint32_t total = perLine * lines;
    uint32_t state = params.seed;
    BitWriter w;
    for (uint32_t n = 1; n <= total; ++n) {
        for (const HandComponent& c : params.components) {
            const int samples = params.components.size() == 1 ? 1 : c.h * c.v;
            for (int i = 0; i < samples; ++i) {
                const int category = static_cast<int>(NextRandom(state) % static_cast<uint32_t>(params.maxCategory + 1));
                w.Put(static_cast<uint32_t>(category), 5);
                if (category < 16)
                    w.Put((1u << category) - 1, category);
            }
        }
        if (params.restartInterval != 0 && n % params.restartInterval == 0 && n != total)
            w.Marker(static_cast<uint8_t>(0xD0 + ((n / params.restartInterval - 1) % 8)));
    }
    w.Flush();
    Append(out, w.Bytes());
    out.push_back(0xFF);
    out.push_back(0xD9);
    return out;
}

namespace {

// The arithmetic encoder of the standard (its coding, renormalisation, byte output with carry
// propagation, and termination procedures).
class QmEncoder {
public:
    void Encode(uint8_t& bin, int value)
    {
        const uint8_t state = bin & 0x7F;
        const TJPEGQeState& q = kJpegQeStates[state];
        const int mps = bin >> 7;
        m_a -= q.qe;
        if (value != mps) {
            if (m_a >= q.qe) {
                m_c += m_a;
                m_a = q.qe;
            }
            bin = static_cast<uint8_t>(((q.flip ? 1 - mps : mps) << 7) | q.nextLps);
        } else {
            if (m_a >= 0x8000)
                return;
            if (m_a < q.qe) {
                m_c += m_a;
                m_a = q.qe;
            }
            bin = static_cast<uint8_t>((mps << 7) | q.nextMps);
        }
        do {
            m_a <<= 1;
            m_c <<= 1;
            if (--m_ct == 0) {
                ByteOut();
                m_ct = 8;
            }
        } while (m_a < 0x8000);
    }

    void Finish()
    {
        int64_t temp = (m_a - 1 + m_c) & 0xFFFF0000LL;
        m_c = temp < m_c ? temp + 0x8000 : temp;
        m_c <<= m_ct;
        if (m_c & 0xF8000000LL) {
            if (m_buffer >= 0) {
                Zeros();
                Emit(m_buffer + 1);
            }
            m_zc += m_sc;
            m_sc = 0;
        } else {
            if (m_buffer == 0)
                ++m_zc;
            else if (m_buffer > 0) {
                Zeros();
                Emit(m_buffer);
            }
            if (m_sc) {
                Zeros();
                for (; m_sc > 0; --m_sc)
                    Emit(0xFF);
            }
        }
        // Final bytes only when they are not zero: the decoder reads zeros after the data anyway.
        if (m_c & 0x7FFF800LL) {
            Zeros();
            Emit(static_cast<int>((m_c >> 19) & 0xFF));
            if (m_c & 0x7F800LL)
                Emit(static_cast<int>((m_c >> 11) & 0xFF));
        }
    }

    std::vector<uint8_t>& Bytes() { return m_out; }

private:
    void Emit(int byte)
    {
        m_out.push_back(static_cast<uint8_t>(byte));
        if ((byte & 0xFF) == 0xFF)
            m_out.push_back(0x00);
    }
    void Zeros()
    {
        for (; m_zc > 0; --m_zc)
            m_out.push_back(0x00);
    }
    void ByteOut()
    {
        const int64_t temp = m_c >> 19;
        if (temp > 0xFF) {
            if (m_buffer >= 0) {
                Zeros();
                Emit(m_buffer + 1);
            }
            m_zc += m_sc;  // a carry turns the stacked FF bytes into zeros
            m_sc = 0;
            m_buffer = static_cast<int>(temp & 0xFF);
        } else if (temp == 0xFF) {
            ++m_sc;
        } else {
            if (m_buffer == 0)
                ++m_zc;
            else if (m_buffer > 0) {
                Zeros();
                Emit(m_buffer);
            }
            if (m_sc) {
                Zeros();
                for (; m_sc > 0; --m_sc)
                    Emit(0xFF);
            }
            m_buffer = static_cast<int>(temp & 0xFF);
        }
        m_c &= 0x7FFFFLL;
    }

    int64_t m_c = 0;
    int64_t m_a = 0x10000;
    int m_ct = 11;
    int m_sc = 0;
    int m_zc = 0;
    int m_buffer = -1;
    std::vector<uint8_t> m_out;
};

// One lossless difference with the lossless statistical model; returns the difference's category.
int EncodeLosslessDifference(QmEncoder& enc, uint8_t* stats, int left, int above, int diff, int dacL, int dacU)
{
    const int st0 = 20 * left + 4 * above;
    if (diff == 0) {
        enc.Encode(stats[st0], 0);
        return 0;
    }
    enc.Encode(stats[st0], 1);
    const int sign = diff < 0 ? 1 : 0;
    enc.Encode(stats[st0 + 1], sign);
    const uint32_t v = static_cast<uint32_t>(diff < 0 ? -diff : diff) - 1;
    int st = st0 + 2 + sign;
    uint32_t m = 0;
    if (v == 0) {
        enc.Encode(stats[st], 0);
    } else {
        enc.Encode(stats[st], 1);
        m = 1;
        st = above < 3 ? 100 : 129;
        while (v >= 2 * m) {
            enc.Encode(stats[st], 1);
            m <<= 1;
            ++st;
        }
        enc.Encode(stats[st], 0);
    }
    const uint32_t low = (1u << dacL) >> 1;
    const uint32_t high = (1u << dacU) >> 1;
    const int category = m < low ? 0 : (m > high ? 3 + sign : 1 + sign);
    st += 14;
    for (uint32_t b = m >> 1; b != 0; b >>= 1)
        enc.Encode(stats[st], (v & b) ? 1 : 0);
    return category;
}

}  // namespace

std::vector<uint8_t> MakeHandArithLossless(const HandArithLossless& params)
{
    std::vector<uint8_t> out = {0xFF, 0xD8};
    Append(out, JfifSegment());
    Append(out, Segment(0xCC, {0x00, static_cast<uint8_t>(params.dacU << 4 | params.dacL)}));
    Append(out, FrameHeader(0xCB, params.precision, params.height, params.width, params.components));
    if (params.restartInterval != 0)
        Append(out, Dri(params.restartInterval));
    Append(out, ScanHeader(params.components, 0x00, 1, 0, 0));
    uint32_t perLine = 0, lines = 0;
    Geometry(params.components, params.components, params.width, params.height, 1, perLine, lines);
    const uint32_t total = perLine * lines;
    const bool single = params.components.size() == 1;
    uint32_t state = params.seed;
    auto enc = std::make_unique<QmEncoder>();
    std::vector<uint8_t> stats(158, 0);
    int left[3][4] = {};
    std::vector<std::vector<int>> above(params.components.size());
    const auto reset = [&]() {
        std::fill(stats.begin(), stats.end(), 0);
        std::memset(left, 0, sizeof(left));
        for (size_t j = 0; j < params.components.size(); ++j)
            above[j].assign(perLine * (single ? 1 : params.components[j].h), 0);
    };
    reset();
    uint32_t column = 0;
    for (uint32_t n = 1; n <= total; ++n) {
        for (size_t j = 0; j < params.components.size(); ++j) {
            const HandComponent& c = params.components[j];
            const int h = single ? 1 : c.h, v = single ? 1 : c.v;
            for (int r = 0; r < v; ++r)
                for (int x = 0; x < h; ++x) {
                    const uint32_t magnitude = NextRandom(state) % (1u << (NextRandom(state) % (params.maxCategory + 1)));
                    const int diff = (NextRandom(state) & 1) ? -static_cast<int>(magnitude) : static_cast<int>(magnitude);
                    int& up = above[j][column * h + x];
                    const int category = EncodeLosslessDifference(*enc, stats.data(), left[j][r], up, diff, params.dacL, params.dacU);
                    left[j][r] = up = category;
                }
        }
        if (++column == perLine) {
            column = 0;
            std::memset(left, 0, sizeof(left));
        }
        if (params.restartInterval != 0 && n % params.restartInterval == 0 && n != total) {
            enc->Finish();
            Append(out, enc->Bytes());
            out.push_back(0xFF);
            out.push_back(static_cast<uint8_t>(0xD0 + ((n / params.restartInterval - 1) % 8)));
            enc = std::make_unique<QmEncoder>();
            reset();
            column = 0;
        }
    }
    enc->Finish();
    Append(out, enc->Bytes());
    out.push_back(0xFF);
    out.push_back(0xD9);
    return out;
}

std::vector<uint8_t> MakeHandArithSequential(const HandArithSequential& params)
{
    std::vector<uint8_t> out = {0xFF, 0xD8};
    Append(out, JfifSegment());
    Append(out, Segment(0xDB, DqtPayload(0)));
    Append(out, Segment(0xCC, {0x00, 0x10, 0x10, 0x05}));  // DC table 0: L 0, U 1; AC table 0: Kx 5
    const std::vector<HandComponent> comps = {{1, 1, 1, 0}};
    Append(out, FrameHeader(0xC9, 8, params.dnl ? 0 : params.height, params.width, comps));
    if (params.restartInterval != 0)
        Append(out, Dri(params.restartInterval));
    Append(out, ScanHeader(comps, 0x00, 0, 63, 0));
    const uint32_t total = CeilDiv(params.width, 8) * CeilDiv(params.height, 8);
    auto enc = std::make_unique<QmEncoder>();
    std::vector<uint8_t> dc(64, 0), ac(256, 0);
    for (uint32_t n = 1; n <= total; ++n) {
        enc->Encode(dc[0], 0);  // DC difference 0 (context 0)
        enc->Encode(ac[0], 1);  // end of block at coefficient 1
        if (params.restartInterval != 0 && n % params.restartInterval == 0 && n != total) {
            enc->Finish();
            Append(out, enc->Bytes());
            out.push_back(0xFF);
            out.push_back(static_cast<uint8_t>(0xD0 + ((n / params.restartInterval - 1) % 8)));
            enc = std::make_unique<QmEncoder>();
            std::fill(dc.begin(), dc.end(), 0);
            std::fill(ac.begin(), ac.end(), 0);
        }
    }
    enc->Finish();
    Append(out, enc->Bytes());
    if (params.dnl)
        Append(out, Segment(0xDC, {static_cast<uint8_t>(params.height >> 8), static_cast<uint8_t>(params.height)}));
    out.push_back(0xFF);
    out.push_back(0xD9);
    return out;
}

std::vector<uint8_t> MakeHierarchical()
{
    std::vector<uint8_t> out = {0xFF, 0xD8};
    Append(out, JfifSegment());
    const std::vector<HandComponent> comps = {{1, 1, 1, 0}};
    // DHP: the size of the final picture, laid out like a frame header.
    std::vector<uint8_t> dhp = FrameHeader(0xDE, 8, 16, 16, comps);
    Append(out, dhp);
    Append(out, Segment(0xDB, DqtPayload(0)));
    Append(out, Segment(0xC4, FlatDCTablePayload(0x00)));
    Append(out, Segment(0xC4, FlatACTablePayload(0x10)));
    Append(out, FrameHeader(0xC0, 8, 16, 16, comps));
    Append(out, ScanHeader(comps, 0x00, 0, 63, 0));
    uint32_t state = 5;
    BitWriter w;
    for (int b = 0; b < 4; ++b)
        PutHandBlock(w, RandomHandBlock(state, 6, 6));
    w.Flush();
    Append(out, w.Bytes());
    // A differential frame after an EXP segment (no expansion), with a scan of its own.
    Append(out, Segment(0xDF, {0x00}));
    Append(out, FrameHeader(0xC5, 8, 16, 16, comps));
    Append(out, ScanHeader(comps, 0x00, 0, 63, 0));
    BitWriter d;
    for (int b = 0; b < 4; ++b)
        PutHandBlock(d, RandomHandBlock(state, 6, 6));
    d.Flush();
    Append(out, d.Bytes());
    out.push_back(0xFF);
    out.push_back(0xD9);
    return out;
}

std::vector<uint8_t> MakeSpiff()
{
    JpegOptions o;
    o.jfif = false;
    const std::vector<uint8_t> stream = MakeJpeg(o);
    std::vector<uint8_t> out = {0xFF, 0xD8};
    // Version 2.0, profile 1, 3 components, height 48, width 64, YCbCr, 8 bits, JPEG, aspect 1:1.
    Append(out, Segment(0xE8, {'S', 'P', 'I', 'F', 'F', 0, 2, 0, 1, 3, 0, 0, 0, 48, 0, 0, 0, 64, 3, 8, 5, 0, 0, 0,
                               0, 1, 0, 0, 0, 1}));
    // End of directory: tag 1, and the SOI of the stream counted in the entry's length.
    Append(out, {0xFF, 0xE8, 0, 8, 0, 0, 0, 1});
    Append(out, stream);
    return out;
}

namespace {

void PutLE16(std::vector<uint8_t>& out, uint32_t v)
{
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void PutLE32(std::vector<uint8_t>& out, uint32_t v)
{
    PutLE16(out, v & 0xFFFF);
    PutLE16(out, v >> 16);
}

}  // namespace

std::vector<uint8_t> MpfIndexPayload(const std::vector<std::pair<uint32_t, uint32_t>>& images)
{
    std::vector<uint8_t> p = {'M', 'P', 'F', 0, 'I', 'I', 0x2A, 0};
    PutLE32(p, 8);  // the directory follows the header
    PutLE16(p, 3);
    // MPFVersion "0100", NumberOfImages, MPEntry (16 bytes per image, after the directory).
    PutLE16(p, 0xB000);
    PutLE16(p, 7);
    PutLE32(p, 4);
    p.insert(p.end(), {'0', '1', '0', '0'});
    PutLE16(p, 0xB001);
    PutLE16(p, 4);
    PutLE32(p, 1);
    PutLE32(p, static_cast<uint32_t>(images.size()));
    PutLE16(p, 0xB002);
    PutLE16(p, 7);
    PutLE32(p, static_cast<uint32_t>(16 * images.size()));
    PutLE32(p, 8 + 2 + 3 * 12 + 4);
    PutLE32(p, 0);  // no further directory
    for (size_t i = 0; i < images.size(); ++i) {
        PutLE32(p, i == 0 ? 0x20030000u : 0x00010002u);  // primary baseline image / large thumbnail
        PutLE32(p, images[i].first);
        PutLE32(p, images[i].second);
        PutLE16(p, 0);
        PutLE16(p, 0);
    }
    return p;
}

std::vector<uint8_t> MpfAttributePayload()
{
    std::vector<uint8_t> p = {'M', 'P', 'F', 0, 'I', 'I', 0x2A, 0};
    PutLE32(p, 8);
    PutLE16(p, 1);
    PutLE16(p, 0xB000);
    PutLE16(p, 7);
    PutLE32(p, 4);
    p.insert(p.end(), {'0', '1', '0', '0'});
    PutLE32(p, 0);
    return p;
}

std::vector<uint8_t> AssembleMpf(const std::vector<uint8_t>& first, size_t insertAt,
                                 const std::vector<std::vector<uint8_t>>& further)
{
    // The index's size does not depend on its values: lay it out once to learn the first image's size.
    std::vector<std::pair<uint32_t, uint32_t>> images(further.size() + 1, {0, 0});
    const size_t indexSize = Segment(0xE2, MpfIndexPayload(images)).size();
    const size_t base = insertAt + 8;  // after FF E2, the length and "MPF" 0
    const size_t firstSize = first.size() + indexSize;
    images[0] = {static_cast<uint32_t>(firstSize), 0};
    size_t at = firstSize;
    for (size_t i = 0; i < further.size(); ++i) {
        images[i + 1] = {static_cast<uint32_t>(further[i].size()), static_cast<uint32_t>(at - base)};
        at += further[i].size();
    }
    std::vector<uint8_t> out(first.begin(), first.begin() + static_cast<ptrdiff_t>(insertAt));
    Append(out, Segment(0xE2, MpfIndexPayload(images)));
    out.insert(out.end(), first.begin() + static_cast<ptrdiff_t>(insertAt), first.end());
    for (const auto& f : further)
        Append(out, f);
    return out;
}

namespace {

// A byte writer for TIFF-style data in either byte order.
struct TiffWriter {
    bool little = true;
    std::vector<uint8_t> out;

    void U8s(std::initializer_list<uint8_t> bytes) { out.insert(out.end(), bytes); }
    void Text(const char* s, size_t n) { out.insert(out.end(), s, s + n); }
    void U16(uint32_t v)
    {
        if (little)
            U8s({static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)});
        else
            U8s({static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)});
    }
    void U32(uint32_t v)
    {
        if (little) {
            U16(v & 0xFFFF);
            U16(v >> 16);
        } else {
            U16(v >> 16);
            U16(v & 0xFFFF);
        }
    }
    void Entry(uint16_t tag, uint16_t type, uint32_t count, uint32_t value)
    {
        U16(tag);
        U16(type);
        U32(count);
        U32(value);
    }
};

// Where the TIFF header and the maker note lie: the APP1 follows SOI, so the TIFF data starts at 12;
// IFD0 (one entry) at 8 and the Exif IFD (one entry) at 26 put the maker note at 44 of the TIFF data.
constexpr uint32_t kTiffAt = 12;
constexpr uint32_t kNoteAt = 44;

std::vector<uint8_t> MakerNote(MakerNoteKind kind, uint32_t previewAt, uint32_t previewSize)
{
    TiffWriter w;
    switch (kind) {
    case MakerNoteKind::kPentax:
        w.little = false;
        w.Text("AOC\0MM", 6);
        w.U16(2);
        w.Entry(0x0003, 4, 1, previewSize);
        w.Entry(0x0004, 4, 1, previewAt - kTiffAt);
        w.U32(0);
        break;
    case MakerNoteKind::kOlympus:
        w.Text("OLYMPUS\0II", 10);
        w.U8s({3, 0});
        w.U16(1);
        w.Entry(0x2020, 13, 1, 30);  // the sub-directory at 30 of the note
        w.U32(0);
        w.U16(3);
        w.Entry(0x0100, 4, 1, 1);  // preview valid
        w.Entry(0x0101, 4, 1, previewAt - kTiffAt - kNoteAt);
        w.Entry(0x0102, 4, 1, previewSize);
        w.U32(0);
        break;
    case MakerNoteKind::kNikon:
        w.little = false;
        w.Text("Nikon\0", 6);
        w.U8s({2, 0x10, 0, 0});
        w.Text("MM", 2);
        w.U16(42);
        w.U32(8);
        w.U16(2);
        w.Entry(0x0001, 7, 4, 0x30323130);  // version, inline
        w.Entry(0x0011, 13, 1, 38);         // preview directory at 38 of the inner TIFF data
        w.U32(0);
        w.U16(2);
        w.Entry(0x0201, 4, 1, previewAt - kTiffAt - kNoteAt - 10);
        w.Entry(0x0202, 4, 1, previewSize);
        w.U32(0);
        break;
    case MakerNoteKind::kSony:
        w.U16(2);
        w.Entry(0x0102, 3, 1, 8);
        w.Entry(0x2001, 7, previewSize, previewAt - kTiffAt);
        w.U32(0);
        break;
    case MakerNoteKind::kMinolta:
        w.U16(3);
        w.Entry(0x0000, 7, 4, 0x30544C4D);  // "MLT0"
        w.Entry(0x0088, 4, 1, previewAt - kTiffAt);
        w.Entry(0x0089, 4, 1, previewSize);
        w.U32(0);
        break;
    }
    return w.out;
}

}  // namespace

std::vector<uint8_t> MakerNoteExifPayload(MakerNoteKind kind, uint32_t previewAt, uint32_t previewSize)
{
    const std::vector<uint8_t> note = MakerNote(kind, previewAt, previewSize);
    TiffWriter w;
    w.Text("Exif\0\0", 6);
    w.Text("II", 2);
    w.U16(42);
    w.U32(8);
    w.U16(1);
    w.Entry(0x8769, 4, 1, 26);
    w.U32(0);
    w.U16(1);
    w.Entry(0x927C, 7, static_cast<uint32_t>(note.size()), kNoteAt);
    w.U32(0);
    Append(w.out, note);
    return w.out;
}

std::vector<uint8_t> AssembleMakerNotePreview(MakerNoteKind kind, const std::vector<uint8_t>& main,
                                              const std::vector<uint8_t>& preview)
{
    const size_t app1Size = Segment(0xE1, MakerNoteExifPayload(kind, 0, 0)).size();
    const uint32_t previewAt = static_cast<uint32_t>(main.size() + app1Size);
    std::vector<uint8_t> out = {0xFF, 0xD8};
    Append(out, Segment(0xE1, MakerNoteExifPayload(kind, previewAt, static_cast<uint32_t>(preview.size()))));
    out.insert(out.end(), main.begin() + 2, main.end());
    Append(out, preview);
    return out;
}

}  // namespace kvt::test
