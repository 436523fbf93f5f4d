/*
 * Tests the Registry class and the Win32-shaped free functions against what the header promises.
 * The tests cover QueryValue's size and buffer rules, names that ignore case but keep their first
 * spelling, byte-exact round trips through the file, file mode 0600, batches that write once,
 * refusing to overwrite an unreadable file, keeping a change after a failed write, enumeration
 * order, deletion, argument checks, concurrent writers, and the default registry in the home
 * directory. Most tests use a Registry held only in memory. Tests that touch disk bind to a file
 * in a temporary directory and then open it with a second Registry, to see what was really
 * written.
 */
#include "platform/registry/registry.h"

#include "platform/base/files.h"
#include "platform/base/home.h"
#include "platform/base/record.h"
#include "platform/base/tests/test_dir.h"

#include <cstring>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <thread>
#include <vector>

namespace kx {
namespace {

constexpr const char* kPort0 = "Software\\Vasker\\Orvane\\Protocols\\Port_0";

// Reads four bytes little-endian from offset 0, so {0x50,0,0,0} gives 80.
uint32_t U32(const uint8_t* p) { return GetU32LE(p, 0); }

TEST(Registry, QueryValueFollowsTheWin32Rules) {
    Registry reg;
    RegKey k;
    ASSERT_EQ(reg.CreateKey(kPort0, &k), ERROR_SUCCESS);
    // 0x50 little-endian in four bytes is the number 80.
    const uint8_t port[4] = {0x50, 0, 0, 0};
    ASSERT_EQ(reg.SetValue(k, "from_cli", REG_BINARY, port, 4), ERROR_SUCCESS);
    const uint8_t flags[2] = {0x02, 0};
    ASSERT_EQ(reg.SetValue(k, "flags", REG_BINARY, flags, 2), ERROR_SUCCESS);

    // Missing: 2, buffer untouched.
    uint8_t buf[8];
    // Fills the buffer with 0xEE to mark every byte the call must leave untouched.
    std::memset(buf, 0xEE, sizeof buf);
    uint32_t size = 4, type = 99;
    // A missing value returns 2 and writes nothing into the buffer.
    EXPECT_EQ(reg.QueryValue(k, "to_srv", &type, buf, &size), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(buf[0], 0xEE);

    // Stored 4 bytes, room 2: 234, buffer untouched, the size needed reported.
    size = 2;
    // Four stored bytes against a room of 2 gives 234. *size reports the 4 needed, and none of the
    // eight buffer bytes changes.
    EXPECT_EQ(reg.QueryValue(k, "from_cli", &type, buf, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 4u);
    for (uint8_t b : buf) EXPECT_EQ(b, 0xEE);

    // Stored 2 bytes, room 4: success, only 2 bytes overwritten.
    size = 4;
    // "FLAGS" finds the value set as "flags".
    EXPECT_EQ(reg.QueryValue(k, "FLAGS", &type, buf, &size), ERROR_SUCCESS) << "names ignore case";
    EXPECT_EQ(type, REG_BINARY);
    EXPECT_EQ(size, 2u);
    EXPECT_EQ(buf[0], 0x02);
    EXPECT_EQ(buf[1], 0x00);
    // Only the two stored bytes are copied, and the bytes past them keep 0xEE.
    EXPECT_EQ(buf[2], 0xEE);
    EXPECT_EQ(buf[3], 0xEE);

    // Exact fit, and a size-only query.
    size = 4;
    EXPECT_EQ(reg.QueryValue(k, "from_cli", &type, buf, &size), ERROR_SUCCESS);
    EXPECT_EQ(U32(buf), 80u);
    size = 0;
    // With null data, only the size is reported, even though the size passed in is 0.
    EXPECT_EQ(reg.QueryValue(k, "from_cli", &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 4u);
}

TEST(Registry, KeysAndNamesIgnoreCaseAndKeepTheirFirstSpelling) {
    Registry reg;
    RegKey a, b;
    ASSERT_EQ(reg.CreateKey("Software\\Vasker\\Orvane\\MailServer", &a), ERROR_SUCCESS);
    // The path in the returned key is the first spelling, not the spelling passed in.
    ASSERT_EQ(reg.OpenKey("SOFTWARE\\vasker\\ORVANE\\mailserver", &b), ERROR_SUCCESS);
    EXPECT_EQ(b.path, "Software\\Vasker\\Orvane\\MailServer");
    ASSERT_EQ(reg.SetString(a, "hostname", "office.example"), ERROR_SUCCESS);
    // Setting through the other handle with the name in another case replaces the same value. The
    // name keeps its first spelling, and the key still holds only one value.
    ASSERT_EQ(reg.SetString(b, "HOSTNAME", "other.example"), ERROR_SUCCESS);
    std::string name;
    ASSERT_EQ(reg.EnumValue(a, 0, &name, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(name, "hostname");
    EXPECT_EQ(reg.EnumValue(a, 1, &name, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
    std::string text;
    EXPECT_TRUE(reg.GetString(a, "Hostname", &text));
    EXPECT_EQ(text, "other.example");

    RegKey missing;
    EXPECT_EQ(reg.OpenKey("Software\\Nothing", &missing), ERROR_FILE_NOT_FOUND);
    // CreateKey created every ancestor, and KeyExists matches them without case.
    EXPECT_TRUE(reg.KeyExists("software\\vasker")) << "ancestors are created with the key";
}

TEST(Registry, StringsCarryTheirNul) {
    Registry reg;
    RegKey k;
    reg.CreateKey("Software\\Vasker\\Orvane", &k);
    // sizeof counts the NUL: 12 characters + 1 = 13 bytes.
    const char text[] = "mail.example";  // a caller stores length + 1
    ASSERT_EQ(reg.SetValue(k, "SMTP server", REG_SZ, text, sizeof text), ERROR_SUCCESS);
    uint32_t type = 0, size = 0;
    ASSERT_EQ(reg.QueryValue(k, "SMTP server", &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(size, sizeof text);
    char small[5];
    size = sizeof small;
    // A 5-byte buffer is smaller than the 13 bytes stored, so the call answers ERROR_MORE_DATA.
    EXPECT_EQ(reg.QueryValue(k, "SMTP server", &type, small, &size), ERROR_MORE_DATA);
}

TEST(Registry, EveryWidthAndTextSurvivesTheFileByteForByte) {
    test::TempDir d;
    const std::string path = d / "Kestrix.reg";
    struct Item {
        const char* key;
        const char* name;
        uint32_t type;
        std::vector<uint8_t> bytes;
    };
    // Appends the NUL the way a caller passes REG_SZ text.
    auto sz = [](std::string s) {
        std::vector<uint8_t> v(s.begin(), s.end());
        v.push_back(0);
        return v;
    };
    // The items cover what the quoted text form cannot carry as it stands: no NUL, an inner NUL,
    // control bytes, empty data, quotes and backslashes, other types, the default name, and a name
    // with '=', ']' and '"'. Each must come back with the same type and the same bytes after the
    // file is reloaded.
    const std::vector<Item> items = {
        {"Software\\Vasker\\Orvane", "Retry call", REG_BINARY, {0x01}},
        {"Software\\Vasker\\Orvane", "Flags", REG_BINARY, {0x01, 0x00}},
        {"Software\\Vasker\\Orvane", "Timeout", REG_BINARY, {0x05, 0x00, 0x00, 0x00}},
        {"Software\\Vasker\\Orvane", "Empty binary", REG_BINARY, {}},
        {"Software\\Vasker\\Orvane", "Provider Name", REG_SZ, sz("My \"ISP\" \\ dial")},
        {"Software\\Vasker\\Orvane", "Path log file", REG_SZ, sz("C:\\Kestrix\\Kestrix.log")},
        {"Software\\Vasker\\Orvane", "Empty text", REG_SZ, sz("")},
        {"Software\\Vasker\\Orvane", "Latin", REG_SZ, sz("caf\xe9 \xc3\xa9")},
        {"Software\\Vasker\\Orvane", "No NUL", REG_SZ, {'a', 'b'}},
        {"Software\\Vasker\\Orvane", "Inner NUL", REG_SZ, {'a', 0, 'b', 0}},
        {"Software\\Vasker\\Orvane", "Line break", REG_SZ, sz("a\r\nb")},
        {"Software\\Vasker\\Orvane", "Tab", REG_SZ, sz("a\tb")},
        {"Software\\Vasker\\Orvane", "", REG_SZ, sz("default value")},
        {"Software\\Vasker\\Orvane", "Word", REG_DWORD, {1, 2, 3, 4}},
        {"Software\\Vasker\\Orvane", "Odd type", 7, {'x', 0, 0}},
        {"Software\\Vasker\\Orvane\\FwdTable\\Table_29", "send_to", REG_SZ, sz("host.example")},
        {"Software\\Vasker\\Orvane\\Protocols\\Port_19", "type", REG_BINARY, {0x01, 0x00, 0x02, 0x00}},
        {"Software\\Vasker\\Orvane\\Protocols\\Port_19", "name=with]odd\"chars", REG_BINARY, {0xFF}},
    };
    {
        // The block ends reg's life before the file is reopened. Each change was already written
        // as it was made.
        Registry reg;
        ASSERT_TRUE(reg.Open(path));
        for (const Item& it : items) {
            RegKey k;
            ASSERT_EQ(reg.CreateKey(it.key, &k), ERROR_SUCCESS);
            ASSERT_EQ(reg.SetValue(k, it.name, it.type, it.bytes.data(), static_cast<uint32_t>(it.bytes.size())),
                      ERROR_SUCCESS);
        }
        // A key with no values must still be written, so that it exists after reload.
        RegKey empty;
        reg.CreateKey("Software\\Vasker\\Orvane\\Empty key", &empty);
    }
    Registry back;
    ASSERT_TRUE(back.Open(path));
    EXPECT_TRUE(back.LoadProblems().empty()) << back.LoadProblems()[0].ToString();
    for (const Item& it : items) {
        RegKey k;
        ASSERT_EQ(back.OpenKey(it.key, &k), ERROR_SUCCESS);
        // 64 bytes is enough for the longest item.
        uint8_t buf[64];
        uint32_t size = sizeof buf, type = 0;
        ASSERT_EQ(back.QueryValue(k, it.name, &type, buf, &size), ERROR_SUCCESS) << it.name;
        EXPECT_EQ(type, it.type) << it.name;
        EXPECT_EQ(std::vector<uint8_t>(buf, buf + size), it.bytes) << it.name;
    }
    EXPECT_TRUE(back.KeyExists("Software\\Vasker\\Orvane\\Empty key"));

    std::string text;
    ASSERT_TRUE(ReadWholeFile(path, text));
    // A REG_BINARY value is written as plain hex: without a type number, and a key header is
    // followed directly by its values, each line ending in \n.
    EXPECT_NE(text.find("[Software\\Vasker\\Orvane\\Protocols\\Port_19]\n\"type\"=hex:01,00,02,00\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\"Timeout\"=hex:05,00,00,00\n"), std::string::npos);
    // Quotes and backslashes inside REG_SZ text are escaped with a backslash.
    EXPECT_NE(text.find("\"Provider Name\"=\"My \\\"ISP\\\" \\\\ dial\"\n"), std::string::npos);
    // Formatting the reloaded registry reproduces the file byte for byte.
    EXPECT_EQ(back.ToText(), text) << "loading and writing again changes nothing";
}

TEST(Registry, FileIsPrivateAndEveryChangeIsOnDisk) {
    test::TempDir d;
    const std::string path = d / "Kestrix.reg";
    Registry reg;
    ASSERT_TRUE(reg.Open(path));
    RegKey k;
    reg.CreateKey("Software\\Vasker\\Orvane\\MailServer", &k);
    reg.SetString(k, "hostname", "a.example");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The file is created with owner read and write only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A separate Registry reads only the file, so seeing the value proves the change is on disk.
    Registry other;  // a second reader sees the change without any flush
    ASSERT_TRUE(other.Open(path));
    RegKey ok;
    ASSERT_EQ(other.OpenKey(k.path, &ok), ERROR_SUCCESS);
    std::string v;
    EXPECT_TRUE(other.GetString(ok, "hostname", &v));
    EXPECT_EQ(v, "a.example");
    // The atomic rewrite leaves no temporary file behind in the folder.
    EXPECT_EQ(ListDirectory(d.path(), "*", ListKind::Any), std::vector<std::string>{"Kestrix.reg"});
}

TEST(Registry, BatchWritesOnceAtItsEnd) {
    test::TempDir d;
    const std::string path = d / "Kestrix.reg";
    Registry reg;
    ASSERT_TRUE(reg.Open(path));
    {
        RegistryBatch batch(reg);
        for (int i = 0; i < 20; ++i) {
            RegKey k;
            reg.CreateKey("Software\\Vasker\\Orvane\\Protocols\\Port_" + std::to_string(i), &k);
            uint32_t zero = 0;
            reg.SetValue(k, "from_cli", REG_BINARY, &zero, 4);
        }
        struct stat st {};
        // Inside the batch nothing has been written, so the file does not exist yet and stat
        // fails.
        EXPECT_NE(::stat(path.c_str(), &st), 0) << "nothing written inside the batch";
    }
    // Once the batch's destructor has ended it, one write carries all 20 keys.
    Registry back;
    ASSERT_TRUE(back.Open(path));
    RegKey k;
    EXPECT_EQ(back.OpenKey("Software\\Vasker\\Orvane\\Protocols\\Port_19", &k), ERROR_SUCCESS);
}

// Returns 0 when a registry that cannot read its file refuses to write over it.
int UnreadableScenario(const std::string& path) {
    // Open returns false for a file it cannot read, and records exactly one load problem.
    Registry reg;
    if (reg.Open(path)) return 1;
    if (reg.LoadProblems().size() != 1) return 2;
    RegKey k;
    reg.CreateKey("Software\\Vasker", &k);
    // The change stays in memory and is reported as ERROR_CANTWRITE instead of replacing the file.
    if (reg.SetString(k, "x", "default") != ERROR_CANTWRITE) return 3;
    return 0;
}

TEST(Registry, UnreadableFileIsNeverOverwritten) {
    test::TempDir d;
    const std::string path = d / "Kestrix.reg";
    // Mode 0000 makes the file unreadable to any user but root.
    ASSERT_TRUE(AtomicReplaceFile(path, "[Software\\Vasker]\n\"x\"=\"precious\"\n", 0000));
    if (::geteuid() == 0) {
        // Root reads any file: run the scenario as an unprivileged user in a child, with a folder it may
        // write to, so only the registry's own refusal keeps the file.
        ::chmod(d.path().c_str(), 0777);
        pid_t pid = ::fork();
        if (pid == 0) {
            // Exit code 10 marks a failure to change identity, and the parent turns that into a
            // skip.
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(10);
            ::_exit(UnreadableScenario(path));
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        if (WEXITSTATUS(status) == 10) GTEST_SKIP() << "cannot drop privileges";
        EXPECT_EQ(WEXITSTATUS(status), 0);
    } else {
        EXPECT_EQ(UnreadableScenario(path), 0);
    }
    std::string text;
    ASSERT_TRUE(ReadWholeFile(path, text));
    // The original content is still in the file after the scenario.
    EXPECT_NE(text.find("precious"), std::string::npos);
}

TEST(Registry, WriteFailureKeepsTheChangeForTheNextWrite) {
    test::TempDir d;
    // The parent folder does not exist, so the atomic write cannot create its file.
    const std::string path = d / "sub/Kestrix.reg";  // folder missing: writes fail
    Registry reg;
    ASSERT_TRUE(reg.Open(path));
    RegKey k;
    reg.CreateKey("Software\\Vasker", &k);
    // The failed write keeps "a" in memory.
    EXPECT_EQ(reg.SetString(k, "a", "1"), ERROR_CANTWRITE);
    ASSERT_TRUE(CreateDirectories(d / "sub"));
    // Once the folder exists, the next write succeeds and carries both "a" and "b".
    EXPECT_EQ(reg.SetString(k, "b", "2"), ERROR_SUCCESS);
    Registry back;
    ASSERT_TRUE(back.Open(path));
    RegKey bk;
    ASSERT_EQ(back.OpenKey("Software\\Vasker", &bk), ERROR_SUCCESS);
    std::string v;
    // Finding "a" on disk proves the earlier change was carried by the later write.
    EXPECT_TRUE(back.GetString(bk, "a", &v));
    EXPECT_EQ(v, "1");
}

TEST(Registry, EnumeratesSubkeysInNameOrderAndValuesInSetOrder) {
    Registry reg;
    RegKey k, root;
    for (const char* p : {"Software\\Vasker\\Orvane\\Protocols", "Software\\Vasker\\Orvane\\FwdTable\\Table_0",
                          "Software\\Vasker\\Orvane\\MailServer", "Software\\Vasker\\Orvane\\FaxServer"})
        reg.CreateKey(p, &k);
    ASSERT_EQ(reg.OpenKey("Software\\Vasker\\Orvane", &root), ERROR_SUCCESS);
    std::vector<std::string> names;
    std::string n;
    // Only names one level below are listed, in name order. FwdTable appears once, though the key
    // created was its child Table_0.
    for (uint32_t i = 0; reg.EnumKey(root, i, &n) == ERROR_SUCCESS; ++i) names.push_back(n);
    EXPECT_EQ(names, (std::vector<std::string>{"FaxServer", "FwdTable", "MailServer", "Protocols"}));

    // Each value is named and filled with the same text.
    for (const char* v : {"sign", "to_srv", "from_cli"}) reg.SetString(root, v, v);
    names.clear();
    for (uint32_t i = 0; reg.EnumValue(root, i, &n, nullptr, nullptr) == ERROR_SUCCESS; ++i) names.push_back(n);
    // Values come in the order they were first set, not in name order.
    EXPECT_EQ(names, (std::vector<std::string>{"sign", "to_srv", "from_cli"}));

    RegKey machine;
    // The empty path opens the machine key, and the only key directly below it is Software.
    ASSERT_EQ(reg.OpenKey("", &machine), ERROR_SUCCESS);
    ASSERT_EQ(reg.EnumKey(machine, 0, &n), ERROR_SUCCESS);
    EXPECT_EQ(n, "Software");
    EXPECT_EQ(reg.EnumKey(machine, 1, &n), ERROR_NO_MORE_ITEMS);
}

TEST(Registry, DeletedKeysAndValues) {
    Registry reg;
    RegKey k, sub;
    reg.CreateKey("Software\\Vasker\\Orvane\\Protocols", &k);
    reg.CreateKey("Software\\Vasker\\Orvane\\Protocols\\Port_3", &sub);
    reg.SetString(sub, "sign", "pop3");
    // DeleteValue matches the name without case, so a second delete finds nothing and returns 2.
    EXPECT_EQ(reg.DeleteValue(sub, "SIGN"), ERROR_SUCCESS);
    EXPECT_EQ(reg.DeleteValue(sub, "sign"), ERROR_FILE_NOT_FOUND);
    // A differently cased path deletes the key and everything below it.
    EXPECT_EQ(reg.DeleteKey("software\\vasker\\orvane\\protocols"), ERROR_SUCCESS);
    EXPECT_FALSE(reg.KeyExists("Software\\Vasker\\Orvane\\Protocols\\Port_3"));
    // The parent of the deleted key stays.
    EXPECT_TRUE(reg.KeyExists("Software\\Vasker\\Orvane"));
    // The handle still holds its path, but the key is gone, so calls answer ERROR_KEY_DELETED
    // rather than 2.
    EXPECT_EQ(reg.SetString(sub, "sign", "x"), ERROR_KEY_DELETED);
    uint32_t size = 0;
    EXPECT_EQ(reg.QueryValue(sub, "sign", nullptr, nullptr, &size), ERROR_KEY_DELETED);
    EXPECT_EQ(reg.DeleteKey("Software\\Nothing"), ERROR_FILE_NOT_FOUND);
}

TEST(Registry, RefusesBadArguments) {
    Registry reg, other;
    RegKey k, closed;
    reg.CreateKey("Software", &k);
    // A newline in a value name or a key path is refused with ERROR_INVALID_PARAMETER. closed
    // stays unopened and is used as a closed key further down.
    EXPECT_EQ(reg.SetValue(k, "bad\nname", REG_SZ, "x", 2), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(reg.CreateKey("Soft\nware", &closed), ERROR_INVALID_PARAMETER);
    // Null data with a nonzero size is refused.
    EXPECT_EQ(reg.SetValue(k, "x", REG_BINARY, nullptr, 4), ERROR_INVALID_PARAMETER);
    // k was opened by reg, so a different Registry rejects it as a handle.
    EXPECT_EQ(other.SetString(k, "x", "y"), ERROR_INVALID_HANDLE) << "a key of another registry";
    uint8_t b[4];
    // A null size pointer is refused.
    EXPECT_EQ(reg.QueryValue(k, "x", nullptr, b, nullptr), ERROR_INVALID_PARAMETER);
    // closed has no registry, so the free function answers ERROR_INVALID_HANDLE.
    EXPECT_EQ(RegQueryValue(closed, "x", nullptr, b, nullptr), ERROR_INVALID_HANDLE);
    RegKey copy = k;
    // Closing the copy clears only the copy; k is a separate object and stays open.
    EXPECT_EQ(RegCloseKey(copy), ERROR_SUCCESS);
    EXPECT_FALSE(copy.IsOpen());
    // Closing an already-closed key answers ERROR_INVALID_HANDLE.
    EXPECT_EQ(RegCloseKey(copy), ERROR_INVALID_HANDLE);
}

TEST(Registry, ConcurrentWritersAllLand) {
    test::TempDir d;
    Registry reg;
    ASSERT_TRUE(reg.Open(d / "Kestrix.reg"));
    std::vector<std::thread> ts;
    for (int t = 0; t < 4; ++t)
        ts.emplace_back([&, t] {
            RegKey k;
            reg.CreateKey("Software\\T" + std::to_string(t), &k);
            // i is stored as four bytes in host order and read back into a uint32_t at the end.
            for (uint32_t i = 0; i < 25; ++i) reg.SetValue(k, "v" + std::to_string(i), REG_BINARY, &i, 4);
        });
    for (auto& t : ts) t.join();
    Registry back;
    ASSERT_TRUE(back.Open(d / "Kestrix.reg"));
    for (int t = 0; t < 4; ++t) {
        RegKey k;
        ASSERT_EQ(back.OpenKey("Software\\T" + std::to_string(t), &k), ERROR_SUCCESS);
        uint32_t v = 0, size = 4;
        // v24 is the last value each thread set, so finding it shows that each thread's full set
        // of changes reached the file.
        EXPECT_EQ(back.QueryValue(k, "v24", nullptr, &v, &size), ERROR_SUCCESS);
        EXPECT_EQ(v, 24u);
    }
}

TEST(Registry, DefaultRegistryLivesInTheHome) {
    test::TempDir d;
    // Sets the home directory before any Reg* call, because Default binds to the home path on
    // first use.
    SetHomeDir(d.path());
    RegKey k;
    // RegCreateKey acts on Registry::Default(), which binds to Kestrix.reg in that home.
    ASSERT_EQ(RegCreateKey("Software\\Vasker\\Orvane", &k), ERROR_SUCCESS);
    const uint8_t one = 1;
    ASSERT_EQ(RegSetValue(k, "Retry call", REG_BINARY, &one, 1), ERROR_SUCCESS);
    EXPECT_EQ(Registry::Default().Path(), d / "Kestrix.reg");
    std::string text;
    ASSERT_TRUE(ReadWholeFile(d / "Kestrix.reg", text));
    // A one-byte REG_BINARY value is written as hex:01.
    EXPECT_NE(text.find("\"Retry call\"=hex:01"), std::string::npos);
    uint8_t got = 0;
    uint32_t size = 1, type = 0;
    // RegQueryValue uses the key's own registry, the default one, and matches the name in another
    // case.
    EXPECT_EQ(RegQueryValue(k, "retry CALL", &type, &got, &size), ERROR_SUCCESS);
    EXPECT_EQ(got, 1);
    EXPECT_EQ(RegCloseKey(k), ERROR_SUCCESS);
}

}  // namespace
}  // namespace kx
