#include "engine/tests/support/temp_home.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "engine/core/path_utils.h"
#include "platform/base/home.h"

namespace kx::test {

TempHome::TempHome() {
    const char* base = std::getenv("KESTRIX_TEST_TMP");
    std::string root = base && *base ? base : "/tmp";
    mkdir(root.c_str(), 0755);
    std::string pattern = root + "/kx-engine-XXXXXX";
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed in " + root);
    dir_ = pattern;
    previousHome_ = HomeDir();
    SetHomeDir(dir_);
}

TempHome::~TempHome() {
    SetHomeDir(previousHome_);
    DeleteDirectoryTree(dir_.c_str());
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

bool FileExists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

}  // namespace kx::test
