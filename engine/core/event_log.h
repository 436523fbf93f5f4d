// The event log: every service's events become one line of the log file and, when asked, one row of the
// console's traffic view.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/base/clock.h"

namespace kx {

// Log files are archived once they pass this size.
constexpr uint64_t kLogRollOverSize = 0x500000;

// "%02d:%02d:%02d,<message>": the traffic line text.
std::string FormatTrafficText(const SYSTEMTIME& local, std::string_view message);
// "%02d/%02d/%04d,<traffic text>": the log file line (without its CR LF).
std::string FormatLogFileLine(const SYSTEMTIME& local, std::string_view trafficText);
// The two header lines written at every start (each appended as a line of its own).
std::string FormatLogHeaderTitle(std::string_view title, const SYSTEMTIME& local);
std::string LogHeaderRule();
// path with "_%d-%d-%d" (day, month, year) before the extension of its last component.
std::string LogArchiveName(std::string_view path, const SYSTEMTIME& local);
// The default log file: the program's file name with its extension replaced by ".log", in the home.
std::string DefaultLogPath();

// Appends lines to one log file. Appends from all threads are serialised, so none is dropped; every line
// still opens, appends and closes the file, and the size check uses the size at open.
class LogFile {
public:
    void SetPath(std::string path);
    std::string Path() const;
    // Appends text and CR LF, archiving the file first when it is larger than kLogRollOverSize. A line
    // that cannot be written is dropped silently (reporting it would log again).
    void AppendLogLine(std::string_view text);

private:
    mutable std::mutex mu_;
    std::string path_;
};

}  // namespace kx
