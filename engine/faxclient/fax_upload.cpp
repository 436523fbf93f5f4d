/*
 * Splits each chunk of a fax-client connection into its command byte, record bytes and document
 * bytes. A running byte count lets a record cut across several chunks be rebuilt before it is
 * reported whole.
 */
#include "engine/faxclient/fax_upload.h"

#include <algorithm>
#include <cstring>

namespace kx {

FaxUploadReader::Step FaxUploadReader::Feed(std::string_view chunk) {
    Step step;
    if (chunk.empty()) return step;
    ++chunks_;
    if (chunks_ == 1) {
        command_ = static_cast<uint8_t>(chunk[0]);
        if (command_ == kInfoRequest) {
            step.infoRequest = true;
            return step;
        }
        chunk.remove_prefix(1);
    } else if (command_ == kInfoRequest) {
        return step;  // after an information request nothing more is expected
    }
    if (recordBytes_ < sizeof record_) {
        size_t take = std::min(chunk.size(), sizeof record_ - recordBytes_);
        std::memcpy(reinterpret_cast<char*>(&record_) + recordBytes_, chunk.data(), take);
        recordBytes_ += take;
        chunk.remove_prefix(take);
        if (recordBytes_ < sizeof record_) return step;
        step.recordComplete = true;
    }
    // Whatever follows the record in the same chunk is document; once the record is whole, every
    // later chunk is all document.
    step.document = chunk;
    return step;
}

}  // namespace kx
