/*
 * Tests the text layer. regtext::Parse turns a file's text into a Document holding keys, values
 * and problems, and regtext::Format turns a Document back into text. The cases feed in
 * hand-edited, editor-produced, truncated and random input. They check which values load, which
 * lines are reported and with what reason, and that Parse followed by Format is stable, so bad
 * lines are kept rather than dropped. The last test goes through Registry::LoadFromText to show
 * that the same values and problems reach the public API.
 */
#include "platform/registry/reg_text.h"
#include "platform/registry/registry.h"

#include <cstring>
#include <gtest/gtest.h>
#include <random>

namespace kx {
namespace {

using regtext::Document;

// Finds a value by key path and by value name, comparing the name without case. The key goes
// through doc.keys' own comparison, and the tests rely on that ignoring case too. Returns nullptr
// when either the key or the name is missing.
const regtext::Value* Find(const Document& doc, const std::string& key, const std::string& name) {
    auto it = doc.keys.find(key);
    if (it == doc.keys.end()) return nullptr;
    for (const auto& v : it->second.values)
        if (EqualsNoCase(v.name, name)) return &v;
    return nullptr;
}

// Lets expected byte lists be written inline and compared directly with a value's data vector.
std::vector<uint8_t> Bytes(std::initializer_list<uint8_t> b) { return b; }

TEST(RegText, HandEditedFileLoadsWhatIsGoodAndReportsEachBadLine) {
    // Uses CRLF line endings throughout, so the parser must strip the carriage return from every
    // line, including the bad ones it reports.
    const std::string text =
        "; my notes\r\n"
        "[Software\\Vasker\\Orvane\\Protocols\\Port_0]\r\n"
        "\"sign\"=\"http\"\r\n"
        "\"from_cli\"=hex:90,1f,00,00\r\n"
        "\"to_srv\"=hex:50,00,0\r\n"          // short last byte
        "\"type\"=dword:00020001\r\n"          // another type, kept as it is
        "\"flags\"=word:0002\r\n"               // no such type
        "\"descr\"=\"World Wide Web protocol\r\n"  // no closing quote
        "from_cli = 80\r\n"                     // garbage
        "\"to_srv_name\"=\"\"\r\n"
        "[Software\\Vasker\\Orvane\\Protocols\\Port_1\r\n"  // bad key line
        "\"sign\"=\"https\"\r\n"                // under no key
        "[HKEY_LOCAL_MACHINE\\Software\\Vasker\\Orvane\\Protocols\\Port_2]\r\n"
        "\"sign\"=\"telnet\"\r\n";
    Document doc = regtext::Parse(text);
    const std::string port0 = "Software\\Vasker\\Orvane\\Protocols\\Port_0";
    const std::string port2 = "Software\\Vasker\\Orvane\\Protocols\\Port_2";

    // "sign" holds the text plus its terminating NUL: four letters and a 0, five bytes in all.
    ASSERT_NE(Find(doc, port0, "sign"), nullptr);
    EXPECT_EQ(Find(doc, port0, "sign")->data, Bytes({'h', 't', 't', 'p', 0}));
    ASSERT_NE(Find(doc, port0, "from_cli"), nullptr);
    EXPECT_EQ(Find(doc, port0, "from_cli")->data, Bytes({0x90, 0x1f, 0, 0}));
    ASSERT_NE(Find(doc, port0, "type"), nullptr);
    EXPECT_EQ(Find(doc, port0, "type")->type, REG_DWORD);
    // dword:00020001 is stored little-endian, so its bytes run from the low end: 01,00,02,00.
    EXPECT_EQ(Find(doc, port0, "type")->data, Bytes({1, 0, 2, 0}));
    // An empty quoted string is a valid value and is not reported as a problem.
    EXPECT_NE(Find(doc, port0, "to_srv_name"), nullptr);
    // Each bad value line loads nothing for its name, while the good values before and after it in
    // the same key still load.
    EXPECT_EQ(Find(doc, port0, "to_srv"), nullptr);
    EXPECT_EQ(Find(doc, port0, "flags"), nullptr);
    EXPECT_EQ(Find(doc, port0, "descr"), nullptr);
    // The key line without ']' is rejected, so Port_1 is never created, and the value after it is
    // reported as outside any key.
    EXPECT_FALSE(doc.keys.count("Software\\Vasker\\Orvane\\Protocols\\Port_1"));
    ASSERT_NE(Find(doc, port2, "sign"), nullptr) << "the key after the bad lines loads";

    struct Want {
        int line;
        const char* name;
        const char* reasonPart;
    } want[] = {
        {5, "to_srv", "bad hex byte '0'"},
        {7, "flags", "unknown value type"},
        {8, "descr", "without closing quote"},
        {9, "", "unreadable line"},
        {11, "", "without ']'"},
        {12, "sign", "outside any key"},
    };
    ASSERT_EQ(doc.problems.size(), std::size(want));
    for (size_t i = 0; i < std::size(want); ++i) {
        const RegLoadProblem& p = doc.problems[i];
        EXPECT_EQ(p.line, want[i].line) << p.ToString();
        EXPECT_EQ(p.valueName, want[i].name) << p.ToString();
        EXPECT_NE(p.reason.find(want[i].reasonPart), std::string::npos) << p.ToString();
    }
    EXPECT_EQ(doc.problems[0].key, port0);
    // ToString joins the line number, [key], the quoted name, the reason and the original line
    // text, with the CR already gone.
    EXPECT_EQ(doc.problems[0].ToString(),
              "line 5 [" + port0 + "] \"to_srv\": bad hex byte '0': \"to_srv\"=hex:50,00,0");

    // Writing back keeps every bad line (an admin's typo is not thrown away) and they stay unloaded.
    const std::string again = regtext::Format(doc);
    // Each kept line is searched for as a substring, so this holds whatever line ending Format
    // uses.
    for (const char* kept : {"\"to_srv\"=hex:50,00,0", "\"flags\"=word:0002", "from_cli = 80",
                             "[Software\\Vasker\\Orvane\\Protocols\\Port_1", "\"sign\"=\"https\"", "; my notes"})
        EXPECT_NE(again.find(kept), std::string::npos) << kept;
    // Parsing the rewritten text reports the same number of problems, so the kept lines stay
    // rejected, and a second Format gives identical text.
    Document reloaded = regtext::Parse(again);
    EXPECT_EQ(reloaded.problems.size(), doc.problems.size());
    EXPECT_EQ(regtext::Format(reloaded), again) << "stable across rewrites";
    // The REG_DWORD type survives the rewrite with its type intact.
    EXPECT_EQ(Find(reloaded, port0, "type")->type, REG_DWORD);
}

TEST(RegText, ReadsTheVariantsEditorsProduce) {
    const std::string text =
        "\xEF\xBB\xBF"
        "[HKLM\\Software\\A]\n"
        "  \"long\" = hex:01,02,\\\n"
        "     03,04\n"
        "@=\"default\"\n"
        "\"path\"=\"C:\\Kestrix\\x.log\"\n"  // unescaped backslashes kept as typed
        "\"typed\"=hex(7):61,00,00\n"
        "\"HEXUPPER\"=HEX:AB,CD\n"
        "# a comment\n"
        "\n"
        "[software\\a]\n"  // same key again, other case: merged
        "\"more\"=\"x\"\n";
    Document doc = regtext::Parse(text);
    EXPECT_TRUE(doc.problems.empty()) << doc.problems[0].ToString();
    // A hex line ending in a backslash continues on the next line, and the pieces join into one
    // byte run: 01,02 then 03,04.
    EXPECT_EQ(Find(doc, "Software\\A", "long")->data, Bytes({1, 2, 3, 4}));
    // @ names the default value, stored under the empty name. "default" is 7 bytes, plus the NUL
    // makes 8.
    EXPECT_EQ(Find(doc, "Software\\A", "")->data.size(), 8u);
    auto path = Find(doc, "Software\\A", "path")->data;
    // Drops the trailing NUL before comparing. Single backslashes that escape nothing are kept as
    // typed.
    EXPECT_EQ(std::string(path.begin(), path.end() - 1), "C:\\Kestrix\\x.log");
    // hex(7) keeps the numeric type 7 together with its bytes.
    EXPECT_EQ(Find(doc, "Software\\A", "typed")->type, 7u);
    // The HEX keyword and the hex digits are read without case, and the lowercase lookup still
    // finds "HEXUPPER".
    EXPECT_EQ(Find(doc, "Software\\A", "hexupper")->data, Bytes({0xAB, 0xCD}));
    // The second section header differs only in case, so its value merges into the key first
    // spelled "Software\A".
    EXPECT_NE(Find(doc, "software\\a", "more"), nullptr);
    // Parse creates every ancestor of a key path, so "Software" exists though no section names it.
    EXPECT_EQ(doc.keys.count("Software"), 1u) << "ancestor keys exist";
}

TEST(RegText, ReportsDuplicatesDeletionsAndForeignHives) {
    const std::string text =
        "[HKEY_CURRENT_USER\\Software\\X]\n"
        "\"a\"=\"1\"\n"
        "[-Software\\Y]\n"
        "[Software\\Z]\n"
        "\"v\"=\"1\"\n"
        "\"V\"=\"2\"\n"
        "\"gone\"=-\n"
        "\"bad\"=hex(zz):00\n"
        "\"dw\"=dword:123456789\n"
        "[]\n";
    Document doc = regtext::Parse(text);
    std::vector<std::string> reasons;
    for (auto& p : doc.problems) reasons.push_back(p.reason);
    // The eight problems, in file order: the key in another hive, the value under that rejected
    // key, the deletion header, the duplicate "V", the "=-" deletion, the bad hex type, the
    // nine-digit dword, and the empty section name.
    ASSERT_EQ(reasons.size(), 8u);
    EXPECT_EQ(reasons[0], "key outside the machine key");
    EXPECT_EQ(reasons[1], "value outside any key");
    EXPECT_EQ(reasons[2], "key deletion entries are not supported");
    EXPECT_EQ(reasons[3], "value given twice; the later one is kept");
    EXPECT_EQ(reasons[4], "value deletion entries are not supported");
    EXPECT_EQ(reasons[5], "bad value type in hex(..)");
    EXPECT_EQ(reasons[6], "bad dword");
    EXPECT_EQ(reasons[7], "empty key name");
    // Of the two spellings the later value wins: "2" with its NUL.
    EXPECT_EQ(Find(doc, "Software\\Z", "v")->data, Bytes({'2', 0}));
    // A key outside the machine key is never created, so its value has nowhere to go.
    EXPECT_FALSE(doc.keys.count("Software\\X"));
}

TEST(RegText, TruncatedAndGarbageInputNeverCrashesAndIsBounded) {
    const std::string good =
        "[Software\\Vasker\\Orvane]\n\"Timeout\"=hex:05,00,00,00\n\"Provider Name\"=\"x\\\"y\"\n"
        "\"long\"=hex:01,\\\n02\n";
    // Cuts the sample at every byte, including inside an escape and inside a continuation.
    // Whatever loads must format into text that parses back to the same number of keys.
    for (size_t cut = 0; cut <= good.size(); ++cut) {
        Document doc = regtext::Parse(good.substr(0, cut));
        EXPECT_EQ(regtext::Parse(regtext::Format(doc)).keys.size(), doc.keys.size()) << cut;
    }
    // The fixed seed gives the same noise on every run, so a failure can be repeated.
    std::mt19937 rng(7);
    std::string noise(200000, '\0');
    for (char& c : noise) c = static_cast<char>(rng());
    Document doc = regtext::Parse(noise);
    // Problems stop being collected at kMaxProblems. At most one extra entry may follow, and when
    // it does its reason mentions more problems.
    EXPECT_LE(doc.problems.size(), regtext::kMaxProblems + 1);
    if (doc.problems.size() > regtext::kMaxProblems) {
        EXPECT_NE(doc.problems.back().reason.find("more problems"), std::string::npos);
    }

    // A quoted string of 1 << 20 = 1048576 characters loads whole, plus its NUL.
    std::string huge = "[Software\\A]\n\"big\"=\"" + std::string(1 << 20, 'x') + "\"\n";
    Document big = regtext::Parse(huge);
    EXPECT_EQ(Find(big, "Software\\A", "big")->data.size(), (1u << 20) + 1);
}

// Each load-and-save of a hand-edited file must leave the same text once normalised: a line that
// drifted (stray CRs) or a key that reappeared (a blank name component) grew the file at every save.
TEST(RegText, SavingAgainNeverChangesANormalisedFile) {
    // Fragments with stray carriage returns, space-only path components and empty names.
    const char* cases[] = {
        "]\r\r\r",
        "\"a\"=\"b\"\r\r\n",
        "[ \\x]\n\"v\"=hex:01\n",
        "[Software\\  \\Vasker]\n",
        "[ ]\n[\\-\xff]\n",
    };
    // The first pass may normalise the text. From the second pass on, Parse followed by Format
    // must give back the same text.
    for (const char* text : cases) {
        std::string once = regtext::Format(regtext::Parse(text));
        std::string twice = regtext::Format(regtext::Parse(once));
        EXPECT_EQ(regtext::Format(regtext::Parse(twice)), twice) << text;
    }
}

TEST(RegText, RegistryLoadsAHandEditedFileAndExposesItsProblems) {
    Registry reg;
    reg.LoadFromText(
        "[Software\\Vasker\\Orvane\\Protocols\\Port_0]\n"
        "\"from_cli\"=\"80\"\n"  // a number typed as text: loads as REG_SZ, the caller sees the type
        "\"to_srv\"=hex:50\n"      // short: one byte stored
        "garbage\n");
    // Only "garbage" is a problem. A number typed as text and a one-byte hex run are both valid
    // values.
    ASSERT_EQ(reg.LoadProblems().size(), 1u);
    RegKey k;
    ASSERT_EQ(reg.OpenKey("Software\\Vasker\\Orvane\\Protocols\\Port_0", &k), ERROR_SUCCESS);
    uint8_t buf[4] = {0xAA, 0xAA, 0xAA, 0xAA};
    uint32_t type = 0, size = 4;
    // The size is 3, "80" plus NUL, and the fourth byte keeps 0xAA because only the stored bytes
    // are copied.
    EXPECT_EQ(reg.QueryValue(k, "from_cli", &type, buf, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(size, 3u);
    EXPECT_EQ(std::memcmp(buf, "80\0\xAA", 4), 0);
    size = 4;
    type = 0;
    std::memset(buf, 0xAA, 4);
    // The size and the buffer are reset first, so this query sees a fresh four-byte room.
    EXPECT_EQ(reg.QueryValue(k, "to_srv", &type, buf, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_BINARY);
    // hex:50 stores exactly one byte; it is not padded to four.
    EXPECT_EQ(size, 1u);
    EXPECT_EQ(buf[0], 0x50);
    EXPECT_EQ(buf[1], 0xAA);
}

}  // namespace
}  // namespace kx
