/*
 * Forces a NUL into the last byte of every text field, recipients included.
 */
#include "engine/fax/fax_client_info.h"

namespace kx {

void TerminateFaxTextFields(fax_client_info& job) {
    job.senderName[sizeof job.senderName - 1] = 0;
    job.senderAddress[sizeof job.senderAddress - 1] = 0;
    job.recipientText[sizeof job.recipientText - 1] = 0;
    for (auto& r : job.recipients) {
        r.name[sizeof r.name - 1] = 0;
        r.company[sizeof r.company - 1] = 0;
        r.number[sizeof r.number - 1] = 0;
    }
    job.documentPath[sizeof job.documentPath - 1] = 0;
    job.subject[sizeof job.subject - 1] = 0;
    // Its terminator lands at offset 3249, the last byte of the version area, which holds zero
    // padding after "3.1.1".
    job.coverName[sizeof job.coverName - 1] = 0;
    job.submitTime[sizeof job.submitTime - 1] = 0;
}

}  // namespace kx
