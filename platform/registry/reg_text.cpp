/*
 * Reads and writes the registry's text form. Parse strips a UTF-8 byte-order mark and hands each
 * line to Parser, which tracks the current key. Parser turns key lines into entries of a
 * case-insensitive key map and value lines into typed Values. A line it cannot load becomes a
 * problem and is kept as raw text beside the nearest key, so Format writes it back. Format emits
 * the header, the kept top lines, then each key in map order with its values followed by its kept
 * lines, writing each value in quoted, hex, dword or hex(type) form.
 */
#include "platform/registry/reg_text.h"

#include <cstdio>
#include <optional>

namespace kx::regtext {

namespace {

constexpr std::string_view kHeader = "; Kestrix registry: the machine key and its subkeys. Edit only while the program is stopped.";
constexpr std::string_view kMachineKey = "HKEY_LOCAL_MACHINE";

std::string_view TrimLeft(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    return s;
}

// CR is stripped only on the right, where a CRLF file leaves it.
std::string_view TrimRight(std::string_view s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

std::string_view Trim(std::string_view s) { return TrimRight(TrimLeft(s)); }

// Returns the value of one hex digit in either case, or -1 for any other character.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && EqualsNoCase(s.substr(0, prefix.size()), prefix);
}

// Reads a quoted text starting at s[0] == '"'. Only \\ and \" are escapes; any other backslash is
// kept as it stands (hand-typed Windows paths). Returns the text and the rest after the closing quote.
std::optional<std::string> ReadQuoted(std::string_view s, std::string_view* rest) {
    std::string out;
    for (size_t i = 1; i < s.size(); ++i) {
        char c = s[i];
        // For the input "C:\\x\q" the text is C:\x\q: the doubled backslash collapses to one, and
        // the lone backslash before q is kept.
        if (c == '\\' && i + 1 < s.size() && (s[i + 1] == '\\' || s[i + 1] == '"')) {
            out.push_back(s[++i]);
        } else if (c == '"') {
            *rest = s.substr(i + 1);
            return out;
        } else {
            out.push_back(c);
        }
    }
    // The text ran out before a closing quote, so the caller reports the line as a problem.
    return std::nullopt;
}

// "05,00,0a" -> bytes. Each byte is exactly two hex digits; an empty list is an empty value.
std::optional<std::vector<uint8_t>> ReadHexList(std::string_view s, std::string* why) {
    std::vector<uint8_t> out;
    s = Trim(s);
    if (s.empty()) return out;
    size_t i = 0;
    for (;;) {
        size_t comma = s.find(',', i);
        // The last item runs to the end of the list. A trailing comma leaves an empty item, which
        // fails the two-digit check.
        std::string_view item = Trim(s.substr(i, comma == std::string_view::npos ? std::string_view::npos : comma - i));
        if (item.size() != 2 || HexDigit(item[0]) < 0 || HexDigit(item[1]) < 0) {
            *why = "bad hex byte '" + std::string(item) + "'";
            return std::nullopt;
        }
        // For example, "0a" gives 0*16+10 = 10.
        out.push_back(static_cast<uint8_t>(HexDigit(item[0]) * 16 + HexDigit(item[1])));
        if (comma == std::string_view::npos) break;
        i = comma + 1;
    }
    return out;
}

// Inverse of ReadQuoted: only a backslash or a quote gets a backslash in front, so any text reads
// back unchanged.
std::string EscapeQuoted(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '\\' || c == '"') out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

// A REG_SZ whose bytes are text (no control bytes but tab) with exactly one NUL, at the end, is
// written as "text".
bool FitsTextForm(const Value& v) {
    // Embedded NULs also fail the loop below, since 0 is below 0x20. Such strings, and REG_SZ data
    // without a final NUL, go out in hex(type) form.
    if (v.type != REG_SZ || v.data.empty() || v.data.back() != 0) return false;
    for (size_t i = 0; i + 1 < v.data.size(); ++i)
        if (v.data[i] < 0x20 && v.data[i] != '\t') return false;
    return true;
}

// Lower-case two-digit bytes joined by commas, so the bytes 5, 0, 10 give 05,00,0a, the form
// ReadHexList accepts.
std::string HexList(const std::vector<uint8_t>& data) {
    std::string out;
    char b[4];
    for (size_t i = 0; i < data.size(); ++i) {
        std::snprintf(b, sizeof b, "%02x", data[i]);
        if (i) out.push_back(',');
        out.append(b);
    }
    return out;
}

std::string FormatValue(const Value& v) {
    // An empty name is the default value and is written as @; Parse reads both @ and "" as the
    // empty name.
    std::string line = v.name.empty() ? "@" : EscapeQuoted(v.name);
    line.push_back('=');
    if (FitsTextForm(v)) {
        // The trailing NUL is left out here, and Parse adds it back.
        line += EscapeQuoted(std::string_view(reinterpret_cast<const char*>(v.data.data()), v.data.size() - 1));
    } else if (v.type == REG_BINARY) {
        line += "hex:" + HexList(v.data);
    } else if (v.type == REG_DWORD && v.data.size() == 4) {
        char b[16];
        // The value is stored little-endian, so the bytes 78 56 34 12 give dword:12345678.
        uint32_t n = static_cast<uint32_t>(v.data[0]) | (static_cast<uint32_t>(v.data[1]) << 8) |
                     (static_cast<uint32_t>(v.data[2]) << 16) | (static_cast<uint32_t>(v.data[3]) << 24);
        std::snprintf(b, sizeof b, "dword:%08x", n);
        line += b;
    } else {
        char b[24];
        // Any other type, and a REG_DWORD that is not 4 bytes long, keeps its type number in hex.
        // Type 7, for example, gives hex(7):, which Parse reads back as the same type.
        std::snprintf(b, sizeof b, "hex(%x):", v.type);
        line += b + HexList(v.data);
    }
    return line;
}

// Reads the text in a single pass. Every key and kept line lives in doc_, and cur_ and lastGood_
// point into its std::map, whose nodes do not move when later keys are inserted.
class Parser {
public:
    // The machine key exists even when the text is empty.
    explicit Parser(std::string_view text) : text_(text) { doc_.keys.emplace("", Key{}); }

    Document Run() {
        while (NextLine()) HandleLine();
        // Problems beyond kMaxProblems are only counted, and this one extra entry reports how many
        // were left out.
        if (dropped_ > 0) {
            RegLoadProblem p;
            p.reason = std::to_string(dropped_) + " more problems not listed";
            doc_.problems.push_back(std::move(p));
        }
        return std::move(doc_);
    }

private:
    // HandleValue also calls this to pull in hex continuation lines, so lineNo_ stays right.
    bool NextLine() {
        if (pos_ >= text_.size()) return false;
        size_t nl = text_.find('\n', pos_);
        size_t end = nl == std::string_view::npos ? text_.size() : nl;
        line_ = text_.substr(pos_, end - pos_);
        while (!line_.empty() && line_.back() == '\r') line_.remove_suffix(1);  // stray CRs carry nothing; keeping one would drift on every save
        pos_ = nl == std::string_view::npos ? text_.size() : nl + 1;
        ++lineNo_;
        return true;
    }

    // Records the problem against the current key, if there is one; rawText holds the whole entry,
    // including any continuation lines.
    void Problem(std::string_view name, std::string reason, std::string_view rawText, int lineNo) {
        if (doc_.problems.size() >= kMaxProblems) {
            ++dropped_;
            return;
        }
        RegLoadProblem p;
        p.line = lineNo;
        p.key = cur_ ? cur_->path : std::string();
        p.valueName = std::string(name);
        p.reason = std::move(reason);
        p.text = std::string(rawText);
        doc_.problems.push_back(std::move(p));
    }

    // Keeps an unloaded line where the next Format will write it: under the current key, under the
    // last good key while inside a bad key's block, or else before all keys.
    void Keep(std::string_view raw) {
        if (cur_) cur_->keptLines.emplace_back(raw);
        else if (inBadKey_ && lastGood_) lastGood_->keptLines.emplace_back(raw);
        else doc_.topKeptLines.emplace_back(raw);
    }

    void Bad(std::string_view name, std::string reason, std::string_view raw, int lineNo) {
        Problem(name, std::move(reason), raw, lineNo);
        Keep(raw);
    }

    // Blank lines are dropped. Comments are kept, except the header: Format always writes the
    // header, so keeping it would double it on each save.
    void HandleLine() {
        std::string_view s = Trim(line_);
        if (s.empty()) return;
        if (s.front() == ';' || s.front() == '#') {
            if (s != kHeader) Keep(line_);
            return;
        }
        if (s.front() == '[') return HandleKey(s);
        if (s.front() == '"' || s.front() == '@') return HandleValue(s);
        Bad("", "unreadable line", line_, lineNo_);
    }

    void HandleKey(std::string_view s) {
        std::string raw(line_);
        if (s.back() != ']') return BadKey("key line without ']'", raw);
        std::string_view path = s.substr(1, s.size() - 2);
        if (!path.empty() && path.front() == '-') return BadKey("key deletion entries are not supported", raw);
        bool stripped = false;
        // The machine key may be spelled out in full or as HKLM, in any case, and must then end or
        // continue with a backslash. Any other HKEY_ root is refused. A path with no root counts
        // as below the machine key, as in [Software\Kx].
        if (StartsWithNoCase(path, kMachineKey)) {
            path.remove_prefix(kMachineKey.size());
            stripped = true;
        } else if (StartsWithNoCase(path, "HKLM") && (path.size() == 4 || path[4] == '\\')) {
            path.remove_prefix(4);
            stripped = true;
        } else if (StartsWithNoCase(path, "HKEY_")) {
            return BadKey("key outside the machine key", raw);
        } else if (Trim(path).empty()) {
            return BadKey("empty key name", raw);
        }
        if (stripped && !path.empty() && path.front() != '\\') return BadKey("key outside the machine key", raw);
        for (char c : path)
            if (static_cast<unsigned char>(c) < 0x20) return BadKey("control character in key name", raw);
        // A name of blanks only reads as an empty key name the next time, so it is refused here too.
        for (size_t i = 0; i <= path.size();) {
            size_t j = std::min(path.find('\\', i), path.size());
            if (j > i && Trim(path.substr(i, j - i)).empty()) return BadKey("blank key name", raw);
            i = j + 1;
        }
        // AddKey also creates missing ancestors. A key that appears twice in the file returns the
        // same entry, so its values merge.
        cur_ = &AddKey(doc_, NormalizeKeyPath(path));
        lastGood_ = cur_;
        inBadKey_ = false;
    }

    // The values under a bad key line have no key: they stay with it in the file, unloaded.
    void BadKey(std::string reason, const std::string& raw) {
        // Remembers the key in force before the bad line, so the lines of the bad block stay with
        // it.
        if (cur_) lastGood_ = cur_;
        Problem("", std::move(reason), raw, lineNo_);
        cur_ = nullptr;
        inBadKey_ = true;
        Keep(raw);
    }

    void HandleValue(std::string_view s) {
        // Continuation lines advance lineNo_, so problems with the value cite its first line.
        const int firstLine = lineNo_;
        std::string raw(line_);
        std::string name;
        std::string_view rest;
        if (s.front() == '@') {
            rest = s.substr(1);
        } else {
            auto n = ReadQuoted(s, &rest);
            if (!n) return Bad("", "value name without closing quote", raw, firstLine);
            name = std::move(*n);
        }
        rest = TrimLeft(rest);
        // @ or a quoted name must be followed by '=', with blanks allowed in between.
        if (rest.empty() || rest.front() != '=') return Bad(name, "no '=' after the value name", raw, firstLine);
        rest = TrimLeft(rest.substr(1));

        Value v;
        v.name = name;
        std::string why;
        if (!rest.empty() && rest.front() == '"') {
            std::string_view after;
            auto text = ReadQuoted(rest, &after);
            if (!text) return Bad(name, "text without closing quote", raw, firstLine);
            if (!Trim(after).empty()) return Bad(name, "text after the closing quote", raw, firstLine);
            // Quoted data becomes a REG_SZ with a NUL added, which matches what FitsTextForm
            // writes back as text.
            v.type = REG_SZ;
            v.data.assign(text->begin(), text->end());
            v.data.push_back(0);
        } else if (StartsWithNoCase(rest, "hex")) {
            std::string_view body = rest.substr(3);
            v.type = REG_BINARY;
            // hex(t) gives the type in up to 8 hex digits, so it always fits in 32 bits. A missing
            // ')' leaves num empty, and the line is refused.
            if (!body.empty() && body.front() == '(') {
                size_t close = body.find(')');
                std::string_view num = close == std::string_view::npos ? std::string_view() : body.substr(1, close - 1);
                uint64_t t = 0;
                bool ok = !num.empty() && num.size() <= 8;
                for (char c : num) {
                    if (HexDigit(c) < 0) ok = false;
                    else t = t * 16 + static_cast<uint64_t>(HexDigit(c));
                }
                if (!ok) return Bad(name, "bad value type in hex(..)", raw, firstLine);
                v.type = static_cast<uint32_t>(t);
                body = body.substr(close + 1);
            }
            if (body.empty() || body.front() != ':') return Bad(name, "unknown value type", raw, firstLine);
            std::string list(TrimRight(body.substr(1)));
            // Long lists continue on the next lines after a trailing backslash.
            while (!list.empty() && list.back() == '\\') {
                list.pop_back();
                // At the end of the text, the list is read as far as it got.
                if (!NextLine()) break;
                raw += "\n" + std::string(line_);
                list += std::string(Trim(line_));
            }
            auto bytes = ReadHexList(list, &why);
            if (!bytes) return Bad(name, why, raw, firstLine);
            v.data = std::move(*bytes);
        } else if (StartsWithNoCase(rest, "dword:")) {
            std::string_view num = Trim(rest.substr(6));
            uint32_t n = 0;
            // With at most 8 hex digits n cannot overflow; for example, dword:ff is stored as ff
            // 00 00 00.
            bool ok = !num.empty() && num.size() <= 8;
            for (char c : num) {
                if (HexDigit(c) < 0) ok = false;
                else n = n * 16 + static_cast<uint32_t>(HexDigit(c));
            }
            if (!ok) return Bad(name, "bad dword", raw, firstLine);
            v.type = REG_DWORD;
            v.data = {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n >> 16),
                      static_cast<uint8_t>(n >> 24)};
        } else if (rest == "-") {
            return Bad(name, "value deletion entries are not supported", raw, firstLine);
        } else {
            return Bad(name, "unknown value type", raw, firstLine);
        }
        // The name is checked only after the data has parsed, so a line with both faults reports
        // the data fault.
        for (char c : name)
            if (static_cast<unsigned char>(c) < 0x20) return Bad(name, "control character in value name", raw, firstLine);
        // A value after a bad key line, or before any key, is refused and kept with that block.
        if (!cur_) return Bad(name, "value outside any key", raw, firstLine);

        // Names compare without case. A repeated name replaces the earlier value's type and data
        // but keeps its first spelling and position.
        for (Value& old : cur_->values) {
            if (EqualsNoCase(old.name, name)) {
                Problem(name, "value given twice; the later one is kept", raw, firstLine);
                old.type = v.type;
                old.data = std::move(v.data);
                return;
            }
        }
        cur_->values.push_back(std::move(v));
    }

    std::string_view text_;
    size_t pos_ = 0;
    std::string_view line_;
    int lineNo_ = 0;
    size_t dropped_ = 0;
    Document doc_;
    Key* cur_ = nullptr;       // key the following values belong to
    Key* lastGood_ = nullptr;  // where lines under a bad key line are kept
    bool inBadKey_ = false;
};

}  // namespace

std::string NormalizeKeyPath(std::string_view path) {
    std::string out;
    size_t i = 0;
    // The loop runs to i == size so the last component is taken. Empty components from leading,
    // doubled or trailing backslashes are skipped.
    while (i <= path.size()) {
        size_t j = path.find('\\', i);
        if (j == std::string_view::npos) j = path.size();
        if (j > i) {
            if (!out.empty()) out.push_back('\\');
            out.append(path.substr(i, j - i));
        }
        i = j + 1;
    }
    return out;
}

// For a\b\c, this adds a and a\b if they are missing, then a\b\c. Lookup ignores case, so an
// existing key keeps its first spelling.
Key& AddKey(Document& doc, std::string_view path) {
    if (auto it = doc.keys.find(path); it != doc.keys.end()) return it->second;
    // Ancestors first, so every key's parent exists.
    size_t pos = 0;
    while ((pos = path.find('\\', pos)) != std::string_view::npos) {
        std::string_view parent = path.substr(0, pos);
        if (doc.keys.find(parent) == doc.keys.end()) {
            Key k;
            k.path = std::string(parent);
            doc.keys.emplace(k.path, std::move(k));
        }
        ++pos;
    }
    Key k;
    k.path = std::string(path);
    return doc.keys.emplace(k.path, std::move(k)).first->second;
}

Document Parse(std::string_view text) {
    // A file written by an editor that adds a byte-order mark.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    return Parser(text).Run();
}

// Keys come out in the map's case-insensitive order, not file order. The machine key is written as
// [HKEY_LOCAL_MACHINE] and skipped when it holds nothing; every other key is written by its bare
// path, which Parse reads as below the machine key.
std::string Format(const Document& doc) {
    std::string out(kHeader);
    out += "\n";
    for (const std::string& l : doc.topKeptLines) out += l + "\n";
    for (const auto& [_, key] : doc.keys) {
        if (key.path.empty() && key.values.empty() && key.keptLines.empty()) continue;
        out += "\n[";
        out += key.path.empty() ? std::string(kMachineKey) : key.path;
        out += "]\n";
        for (const Value& v : key.values) out += FormatValue(v) + "\n";
        for (const std::string& l : key.keptLines) out += l + "\n";
    }
    return out;
}

}  // namespace kx::regtext
