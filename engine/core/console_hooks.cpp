/*
 * Headless console services that record what the engine sends so tests can read it back. Every
 * recorder and reader takes the one mutex mu_, so the engine may call from any thread while a test
 * reads. Readers return copies of the stored state. MessageBox stores the box text, prints it to
 * stderr unless echo is off, and answers with the default button that DefaultMessageBoxAnswer
 * picks from the style.
 */
#include "engine/core/console_hooks.h"

#include <cstdio>
#include <iterator>

namespace kx {

void HeadlessConsoleHooks::AddTrafficLine(std::unique_ptr<TrafficLine> line) {
    if (!line) return;
    std::lock_guard<std::mutex> g(mu_);
    // Like the traffic view: a list past its limit is emptied before the next row goes in.
    if (lines_.size() > kMaxLines) lines_.clear();
    lines_.push_back(std::move(line->text));
}

// Panes outside 0..3 are ignored, matching the four-entry status_ array.
void HeadlessConsoleHooks::SetStatusText(int pane, const std::string& text) {
    if (pane < 0 || pane >= 4) return;
    std::lock_guard<std::mutex> g(mu_);
    status_[pane] = text;
}

void HeadlessConsoleHooks::RefreshMailboxView() {
    std::lock_guard<std::mutex> g(mu_);
    ++mailboxRefreshes_;
}

void HeadlessConsoleHooks::RefreshFaxList() {
    std::lock_guard<std::mutex> g(mu_);
    ++faxListRefreshes_;
}

int HeadlessConsoleHooks::MessageBox(const std::string& text, const std::string& caption, unsigned style) {
    bool echo;
    {
        std::lock_guard<std::mutex> g(mu_);
        boxes_.push_back(caption.empty() ? text : caption + ": " + text);
        // The echo flag is read under the lock, but the stderr write happens after the lock is
        // released.
        echo = echo_;
    }
    if (echo) std::fprintf(stderr, "kestrix: %s%s%s\n", caption.c_str(), caption.empty() ? "" : ": ", text.c_str());
    return DefaultMessageBoxAnswer(style);
}

// The low nibble of style picks the button set and bits 8..11 pick the default index; icon bits
// 4..7 fall outside both masks. Example: MB_YESNO | MB_DEFBUTTON2 = 0x104 gives set 4 {IDYES,
// IDNO} and index 1, so the answer is IDNO (7).
int DefaultMessageBoxAnswer(unsigned style) {
    static const std::vector<int> kButtons[] = {
        {IDOK}, {IDOK, IDCANCEL}, {IDABORT, IDRETRY, IDIGNORE}, {IDYES, IDNO, IDCANCEL}, {IDYES, IDNO},
        {IDRETRY, IDCANCEL}};
    unsigned type = style & 0xF;
    // A type past the six known sets falls back to the OK-only set.
    const std::vector<int>& buttons = type < std::size(kButtons) ? kButtons[type] : kButtons[0];
    size_t index = (style >> 8) & 0xF;
    // An index past the set's length answers its first button, so MB_OK | MB_DEFBUTTON3 gives
    // IDOK.
    return buttons[index < buttons.size() ? index : 0];
}

std::vector<std::string> HeadlessConsoleHooks::TrafficLines() const {
    std::lock_guard<std::mutex> g(mu_);
    return {lines_.begin(), lines_.end()};
}

std::string HeadlessConsoleHooks::StatusText(int pane) const {
    std::lock_guard<std::mutex> g(mu_);
    // An out-of-range pane reads as an empty string rather than failing.
    return pane >= 0 && pane < 4 ? status_[pane] : std::string();
}

std::vector<std::string> HeadlessConsoleHooks::MessageBoxes() const {
    std::lock_guard<std::mutex> g(mu_);
    return boxes_;
}

int HeadlessConsoleHooks::MailboxRefreshes() const {
    std::lock_guard<std::mutex> g(mu_);
    return mailboxRefreshes_;
}

int HeadlessConsoleHooks::FaxListRefreshes() const {
    std::lock_guard<std::mutex> g(mu_);
    return faxListRefreshes_;
}

void HeadlessConsoleHooks::SetEchoToStderr(bool on) {
    std::lock_guard<std::mutex> g(mu_);
    echo_ = on;
}

}  // namespace kx
