/*
 * Finds and starts external programs. SpawnProcess resolves argv[0] with FindProgram and forks. In
 * the child, ExecChild puts stdin and stdout on /dev/null, marks every descriptor from 3 up
 * close-on-exec, resets the signal mask and the SIGPIPE and SIGCHLD dispositions, and then execs.
 * An exec failure, or a failed second fork, writes errno into a close-on-exec pipe. The parent
 * reads that pipe: end-of-file means the exec succeeded, and a full int means the start failed. A
 * detached start forks twice, so the parent reaps only the short-lived middle process.
 */
#include "platform/ras/process.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kx {

// inArg marks that an argument has begun, so a pair of quotes makes an empty argument: `a "" b`
// gives {"a", "", "b"}. Quotes do not end an argument, so `x"y z"` gives {"xy z"}. A backslash
// that is not before a quote stays literal.
std::vector<std::string> SplitCommandLine(std::string_view line) {
    std::vector<std::string> args;
    std::string cur;
    bool inArg = false, quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '\\' && i + 1 < line.size() && line[i + 1] == '"') {
            cur += '"';
            inArg = true;
            ++i;
        } else if (c == '"') {
            quoted = !quoted;
            inArg = true;
        } else if ((c == ' ' || c == '\t') && !quoted) {
            if (inArg) args.push_back(std::move(cur));
            cur.clear();
            inArg = false;
        } else {
            cur += c;
            inArg = true;
        }
    }
    if (inArg) args.push_back(std::move(cur));
    return args;
}

static bool IsExecutableFile(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

std::string FindProgram(const std::string& argv0) {
    if (argv0.empty()) return {};
    // A name that contains a slash, even a relative one, is checked as it is and never searched on
    // PATH.
    if (argv0.find('/') != std::string::npos) return IsExecutableFile(argv0) ? argv0 : std::string();
    const char* env = getenv("PATH");
    const std::string path = env && *env ? env : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    // Using <= lets a trailing colon yield one last empty element. For "/bin:" the loop checks
    // "/bin", then "." (start 5, end 5), then stops at start 6.
    while (start <= path.size()) {
        size_t end = path.find(':', start);
        if (end == std::string::npos) end = path.size();
        const std::string dir = end > start ? path.substr(start, end - start) : ".";
        const std::string candidate = dir + "/" + argv0;
        if (IsExecutableFile(candidate)) return candidate;
        start = end + 1;
    }
    return {};
}

// In the child between fork and exec: only async-signal-safe calls.
[[noreturn]] static void ExecChild(const char* path, char* const* argv, int devnull, int errPipe,
                                   int fdLimit) {
    dup2(devnull, 0);
    dup2(devnull, 1);
    // Everything from 3 up closes at exec; the error pipe stays usable until then.
    if (syscall(SYS_close_range, 3u, ~0u, 4u /* CLOSE_RANGE_CLOEXEC */) != 0) {
        for (int fd = 3; fd < fdLimit; ++fd) fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    sigset_t none;
    sigemptyset(&none);
    // The signal mask and ignored dispositions survive exec, so they are reset here rather than
    // passed on from this process.
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGPIPE, SIG_DFL);
    signal(SIGCHLD, SIG_DFL);
    execv(path, argv);
    const int err = errno;
    (void)!write(errPipe, &err, sizeof err);
    _exit(127);
}

SpawnOutcome SpawnProcess(const std::vector<std::string>& argv, bool detached) {
    SpawnOutcome out;
    if (argv.empty()) {
        out.error = EINVAL;
        return out;
    }
    const std::string path = FindProgram(argv[0]);
    if (path.empty()) {
        out.error = ENOENT;
        return out;
    }
    std::vector<char*> cargv;
    for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
    cargv.push_back(nullptr);

    struct rlimit rl {};
    // This caps the fallback loop at 65536 descriptors. The cap also applies when getrlimit fails.
    const int fdLimit = getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < 65536 ? int(rl.rlim_cur) : 65536;
    const int devnull = open("/dev/null", O_RDWR | O_CLOEXEC);
    int pipefd[2];
    if (devnull < 0 || pipe2(pipefd, O_CLOEXEC) != 0) {
        out.error = errno;
        if (devnull >= 0) close(devnull);
        return out;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        if (detached) {
            // The middle process exits at once, and the grandchild starts a new session with
            // setsid. Nobody waits on the grandchild.
            const pid_t grandchild = fork();
            if (grandchild < 0) {
                const int err = errno;
                (void)!write(pipefd[1], &err, sizeof err);
                _exit(127);
            }
            if (grandchild > 0) _exit(0);
            setsid();
        }
        ExecChild(path.c_str(), cargv.data(), devnull, pipefd[1], fdLimit);
    }
    // errno is saved before the close calls below can overwrite it.
    const int forkErr = errno;
    // The parent's write end must be closed, or the read below would never see end-of-file.
    close(pipefd[1]);
    close(devnull);
    if (pid < 0) {
        close(pipefd[0]);
        out.error = forkErr;
        return out;
    }
    if (detached) {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    }
    int childErr = 0;
    ssize_t n;
    // The read blocks until the child or grandchild writes an errno or every write end closes at
    // exec or exit.
    while ((n = read(pipefd[0], &childErr, sizeof childErr)) < 0 && errno == EINTR) {}
    close(pipefd[0]);
    if (n == sizeof childErr) {
        // A reported 0 becomes ECHILD, so any report still counts as a failure.
        out.error = childErr ? childErr : ECHILD;
        if (!detached) {
            int status = 0;
            // The attached child has already called _exit(127). Reaping it here leaves no zombie.
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
        }
        return out;
    }
    // A detached start leaves pid at -1.
    if (!detached) out.pid = pid;
    return out;
}

}  // namespace kx
