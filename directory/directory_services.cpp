/*
 * Gives the built-in English texts for the directory's language ids, plus a headless
 * DirectoryServices that records under one mutex what it is asked. Boxes, log lines and commands
 * are appended in call order, and tests read them back as copies. A box gets the scripted answer
 * when one is set, and otherwise a default chosen from its button style.
 */
#include "directory/directory_services.h"

#include <cstdio>

namespace kx {

std::string DefaultDirectoryText(int id) {
    switch (id) {
    case kTextDefaultCorporateName: return "Company";
    case kTextConfirmDelete: return "Delete \"";
    case kTextSaveModified: return "The user directory has changed. Save it?";
    case kTextPropagateQuestion: return "Apply the settings of \"";
    case kTextPropagateQuestionEnd: return "\" to every item below it?";
    case kTextDocumentTitle: return "Kestrix";
    case kTextPropagateCaption: return "Settings";
    case kTextRefreshStarted: return "User directory refresh started";
    case kTextRefreshDone: return "User directory refresh done";
    case kTextNewerDataFile: return "The data file was written by a newer version and cannot be read.";
    default: return "";
    }
}

int HeadlessDirectoryServices::MessageBox(const std::string& text, const std::string& caption, unsigned style) {
    int answer;
    {
        std::lock_guard lock(mu_);
        boxes_.push_back(text);
        answer = nextAnswer_;
    }
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
    if (answer != 0) return answer;
    // Only the low four bits carry the buttons, so icon bits are ignored. kBoxYesNo |
    // kBoxIconQuestion (0x24) masks to 0x4 and answers Yes, while OK-Cancel answers OK.
    switch (style & 0xF) {
    case kBoxOkCancel: return kAnswerOk;
    case kBoxYesNoCancel:
    case kBoxYesNo: return kAnswerYes;
    default: return kAnswerOk;
    }
}

void HeadlessDirectoryServices::LogEvent(const std::string& text) {
    std::lock_guard lock(mu_);
    log_.push_back(text);
}

void HeadlessDirectoryServices::PostCommand(int id) {
    std::function<void(int)> handler;
    {
        std::lock_guard lock(mu_);
        commands_.push_back(id);
        // The handler is copied under the lock and run after the lock is released, so a handler
        // can call back into these services without deadlocking on mu_.
        handler = handler_;
    }
    if (handler) handler(id);
}

void HeadlessDirectoryServices::SetCommandHandler(std::function<void(int)> handler) {
    std::lock_guard lock(mu_);
    handler_ = std::move(handler);
}

void HeadlessDirectoryServices::SetNextAnswer(int answer) {
    std::lock_guard lock(mu_);
    nextAnswer_ = answer;
}

std::vector<std::string> HeadlessDirectoryServices::Boxes() const {
    std::lock_guard lock(mu_);
    return boxes_;
}

std::vector<std::string> HeadlessDirectoryServices::LogLines() const {
    std::lock_guard lock(mu_);
    return log_;
}

std::vector<int> HeadlessDirectoryServices::Commands() const {
    std::lock_guard lock(mu_);
    return commands_;
}

}  // namespace kx
