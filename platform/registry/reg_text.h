// The registry file's text form: parsing (lenient, reporting what it skips) and writing.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/nocase.h"
#include "platform/registry/registry.h"

namespace kx::regtext {

struct Value {
    std::string name;
    uint32_t type = REG_NONE;
    std::vector<uint8_t> data;
};

struct Key {
    std::string path;                   // as first spelled; "" = the machine key
    std::vector<Value> values;          // in the order first set
    std::vector<std::string> keptLines; // lines of the file that did not load, written back after the values
};

struct Document {
    std::map<std::string, Key, LessNoCase> keys;  // by normalized path; always holds "" (the machine key)
    std::vector<std::string> topKeptLines;        // unreadable lines before the first key
    std::vector<RegLoadProblem> problems;
};

inline constexpr size_t kMaxProblems = 200;  // a file of garbage does not flood the log

// "a\\b\c\" -> "a\b\c": '\' separated, empty components dropped.
std::string NormalizeKeyPath(std::string_view path);
// Adds the key and its missing ancestors; returns the key.
Key& AddKey(Document& doc, std::string_view normalizedPath);

Document Parse(std::string_view text);
std::string Format(const Document& doc);

}  // namespace kx::regtext
