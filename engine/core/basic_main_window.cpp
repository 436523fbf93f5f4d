/*
 * Serves as the main window before the tray frame exists: the constructor registers the four fax
 * queue message ids and publishes this window's handle in the document, and the destructor
 * withdraws it. WindowProc routes WM_COMMAND traffic lines and status texts to the console hooks,
 * routes the fax messages to the document's job list, and passes everything else to MsgWindow.
 */
#include "engine/core/basic_main_window.h"

#include "engine/core/console_hooks.h"
#include "engine/core/engine_doc.h"
#include "engine/core/engine_messages.h"
#include "engine/core/status_block.h"
#include "platform/msg/messages.h"

namespace kx {

BasicMainWindow::BasicMainWindow(EngineDoc* doc, ConsoleHooks* hooks)
    : doc_(doc),
      hooks_(hooks),
      msgNew_(RegisterWindowMessage(kFaxMsgNewClientInfo)),
      msgDelete_(RegisterWindowMessage(kFaxMsgDeleteClientInfo)),
      msgRemove_(RegisterWindowMessage(kFaxMsgRemoveFromQueue)),
      msgAppend_(RegisterWindowMessage(kFaxMsgAppendToQueue)) {
    // From here on, threads that post to the document's main window reach this window.
    doc_->MainWindow.store(GetSafeHwnd());
}

BasicMainWindow::~BasicMainWindow() {
    HWND self = GetSafeHwnd();
    // The compare-exchange clears the handle only while it is still this window's, so a main
    // window registered later is left in place.
    doc_->MainWindow.compare_exchange_strong(self, nullptr);
}

LRESULT BasicMainWindow::WindowProc(Message& msg) {
    if (msg.message == WM_COMMAND) {
        // Only the low word of wParam selects the command; unknown commands are consumed and
        // answered with 0.
        switch (static_cast<uint32_t>(msg.wParam & 0xFFFF)) {
            case CMD_TRAFFIC_LINE:
                // The line is moved out of the message; it is dropped when hooks_ is null.
                if (auto line = msg.Take<TrafficLine>(); line && hooks_) hooks_->AddTrafficLine(std::move(line));
                return 0;
            case CMD_STATUS:
                if (auto* block = msg.Get<StatusBlock>(); block && hooks_) hooks_->SetStatusText(block->pane, block->text);
                return 0;
            default:
                return 0;
        }
    }
    // The fax queue messages come from a sender that already holds FaxQueueLock: no lock here.
    if (msg.message == msgNew_) {
        // wParam is the address where the new job pointer is written; a zero wParam skips creating
        // a job.
        if (msg.wParam) *reinterpret_cast<fax_client_info**>(msg.wParam) = doc_->NewFaxJob();
        return 0;
    }
    if (msg.message == msgDelete_) {
        doc_->DeleteFaxJob(reinterpret_cast<fax_client_info*>(msg.wParam));
        return 0;
    }
    if (msg.message == msgRemove_) {
        doc_->UnlinkFaxJob(reinterpret_cast<fax_client_info*>(msg.wParam));
        return 0;
    }
    if (msg.message == msgAppend_) {
        doc_->AppendFaxJob(reinterpret_cast<fax_client_info*>(msg.wParam));
        return 0;
    }
    return MsgWindow::WindowProc(msg);
}

}  // namespace kx
