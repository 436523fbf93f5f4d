/*
 * Writes timestamped trace lines for one module to up to two files and optionally to standard
 * output. The constructor reads a configuration file whose first line for the module names the
 * trace file, may switch echo on and sets levels 0 to 31 from S/N flags. Each Write formats
 * "LL|hh:mm:ss.mmm|text", replaces control and non-ASCII bytes with "#" and ends the line with
 * CRLF. It then opens each wanted file through FileObj, appends and closes after every line, so
 * other writers can take turns. mutex_ serializes the setters (except EnableLevel), the writer and
 * the destructor.
 */
#include "mail/util/trace_log.h"

#include <cstdio>
#include <cstring>

#include "mail/util/file_obj.h"
#include "platform/base/clock.h"
#include "platform/base/files.h"
#include "platform/base/home.h"

namespace kx::mail {

namespace {

constexpr size_t kLineBuffer = 4096;
constexpr size_t kConfigLine = 127;
constexpr size_t kPrefixLength = 16;

const char* SkipSpaces(const char* p) {
    while (*p == ' ') ++p;
    return p;
}

bool IsLineEnd(char c) { return c == 0 || c == '\r' || c == '\n'; }

// One configuration line. Returns true when it has all seven items for `moduleId`; `echoOn` is set as
// soon as the echo field of a line for this module reads "S...".
bool ParseConfigLine(const char* p, int moduleId, std::string& file, bool& echoOn, std::string& flags) {
    p = SkipSpaces(p);
    if (*p < '0' || *p > '9') return false;
    long id = 0;
    while (*p >= '0' && *p <= '9') {
        // Accumulation stops once the value reaches 100000, so a long digit run cannot overflow.
        if (id < 100000) id = id * 10 + (*p - '0');
        ++p;
    }
    if (id != moduleId) return false;
    p = SkipSpaces(p);
    if (*p != ',') return false;
    p = SkipSpaces(p + 1);
    const char* start = p;
    while (!IsLineEnd(*p) && *p != ' ' && *p != ',') ++p;
    file.assign(start, p);
    p = SkipSpaces(p);
    if (*p != ',') return false;
    p = SkipSpaces(p + 1);
    if (*p == 'S') echoOn = true;
    while (!IsLineEnd(*p) && *p != ',') ++p;
    if (*p != ',') return false;
    p = SkipSpaces(p + 1);
    flags.clear();
    while ((*p == 'S' || *p == 'N') && flags.size() < 32) flags.push_back(*p++);
    return true;
}

}  // namespace

// A drive prefix is dropped, and an absolute path using only "/" is returned unchanged. Otherwise
// each component, split on either separator, is resolved without case below HomeDir, so
// "C:\Trace\Mail.log" becomes the home's matching "Trace" folder and "Mail.log". Empty components
// from doubled separators are skipped.
std::string TraceLog::MapFileName(const std::string& name) {
    std::string n = name;
    if (n.size() >= 2 && n[1] == ':' && ((n[0] >= 'A' && n[0] <= 'Z') || (n[0] >= 'a' && n[0] <= 'z')))
        n.erase(0, 2);
    if (!n.empty() && n[0] == '/' && n.find('\\') == std::string::npos) return n;
    // Under the home, each component resolved without case, as the names were on the original system.
    std::string path = HomeDir();
    size_t start = 0;
    // The "<=" lets the part after the last separator be resolved; start then passes the end.
    while (start <= n.size()) {
        size_t cut = n.find_first_of("\\/", start);
        if (cut == std::string::npos) cut = n.size();
        if (cut > start) path = ResolvePathCaseInsensitive(path, n.substr(start, cut - start));
        start = cut + 1;
    }
    return path;
}

TraceLog::TraceLog(const char* configPath, int moduleId) {
    // The mutex must exist before Configure, whose setters lock it.
    mutex_.Create();
    if (configPath) Configure(MapFileName(configPath), moduleId);
}

TraceLog::~TraceLog() {
    // Taken so that no other thread is writing through a file while the file objects are
    // destroyed.
    mutex_.Lock(kWaitForever);
    first_.reset();
    second_.reset();
    mutex_.Unlock();
    mutex_.Close();
}

void TraceLog::Configure(const std::string& path, int moduleId) {
    std::string text;
    // An unreadable configuration leaves tracing off.
    if (!ReadWholeFile(path, text)) return;
    size_t pos = 0;
    while (pos < text.size()) {
        // Lines are read in pieces of at most 127 bytes; each piece counts as a line.
        size_t end = pos;
        // A 300-byte line becomes pieces of 127, 127 and 46 bytes, each parsed on its own.
        while (end < text.size() && end - pos < kConfigLine) {
            if (text[end++] == '\n') break;
        }
        std::string line = text.substr(pos, end - pos);
        pos = end;
        std::string file, flags;
        if (!ParseConfigLine(line.c_str(), moduleId, file, echo_, flags)) continue;
        SetFileName(file);
        for (size_t level = 0; level < flags.size(); ++level)
            if (flags[level] == 'S') EnableLevel(static_cast<unsigned>(level), true);
        // Only the first matching line is used.
        return;
    }
}

bool TraceLog::SetFileName(const std::string& name) {
    mutex_.Lock(kWaitForever);
    firstName_ = name;
    // The mask is cleared here, so levels must be enabled after the name is set, as Configure
    // does.
    mask_ = 0;
    first_.reset();
    mutex_.Unlock();
    return true;
}

bool TraceLog::SetSecondFileName(const std::string& name) {
    mutex_.Lock(kWaitForever);
    secondName_ = name;
    second_.reset();
    mutex_.Unlock();
    return true;
}

bool TraceLog::EnableLevel(unsigned level, bool on) {
    // Refused while no first file name is set; the mask is changed without taking mutex_.
    if (firstName_.empty() || level > 31) return false;
    if (on) mask_ |= 1u << level;
    else mask_ &= ~(1u << level);
    return true;
}

bool TraceLog::IsLevelEnabled(unsigned level, bool* enabled) const {
    *enabled = false;
    if (firstName_.empty() || level >= 32) return false;
    *enabled = (mask_ >> level) & 1u;
    return true;
}

bool TraceLog::Write(unsigned level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    bool ok = WriteV(level, format, args);
    va_end(args);
    return ok;
}

bool TraceLog::WriteV(unsigned level, const char* format, va_list args) {
    mutex_.Lock(kWaitForever);
    bool enabled = false;
    bool wantFirst = IsLevelEnabled(level, &enabled) && enabled;
    bool wantSecond = !secondName_.empty();
    // Nothing wanted: returns true without touching any file.
    if (!wantFirst && !wantSecond && !echo_) {
        mutex_.Unlock();
        return true;
    }
    bool result = true;
    auto openFile = [&](bool wanted, std::string& name, std::unique_ptr<FileObj>& file) {
        if (!wanted) return;
        if (!file) file = std::make_unique<FileObj>(MapFileName(name));
        if (!file->Open(true)) {
            // The cleared name makes later writes skip this file: the first through
            // IsLevelEnabled, the second through its empty-name test.
            name.clear();  // given up for the life of this object
            file.reset();
            result = false;
        }
    };
    openFile(wantFirst, firstName_, first_);
    openFile(wantSecond, secondName_, second_);

    char line[kLineBuffer];
    SYSTEMTIME t = GetLocalTime();
    int n = std::snprintf(line, sizeof line, "%02u|%02d:%02d:%02d.%03d|", level, t.wHour, t.wMinute,
                          t.wSecond, t.wMilliseconds);
    size_t len = n < 0 ? 0 : static_cast<size_t>(n);
    // Two bytes stay free for CRLF, so len is at most 4093, CR and LF land at 4093 and 4094, and
    // the terminator at 4095.
    if (len < sizeof line - 2) {
        int m = std::vsnprintf(line + len, sizeof line - 2 - len, format, args);
        // m is the length the full text would have had, hence the cap below.
        if (m > 0) len += static_cast<size_t>(m);
        if (len > sizeof line - 3) len = sizeof line - 3;  // the text was cut to the buffer
    }
    for (size_t i = 0; i < len; ++i) {
        auto b = static_cast<unsigned char>(line[i]);
        // Tabs, CR, LF and bytes from 0x80 up all become "#", so one call always yields one line.
        if (b < 0x20 || b >= 0x80) line[i] = '#';
    }
    line[len++] = '\r';
    line[len++] = '\n';
    line[len] = 0;

    // Skips a file not wanted for this line, and any file object without an open handle.
    for (FileObj* file : {first_.get(), second_.get()}) {
        if (!file || file->GetHandle() < 0) continue;
        // Another writer may have appended since the last line, hence the seek to the end each
        // time.
        file->Seek(0, FileObj::FromEnd);
        file->Write(line, len);
        file->Close();
    }
    if (echo_) {
        // The echo drops the 16-byte level and time prefix, which has that length when the level
        // has two digits.
        const char* text = len > kPrefixLength ? line + kPrefixLength : line + len;
        std::fputs(text, stdout);
        std::fflush(stdout);
    }
    mutex_.Unlock();
    return result;
}

}  // namespace kx::mail
