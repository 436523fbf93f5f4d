// The console services the engine calls. The console implements them on the GUI thread; the headless
// implementation keeps what it is given so tests can read it.
#pragma once
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/core/traffic_line.h"

namespace kx {

// Message box styles and answers the engine uses.
enum : unsigned {
    MB_OK = 0x0,
    MB_OKCANCEL = 0x1,
    MB_ABORTRETRYIGNORE = 0x2,
    MB_YESNOCANCEL = 0x3,
    MB_YESNO = 0x4,
    MB_RETRYCANCEL = 0x5,
    MB_DEFBUTTON2 = 0x100,
    MB_DEFBUTTON3 = 0x200,
    MB_ICONSTOP = 0x10,
    MB_ICONQUESTION = 0x20,
    MB_ICONWARNING = 0x30,
    MB_ICONINFORMATION = 0x40,
};
enum : int { IDOK = 1, IDCANCEL = 2, IDABORT = 3, IDRETRY = 4, IDIGNORE = 5, IDYES = 6, IDNO = 7 };

// The button a message box of this style answers by default.
int DefaultMessageBoxAnswer(unsigned style);

class ConsoleHooks {
public:
    virtual ~ConsoleHooks() = default;
    // The traffic view takes the line (when its page exists) and frees it.
    virtual void AddTrafficLine(std::unique_ptr<TrafficLine> line) = 0;
    // Status bar pane text.
    virtual void SetStatusText(int pane, const std::string& text) = 0;
    virtual void RefreshMailboxView() = 0;
    virtual void RefreshFaxList() = 0;
    // Runs the current settings page's apply when one is pending; result unused.
    virtual void ApplyCurrentPage() = 0;
    // Every message box of the engine goes here; the answer is returned.
    virtual int MessageBox(const std::string& text, const std::string& caption, unsigned style) = 0;
    // True when the hooks may be called from any thread. Then the document hands traffic lines to them
    // directly while there is no main window to post to (tests, start-up before the frame).
    virtual bool CallableFromAnyThread() const { return false; }
};

// No window: lines and texts are kept for tests (the line list is emptied past 500 rows, as the
// traffic view does); message boxes are answered with their default
// button and their text goes to stderr.
class HeadlessConsoleHooks : public ConsoleHooks {
public:
    static constexpr size_t kMaxLines = 500;

    void AddTrafficLine(std::unique_ptr<TrafficLine> line) override;
    void SetStatusText(int pane, const std::string& text) override;
    void RefreshMailboxView() override;
    void RefreshFaxList() override;
    void ApplyCurrentPage() override {}
    // Answers the style's default button (the first one unless MB_DEFBUTTON2/3 says otherwise).
    int MessageBox(const std::string& text, const std::string& caption, unsigned style) override;
    bool CallableFromAnyThread() const override { return true; }

    std::vector<std::string> TrafficLines() const;
    std::string StatusText(int pane) const;
    std::vector<std::string> MessageBoxes() const;
    int MailboxRefreshes() const;
    int FaxListRefreshes() const;
    // Message boxes also go to stderr unless switched off (tests).
    void SetEchoToStderr(bool on);

private:
    mutable std::mutex mu_;
    std::deque<std::string> lines_;
    std::string status_[4];
    std::vector<std::string> boxes_;
    int mailboxRefreshes_ = 0;
    int faxListRefreshes_ = 0;
    bool echo_ = true;
};

}  // namespace kx
