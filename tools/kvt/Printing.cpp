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
    const size_t s = item.shortName.rfind('\\'), l = item.longName.rfind('\\');
    const std::string shortPart = item.shortName.substr(s == std::string::npos ? 0 : s + 1);
    const std::string longPart = item.longName.substr(l == std::string::npos ? 0 : l + 1);
    return shortPart.size() > 1 && shortPart[0] == '~' && longPart.size() == shortPart.size() && longPart[0] != '~' &&
           longPart.compare(1, std::string::npos, shortPart, 1, std::string::npos) == 0;
}

}  // namespace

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
            if (cut > start) {
                auto& child = node->children[path.substr(start, cut - start)];
                if (!child) child = std::make_unique<Node>();
                node = child.get();
            }
            start = cut + 1;
        }
        if (node != &root) node->items.push_back(&item);
    }
    struct Printer {
        static void Print(const Node& node, int depth)
        {
            for (const auto& [name, child] : node.children) {
                const size_t lines = std::max<size_t>(1, child->items.size());
                for (size_t i = 0; i < lines; ++i) {
                    const FoundItem* item = i < child->items.size() ? child->items[i] : nullptr;
                    const bool folder =
                        !item || (item->attributes & KVT_FILE_ATTRIBUTE_DIRECTORY) || !child->children.empty();
                    std::printf("%*s%s%s", depth * 2, "", name.c_str(), folder ? "\\" : "");
                    if (item && !(item->attributes & KVT_FILE_ATTRIBUTE_DIRECTORY))
                        std::printf("  %llu bytes at %llu", static_cast<unsigned long long>(item->size),
                                    static_cast<unsigned long long>(item->offset));
                    if (item && item->deleted)
                        std::printf(FirstLetterGuessed(*item) ? "  (deleted; first letter guessed)" : "  (deleted)");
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
    for (const FoundItem& item : items)
        std::printf("{\"path\":%s,\"shortPath\":%s,\"offset\":%llu,\"size\":%llu,\"folder\":%s,"
                    "\"deleted\":%s,\"writeTime\":%llu,\"firstLetterGuessed\":%s}\n",
                    JsonString(item.longName).c_str(), JsonString(item.shortName).c_str(),
                    static_cast<unsigned long long>(item.offset), static_cast<unsigned long long>(item.size),
                    (item.attributes & KVT_FILE_ATTRIBUTE_DIRECTORY) ? "true" : "false",
                    item.deleted ? "true" : "false", static_cast<unsigned long long>(item.writeTime),
                    FirstLetterGuessed(item) ? "true" : "false");
}

}  // namespace kvt::host
