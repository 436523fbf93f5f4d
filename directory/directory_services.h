// What the directory asks of the console and the engine: message boxes, language texts, the event log,
// commands to the main window and the question of the settings walk. The console implements these on
// the GUI thread; the headless implementation answers every box with its default button.
#pragma once
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace kx {


// Language-library texts the directory shows or logs.
enum DirectoryText : int {
    kTextDefaultCorporateName = 1201,
    kTextConfirmDelete = 1202,
    kTextSaveModified = 1205,
    kTextPropagateQuestion = 1211,
    kTextPropagateQuestionEnd = 1214,
    kTextDocumentTitle = 1226,
    kTextPropagateCaption = 1236,
    kTextRefreshStarted = 1255,
    kTextRefreshDone = 1256,
    kTextNewerDataFile = 1266,
};

// Message box styles and answers (the values of the console's message boxes).
enum : unsigned {
    kBoxOk = 0x0,
    kBoxOkCancel = 0x1,
    kBoxYesNoCancel = 0x3,
    kBoxYesNo = 0x4,
    kBoxIconStop = 0x10,
    kBoxIconQuestion = 0x20,
    kBoxIconInformation = 0x40,
};
enum : int { kAnswerOk = 1, kAnswerCancel = 2, kAnswerYes = 6, kAnswerNo = 7 };

// Main-window command posted when a refresh pass ends.
inline constexpr int kCmdItemRefreshDone = 1102;

class DirectoryServices {
public:
    virtual ~DirectoryServices() = default;
    virtual int MessageBox(const std::string& text, const std::string& caption, unsigned style) = 0;
    virtual std::string Text(int id) = 0;
    // The event log, shown in the console's traffic view as well.
    virtual void LogEvent(const std::string& text) = 0;
    // WM_COMMAND to the main window; harmless when there is none.
    virtual void PostCommand(int id) = 0;
    // The settings walk's question for an item with settings of its own (path of the item): 1 skip it,
    // 2 apply, 3 skip all, 4 apply to all.
    virtual int AskPropagate(const std::string& path) = 0;
};

// Default texts of the language library, used when no language library answers.
std::string DefaultDirectoryText(int id);

// No window: boxes are answered with their default button (the first one) and kept for tests, texts
// come from DefaultDirectoryText, log lines are kept, commands are kept (and run through the handler
// when one is set), the settings walk skips items with settings of their own.
class HeadlessDirectoryServices : public DirectoryServices {
public:
    int MessageBox(const std::string& text, const std::string& caption, unsigned style) override;
    std::string Text(int id) override { return DefaultDirectoryText(id); }
    void LogEvent(const std::string& text) override;
    void PostCommand(int id) override;
    int AskPropagate(const std::string& path) override { return 1; }

    void SetCommandHandler(std::function<void(int)> handler);
    // Scripted answer for the next boxes (0: the default button).
    void SetNextAnswer(int answer);
    std::vector<std::string> Boxes() const;
    std::vector<std::string> LogLines() const;
    std::vector<int> Commands() const;

private:
    mutable std::mutex mu_;
    std::vector<std::string> boxes_;
    std::vector<std::string> log_;
    std::vector<int> commands_;
    std::function<void(int)> handler_;
    int nextAnswer_ = 0;
};

}  // namespace kx
