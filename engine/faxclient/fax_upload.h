// What the chunks of a fax-client connection carry, read as they arrive: the first byte of the first
// chunk is the command (1 asks for the server's information; anything else uploads a job); an upload then
// carries the 3524-byte job record and the document's bytes. The record is taken only once all of it has
// arrived, however the client's sends were cut into chunks.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/fax/fax_client_info.h"

namespace kx {

class FaxUploadReader {
public:
    static constexpr uint8_t kInfoRequest = 1;

    struct Step {
        bool infoRequest = false;     // this chunk asked for the information reply
        bool recordComplete = false;  // the record became whole with this chunk
        std::string_view document;    // the document bytes this chunk carried
    };

    // One received chunk (not empty). The views in the result point into chunk.
    Step Feed(std::string_view chunk);

    int Chunks() const { return chunks_; }
    uint8_t Command() const { return command_; }
    bool IsInfoRequest() const { return chunks_ > 0 && command_ == kInfoRequest; }
    bool RecordReceived() const { return recordBytes_ == sizeof record_; }
    size_t RecordBytes() const { return recordBytes_; }
    // The record as received (valid once RecordReceived()).
    fax_client_info& Record() { return record_; }

private:
    int chunks_ = 0;
    uint8_t command_ = 0;
    size_t recordBytes_ = 0;
    fax_client_info record_{};
};

}  // namespace kx
