// TraceLog: the diagnostic trace of one mail module. An administrator chooses what is traced, and where,
// in the plain-text file "VASKER/VASKER.CFG" of the home, one line per module:
//
//     <module id> , <file name> , <echo: S...> , <level flags: S/N per level, level 0 first>
//
// e.g. "5, C:\LOGS\MAILBOX.TRC, N, NS" traces level 1 of the store into <home>/LOGS/MAILBOX.TRC without
// echo. File names are taken relative to the home: a drive prefix is dropped, "\" separates components,
// and each component matches an existing name without regard to case. Only a name written as an absolute
// Linux path ("/var/log/kestrix/mail.trc") is used as it stands.
// Without the file, or without a line for the module, the module traces nothing.
//
// Each line written is "LL|HH:MM:SS.mmm|<text>\r\n", bytes below 0x20 or from 0x80 up shown as "#".
// The file is opened, appended to and closed for every line, so other programs may read, move or delete
// it; writers take turns through FileObj's exclusive open.
#pragma once
#include <cstdarg>
#include <cstdint>
#include <memory>
#include <string>

#include "mail/util/named_mutex.h"

namespace kx::mail {

class FileObj;

// The number that selects a configuration line.
enum TraceModuleId : int {
    TraceSmtpServer = 1,
    TracePop3Server = 2,
    TraceImapServer = 3,
    TraceMailStore = 5,  // the store and the provider exchange
    TraceSmtpRequester = 10,
    TracePop3Requester = 11,
};

// The configuration file's place relative to the home.
inline constexpr const char* kTraceConfigPath = "\\VASKER\\VASKER.CFG";

class TraceLog {
public:
    // configPath: a Windows-style path relative to the home ("\VASKER\VASKER.CFG"), an absolute Linux
    // path, or null (no configuration). Never fails.
    TraceLog(const char* configPath, int moduleId);
    ~TraceLog();
    TraceLog(const TraceLog&) = delete;
    TraceLog& operator=(const TraceLog&) = delete;

    // Sets the first file name (mapped under the home), clears the level mask, drops the file object.
    bool SetFileName(const std::string& name);
    // Sets the second file name (every level goes there), drops its file object.
    bool SetSecondFileName(const std::string& name);
    bool EnableLevel(unsigned level, bool on);
    bool IsLevelEnabled(unsigned level, bool* enabled) const;
    // printf-style; false when a file could not be opened during this call (that file is dropped).
    bool Write(unsigned level, const char* format, ...) __attribute__((format(printf, 3, 4)));
    bool WriteV(unsigned level, const char* format, va_list args);

    bool Echo() const { return echo_; }
    const std::string& FileName() const { return firstName_; }
    uint32_t LevelMask() const { return mask_; }

    // Trace file name from the configuration, as a path: absolute Linux paths stay, everything else is
    // placed under the home.
    static std::string MapFileName(const std::string& name);

private:
    void Configure(const std::string& path, int moduleId);

    bool echo_ = false;
    NamedMutex mutex_;
    std::string firstName_;
    uint32_t mask_ = 0;
    std::unique_ptr<FileObj> first_;
    std::string secondName_;
    std::unique_ptr<FileObj> second_;
};

}  // namespace kx::mail
