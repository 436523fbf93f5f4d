// Recursive-descent parser for the address forms of mail header values ("From:", "To:", ...): turns one
// mailbox into display name, source route, local part and domain, and one group into its name and its
// members.
//
// Every rule works on a NUL-terminated byte text through a cursor. A rule first skips spaces (only the
// byte 0x20: a tab is not skipped); when it succeeds it moves the cursor past what it consumed and the
// spaces after it and fills its outputs; when it fails it leaves the cursor where it was and empties its
// outputs. Bytes 0x80-0xFF are ordinary atom characters. No rule recurses, so the stack stays flat
// whatever the input.
#pragma once
#include <string>
#include <vector>

namespace kx::mail {

// One of the 13 specials: " ( ) , . : ; < > @ [ \ ]
bool IsRfc822Special(unsigned char c);
// Bytes 0x00-0x1F and 0x7F.
bool IsRfc822Control(unsigned char c);
inline bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// A run of bytes that are neither NUL, space, special nor control.
bool ParseAtom(const char*& cursor, std::string& out);
// "..." with its quotes kept; a backslash is copied with the byte after it (a backslash before CR or
// the end of the text fails); the text ending before the closing quote fails.
bool ParseQuotedString(const char*& cursor, std::string& out);
// [...] with its brackets kept, escapes as in a quoted string; an unescaped "[" inside fails.
bool ParseDomainLiteral(const char*& cursor, std::string& out);
// One or more words (quoted string, else atom) joined with one space.
bool ParsePhrase(const char*& cursor, std::string& out);
// Sub-domains (domain literal, else atom) joined with "."; a "." must be followed by a sub-domain.
bool ParseDomain(const char*& cursor, std::string& out);
// local-part "@" domain; the local part is words joined with "."; an address without "@" fails.
bool ParseAddrSpec(const char*& cursor, std::string& localPart, std::string& domain);
// "<" [route ":"] addr-spec ">"; the route is every "@domain" in a row, appended as written.
bool ParseRouteAddr(const char*& cursor, std::string& route, std::string& localPart, std::string& domain);
// [phrase] route-addr, else a bare addr-spec (empty name and route).
bool ParseMailbox(const char*& cursor, std::string& name, std::string& route, std::string& localPart,
                  std::string& domain);
// phrase ":" [mailbox *("," mailbox)] ";". The member lists are emptied first; each member appends one
// entry to each of the four lists.
bool ParseGroup(const char*& cursor, std::string& name, std::vector<std::string>& names,
                std::vector<std::string>& routes, std::vector<std::string>& localParts,
                std::vector<std::string>& domains);

}  // namespace kx::mail
