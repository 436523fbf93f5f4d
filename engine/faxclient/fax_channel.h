// The fax-client channel of one connection on the fax row: answers an information request with the
// 776-byte reply and the address-book file, or receives one job (its record, then its document, written
// into the fax folder) and queues it for the fax server once the announced size has arrived. Nothing
// received here is relayed.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/core/settings.h"
#include "engine/fax/fax_client_info.h"
#include "engine/faxclient/fax_upload.h"
#include "engine/relay/relay_hooks.h"
#include "platform/sync/critical_section.h"

namespace kx {

class FaxServerEngine;

// What the channel needs of its connection and of the engine (the relay's request socket in the program).
class FaxChannelHost {
public:
    virtual ~FaxChannelHost() = default;
    virtual const EngineSettings& Settings() = 0;
    // Sends all the bytes to the client at once; false when not all of them went.
    virtual bool SendToClient(const void* data, size_t size) = 0;
    // The channel's traffic note ("Fax" line) for this connection.
    virtual void Note(std::string_view text) = 0;
    // The client's directory user name, and its local mail address (empty unless its mail is enabled).
    virtual std::string SenderName() = 0;
    virtual std::string SenderMailAddress() = 0;
    virtual FaxServerEngine* FaxEngine() = 0;
    virtual CriticalSection& FaxQueueLock() = 0;
    // Called with FaxQueueLock held: a new record at the end of the fax queue, or null when none came.
    virtual fax_client_info* NewQueuedRecord() = 0;
};

// The channel's notes.
inline constexpr char kFaxNoteInfoFailed[] = "Send FAX server info failed";
inline constexpr char kFaxNoteBookMissing[] = "WAB file not found";
inline constexpr char kFaxNoteBookNotSent[] = "WAB file not sent";
inline constexpr char kFaxNoteStarted[] = "Send FAX started";
inline constexpr char kFaxNoteCompleted[] = "Send FAX completed";
inline constexpr char kFaxNoteBadName[] = "Send FAX refused: the document has no usable file name";
inline constexpr char kFaxNoteNoFolder[] = "Send FAX refused: the document cannot be stored";
inline constexpr char kFaxNoteNotQueued[] = "Send FAX failed: the fax queue did not take the job";
inline constexpr char kUnknownFaxUser[] = "UnknownFaxUser";

class FaxClientChannel final : public ConnectionExtension {
public:
    FaxClientChannel() = default;
    // A job whose document never became whole leaves no file behind.
    ~FaxClientChannel() override;

    // One received chunk; the result flags: RF_CONSUMED, with RF_NO_RELAY when the connection must close.
    uint32_t OnChunk(std::string_view chunk, FaxChannelHost& host);

    // Connection state.
    int FaxChunks = 0;
    uint8_t FaxCommand = 0;
    fax_client_info FaxJob{};
    int FaxJobReceived = 0;
    int FaxFirstWrite = 1;
    int FaxWrites = 0;
    int FaxInfoSent = 0;

    bool Queued() const { return queued_; }
    bool Refused() const { return refused_; }

private:
    uint32_t SendInfo(FaxChannelHost& host);
    uint32_t PrepareJob(FaxChannelHost& host);
    void WriteDocument(std::string_view bytes, FaxChannelHost& host);
    void QueueJob(FaxChannelHost& host);

    FaxUploadReader reader_;
    std::string reservedPath_;  // the document file this connection made
    bool queued_ = false;
    bool refused_ = false;
};

// The "Fax" traffic line: "%s,%s,%d,%s,%s,%s" with "Fax", the client, the listen port, the row's sign,
// "Tavlin-Share" and the note.
std::string FormatFaxNote(std::string_view client, int port, std::string_view sign, std::string_view note);

// Installs the channel into the relay's hooks (the program calls it before the document starts).
void AddFaxChannelRelayHooks();

}  // namespace kx
