// Times a quarter turn of a one-bit fax page through libGrellow.so: the turn alone, and the whole
// read-turn-write of BMP files as ImageMagick's convert does it.
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>
#include "platform/gdi/gdi.h"

using namespace kx::gdi;
using Clock = std::chrono::steady_clock;

// Reads a BMP file and returns everything after its file header (info header, colour table and
// pixels) in a movable global block; returns nullptr when the file is shorter than the file
// header.
static HGLOBAL ReadBmp(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (file.size() < sizeof(BITMAPFILEHEADER)) return nullptr;
    HGLOBAL dib = GlobalAlloc(GHND, file.size() - sizeof(BITMAPFILEHEADER));
    std::memcpy(GlobalLock(dib), file.data() + sizeof(BITMAPFILEHEADER), GlobalSize(dib));
    GlobalUnlock(dib);
    return dib;
}

// Writes dib back out with a newly built file header whose pixel offset counts the file header, a
// 40-byte info header and four bytes per colour entry. Example: a one-bit page with biClrUsed 0
// has 1 << 1 = 2 colours, so its pixels start 48 bytes past the file header; above eight bits per
// pixel the table counts as empty.
static void WriteBmp(const char* path, HGLOBAL dib) {
    BITMAPFILEHEADER f{};
    auto* h = static_cast<BITMAPINFOHEADER*>(GlobalLock(dib));
    uint32_t colours = h->biClrUsed ? h->biClrUsed : (h->biBitCount <= 8 ? 1u << h->biBitCount : 0);
    f.bfType = 0x4D42;
    f.bfSize = DWORD(sizeof f + GlobalSize(dib));
    f.bfOffBits = DWORD(sizeof f + 40 + 4 * colours);
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(&f), sizeof f);
    out.write(reinterpret_cast<const char*>(h), std::streamsize(GlobalSize(dib)));
    GlobalUnlock(dib);
}

// Sorts a copy and takes the element at size/2, so an even count gives the upper middle: index 15
// of the 30 turns and index 5 of the 10 whole runs.
static double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s libGrellow.so page.bmp out.bmp\n", argv[0]);
        return 2;
    }
    void* lib = dlopen(argv[1], RTLD_NOW);
    if (!lib) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    auto rotate = reinterpret_cast<HGLOBAL (*)(HGLOBAL)>(dlsym(lib, "RotateDIB270"));  // clockwise, as convert -rotate 90
    HGLOBAL page = ReadBmp(argv[2]);
    // One untimed turn first checks that the library returns a page at all; that result is freed
    // without being measured.
    HGLOBAL probe = page ? rotate(page) : nullptr;
    if (probe == nullptr) {
        std::fprintf(stderr, "the page could not be turned (a 40-byte header is needed)\n");
        return 1;
    }
    GlobalFree(probe);
    std::vector<double> turn, whole;
    for (int i = 0; i < 30; ++i) {
        auto t0 = Clock::now();
        HGLOBAL out = rotate(page);
        auto t1 = Clock::now();
        GlobalFree(out);
        turn.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    for (int i = 0; i < 10; ++i) {
        auto t0 = Clock::now();
        HGLOBAL in = ReadBmp(argv[2]);
        HGLOBAL out = rotate(in);
        WriteBmp(argv[3], out);
        auto t1 = Clock::now();
        GlobalFree(out);
        GlobalFree(in);
        whole.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    std::printf("grellow_turn_ms %.3f\ngrellow_read_turn_write_ms %.3f\n", Median(turn), Median(whole));
    GlobalFree(page);
    return 0;
}
