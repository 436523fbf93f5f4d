// Removing fax recipients ("<digits>@<fax domain>") from the To: header of the queue copy of a message
// that also went to fax numbers.
#include <cctype>
#include <string>

#include "mail/store/mbx_store.h"

namespace kx::mail {

namespace {

bool IsSeparator(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v'; }

bool DomainAt(const std::string& line, size_t pos, const std::string& domain) {
    if (line.size() - pos < domain.size()) return false;
    for (size_t i = 0; i < domain.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(line[pos + i])) != std::tolower(static_cast<unsigned char>(domain[i])))
            return false;
    return true;
}

// One pass from the start of the line; true when an address was removed (the caller scans again).
bool RemoveOne(std::string& line, const std::string& domain) {
    constexpr size_t kUnset = std::string::npos;
    bool digits = false, separator = true;
    size_t start = kUnset;
    for (size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (IsSeparator(c)) {
            separator = true;
        } else if (c == ',') {
            if (!digits) separator = true;
        } else if (c >= '0' && c <= '9') {
            digits = true;
            if (start == kUnset) start = i;
        } else if (c == '@') {
            if (separator && digits && start != kUnset) {
                if (DomainAt(line, i + 1, domain)) {
                    size_t end = i + 1 + domain.size();
                    while (end < line.size() && (line[end] == ' ' || line[end] == '\t' || line[end] == ','))
                        ++end;
                    line.erase(start, end - start);
                    return true;
                }
                digits = false;  // this address stays
            }
            start = kUnset;
        } else {
            digits = false;
            separator = false;
            start = kUnset;
        }
    }
    return false;
}

}  // namespace

void QVMbx::StripFaxAddresses(std::string& line, const std::string& stripDomain, bool& inToField) {
    if (stripDomain.empty()) return;
    if (!inToField) {
        if (line.find("To:") == std::string::npos) return;
        inToField = true;
    } else if (line.find("Subject:") != std::string::npos) {
        inToField = false;
        return;
    }
    while (RemoveOne(line, stripDomain)) {
    }
}

}  // namespace kx::mail
