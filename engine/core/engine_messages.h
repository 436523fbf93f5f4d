// Private message ids of the engine: thread messages to worker threads and WM_COMMAND ids for the main
// window, and the registered fax message names.
#pragma once
#include <cstdint>

namespace kx {

// Thread messages.
constexpr uint32_t TM_STOP = 1127;           // leave: delete the thread's socket, then quit
constexpr uint32_t TM_START = 1128;          // start or attach, with a start block; the sender waits
constexpr uint32_t TM_CACHE_REFRESH = 1129;  // run the web cache refresh pass
constexpr uint32_t TM_CLOSE_OUTBOUND = 1130; // close an outbound refresh connection at once

// WM_COMMAND ids (wParam) sent or posted to the main window.
constexpr uint32_t CMD_CONNECT = 1103;
constexpr uint32_t CMD_DISCONNECT = 1104;
constexpr uint32_t CMD_TRAFFIC_LINE = 1124;  // record: TrafficLine
constexpr uint32_t CMD_STATUS = 1125;        // record: StatusBlock
constexpr uint32_t CMD_MAIL_KICK = 1126;
constexpr uint32_t CMD_SHOW = 32772;

// The nine registered fax message names shared with the fax library.
inline constexpr const char* kFaxMsgMonitor = "Monitoring in output";
inline constexpr const char* kFaxMsgNewClientInfo = "New di un FAX_CLIENT_INFO";
inline constexpr const char* kFaxMsgDeleteClientInfo = "Delete di un FAX_CLIENT_INFO";
inline constexpr const char* kFaxMsgRemoveFromQueue = "Delete di un FAX dalla Lista";
inline constexpr const char* kFaxMsgAppendToQueue = "AddTail di un FAX alla Lista";
inline constexpr const char* kFaxMsgCalvex = "Calvex Message";
inline constexpr const char* kFaxMsgRecipients = "Ricava gli email degli utenti abilitati a ricevere fax";
inline constexpr const char* kFaxMsgSendFaxAsMail = "Invia un fax come mail";
inline constexpr const char* kFaxMsgSendReceiptMail = "Invia la RR di un fax come mail";
inline constexpr const char* kRasDialEvent = "RasDialEvent";

}  // namespace kx
