// Small stateless text and directory helpers of the mail system: the directory lister, the command-line
// tokenizers, hexadecimal conversion, fixed-width text helpers and a table-driven field parser.
//
// A "blank" everywhere here is a byte that, read as a signed 8-bit value, is 0x20 or less and not the
// text end: space, tab, CR, LF, other control bytes, and every byte from 0x80 up.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kx::mail {

inline bool IsBlank(char c) { return c != 0 && static_cast<signed char>(c) <= 0x20; }

// Attribute bits reported by ListFiles (the lister emulates them from the file type and mode).
enum FileAttr : uint32_t {
    FileAttrReadOnly = 0x01,   // regular file without the owner's write bit
    FileAttrHidden = 0x02,     // a file (not a folder) whose name starts with "."
    FileAttrDirectory = 0x10,
    FileAttrArchive = 0x20,    // every regular file
};

struct ListFilesEntry {
    std::string name;
    uint32_t size = 0;
};

// Lists the entries of the folder named in `pattern` ("<dir>/<wildcards>", or "<dir>\<wildcards>")
// whose name matches the wildcards ("*" any run, "?" one byte, case-insensitive; "*.*" is every name)
// and whose attribute bits all lie within `attrMask`. At most `*inCapOutStored` entries are stored into
// `entries` (which may be null); `*inCapOutStored` then holds the number stored and `*matching` the
// number that matched. An empty pattern gives 0 and 0. Always returns 0.
int ListFiles(const std::string& pattern, uint32_t attrMask, std::vector<ListFilesEntry>* entries,
              size_t* inCapOutStored, size_t* matching);

// Next token of a command line: skips blanks; a token that begins with a double quote runs to the next
// double quote or the text end (quotes not included); otherwise it runs to the next blank. Returns the
// position after the token and the blanks that follow it, or null at the text end (also for a null text).
const char* NextToken(const char* text, std::string& out);

// 2 upper-case hexadecimal digits per byte, in memory order, no terminator.
void BytesToHex(const uint8_t* bytes, char* out, size_t count);
// Decodes `count` bytes from 2*count characters. Digits give 0-9, letters of either case A=10 up to Z=35;
// a byte is (first << 4) | second. False at the first character that is not a letter or digit.
bool HexToBytes(const char* text, uint8_t* out, size_t count);

// Next blank-delimited word into `buf` (at most capacity - 1 bytes, terminated). `*len` holds the
// capacity on entry and the copied length on return (the capacity when the word was cut). Returns the
// position of the next non-blank after the word, or null at the text end.
const char* NextWord(const char* text, char* buf, size_t* len);
// As NextWord, but a value that begins with a double quote runs to the closing quote (quotes dropped).
const char* NextValue(const char* text, char* buf, size_t* len);

// Skips leading blanks; "0x"/"0X" means hexadecimal, a leading "0" octal, else decimal; digits are taken
// up to the first byte that is not a digit of the base; no sign; 0 for no digits.
uint32_t ParseNumber(const char* text);

// After leading blanks expects "[", then copies the content up to "]" (bytes 0x20 to 0x7F). Returns the
// position after "]", or null when "[" or "]" is missing or the content is empty.
const char* ParseBracketed(const char* text, char* buf, size_t* len);
// Reads "key =" (the key begins with a letter or digit and runs to "=" or a blank). Returns the position
// after "=" and the spaces that follow, or null.
const char* ParseKeyEquals(const char* text, char* buf, size_t* len);

// One row of a ParseFields table.
struct FieldDesc {
    char key[32];       // keyword, upper case
    char nextKey[32];   // key of the field a bare value after this one fills
    void* target;
    int32_t kind;       // FieldText, FieldNumber or FieldHex
    uint32_t size;      // size of the target in bytes (text and hex)
};
enum FieldKind : int32_t { FieldText = 0, FieldNumber = 2, FieldHex = 10 };
// Fills the rows' targets from a text of keywords and values (see the .cpp for the rules).
void ParseFields(size_t count, const FieldDesc* rows, const char* text);

// Fixed-width helpers; to terminate is to write byte 0 at position n.
void CopyN(char* dst, const char* src, size_t n);                // copy n bytes, terminate
void FillN(char* dst, char value, size_t n);                     // fill n bytes, terminate
void CopyPadded(char* dst, const char* src, size_t n);           // copy up to n, pad with spaces, terminate
void CopyPaddedNoTerm(char* dst, const char* src, size_t n);     // as CopyPadded without the terminator
void BlankAfterEnd(char* buf, size_t n);                         // spaces from the first 0 up to n
void PadRight(char* text, size_t n);                             // pad with spaces to n, terminate
void UpperAscii(char* buf, size_t n);                            // a-z to A-Z over n bytes
void CollapseBlanks(char* text);   // drop leading spaces, squeeze runs to one, drop one trailing space
void TrimLeftBlanks(char* text);
void TrimRightBlanks(char* text);
// Writes `value` right-aligned in n digits filled with "0" and terminates (buf holds n + 1 bytes);
// false (buf untouched) when it does not fit.
bool ZeroPadNumber(char* buf, uint32_t value, size_t n);
// 0 when the first n bytes are spaces up to the field's end or a byte 0, else -1.
int IsBlankField(const char* buf, size_t n);

}  // namespace kx::mail
