// Starting other programs (the dial program, the program run after a dial) so that they inherit no
// descriptor of ours beyond standard error: listening sockets must not outlive this process.
#pragma once
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace kx {

// Splits a command line the Windows way: blanks separate arguments, double quotes group blanks,
// a backslash before a double quote makes it literal.
std::vector<std::string> SplitCommandLine(std::string_view line);

// The program's path: argv0 itself when it holds a '/', else the first executable match on $PATH;
// "" when there is none.
std::string FindProgram(const std::string& argv0);

struct SpawnOutcome {
    pid_t pid = -1;     // the child (only for an attached start)
    int error = 0;      // errno of the failed start, 0 when the program runs
};

// Starts argv with stdin and stdout on /dev/null, stderr inherited, every other descriptor closed and
// default signal dispositions. Attached: the caller reaps pid. Detached: nobody needs to reap it.
// The exec failure of the child is reported through a close-on-exec pipe, so error is exact.
SpawnOutcome SpawnProcess(const std::vector<std::string>& argv, bool detached);

}  // namespace kx
