/*
 * Implements stateless text helpers over NUL-terminated byte strings. ListFiles walks one folder
 * with opendir and emulates attribute bits from stat. The tokenizers skip blanks, copy one item
 * and return where the next item starts, or null at the text end. NextWord, NextValue,
 * ParseBracketed and ParseKeyEquals share the CopyCapped convention: capacity in through *len,
 * copied length out. ParseFields drives NextWord and NextValue through a FieldDesc table.
 */
#include "mail/util/text_util.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cctype>
#include <cstring>
#include <memory>

#include "platform/base/files.h"

namespace kx::mail {

namespace {

// ASCII only and independent of the locale, unlike toupper.
char UpperByte(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool IsAlnumAscii(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

const char* SkipBlanks(const char* p) {
    while (IsBlank(*p)) ++p;
    return p;
}

// Copies [from, to) into buf of capacity *len, terminating; *len becomes the copied length, or the
// capacity when the text was cut.
void CopyCapped(const char* from, const char* to, char* buf, size_t* len) {
    // With capacity 3 and text "ABCDEF", "AB" is stored and *len becomes 3; with text "AB" it
    // becomes 2. So *len equal to the capacity marks a cut. A capacity of 0 leaves both buf and
    // *len untouched.
    size_t cap = *len;
    if (cap == 0) return;
    size_t n = static_cast<size_t>(to - from);
    if (n > cap - 1) {
        std::memcpy(buf, from, cap - 1);
        buf[cap - 1] = 0;
        *len = cap;
        return;
    }
    std::memcpy(buf, from, n);
    buf[n] = 0;
    *len = n;
}

uint32_t AttributesOf(const struct stat& st, const char* name) {
    // Folders carry no hidden bit: a mailbox a client named ".Trash" must still be listed.
    if (S_ISDIR(st.st_mode)) return FileAttrDirectory;
    uint32_t attr = FileAttrArchive;
    if (!(st.st_mode & S_IWUSR)) attr |= FileAttrReadOnly;
    if (name[0] == '.') attr |= FileAttrHidden;
    return attr;
}

}  // namespace

int ListFiles(const std::string& pattern, uint32_t attrMask, std::vector<ListFilesEntry>* entries,
              size_t* inCapOutStored, size_t* matching) {
    // A null count pointer means capacity 0: nothing is stored, but matches are still counted.
    size_t capacity = inCapOutStored ? *inCapOutStored : 0;
    size_t stored = 0, matched = 0;
    if (entries) entries->clear();
    if (!pattern.empty()) {
        size_t cut = pattern.find_last_of("/\\");
        std::string dir = cut == std::string::npos ? "." : pattern.substr(0, cut);
        // A pattern like "/x" cuts at position 0, leaving an empty folder part, which means the
        // root.
        if (dir.empty()) dir = "/";
        std::string wild = cut == std::string::npos ? pattern : pattern.substr(cut + 1);
        std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(dir.c_str()), closedir);
        if (d) {
            while (struct dirent* e = readdir(d.get())) {
                if (!WildcardMatch(wild, e->d_name)) continue;
                struct stat st;
                // The entry is looked up relative to the open folder, following symbolic links;
                // entries that cannot be looked up are skipped.
                if (fstatat(dirfd(d.get()), e->d_name, &st, 0) != 0) continue;
                // All of an entry's bits must lie within the mask: with 0x21, plain and read-only
                // files pass, while hidden files (0x22) and folders (0x10) are dropped.
                if (AttributesOf(st, e->d_name) & ~attrMask) continue;
                ++matched;
                if (stored < capacity) {
                    if (entries) entries->push_back({e->d_name, static_cast<uint32_t>(st.st_size)});
                    ++stored;
                }
            }
        }
    }
    if (inCapOutStored) *inCapOutStored = stored;
    if (matching) *matching = matched;
    return 0;
}

// For `"a b" c`, out is "a b" and the result points at "c". A quoted token may be empty and still
// counts.
const char* NextToken(const char* text, std::string& out) {
    out.clear();
    if (!text) return nullptr;
    const char* p = SkipBlanks(text);
    if (*p == '"') {
        const char* start = ++p;
        while (*p && *p != '"') ++p;
        out.assign(start, p);
        if (*p == '"') ++p;
    } else {
        const char* start = p;
        while (*p && !IsBlank(*p)) ++p;
        out.assign(start, p);
        // An empty unquoted token occurs only when nothing but blanks was left.
        if (out.empty()) return nullptr;
    }
    p = SkipBlanks(p);
    return *p ? p : nullptr;
}

// out must hold 2 * count bytes.
void BytesToHex(const uint8_t* bytes, char* out, size_t count) {
    static const char digits[] = "0123456789ABCDEF";
    for (size_t i = 0; i < count; ++i) {
        out[2 * i] = digits[bytes[i] >> 4];
        out[2 * i + 1] = digits[bytes[i] & 0x0F];
    }
}

namespace {
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    return -1;
}
}  // namespace

bool HexToBytes(const char* text, uint8_t* out, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        // Bytes before the first bad character are already written when false is returned.
        int hi = HexValue(text[2 * i]);
        if (hi < 0) return false;
        int lo = HexValue(text[2 * i + 1]);
        if (lo < 0) return false;
        out[i] = static_cast<uint8_t>((hi << 4) | lo);
    }
    return true;
}

const char* NextWord(const char* text, char* buf, size_t* len) {
    if (*len > 0) buf[0] = 0;
    const char* p = SkipBlanks(text);
    const char* start = p;
    while (*p && !IsBlank(*p)) ++p;
    // No word left: *len is 0 and the result is null, which ParseFields uses as its stop.
    if (p == start) {
        *len = 0;
        return nullptr;
    }
    CopyCapped(start, p, buf, len);
    p = SkipBlanks(p);
    return *p ? p : nullptr;
}

const char* NextValue(const char* text, char* buf, size_t* len) {
    const char* p = SkipBlanks(text);
    if (*p != '"') return NextWord(p, buf, len);
    const char* start = ++p;
    while (*p && *p != '"') ++p;
    // An unclosed quote runs to the text end.
    CopyCapped(start, p, buf, len);
    if (*p == '"') ++p;
    p = SkipBlanks(p);
    return *p ? p : nullptr;
}

// "0x1F" gives 31 and "017" gives 15. "09" gives 0, because 9 is no octal digit. "12ab" gives 12,
// because a counts as 10 and is no decimal digit. Unsigned arithmetic wraps on overflow.
uint32_t ParseNumber(const char* text) {
    const char* p = SkipBlanks(text);
    uint32_t base = 10;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        base = 16;
        p += 2;
    } else if (p[0] == '0') {
        base = 8;
    }
    uint32_t value = 0;
    for (;; ++p) {
        int d;
        if (*p >= '0' && *p <= '9') d = *p - '0';
        else if (*p >= 'a' && *p <= 'f') d = *p - 'a' + 10;
        else if (*p >= 'A' && *p <= 'F') d = *p - 'A' + 10;
        else break;
        if (static_cast<uint32_t>(d) >= base) break;
        value = value * base + static_cast<uint32_t>(d);
    }
    return value;
}

const char* ParseBracketed(const char* text, char* buf, size_t* len) {
    size_t cap = *len;
    *len = 0;
    if (cap > 0) buf[0] = 0;
    const char* p = SkipBlanks(text);
    if (*p != '[') return nullptr;
    const char* start = ++p;
    // The text end or a control byte stops the scan and fails, because then no "]" follows.
    // "[abc]x" gives "abc" and returns at "x".
    while (*p != ']' && static_cast<unsigned char>(*p) >= 0x20 && static_cast<unsigned char>(*p) <= 0x7F)
        ++p;
    if (*p != ']' || p == start) return nullptr;
    *len = cap;
    CopyCapped(start, p, buf, len);
    return p + 1;
}

// " Port = 25" gives "Port" (case kept) and returns at "25".
const char* ParseKeyEquals(const char* text, char* buf, size_t* len) {
    size_t cap = *len;
    *len = 0;
    if (cap > 0) buf[0] = 0;
    const char* p = SkipBlanks(text);
    if (!IsAlnumAscii(*p)) return nullptr;
    const char* start = p;
    while (*p && *p != '=' && !IsBlank(*p)) ++p;
    const char* end = p;
    p = SkipBlanks(p);
    if (*p != '=') return nullptr;
    *len = cap;
    CopyCapped(start, end, buf, len);
    ++p;
    while (*p == ' ') ++p;
    return p;
}

namespace {

const FieldDesc* FindRow(size_t count, const FieldDesc* rows, const char* key) {
    // An empty key matches nothing, so a cleared expected key stops bare values from filling any
    // row.
    if (!key[0]) return nullptr;
    for (size_t i = 0; i < count; ++i)
        if (std::strncmp(rows[i].key, key, sizeof rows[i].key) == 0) return &rows[i];
    return nullptr;
}

void FillRow(const FieldDesc& row, const char* value, size_t valueLen) {
    switch (row.kind) {
    case FieldText: {
        if (row.size == 0) break;
        size_t n = valueLen < row.size - 1 ? valueLen : row.size - 1;
        std::memcpy(row.target, value, n);
        static_cast<char*>(row.target)[n] = 0;
        break;
    }
    case FieldNumber:
        *static_cast<uint32_t*>(row.target) = ParseNumber(value);
        break;
    case FieldHex: {
        // Fills min(valueLen / 2, size) bytes; "0A1B" into 4 bytes sets 2. A bad character zeroes
        // the whole target.
        size_t n = valueLen / 2 < row.size ? valueLen / 2 : row.size;
        if (!HexToBytes(value, static_cast<uint8_t*>(row.target), n)) std::memset(row.target, 0, row.size);
        break;
    }
    default:
        break;
    }
}

}  // namespace

// Every target is zeroed first. Each word is upper-cased and tried as a key; a matching key takes
// the value after it. Any other word is itself a bare value for the row named by the expected key,
// which starts as row 0's key and then follows each filled row's nextKey. With rows HOST (next
// PORT) and PORT, "relay1 25" sets HOST to "relay1" and PORT to 25. A word that matches nothing
// and finds no expected row is dropped and clears the expected key.
void ParseFields(size_t count, const FieldDesc* rows, const char* text) {
    for (size_t i = 0; i < count; ++i) {
        if (rows[i].kind == FieldNumber) *static_cast<uint32_t*>(rows[i].target) = 0;
        else std::memset(rows[i].target, 0, rows[i].size);
    }
    if (count == 0 || !text) return;
    constexpr size_t kCap = 2048;
    auto word = std::make_unique<char[]>(kCap);
    auto value = std::make_unique<char[]>(kCap);
    char expected[32];
    // The key may fill all 32 bytes, hence the forced terminator.
    std::memcpy(expected, rows[0].key, sizeof expected);
    expected[31] = 0;
    const char* p = text;
    while (p && *p) {
        size_t wlen = kCap;
        const char* after = NextWord(p, word.get(), &wlen);
        if (wlen == 0) break;
        UpperAscii(word.get(), wlen < kCap ? wlen : kCap - 1);
        // A keyword that is the last word has no value after it, so it is handled as a bare value.
        const FieldDesc* row = after ? FindRow(count, rows, word.get()) : nullptr;
        size_t vlen = kCap;
        if (row) {
            p = NextValue(after, value.get(), &vlen);
        } else {
            // The value is read again from the original text, so a bare value keeps its case.
            p = NextValue(p, value.get(), &vlen);
            row = FindRow(count, rows, expected);
        }
        // A cut value holds kCap - 1 bytes in the buffer, so that is the length passed on.
        if (vlen == kCap) vlen = kCap - 1;
        if (!row) {
            expected[0] = 0;
            continue;
        }
        FillRow(*row, value.get(), vlen);
        std::memcpy(expected, row->nextKey, sizeof expected);
        expected[31] = 0;
    }
}

// dst must hold n + 1 bytes.
void CopyN(char* dst, const char* src, size_t n) {
    std::memcpy(dst, src, n);
    dst[n] = 0;
}

void FillN(char* dst, char value, size_t n) {
    std::memset(dst, value, n);
    dst[n] = 0;
}

void CopyPaddedNoTerm(char* dst, const char* src, size_t n) {
    size_t i = 0;
    // Copying stops at src's terminator; the rest up to n becomes spaces.
    for (; i < n && src[i]; ++i) dst[i] = src[i];
    for (; i < n; ++i) dst[i] = ' ';
}

void CopyPadded(char* dst, const char* src, size_t n) {
    CopyPaddedNoTerm(dst, src, n);
    dst[n] = 0;
}

void BlankAfterEnd(char* buf, size_t n) {
    size_t i = 0;
    while (i < n && buf[i]) ++i;
    for (; i < n; ++i) buf[i] = ' ';
}

void PadRight(char* text, size_t n) {
    size_t len = std::strlen(text);
    for (size_t i = len; i < n; ++i) text[i] = ' ';
    // A text longer than n keeps its length and its terminator.
    text[len > n ? len : n] = 0;
}

void UpperAscii(char* buf, size_t n) {
    for (size_t i = 0; i < n; ++i) buf[i] = UpperByte(buf[i]);
}

// Only spaces count here; tabs stay. "  a   b  " becomes "a b".
void CollapseBlanks(char* text) {
    char* out = text;
    const char* in = text;
    while (*in == ' ') ++in;
    bool lastSpace = false;
    for (; *in; ++in) {
        if (*in == ' ') {
            if (lastSpace) continue;
            lastSpace = true;
        } else {
            lastSpace = false;
        }
        *out++ = *in;
    }
    // Squeezing leaves at most one trailing space, removed here.
    if (out > text && out[-1] == ' ') --out;
    *out = 0;
}

void TrimLeftBlanks(char* text) {
    size_t skip = 0;
    while (text[skip] == ' ') ++skip;
    // The ranges overlap, hence memmove; the terminator moves too.
    if (skip) std::memmove(text, text + skip, std::strlen(text + skip) + 1);
}

void TrimRightBlanks(char* text) {
    size_t len = std::strlen(text);
    while (len > 0 && text[len - 1] == ' ') --len;
    text[len] = 0;
}

// 42 with n = 5 gives "00042"; 123456 with n = 5 returns false.
bool ZeroPadNumber(char* buf, uint32_t value, size_t n) {
    std::string digits = std::to_string(value);
    if (digits.size() > n) return false;
    std::memset(buf, '0', n - digits.size());
    std::memcpy(buf + (n - digits.size()), digits.data(), digits.size());
    buf[n] = 0;
    return true;
}

// n = 0 or an empty text counts as blank.
int IsBlankField(const char* buf, size_t n) {
    for (size_t i = 0; i < n && buf[i]; ++i)
        if (buf[i] != ' ') return -1;
    return 0;
}

}  // namespace kx::mail
