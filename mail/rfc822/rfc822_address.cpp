/*
 * Recursive-descent parsers for RFC 822 address syntax over a NUL-terminated buffer: atoms, quoted
 * strings, domain literals, phrases, dotted domains, addr-specs, route-addrs, mailboxes and
 * groups. Larger rules are built from smaller ones, for example ParseMailbox from ParsePhrase,
 * ParseRouteAddr and ParseAddrSpec. Each parser works on a local copy of the cursor and writes it
 * back only on success, so a failed rule leaves the caller's position untouched and another rule
 * can be tried from the same place. Only ' ' counts as a space here, not tabs. Quoted strings and
 * domain literals keep their delimiters and backslash escapes in the output.
 */
#include "mail/rfc822/rfc822_address.h"

#include <cstring>

namespace kx::mail {
namespace {

// Reads the byte as unsigned, so bytes 0x80 to 0xFF reach the class checks as 128 to 255 rather
// than as negatives.
unsigned char At(const char* p) { return static_cast<unsigned char>(*p); }

void SkipSpaces(const char*& p) {
    while (*p == ' ') ++p;
}

// Quoted string and domain literal share their scanner: open/close bytes, and whether an unescaped
// open byte inside is an error.
bool ParseDelimited(const char*& cursor, std::string& out, char open, char close, bool refuseNestedOpen) {
    out.clear();
    const char* p = cursor;
    SkipSpaces(p);
    if (*p != open) return false;
    std::string text(1, open);
    ++p;
    for (;;) {
        char c = *p;
        if (c == '\0') return false;
        // A backslash and the byte after it are copied as a pair, so an escaped close byte does
        // not end the text. A backslash before NUL or CR fails the parse.
        if (c == '\\') {
            char next = p[1];
            if (next == '\0' || next == '\r') return false;
            text.push_back(c);
            text.push_back(next);
            p += 2;
            continue;
        }
        if (c == close) break;
        // Used by domain literals, so "[a[b]" fails.
        if (refuseNestedOpen && c == open) return false;
        text.push_back(c);
        ++p;
    }
    text.push_back(close);
    ++p;
    SkipSpaces(p);
    out = std::move(text);
    cursor = p;
    return true;
}

// A word: a quoted string, else an atom.
bool ParseWord(const char*& cursor, std::string& out) {
    // A quoted string is tried first; the atom is tried from the same cursor when it fails.
    return ParseQuotedString(cursor, out) || ParseAtom(cursor, out);
}

// A sub-domain: a domain literal, else an atom.
bool ParseSubDomain(const char*& cursor, std::string& out) {
    return ParseDomainLiteral(cursor, out) || ParseAtom(cursor, out);
}

// Items joined with "." where each "." must be followed by another item.
template <class ItemRule>
bool ParseDotted(const char*& cursor, std::string& out, ItemRule item) {
    // A dot not followed by an item fails the whole rule instead of stopping before the dot:
    // "a.b." fails, while "a . b" gives "a.b" because spaces around dots are dropped.
    out.clear();
    const char* p = cursor;
    std::string part;
    if (!item(p, part)) return false;
    std::string text = part;
    for (;;) {
        const char* q = p;
        SkipSpaces(q);
        if (*q != '.') break;
        ++q;
        if (!item(q, part)) return false;
        text.push_back('.');
        text += part;
        p = q;
    }
    out = std::move(text);
    cursor = p;
    return true;
}

}  // namespace

bool IsRfc822Special(unsigned char c) {
    // The c != 0 test is needed because strchr finds the string's own terminator when asked for 0.
    return c != 0 && std::strchr("\"(),.:;<>@[\\]", c) != nullptr;
}

bool IsRfc822Control(unsigned char c) { return c < 0x20 || c == 0x7F; }

bool ParseAtom(const char*& cursor, std::string& out) {
    out.clear();
    const char* p = cursor;
    SkipSpaces(p);
    const char* start = p;
    while (At(p) != 0 && At(p) != ' ' && !IsRfc822Special(At(p)) && !IsRfc822Control(At(p))) ++p;
    if (p == start) return false;
    out.assign(start, p);
    SkipSpaces(p);
    cursor = p;
    return true;
}

bool ParseQuotedString(const char*& cursor, std::string& out) {
    return ParseDelimited(cursor, out, '"', '"', false);
}

bool ParseDomainLiteral(const char*& cursor, std::string& out) {
    return ParseDelimited(cursor, out, '[', ']', true);
}

// Words are joined by one space and quoted words keep their quotes: John "Q" Doe <x@y> yields John
// "Q" Doe, and the '<' stops the loop.
bool ParsePhrase(const char*& cursor, std::string& out) {
    out.clear();
    const char* p = cursor;
    std::string word;
    std::string text;
    while (ParseWord(p, word)) {
        if (!text.empty()) text.push_back(' ');
        text += word;
    }
    if (p == cursor || text.empty()) return false;
    out = std::move(text);
    cursor = p;
    return true;
}

bool ParseDomain(const char*& cursor, std::string& out) { return ParseDotted(cursor, out, ParseSubDomain); }

bool ParseAddrSpec(const char*& cursor, std::string& localPart, std::string& domain) {
    localPart.clear();
    domain.clear();
    const char* p = cursor;
    std::string local;
    if (!ParseDotted(p, local, ParseWord)) return false;
    SkipSpaces(p);
    if (*p != '@') return false;
    ++p;
    std::string dom;
    if (!ParseDomain(p, dom)) return false;
    localPart = std::move(local);
    domain = std::move(dom);
    cursor = p;
    return true;
}

// Each route hop is appended as "@domain": "<@a:x@y>" gives route "@a", local part "x" and domain
// "y".
bool ParseRouteAddr(const char*& cursor, std::string& route, std::string& localPart, std::string& domain) {
    route.clear();
    localPart.clear();
    domain.clear();
    const char* p = cursor;
    SkipSpaces(p);
    if (*p != '<') return false;
    ++p;
    std::string path;
    for (;;) {
        SkipSpaces(p);
        if (*p != '@') break;
        ++p;
        std::string dom;
        if (!ParseDomain(p, dom)) return false;
        path.push_back('@');
        path += dom;
    }
    // The ':' is required only when at least one hop was read.
    if (!path.empty()) {
        SkipSpaces(p);
        if (*p != ':') return false;
        ++p;
    }
    std::string local, dom;
    if (!ParseAddrSpec(p, local, dom)) return false;
    SkipSpaces(p);
    if (*p != '>') return false;
    ++p;
    SkipSpaces(p);
    route = std::move(path);
    localPart = std::move(local);
    domain = std::move(dom);
    cursor = p;
    return true;
}

bool ParseMailbox(const char*& cursor, std::string& name, std::string& route, std::string& localPart,
                  std::string& domain) {
    name.clear();
    const char* p = cursor;
    std::string phrase;
    // A phrase is kept only with an angle-bracket address: "Joe <j@h>" gives name "Joe", while
    // "Joe j@h" fails both forms.
    ParsePhrase(p, phrase);  // optional
    if (ParseRouteAddr(p, route, localPart, domain)) {
        name = std::move(phrase);
        cursor = p;
        return true;
    }
    route.clear();
    // The addr-spec is retried from the original cursor, so text the phrase consumed is parsed
    // again.
    p = cursor;
    if (ParseAddrSpec(p, localPart, domain)) {
        cursor = p;
        return true;
    }
    return false;
}

bool ParseGroup(const char*& cursor, std::string& name, std::vector<std::string>& names,
                std::vector<std::string>& routes, std::vector<std::string>& localParts,
                std::vector<std::string>& domains) {
    name.clear();
    names.clear();
    routes.clear();
    localParts.clear();
    domains.clear();
    // Clears everything filled so far, so a broken member list leaves no partial results.
    auto fail = [&] {
        name.clear();
        names.clear();
        routes.clear();
        localParts.clear();
        domains.clear();
        return false;
    };
    const char* p = cursor;
    std::string phrase;
    if (!ParsePhrase(p, phrase)) return false;
    SkipSpaces(p);
    if (*p != ':') return false;
    ++p;
    SkipSpaces(p);
    // "team:;" is an empty group and skips the member loop.
    if (*p != ';') {
        for (;;) {
            std::string n, r, l, d;
            if (!ParseMailbox(p, n, r, l, d)) return fail();
            names.push_back(std::move(n));
            routes.push_back(std::move(r));
            localParts.push_back(std::move(l));
            domains.push_back(std::move(d));
            SkipSpaces(p);
            if (*p != ',') break;
            while (*p == ',' || *p == ' ') ++p;
            if (*p == ';') break;
        }
    }
    SkipSpaces(p);
    if (*p != ';') return fail();
    ++p;
    SkipSpaces(p);
    name = std::move(phrase);
    cursor = p;
    return true;
}

}  // namespace kx::mail
