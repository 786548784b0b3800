/*
 * Turns a list of FoundItem records into output for a scan. PrintTree splits each long name at
 * backslashes into a tree of folders and prints it indented, one line per item. PrintJson prints
 * one JSON object per line. Text from the medium goes through TerminalSafe for the terminal and
 * through JsonString for JSON. FirstLetterGuessed adds the same guessed-letter note to both
 * outputs.
 */
#include "tools/kvt/Printing.h"

#include <cstdio>
#include <map>
#include <memory>

#include "shared/EngineInterface.h"

namespace kvt::host {

namespace {

std::string JsonString(const std::string& text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

// A deleted name whose first letter the engine guessed from a camera's naming rule: the short name keeps the
// "~" that the deletion left, and the long name differs from it only in that letter.
bool FirstLetterGuessed(const FoundItem& item)
{
    // Only the last path component is compared. Example: short "~BC.JPG" and long "ABC.JPG" have
    // the same length and match after the first letter, so the result is true.
    const size_t s = item.shortName.rfind('\\'), l = item.longName.rfind('\\');
    const std::string shortPart = item.shortName.substr(s == std::string::npos ? 0 : s + 1);
    const std::string longPart = item.longName.substr(l == std::string::npos ? 0 : l + 1);
    return shortPart.size() > 1 && shortPart[0] == '~' && longPart.size() == shortPart.size() && longPart[0] != '~' &&
           longPart.compare(1, std::string::npos, shortPart, 1, std::string::npos) == 0;
}

}  // namespace

std::string TerminalSafe(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    char buf[12];
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // C0 controls and DEL become \xNN; for example, an escape character prints as \x1b.
        if (c < 0x20 || c == 0x7F) {
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
            continue;
        }
        // C1 controls (U+0080..U+009F, two bytes) and the bidirectional embeddings, overrides and isolates
        // (U+202A..U+202E, U+2066..U+2069, three bytes).
        unsigned code = 0;
        size_t length = 0;
        if (c == 0xC2 && i + 1 < text.size()) {
            const unsigned char d = static_cast<unsigned char>(text[i + 1]);
            if (d >= 0x80 && d <= 0x9F) code = d, length = 2;
        } else if (c == 0xE2 && i + 2 < text.size()) {
            const unsigned char d = static_cast<unsigned char>(text[i + 1]);
            const unsigned char e = static_cast<unsigned char>(text[i + 2]);
            // The code point is rebuilt from the low six bits of the two trailing bytes. Example:
            // E2 80 AE gives 0x2000 | 0 | 0x2E = 0x202E, and E2 81 A6 gives 0x2000 | 0x40 | 0x26 =
            // 0x2066.
            if ((d == 0x80 && e >= 0xAA && e <= 0xAE) || (d == 0x81 && e >= 0xA6 && e <= 0xA9))
                code = 0x2000 | ((d & 0x3Fu) << 6) | (e & 0x3Fu), length = 3;
        }
        if (length) {
            std::snprintf(buf, sizeof buf, "\\u%04x", code);
            out += buf;
            // Skips the trailing bytes of the sequence just escaped.
            i += length - 1;
            continue;
        }
        out += static_cast<char>(c);
    }
    return out;
}

void PrintTree(const std::vector<FoundItem>& items)
{
    // Index every item by its long path; folders that only appear in paths are shown too.
    struct Node {
        std::map<std::string, std::unique_ptr<Node>> children;
        // Usually one; two found files may share a path (a live and a deleted file of one name), and each
        // keeps its own line.
        std::vector<const FoundItem*> items;
    };
    Node root;
    for (const FoundItem& item : items) {
        Node* node = &root;
        size_t start = 0;
        const std::string& path = item.longName;
        while (start < path.size()) {
            size_t cut = path.find('\\', start);
            if (cut == std::string::npos) cut = path.size();
            // Empty components from leading, doubled or trailing backslashes are skipped, so
            // "\A\\B" files under A and then B.
            if (cut > start) {
                // std::map keeps siblings sorted by their name's bytes, which is the order they
                // are printed in.
                auto& child = node->children[path.substr(start, cut - start)];
                if (!child) child = std::make_unique<Node>();
                node = child.get();
            }
            start = cut + 1;
        }
        // An item whose path has no components would sit at the root and is not printed.
        if (node != &root) node->items.push_back(&item);
    }
    struct Printer {
        static void Print(const Node& node, int depth)
        {
            for (const auto& [name, child] : node.children) {
                // A folder known only from paths still gets one line of its own.
                const size_t lines = std::max<size_t>(1, child->items.size());
                for (size_t i = 0; i < lines; ++i) {
                    const FoundItem* item = i < child->items.size() ? child->items[i] : nullptr;
                    const bool folder =
                        !item || (item->attributes & KVT_FILE_ATTRIBUTE_DIRECTORY) || !child->children.empty();
                    std::printf("%*s%s%s", depth * 2, "", TerminalSafe(name).c_str(), folder ? "\\" : "");
                    // Folders get no size or offset.
                    if (item && !(item->attributes & KVT_FILE_ATTRIBUTE_DIRECTORY))
                        std::printf("  %llu bytes at %llu", static_cast<unsigned long long>(item->size),
                                    static_cast<unsigned long long>(item->offset));
                    if (item && item->deleted)
                        std::printf(FirstLetterGuessed(*item) ? "  (deleted; first letter guessed)" : "  (deleted)");
                    if (item && !item->verdict.empty())
                        std::printf("  [%s]", TerminalSafe(item->verdict).c_str());
                    std::printf("\n");
                }
                Print(*child, depth + 1);
            }
        }
    };
    Printer::Print(root, 0);
}

void PrintJson(const std::vector<FoundItem>& items)
{
    // One object per line; numbers are written without quotes, and every string goes through
    // JsonString.
    for (const FoundItem& item : items)
        std::printf("{\"path\":%s,\"shortPath\":%s,\"offset\":%llu,\"size\":%llu,\"folder\":%s,"
                    "\"deleted\":%s,\"writeTime\":%llu,\"firstLetterGuessed\":%s,\"verdict\":%s,\"check\":%s}\n",
                    JsonString(item.longName).c_str(), JsonString(item.shortName).c_str(),
                    static_cast<unsigned long long>(item.offset), static_cast<unsigned long long>(item.size),
                    (item.attributes & KVT_FILE_ATTRIBUTE_DIRECTORY) ? "true" : "false",
                    item.deleted ? "true" : "false", static_cast<unsigned long long>(item.writeTime),
                    FirstLetterGuessed(item) ? "true" : "false", JsonString(item.verdict).c_str(),
                    JsonString(item.check).c_str());
}

}  // namespace kvt::host
