/*
 * Turns the argument list into a CommandLine by matching each argument in turn. "--home" and
 * "--bind" take their value from the next argument or from after "=". The first argument not
 * understood stops the scan and leaves a message in error. UsageText is the text printed for
 * --help and after an error.
 */
#include "app/command_line.h"

namespace kx {

const char* UsageText() {
    return "usage: kestrix [--home DIR] [--bind ADDR] [--headless]\n"
           "  --home DIR   the home folder (else $KESTRIX_HOME, else the default home)\n"
           "  --bind ADDR  bind every listener to this IPv4 address\n"
           "  --headless   run without a window\n";
}

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
    CommandLine cl;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Takes the next argument as the value and steps past it; a missing or empty next argument
        // sets error and leaves the slot unset.
        auto value = [&](std::optional<std::string>& slot) {
            if (i + 1 >= args.size() || args[i + 1].empty()) {
                cl.error = a + " needs a value";
                return;
            }
            slot = args[++i];
        };
        if (a == "--home") {
            value(cl.home);
        } else if (a.rfind("--home=", 0) == 0) {
            cl.home = a.substr(7);
        } else if (a == "--bind") {
            value(cl.bind);
        } else if (a.rfind("--bind=", 0) == 0) {
            cl.bind = a.substr(7);
        } else if (a == "--headless") {
            cl.headless = true;
        } else if (a == "--help" || a == "-h") {
            cl.help = true;
        } else {
            cl.error = "unknown argument: " + a;
        }
        // Once an argument fails, later ones are not read, so error names only the first bad one.
        if (!cl.error.empty()) break;
    }
    return cl;
}

}  // namespace kx
