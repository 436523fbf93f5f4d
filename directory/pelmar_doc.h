// The console's document: the engine document with the user directory behind its client lookups and
// account walk. It owns the item store, loads and saves the data file, builds the fax-by-mail recipient
// list and runs the refresh pass.
#pragma once
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "directory/directory_services.h"
#include "directory/item_refresh.h"
#include "directory/item_store.h"
#include "engine/core/engine_doc.h"

namespace kx {

class CPelmarDoc;

// The document's services: message boxes and the log through the engine document, texts of the language
// library, commands to the main window. The console replaces the parts it owns.
class DocumentServices : public DirectoryServices {
public:
    explicit DocumentServices(CPelmarDoc& doc) : doc_(doc) {}
    int MessageBox(const std::string& text, const std::string& caption, unsigned style) override;
    std::string Text(int id) override;
    void LogEvent(const std::string& text) override;
    // Without a command sink the end of a refresh pass is handled at once (no main frame to post to).
    void PostCommand(int id) override;
    int AskPropagate(const std::string& path) override;

    void SetCommandSink(std::function<void(int)> sink);
    void SetTextSource(std::function<std::string(int)> texts);
    void SetAskPropagate(std::function<int(const std::string&)> ask);

private:
    CPelmarDoc& doc_;
    std::mutex mu_;
    std::function<void(int)> sink_;
    std::function<std::string(int)> texts_;
    std::function<int(const std::string&)> ask_;
};

class CPelmarDoc : public EngineDoc {
public:
    static constexpr const char* kDataFileName = "Kestrix.dat";

    CPelmarDoc();
    ~CPelmarDoc() override;

    int IsModified() const { return modified_.load(); }
    void SetModifiedFlag(int modified = 1) { modified_.store(modified ? 1 : 0); }

    // Loads the directory (before any listener starts, so the first connection is already judged by
    // it), then starts the engine's services. Path name = home + "Kestrix.dat".
    bool OnNewDocument() override;
    // Stops the refresh worker, asks to save changed items (SaveModified), then closes the engine document.
    void OnCloseDocument() override;
    // Not modified: 1. Otherwise asks 1205: Yes saves (0 when the save failed, so nothing is lost),
    // No: 1, Cancel: 0.
    int SaveModified();

    // The engine's entry points into the directory.
    MsgWindow* GetDetailPane() override { return nullptr; }
    int LookupClientByAddress(uint32_t address, ClientInfo* out) override;
    int LookupClientByAddressText(const char* text, ClientInfo* out) override;
    // `name` (may be null) receives the user's name, at most 256 characters and a terminator.
    int FirstMailAccount(MailAccountEntry* entry, char* name) override;
    int NextMailAccount(MailAccountEntry* entry, char* name) override;
    int FindAccountByOwner(const char* owner, MailAccountEntry* entry);

    // The console's item operations.
    CMemberItem* SelectedItem();
    int ApplyItemChanges(TreeNode node, CMemberItem* item, CMemberItem& newItem);
    int AddItem(std::unique_ptr<CMemberItem>& item);
    int CheckParentNode(TreeNode node);
    int TakeSettingsFromEngine();
    // Asks 1202 + name + "\" ?"; Yes deletes the node with its subtree. The document is marked modified.
    int ConfirmDelete(TreeNode node, int mode);
    CMemberItem* GetCorporateItem();
    int GetMailBlockByMailName(const char* name, ExternMailBlock* block);
    // Appends "user@domain;" for every user who receives faxes by mail, whole entries only and within
    // size bytes (terminator included); 0 when the tree holds more than 300 items, else 1.
    int GetFaxMailRecipients(char* buffer, size_t size);

    // The data file: the load of the console's start (first run: a default corporate entry), then the
    // clean of orphan mailbox folders when the load was clean. Returns the load result.
    int LoadDirectory();
    // Applies the page being edited, writes the data file; the modified flag is cleared only when the
    // file was written. Save (exit) and SaveNow (console command) both run it.
    int SaveDataFile();
    int Save() { return SaveDataFile(); }
    int SaveNow() { return SaveDataFile(); }

    // Refresh pass.
    void StartItemRefresh(int quiet);
    void OnItemRefreshDone();
    void RefreshNow() { StartItemRefresh(0); }
    void SetResolver(dir::HostResolver resolver) { refresher_.SetResolver(std::move(resolver)); }
    void WaitForRefresh() { refresher_.Wait(); }

    CItemStore& Store() { return store_; }
    DocumentServices& Services() { return services_; }
    const std::string& PathName() const { return pathName_; }
    const std::string& DocumentTitle() const { return title_; }
    int MessageBoxShown() const { return messageBoxFlag_.load(); }

private:
    std::atomic<int> messageBoxFlag_{0};
    std::atomic<int> modified_{0};
    std::atomic<int> quietRefresh_{1};
    bool directoryLoaded_ = false;
    std::string pathName_;
    std::string title_;
    DocumentServices services_;
    CItemStore store_;
    ItemRefresher refresher_;
};

// The program's document. Its OnNewDocument loads the home's data file before the services start.
std::unique_ptr<CPelmarDoc> CreateDirectoryDocument();

}  // namespace kx
