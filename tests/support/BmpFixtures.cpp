#include "support/BmpFixtures.h"

#include <stdexcept>

#include "filetypes/bmp/BMPHuffman.h"

namespace kvt::test {

namespace {

void Le(std::vector<uint8_t>& out, uint32_t v, int n)
{
    for (int i = 0; i < n; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

}  // namespace

void HuffmanWriter::Bits(uint32_t code, int bits)
{
    for (int i = bits - 1; i >= 0; --i)
        m_bits.push_back((code >> i) & 1);
}

void HuffmanWriter::Eol()
{
    Bits(kT4EOLCode, kT4EOLBits);
}

void HuffmanWriter::Run(uint32_t run, bool black)
{
    const TT4CodeTable t = T4Codes(black);
    auto code = [&](uint32_t length) {
        for (size_t i = 0; i < t.count; ++i)
            if (t.codes[i].run == length)
                return Bits(t.codes[i].code, t.codes[i].bits);
        throw std::logic_error("no code for a run length");
    };
    for (; run >= 2560 + 64; run -= 2560)
        code(2560);
    if (run >= 64) {
        code(run / 64 * 64);
        run %= 64;
    }
    code(run);
}

void HuffmanWriter::Line(const std::vector<uint32_t>& runs, bool eol)
{
    if (eol)
        Eol();
    for (size_t i = 0; i < runs.size(); ++i)
        Run(runs[i], i % 2 == 1);
}

std::vector<uint8_t> HuffmanWriter::Words() const
{
    std::vector<uint8_t> out;
    for (size_t w = 0; w < m_bits.size(); w += 32) {
        uint32_t word = 0;
        for (size_t i = 0; i < 32; ++i)
            word = (word << 1) | (w + i < m_bits.size() ? m_bits[w + i] : 0);
        Le(out, word, 4);
    }
    return out;
}

std::vector<uint8_t> Os2HuffmanBmp(uint32_t width, uint32_t height, const std::vector<uint8_t>& data)
{
    const uint32_t offset = 14 + 64 + 8;
    std::vector<uint8_t> out = {'B', 'M'};
    Le(out, offset + static_cast<uint32_t>(data.size()), 4);
    Le(out, 0, 4);
    Le(out, offset, 4);
    Le(out, 64, 4);
    Le(out, width, 4);
    Le(out, height, 4);
    Le(out, 1, 2);   // planes
    Le(out, 1, 2);   // bits per pixel
    Le(out, 3, 4);   // one-dimensional Huffman
    Le(out, static_cast<uint32_t>(data.size()), 4);
    Le(out, 2835, 4);
    Le(out, 2835, 4);
    Le(out, 0, 4);   // colours used: all two
    Le(out, 0, 4);
    out.resize(out.size() + 24, 0);  // units, reserved, recording, rendering, sizes, encoding, identifier
    for (uint8_t v : {0, 0, 0, 0, 255, 255, 255, 0})
        out.push_back(v);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

}  // namespace kvt::test
