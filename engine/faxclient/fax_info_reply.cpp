/*
 * Fills a zeroed 776-byte information reply with the two cover-page texts in their fixed slots and
 * the address-book size as a little-endian 32-bit number.
 */
#include "engine/faxclient/fax_info_reply.h"

#include "platform/base/record.h"

namespace kx {

FaxInfoReply BuildFaxInfoReply(std::string_view coverList, std::string_view coverName, uint32_t addressBookSize) {
    FaxInfoReply reply{};
    SetFieldText(reply.data() + kFaxInfoCoverListOffset, kFaxInfoCoverListSize, coverList);
    SetFieldText(reply.data() + kFaxInfoCoverNameOffset, kFaxInfoCoverNameSize, coverName);
    PutU32LE(reply.data(), kFaxInfoBookSizeOffset, addressBookSize);
    return reply;
}

}  // namespace kx
