// The main window until the tray frame exists: it receives what worker threads post to the main window
// (traffic lines, status texts) and the registered fax queue messages, and hands them to the document
// and the console hooks.
#pragma once
#include "platform/msg/msg_window.h"

namespace kx {

class EngineDoc;
class ConsoleHooks;

class BasicMainWindow : public MsgWindow {
public:
    // Registers itself as the document's main window; unregisters at destruction.
    BasicMainWindow(EngineDoc* doc, ConsoleHooks* hooks);
    ~BasicMainWindow() override;

    LRESULT WindowProc(Message& msg) override;

private:
    EngineDoc* doc_;
    ConsoleHooks* hooks_;
    uint32_t msgNew_, msgDelete_, msgRemove_, msgAppend_;
};

}  // namespace kx
