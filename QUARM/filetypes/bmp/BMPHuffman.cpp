/*
 * Builds one binary decoding tree per colour from the T.4 code tables and walks it one bit at a
 * time. T4Codes hands out a colour's table. The constructor feeds each code of that table, and
 * then the end-of-line code, through Add, and afterwards finds the node where fill zeros repeat.
 * ForColour keeps one static decoder per colour, and Step is the only call a bit reader needs: the
 * caller holds the current node between calls.
 */
#include "filetypes/bmp/BMPHuffman.h"

#include <iterator>

namespace kvt {

namespace {

// ITU-T T.4, tables 2 and 3: per colour the terminating codes of runs 0-63 and the make-up codes of runs
// 64-1728, then the extended make-up codes of runs 1792-2560, which both colours share.
const TT4Code kWhite[] = {
    {0, 8, 0x035}, {1, 6, 0x007}, {2, 4, 0x007}, {3, 4, 0x008}, {4, 4, 0x00B}, {5, 4, 0x00C}, {6, 4, 0x00E},
    {7, 4, 0x00F}, {8, 5, 0x013}, {9, 5, 0x014}, {10, 5, 0x007}, {11, 5, 0x008}, {12, 6, 0x008}, {13, 6, 0x003},
    {14, 6, 0x034}, {15, 6, 0x035}, {16, 6, 0x02A}, {17, 6, 0x02B}, {18, 7, 0x027}, {19, 7, 0x00C},
    {20, 7, 0x008}, {21, 7, 0x017}, {22, 7, 0x003}, {23, 7, 0x004}, {24, 7, 0x028}, {25, 7, 0x02B},
    {26, 7, 0x013}, {27, 7, 0x024}, {28, 7, 0x018}, {29, 8, 0x002}, {30, 8, 0x003}, {31, 8, 0x01A},
    {32, 8, 0x01B}, {33, 8, 0x012}, {34, 8, 0x013}, {35, 8, 0x014}, {36, 8, 0x015}, {37, 8, 0x016},
    {38, 8, 0x017}, {39, 8, 0x028}, {40, 8, 0x029}, {41, 8, 0x02A}, {42, 8, 0x02B}, {43, 8, 0x02C},
    {44, 8, 0x02D}, {45, 8, 0x004}, {46, 8, 0x005}, {47, 8, 0x00A}, {48, 8, 0x00B}, {49, 8, 0x052},
    {50, 8, 0x053}, {51, 8, 0x054}, {52, 8, 0x055}, {53, 8, 0x024}, {54, 8, 0x025}, {55, 8, 0x058},
    {56, 8, 0x059}, {57, 8, 0x05A}, {58, 8, 0x05B}, {59, 8, 0x04A}, {60, 8, 0x04B}, {61, 8, 0x032},
    {62, 8, 0x033}, {63, 8, 0x034}, {64, 5, 0x01B}, {128, 5, 0x012}, {192, 6, 0x017}, {256, 7, 0x037},
    {320, 8, 0x036}, {384, 8, 0x037}, {448, 8, 0x064}, {512, 8, 0x065}, {576, 8, 0x068}, {640, 8, 0x067},
    {704, 9, 0x0CC}, {768, 9, 0x0CD}, {832, 9, 0x0D2}, {896, 9, 0x0D3}, {960, 9, 0x0D4}, {1024, 9, 0x0D5},
    {1088, 9, 0x0D6}, {1152, 9, 0x0D7}, {1216, 9, 0x0D8}, {1280, 9, 0x0D9}, {1344, 9, 0x0DA}, {1408, 9, 0x0DB},
    {1472, 9, 0x098}, {1536, 9, 0x099}, {1600, 9, 0x09A}, {1664, 6, 0x018}, {1728, 9, 0x09B}, {1792, 11, 0x008},
    {1856, 11, 0x00C}, {1920, 11, 0x00D}, {1984, 12, 0x012}, {2048, 12, 0x013}, {2112, 12, 0x014},
    {2176, 12, 0x015}, {2240, 12, 0x016}, {2304, 12, 0x017}, {2368, 12, 0x01C}, {2432, 12, 0x01D},
    {2496, 12, 0x01E}, {2560, 12, 0x01F},
};

// Laid out as kWhite; its last thirteen entries, the extended make-up codes, are the same as the
// white table's.
const TT4Code kBlack[] = {
    {0, 10, 0x037}, {1, 3, 0x002}, {2, 2, 0x003}, {3, 2, 0x002}, {4, 3, 0x003}, {5, 4, 0x003}, {6, 4, 0x002},
    {7, 5, 0x003}, {8, 6, 0x005}, {9, 6, 0x004}, {10, 7, 0x004}, {11, 7, 0x005}, {12, 7, 0x007}, {13, 8, 0x004},
    {14, 8, 0x007}, {15, 9, 0x018}, {16, 10, 0x017}, {17, 10, 0x018}, {18, 10, 0x008}, {19, 11, 0x067},
    {20, 11, 0x068}, {21, 11, 0x06C}, {22, 11, 0x037}, {23, 11, 0x028}, {24, 11, 0x017}, {25, 11, 0x018},
    {26, 12, 0x0CA}, {27, 12, 0x0CB}, {28, 12, 0x0CC}, {29, 12, 0x0CD}, {30, 12, 0x068}, {31, 12, 0x069},
    {32, 12, 0x06A}, {33, 12, 0x06B}, {34, 12, 0x0D2}, {35, 12, 0x0D3}, {36, 12, 0x0D4}, {37, 12, 0x0D5},
    {38, 12, 0x0D6}, {39, 12, 0x0D7}, {40, 12, 0x06C}, {41, 12, 0x06D}, {42, 12, 0x0DA}, {43, 12, 0x0DB},
    {44, 12, 0x054}, {45, 12, 0x055}, {46, 12, 0x056}, {47, 12, 0x057}, {48, 12, 0x064}, {49, 12, 0x065},
    {50, 12, 0x052}, {51, 12, 0x053}, {52, 12, 0x024}, {53, 12, 0x037}, {54, 12, 0x038}, {55, 12, 0x027},
    {56, 12, 0x028}, {57, 12, 0x058}, {58, 12, 0x059}, {59, 12, 0x02B}, {60, 12, 0x02C}, {61, 12, 0x05A},
    {62, 12, 0x066}, {63, 12, 0x067}, {64, 10, 0x00F}, {128, 12, 0x0C8}, {192, 12, 0x0C9}, {256, 12, 0x05B},
    {320, 12, 0x033}, {384, 12, 0x034}, {448, 12, 0x035}, {512, 13, 0x06C}, {576, 13, 0x06D}, {640, 13, 0x04A},
    {704, 13, 0x04B}, {768, 13, 0x04C}, {832, 13, 0x04D}, {896, 13, 0x072}, {960, 13, 0x073}, {1024, 13, 0x074},
    {1088, 13, 0x075}, {1152, 13, 0x076}, {1216, 13, 0x077}, {1280, 13, 0x052}, {1344, 13, 0x053},
    {1408, 13, 0x054}, {1472, 13, 0x055}, {1536, 13, 0x05A}, {1600, 13, 0x05B}, {1664, 13, 0x064},
    {1728, 13, 0x065}, {1792, 11, 0x008}, {1856, 11, 0x00C}, {1920, 11, 0x00D}, {1984, 12, 0x012},
    {2048, 12, 0x013}, {2112, 12, 0x014}, {2176, 12, 0x015}, {2240, 12, 0x016}, {2304, 12, 0x017},
    {2368, 12, 0x01C}, {2432, 12, 0x01D}, {2496, 12, 0x01E}, {2560, 12, 0x01F},
};

}  // namespace

TT4CodeTable T4Codes(bool black)
{
    // std::size gives each table's entry count at compile time, so the count always matches the
    // array.
    return black ? TT4CodeTable{kBlack, std::size(kBlack)} : TT4CodeTable{kWhite, std::size(kWhite)};
}

const CT4Decoder& CT4Decoder::ForColour(bool black)
{
    // Function-local statics: both trees are built on the first call for either colour, and C++
    // makes that initialisation run once even with concurrent callers.
    static const CT4Decoder white(false), blackDecoder(true);
    return black ? blackDecoder : white;
}

CT4Decoder::CT4Decoder(bool black)
{
    // Node 0 is the root. A child index of 0 means "no child", which works because no node ever
    // links back to the root.
    m_child[0][0] = m_child[0][1] = 0;
    m_value[0] = kMore;
    const TT4CodeTable table = T4Codes(black);
    for (size_t i = 0; i < table.count; ++i)
        Add(table.codes[i].code, table.codes[i].bits, table.codes[i].run);
    // The end-of-line code is added after the runs: twelve bits, eleven zeros then a one, ending
    // at a leaf holding kEOL.
    Add(kT4EOLCode, kT4EOLBits, kEOL);
    // The node reached by eleven zeros: more zeros there are fill bits before the end-of-line code.
    int node = 0;
    // Follows the 0-children from the root eleven times; if the path stopped early, node becomes
    // -1 and m_fillNode stays 0, which Step treats as having no fill node.
    for (int i = 0; i < 11 && node >= 0; ++i)
        node = m_child[node][0] > 0 ? m_child[node][0] : -1;
    m_fillNode = node > 0 ? node : 0;
}

void CT4Decoder::Add(uint16_t code, uint8_t bits, int value)
{
    int node = 0;
    // Walks the code from its most significant bit, creating any missing inner node as kMore. For
    // example, white run 2 (4 bits, 0x007) takes the bits 0, 1, 1, 1 from the root.
    for (int i = bits - 1; i >= 0; --i) {
        const int bit = (code >> i) & 1;
        if (m_child[node][bit] == 0) {
            if (m_nodes >= kMaxNodes)
                return;  // cannot happen with the tables above
            m_child[m_nodes][0] = m_child[m_nodes][1] = 0;
            m_value[m_nodes] = kMore;
            m_child[node][bit] = static_cast<int16_t>(m_nodes++);
        }
        node = m_child[node][bit];
    }
    // Only the node reached by the code's last bit gets the value; every node on the way keeps
    // kMore.
    m_value[node] = static_cast<int16_t>(value);
}

int CT4Decoder::Step(int& node, int bit) const
{
    // At the fill node a zero leaves node where it is, so any number of zeros after the first
    // eleven are taken until a one reaches the end-of-line leaf.
    if (node == m_fillNode && node != 0 && bit == 0)
        return kMore;  // a fill zero
    const int next = m_child[node][bit & 1];
    // No code continues with this bit. The node goes back to the root so the caller may start a
    // fresh code.
    if (next == 0) {
        node = 0;
        return kInvalid;
    }
    const int value = m_value[next];
    if (value == kMore) {
        node = next;
        return kMore;
    }
    // A complete code sends the walk back to the root for the next code; the value is a run length
    // or kEOL.
    node = 0;
    return value;
}

}  // namespace kvt
