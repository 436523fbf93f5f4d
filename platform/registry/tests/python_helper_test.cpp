// The Python helper the end-to-end tests use and this library must read each other's files.
#include "platform/base/files.h"
#include "platform/base/record.h"
#include "platform/base/tests/test_dir.h"
#include "platform/registry/registry.h"

#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <unistd.h>

namespace kx {
namespace {

constexpr const char* kPython = "/usr/bin/python3";

int RunPython(const std::string& script, std::string* out = nullptr) {
    std::string cmd = std::string(kPython) + " -c '" + script + "' 2>&1";
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return -1;
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
    int rc = ::pclose(p);
    if (out) *out = text;
    return rc;
}

std::string Prelude() { return "import sys; sys.path.insert(0, \"" KX_SOURCE_DIR "/tests/e2e\"); import kx_registry as R; "; }

class PythonHelper : public ::testing::Test {
protected:
    void SetUp() override {
        if (::access(kPython, X_OK) != 0) GTEST_SKIP() << "no " << kPython;
    }
};

TEST_F(PythonHelper, FileWrittenByTheHelperLoadsHere) {
    test::TempDir d;
    const std::string path = d / "Kestrix.reg";
    std::string out;
    ASSERT_EQ(RunPython(Prelude() +
                            "r = R.high_port_registry({\"http\": 18080, \"smtp\": 18025}, upstream={\"http\": 19000}); "
                            "r.set(R.PRODUCT_KEY, \"Path log file\", \"/tmp/a \\\\\\\"b\\\".log\"); "
                            "r.set(R.MAIL_KEY, \"abil\", R.u32(1)); "
                            "r.save(\"" + path + "\")",
                        &out),
              0)
        << out;
    Registry reg;
    ASSERT_TRUE(reg.Open(path));
    EXPECT_TRUE(reg.LoadProblems().empty()) << reg.LoadProblems()[0].ToString();

    auto u32 = [&](const std::string& key, const char* name) {
        RegKey k;
        EXPECT_EQ(reg.OpenKey(key, &k), ERROR_SUCCESS) << key;
        uint8_t b[4] = {};
        uint32_t size = 4, type = 0;
        EXPECT_EQ(reg.QueryValue(k, name, &type, b, &size), ERROR_SUCCESS) << key << " " << name;
        EXPECT_EQ(type, REG_BINARY);
        EXPECT_EQ(size, 4u);
        return GetU32LE(b, 0);
    };
    const std::string protocols = "Software\\Vasker\\Orvane\\Protocols\\Port_";
    EXPECT_EQ(u32(protocols + "0", "from_cli"), 18080u);
    EXPECT_EQ(u32(protocols + "0", "to_srv"), 19000u);
    EXPECT_EQ(u32(protocols + "0", "type"), 0x20001u);
    EXPECT_EQ(u32(protocols + "5", "from_cli"), 18025u);
    EXPECT_EQ(u32(protocols + "5", "to_srv"), 25u);
    for (int row : {1, 2, 3, 4, 6, 7, 8, 9, 10, 11, 12, 13, 14, 19})
        EXPECT_EQ(u32(protocols + std::to_string(row), "from_cli"), 0u) << "row " << row << " stays off";
    EXPECT_EQ(u32("Software\\Vasker\\Orvane\\MailServer", "abil"), 1u);

    RegKey k;
    ASSERT_EQ(reg.OpenKey(protocols + "0", &k), ERROR_SUCCESS);
    uint8_t flags[2];
    uint32_t size = 2;
    EXPECT_EQ(reg.QueryValue(k, "flags", nullptr, flags, &size), ERROR_SUCCESS);
    EXPECT_EQ(GetU16LE(flags, 0), 2);
    std::string text;
    ASSERT_EQ(reg.OpenKey("Software\\Vasker\\Orvane", &k), ERROR_SUCCESS);
    EXPECT_TRUE(reg.GetString(k, "Path log file", &text));
    EXPECT_EQ(text, "/tmp/a \\\"b\".log");
    ASSERT_EQ(reg.OpenKey(protocols + "9", &k), ERROR_SUCCESS);
    EXPECT_TRUE(reg.GetString(k, "sign", &text));
    EXPECT_EQ(text, "dns");

    std::string ours;
    ASSERT_TRUE(ReadWholeFile(path, ours));
    EXPECT_EQ(reg.ToText(), ours) << "both write the same text for the same content";
}

TEST_F(PythonHelper, FileWrittenHereReadsStrictlyThere) {
    test::TempDir d;
    const std::string path = d / "Kestrix.reg";
    {
        Registry reg;
        ASSERT_TRUE(reg.Open(path));
        RegKey k;
        reg.CreateKey("Software\\Vasker\\Orvane\\FaxServer", &k);
        reg.SetString(k, "ComName", "COM1");
        const uint8_t attempt = 3;
        reg.SetValue(k, "Attempt", REG_BINARY, &attempt, 1);
        const uint8_t odd[] = {'a', 0, 'b'};
        reg.SetValue(k, "Odd", REG_SZ, odd, 3);
        const uint32_t word = 0x01020304;
        reg.SetValue(k, "Word", REG_DWORD, &word, 4);
    }
    std::string out;
    ASSERT_EQ(RunPython(Prelude() + "r = R.Registry.load(\"" + path + "\"); k = R.FAX_KEY; "
                            "assert r.get_text(k, \"comname\") == \"COM1\", r.get_text(k, \"comname\"); "
                            "assert r.get_int(k, \"Attempt\") == 3; "
                            "assert r.get_raw(k, \"Odd\") == (R.REG_SZ, b\"a\\0b\"), r.get_raw(k, \"Odd\"); "
                            "assert r.get_int(k, \"Word\") == 0x01020304; "
                            "assert open(\"" + path + "\").read() == r.to_text()",
                        &out),
              0)
        << out;
}

}  // namespace
}  // namespace kx
