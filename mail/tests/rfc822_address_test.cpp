/*
 * Tests the RFC 822 address parsers ParseMailbox, ParseAtom, ParsePhrase, ParseDomain and
 * ParseGroup. Each parser takes a `const char*` cursor by reference and fills output strings or
 * vectors. Table-driven cases pair an input with the expected outputs and the text left at the
 * cursor. On success the cursor has moved past what was consumed; on failure it must point where
 * it started and the outputs must be empty. The last test feeds very long dotted runs and a deep
 * run of '<'.
 */
#include "mail/rfc822/rfc822_address.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kx::mail {
namespace {

// One mailbox row: `ok` and the four expected outputs, plus `rest`. Failing rows set `rest` to
// nullptr because they compare the cursor pointer itself instead.
struct MailboxCase {
    const char* text;
    bool ok;
    const char* name;
    const char* route;
    const char* local;
    const char* domain;
    const char* rest;  // what the cursor points at afterwards
};

TEST(Rfc822Mailbox, Forms) {
    // The spaced row shows that spaces around '.' and '@' are dropped from the local part and
    // domain, and that the trailing spaces before ',' are consumed, so the cursor lands on ",x".
    // Quoted names keep their quotes, and a route keeps its leading '@' but not its ':'.
    const MailboxCase cases[] = {
        {"John Smith <john@example.com>", true, "John Smith", "", "john", "example.com", ""},
        {"\"Smith, John\" <john@example.com>, next", true, "\"Smith, John\"", "", "john", "example.com",
         ", next"},
        {"<@relay.example:john@example.com>", true, "", "@relay.example", "john", "example.com", ""},
        {"<@a.example@b.example:x@y.example>", true, "", "@a.example@b.example", "x", "y.example", ""},
        {"john@example.com", true, "", "", "john", "example.com", ""},
        {"  john . doe @ mail . example . com  ,x", true, "", "", "john.doe", "mail.example.com", ",x"},
        {"\"odd \\\" local\"@example.com", true, "", "", "\"odd \\\" local\"", "example.com", ""},
        {"x@[10.0.0.1]", true, "", "", "x", "[10.0.0.1]", ""},
        {"J\xC3\xBCrgen <j@example.com>", true, "J\xC3\xBCrgen", "", "j", "example.com", ""},
        // A bare word is not a mailbox; neither is a route without ":" nor a domain ending in ".".
        {"john", false, "", "", "", "", nullptr},
        {"<@relay.example john@example.com>", false, "", "", "", "", nullptr},
        {"john@example.", false, "", "", "", "", nullptr},
        {"<john@example.com", false, "", "", "", "", nullptr},
        {"<>", false, "", "", "", "", nullptr},
        {"", false, "", "", "", "", nullptr},
        // A tab is not a space: the name is not skipped, so neither form matches.
        {"John\t<john@example.com>", false, "", "", "", "", nullptr},
        // Truncated quoted string and literal, and an escape at the very end.
        {"\"John <john@example.com>", false, "", "", "", "", nullptr},
        {"x@[10.0.0.1", false, "", "", "", "", nullptr},
        {"x@[10.[0].0.1]", false, "", "", "", "", nullptr},
        {"\"abc\\", false, "", "", "", "", nullptr},
        {"\"a\\\rb\"@x.y", false, "", "", "", "", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const char* cursor = c.text;
        // Outputs start as "junk" so the test sees them overwritten. Failing rows expect "", so a
        // failed parse must clear every output.
        std::string name = "junk", route = "junk", local = "junk", domain = "junk";
        EXPECT_EQ(ParseMailbox(cursor, name, route, local, domain), c.ok);
        EXPECT_EQ(name, c.name);
        EXPECT_EQ(route, c.route);
        EXPECT_EQ(local, c.local);
        EXPECT_EQ(domain, c.domain);
        if (c.ok) {
            // On success the remaining text is compared by content, not by pointer.
            EXPECT_STREQ(cursor, c.rest);
        } else {
            EXPECT_EQ(cursor, c.text) << "a failing rule must leave the cursor";
        }
    }
}

// The atom skips leading spaces, takes bytes 0x80 and 0xFF as atom characters, and stops before
// '.'.
TEST(Rfc822Lexical, AtomsStopAtSpecialsControlsAndSpacesOnly) {
    const char* text = "  ab\x80\xFFz.c";
    std::string out;
    ASSERT_TRUE(ParseAtom(text, out));
    EXPECT_EQ(out, "ab\x80\xFFz");
    EXPECT_STREQ(text, ".c");

    // The failing call clears `out` and restores the cursor, even though it could have skipped the
    // two leading spaces.
    const char* none = "  @x";
    EXPECT_FALSE(ParseAtom(none, out));
    EXPECT_TRUE(out.empty());
    EXPECT_STREQ(none, "  @x");

    // The literal is split in two so the hex escape cannot swallow 'b' as another hex digit. The
    // atom then stops at the 0x7F control byte and yields "a".
    const char* ctl = "a\x7F" "b";
    ASSERT_TRUE(ParseAtom(ctl, out));
    EXPECT_EQ(out, "a");
}

// Quoted words keep their quotes, each run of spaces between words becomes one space, and the
// phrase ends before '<' with no trailing space.
TEST(Rfc822Lexical, PhraseJoinsWordsWithOneSpace) {
    const char* text = "\"Dr.\"   John  \"Q\"  Public<";
    std::string out;
    ASSERT_TRUE(ParsePhrase(text, out));
    EXPECT_EQ(out, "\"Dr.\" John \"Q\" Public");
    EXPECT_STREQ(text, "<");
}

// "[1.2]" counts as one sub-domain, spaces around dots are dropped, and the space before "x" is
// consumed.
TEST(Rfc822Lexical, DomainAllowsSpacesAroundDotsButNeedsASubDomainAfterEach) {
    const char* good = "a . [1.2] .b x";
    std::string out;
    ASSERT_TRUE(ParseDomain(good, out));
    EXPECT_EQ(out, "a.[1.2].b");
    EXPECT_STREQ(good, "x");

    // "a. " has no sub-domain after its dot, so the parse fails and `out` is cleared.
    const char* bad = "a. ";
    EXPECT_FALSE(ParseDomain(bad, out));
    EXPECT_TRUE(out.empty());
}

struct GroupCase {
    const char* text;
    bool ok;
    const char* name;
    std::vector<std::string> locals;
    std::vector<std::string> names;
};

TEST(Rfc822Group, Forms) {
    // Empty members between commas ("a ,, , b") are skipped, a trailing comma before ';' is
    // allowed, and an empty group "name:;" succeeds with no members.
    const GroupCase cases[] = {
        {"Team: a@x.example, Bob <b@y.example>; rest", true, "Team", {"a", "b"}, {"", "Bob"}},
        {"Undisclosed recipients:;", true, "Undisclosed recipients", {}, {}},
        {"List: a@x.example ,, , b@y.example ;", true, "List", {"a", "b"}, {"", ""}},
        {"List: a@x.example, ;", true, "List", {"a"}, {""}},
        // Missing ";", a member that is no mailbox, no phrase, two members without a comma.
        {"Team: a@x.example", false, "", {}, {}},
        {"Team: nobody;", false, "", {}, {}},
        {": a@x.example;", false, "", {}, {}},
        {"Team: a@x.example b@y.example;", false, "", {}, {}},
        {"a@x.example", false, "", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const char* cursor = c.text;
        std::string name;
        // The four vectors start with "old" so the test sees them replaced. They are parallel:
        // routes and domains must have as many entries as locals, and all of them are empty after
        // a failure.
        std::vector<std::string> names{"old"}, routes{"old"}, locals{"old"}, domains{"old"};
        EXPECT_EQ(ParseGroup(cursor, name, names, routes, locals, domains), c.ok);
        EXPECT_EQ(name, c.name);
        EXPECT_EQ(locals, c.locals);
        EXPECT_EQ(names, c.names);
        EXPECT_EQ(routes.size(), c.locals.size());
        EXPECT_EQ(domains.size(), c.locals.size());
        if (c.ok) {
            // The first row consumes the space after ';' and stops at "rest"; every other
            // successful row ends at the terminator.
            EXPECT_EQ(*cursor == '\0' || *cursor == 'r', true);
        } else {
            EXPECT_EQ(cursor, c.text);
        }
    }
}

TEST(Rfc822Mailbox, LongAndHostileInputStaysBounded) {
    // A long run of dotted atoms and of words: iterative rules, no deep recursion.
    std::string local;
    // 20000 copies of "a." plus "b" make a local part of 40001 characters, and the domain built
    // the same way is also 40001.
    for (int i = 0; i < 20000; ++i) local += "a.";
    local += "b@";
    for (int i = 0; i < 20000; ++i) local += "c.";
    local += "d";
    const char* cursor = local.c_str();
    std::string name, route, l, d;
    ASSERT_TRUE(ParseMailbox(cursor, name, route, l, d));
    EXPECT_EQ(l.size(), 40001u);
    EXPECT_EQ(d.size(), 40001u);

    // 50000 nested '<' with no address must simply return false.
    std::string nested(50000, '<');
    cursor = nested.c_str();
    EXPECT_FALSE(ParseMailbox(cursor, name, route, l, d));
}

}  // namespace
}  // namespace kx::mail
