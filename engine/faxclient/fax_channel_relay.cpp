// The fax-client channel inside the relay: the request socket of a fax-row connection is its host.
#include <cstring>

#include "engine/core/engine_doc.h"
#include "engine/core/engine_messages.h"
#include "engine/faxclient/fax_channel.h"
#include "engine/relay/request_socket.h"
#include "platform/base/record.h"
#include "platform/msg/messages.h"

namespace kx {

namespace {

// How long a fax client may take to accept the information reply and the address book.
constexpr int kClientSendTimeoutMs = 30000;
// How long the main window may take to start the "new record" handler. It can be busy with a lock this
// thread holds (a queue save at shutdown); the job is then reported as not queued instead of hanging.
constexpr int kNewRecordTimeoutMs = 10000;

class RequestSocketFaxHost final : public FaxChannelHost {
public:
    explicit RequestSocketFaxHost(RequestSocket& s) : s_(s) {}

    const EngineSettings& Settings() override { return *s_.Settings; }

    bool SendToClient(const void* data, size_t size) override {
        return s_.SendAll(data, static_cast<int>(size), kClientSendTimeoutMs);
    }

    void Note(std::string_view text) override {
        if ((static_cast<uint32_t>(s_.Client.rights) & s_.RowType()) == 0) return;
        const ProtocolEntry row = s_.RowEntry();
        std::string client = s_.ClientName.empty() ? s_.PeerText : s_.ClientName;
        s_.Doc->LogEvent(s_.Client.found != 0 ? 1 : 0, FormatFaxNote(client, s_.LocalPort, FieldText(row.sign), text));
    }

    std::string SenderName() override { return s_.UserName; }
    std::string SenderMailAddress() override { return s_.MailAddress; }
    FaxServerEngine* FaxEngine() override { return s_.Doc->FaxEngine.get(); }
    CriticalSection& FaxQueueLock() override { return s_.Doc->FaxQueueLock; }

    fax_client_info* NewQueuedRecord() override {
        HWND main = s_.Doc->MainWindow.load();
        // Without a main window no other thread changes the queue except under the lock held here.
        if (!main) return s_.Doc->NewFaxJob();
        fax_client_info* record = nullptr;
        LRESULT result = 0;
        if (!SendMessageTimeout(main, RegisterWindowMessage(kFaxMsgNewClientInfo), reinterpret_cast<WPARAM>(&record),
                                0, kNewRecordTimeoutMs, &result))
            return nullptr;
        return record;
    }

private:
    RequestSocket& s_;
};

uint32_t FaxChannelChunk(RequestSocket& client, std::string& chunk) {
    if (!client.FaxChannel) client.FaxChannel = std::make_unique<FaxClientChannel>();
    auto* channel = static_cast<FaxClientChannel*>(client.FaxChannel.get());
    RequestSocketFaxHost host(client);
    return channel->OnChunk(chunk, host);
}

}  // namespace

void AddFaxChannelRelayHooks() {
    RelayHooks hooks = GetRelayHooks();
    hooks.faxChannel = &FaxChannelChunk;
    SetRelayHooks(std::move(hooks));
}

}  // namespace kx
