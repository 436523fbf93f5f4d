// Fuzz target for the message file readers of the mail store: any bytes, as a message file with id 42,
// through every reader. The one-pass reader of the table load must agree with the separate readers, and a
// whole read that succeeds must give back records that fit the file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "mail/store/msg_file.h"

using namespace kx::mail;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    MemoryMsgSource src(bytes);
    const uint32_t id = 42;

    uint32_t textSize = 0, flags = 0, date = 0;
    bool sizeOk = MsgSizeCheck(src, id, &textSize);
    bool flagsOk = MsgReadFlags(src, id, &flags);
    MsgReadDate(src, id, &date);

    bool sizeOk2 = false, flagsOk2 = false;
    uint32_t textSize2 = 0, flags2 = 0;
    MsgSizeAndFlags(src, id, &sizeOk2, &textSize2, &flagsOk2, &flags2);
    if (sizeOk != sizeOk2 || flagsOk != flagsOk2) std::abort();
    if (sizeOk && textSize != textSize2) std::abort();
    if (flagsOk && flags != flags2) std::abort();

    MsgContent content;
    if (MsgReadWhole(src, id, content)) {
        size_t held = content.host.size() + content.sender.size();
        uint64_t lineBytes = 0;
        for (const auto& r : content.recipients) held += r.size();
        for (const auto& l : content.lines) lineBytes += l.size();
        if (held + lineBytes > size) std::abort();
        if (sizeOk && lineBytes != textSize) std::abort();
    }
    std::vector<std::string> header;
    MsgReadHeaderLines(src, id, header);

    uint32_t nameId;
    MsgIdFromFileName(bytes.substr(0, 12), &nameId);
    return 0;
}
