// The local web server: its literal replies, the index page, binary files, and nothing outside its folder.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "engine/localhttp/local_http_server.h"
#include "engine/tests/support/temp_home.h"
#include "platform/base/clock.h"

namespace kx {
namespace {

const char kNotFound[] =
    "HTTP/1.0 404 Not Found\r\nDate: Mon, 01 Jan 2001 00:00:00 GMT\r\nServer: TavlinShare\r\nContent-type: "
    "text/html\r\n\r\n<TITLE>Not Found.</TITLE><H1>Not Found.</H1> The requested object was not found on this server.";

class LocalHttpTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetClock(&clock_);
        folder_ = home_.Path("HTTPsrv");
        mkdir(folder_.c_str(), 0755);
    }
    void TearDown() override { SetClock(nullptr); }

    std::string Serve(const std::string& request, LocalAnswer* answer = nullptr) {
        std::string out;
        LocalAnswer a = ServeLocalFile(request, folder_, [&](std::string_view b) {
            out.append(b);
            return true;
        });
        if (answer) *answer = a;
        return out;
    }

    test::TempHome home_;
    FakeClock clock_{978307200000};
    std::string folder_;
};

TEST_F(LocalHttpTest, IndexPageWithoutALength) {
    test::WriteFile(folder_ + "/index.htm", "<p>old index</p>");
    EXPECT_EQ(Serve("GET / HTTP/1.1\r\nHost: x\r\n\r\n"),
              "HTTP/1.0 200 OK\r\nDate: Mon, 01 Jan 2001 00:00:00 GMT\r\nServer: TavlinShare\r\n\r\n<p>old index</p>");
    test::WriteFile(folder_ + "/index.html", "<p>index</p>");
    EXPECT_NE(Serve("GET / HTTP/1.0\r\n\r\n").find("\r\n\r\n<p>index</p>"), std::string::npos);
}

TEST_F(LocalHttpTest, FilesWithTheirLength) {
    std::string binary;
    for (int i = 0; i < 200000; ++i) binary.push_back(static_cast<char>((i * 7919) & 0xFF));
    mkdir((folder_ + "/Mail").c_str(), 0755);
    test::WriteFile(folder_ + "/Mail/Setup.EXE", binary);
    test::WriteFile(folder_ + "/Mail/read.html", "hello");
    EXPECT_EQ(Serve("GET /mail/setup.exe?version=2 HTTP/1.1\r\n\r\n"),
              "HTTP/1.0 200 OK\r\nDate: Mon, 01 Jan 2001 00:00:00 GMT\r\nServer: TavlinShare\r\nContent-Type: "
              "application/octet-stream\r\nContent-Length: 200000\r\n\r\n" + binary);
    EXPECT_EQ(Serve("GET /Mail/read.html HTTP/1.1\r\n\r\n"),
              "HTTP/1.0 200 OK\r\nDate: Mon, 01 Jan 2001 00:00:00 GMT\r\nServer: TavlinShare\r\nContent-Length: 5\r\n\r\n"
              "hello");
    // A file whose head happens to hold a Date line is sent as it is.
    test::WriteFile(folder_ + "/note.txt", "HTTP/1.0 200 OK\r\nDate: x\r\n\r\n");
    EXPECT_NE(Serve("GET /note.txt HTTP/1.0\r\n\r\n").find("\r\n\r\nHTTP/1.0 200 OK\r\nDate: x\r\n\r\n"),
              std::string::npos);
}

TEST_F(LocalHttpTest, MissingFilesAndNoPath) {
    LocalAnswer a;
    EXPECT_EQ(Serve("GET / HTTP/1.1\r\n\r\n", &a), kNotFound);  // no index at all
    EXPECT_EQ(a, LocalAnswer::NotFound);
    EXPECT_EQ(Serve("GET /missing.html HTTP/1.1\r\n\r\n"), kNotFound);
    mkdir((folder_ + "/dir").c_str(), 0755);
    EXPECT_EQ(Serve("GET /dir HTTP/1.1\r\n\r\n"), kNotFound);
    EXPECT_EQ(Serve("GET", &a), "");
    EXPECT_EQ(a, LocalAnswer::None);
    EXPECT_EQ(Serve("", &a), "");
    EXPECT_EQ(a, LocalAnswer::None);
}

TEST_F(LocalHttpTest, NothingOutsideTheFolder) {
    test::WriteFile(home_.Path("secret.txt"), "secret");
    mkdir((folder_ + "/sub").c_str(), 0755);
    test::WriteFile(folder_ + "/sub/page.html", "ok");
    ASSERT_EQ(symlink(home_.Path("secret.txt").c_str(), (folder_ + "/link.txt").c_str()), 0);
    ASSERT_EQ(symlink(home_.Dir().c_str(), (folder_ + "/up").c_str()), 0);
    const char* refused[] = {
        "GET /../secret.txt HTTP/1.1",
        "GET /sub/../../secret.txt HTTP/1.1",
        "GET /%2e%2e/secret.txt HTTP/1.1",
        "GET /%2E%2e/secret.txt HTTP/1.1",
        "GET /sub/%2e%2e/page.html HTTP/1.1",
        "GET /..\\secret.txt HTTP/1.1",
        "GET \\..\\secret.txt HTTP/1.1",
        "GET /./sub/page.html HTTP/1.1",
        "GET ../secret.txt HTTP/1.1",
        "GET secret.txt HTTP/1.1",
        "GET C:\\secret.txt HTTP/1.1",
        "GET /C:/secret.txt HTTP/1.1",
        "GET /link.txt HTTP/1.1",
        "GET /up/secret.txt HTTP/1.1",
        "GET /sub%2f..%2f..%2fsecret.txt HTTP/1.1",
    };
    for (const char* line : refused) {
        std::string out = Serve(std::string(line) + "\r\n\r\n");
        EXPECT_EQ(out, kNotFound) << line;
    }
    // An absolute file system path is read as a path below the folder.
    EXPECT_EQ(Serve("GET " + home_.Path("secret.txt") + " HTTP/1.1\r\n\r\n"), kNotFound);
    EXPECT_EQ(Serve("GET //sub//page.html HTTP/1.1\r\n\r\n").substr(0, 15), "HTTP/1.0 200 OK");
}

TEST_F(LocalHttpTest, TheFolderIsMadeWhenMissing) {
    rmdir(folder_.c_str());
    EXPECT_EQ(Serve("GET /x HTTP/1.1\r\n\r\n"), kNotFound);
    struct stat st {};
    EXPECT_EQ(stat(folder_.c_str(), &st), 0);
}

TEST_F(LocalHttpTest, NoAnswerWithoutADate) {
    clock_.SetWall(-62135596800000LL);
    test::WriteFile(folder_ + "/index.html", "x");
    LocalAnswer a;
    EXPECT_EQ(Serve("GET / HTTP/1.1\r\n\r\n", &a), "");
    EXPECT_EQ(a, LocalAnswer::None);
}

}  // namespace
}  // namespace kx
