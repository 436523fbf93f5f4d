/*
 * The console's document answers the engine's client and mail-account queries from the item store,
 * taking the store lock where it walks the tree itself. DocumentServices gives the store message
 * boxes, texts, the log and command posting; its optional console callbacks share one mutex. The
 * data file is loaded once, on the first OnNewDocument, and written through SaveDataFile. The end
 * of a refresh pass comes back through PostCommand to OnItemRefreshDone, which decides whether it
 * is logged.
 */
#include "directory/pelmar_doc.h"

#include <cstring>

#include "platform/base/home.h"

namespace kx {

// --------------------------------------------------------------------------------------------- services

int DocumentServices::MessageBox(const std::string& text, const std::string& caption, unsigned style) {
    return doc_.ShowMessage(text, style, caption);
}

std::string DocumentServices::Text(int id) {
    // The callback is copied under the lock and called after it is released, so a slow source does
    // not hold the mutex and a callback that calls a setter does not block on it.
    std::function<std::string(int)> texts;
    {
        std::lock_guard lock(mu_);
        texts = texts_;
    }
    // An empty result, or no source at all, falls back to the built-in text for the id.
    std::string t = texts ? texts(id) : std::string();
    return t.empty() ? DefaultDirectoryText(id) : t;
}

void DocumentServices::LogEvent(const std::string& text) { doc_.LogEvent(1, text); }

void DocumentServices::PostCommand(int id) {
    std::function<void(int)> sink;
    {
        std::lock_guard lock(mu_);
        sink = sink_;
    }
    // With a sink every command goes to it, and the refresh-done command returns later to
    // OnItemRefreshDone; without one only kCmdItemRefreshDone has an effect and other ids are
    // dropped.
    if (sink)
        sink(id);
    else if (id == kCmdItemRefreshDone)
        doc_.OnItemRefreshDone();
}

int DocumentServices::AskPropagate(const std::string& path) {
    std::function<int(const std::string&)> ask;
    {
        std::lock_guard lock(mu_);
        ask = ask_;
    }
    return ask ? ask(path) : 1;  // without a console an item with settings of its own keeps them
}

void DocumentServices::SetCommandSink(std::function<void(int)> sink) {
    std::lock_guard lock(mu_);
    sink_ = std::move(sink);
}

void DocumentServices::SetTextSource(std::function<std::string(int)> texts) {
    std::lock_guard lock(mu_);
    texts_ = std::move(texts);
}

void DocumentServices::SetAskPropagate(std::function<int(const std::string&)> ask) {
    std::lock_guard lock(mu_);
    ask_ = std::move(ask);
}

// --------------------------------------------------------------------------------------------- document

CPelmarDoc::CPelmarDoc()
    : services_(*this), store_(&services_), refresher_(store_, dir::ResolveWithSystem) {
    // Members are built in declaration order, services_, store_, then refresher_, which this list
    // needs: the store is given the address of services_ and the refresher the store.
    store_.StoredRecords().SetExchange([this](int mode, EngineSettings& record) { ExchangeSettings(mode, record); });
    // The first callback marks the document modified; the second starts a refresh pass whose start
    // and end are not logged.
    store_.SetLoadCallbacks([this] { SetModifiedFlag(1); }, [this] { StartItemRefresh(1); });
}

CPelmarDoc::~CPelmarDoc() {
    // The refresh worker uses the store: it ends before the store goes.
    refresher_.Stop();
}

bool CPelmarDoc::OnNewDocument() {
    title_ = services_.Text(kTextDocumentTitle);
    // The flag makes the directory load run only on the first call; later calls only set the
    // title, the engine document and the path.
    if (!directoryLoaded_) {
        // The engine's own settings first: its load reports unusable registry values and sets the log
        // file, before the directory's load fetches a copy of them.
        ExchangeSettings(1);
        LoadDirectory();
    }
    if (!EngineDoc::OnNewDocument()) return false;
    pathName_ = HomeDir() + "/" + kDataFileName;
    return true;
}

void CPelmarDoc::OnCloseDocument() {
    refresher_.Stop();
    // The exit question of the framework's close: changed items are saved (headless: the default, Yes).
    SaveModified();
    EngineDoc::OnCloseDocument();
}

int CPelmarDoc::SaveModified() {
    if (!IsModified()) return 1;
    // The flag stays 1 while the box is open; MessageBoxShown reads it through the atomic from
    // other threads.
    messageBoxFlag_ = 1;
    int answer = services_.MessageBox(services_.Text(kTextSaveModified), "Kestrix",
                                      kBoxYesNoCancel | kBoxIconQuestion);
    messageBoxFlag_ = 0;
    if (answer == kAnswerYes) return SaveDataFile() == 0 ? 1 : 0;
    return answer == kAnswerNo ? 1 : 0;
}

int CPelmarDoc::LookupClientByAddress(uint32_t address, ClientInfo* out) {
    return store_.LookupClientByAddress(address, out);
}

int CPelmarDoc::LookupClientByAddressText(const char* text, ClientInfo* out) {
    return store_.LookupClientByAddressText(text, out);
}

namespace {
// At most 256 characters are copied and a terminator is always written, so `name` needs 257 bytes;
// longer names are cut.
void CopyName(char* name, const std::string& text) {
    if (!name) return;
    size_t n = std::min<size_t>(text.size(), 256);
    std::memcpy(name, text.data(), n);
    name[n] = '\0';
}
}  // namespace

int CPelmarDoc::FirstMailAccount(MailAccountEntry* entry, char* name) {
    std::string n;
    // A null name passes no string to the store; the copy is made only when the store returns 0.
    int r = store_.FirstAccount(entry, name ? &n : nullptr);
    if (r == 0) CopyName(name, n);
    return r;
}

int CPelmarDoc::NextMailAccount(MailAccountEntry* entry, char* name) {
    std::string n;
    int r = store_.NextAccount(entry, name ? &n : nullptr);
    if (r == 0) CopyName(name, n);
    return r;
}

int CPelmarDoc::FindAccountByOwner(const char* owner, MailAccountEntry* entry) {
    return owner ? store_.FindAccountByOwner(owner, entry) : -1;
}

CMemberItem* CPelmarDoc::SelectedItem() { return store_.ItemAtNode(kNoNode); }

int CPelmarDoc::ApplyItemChanges(TreeNode node, CMemberItem* item, CMemberItem& newItem) {
    return store_.ApplyItemChanges(newItem, node, item);
}

int CPelmarDoc::AddItem(std::unique_ptr<CMemberItem>& item) { return store_.AddItem(item, 1); }

int CPelmarDoc::CheckParentNode(TreeNode node) { return store_.CheckParentNode(node); }

int CPelmarDoc::TakeSettingsFromEngine() {
    store_.StoredRecords().TakeFromEngine();
    return 0;
}

int CPelmarDoc::ConfirmDelete(TreeNode node, int mode) {
    CMemberItem* item = store_.ItemOfNode(node);
    // With no item for the node the question ends with an empty name before "\" ?".
    std::string text = services_.Text(kTextConfirmDelete) + (item ? item->GetName() : std::string()) + "\" ?";
    messageBoxFlag_ = 1;
    int answer = services_.MessageBox(text, "Kestrix", kBoxYesNo | kBoxIconQuestion);
    messageBoxFlag_ = 0;
    if (answer == kAnswerYes) store_.DeleteItemNode(node);
    (void)mode;
    SetModifiedFlag(1);
    return 0;
}

CMemberItem* CPelmarDoc::GetCorporateItem() {
    store_.Lock();
    CMemberItem* item = store_.FindCorporateItem();
    store_.Unlock();
    return item;
}

int CPelmarDoc::GetMailBlockByMailName(const char* name, ExternMailBlock* block) {
    return name ? store_.GetMailBlockByMailName(name, block) : 0;
}

int CPelmarDoc::GetFaxMailRecipients(char* buffer, size_t size) {
    // A null or zero-size buffer returns 0 before the store is locked.
    if (!buffer || size == 0) return 0;
    store_.Lock();
    // Above kMaxItems items the lock is released and 0 returned with the buffer untouched.
    if (store_.Tree().Count() > size_t(kMaxItems)) {
        store_.Unlock();
        return 0;
    }
    std::string domain(FieldText(store_.StoredRecords().SettingsCopy().hostname));
    size_t used = strnlen(buffer, size);
    if (used == size) {  // not terminated: start it empty rather than run past it
        buffer[0] = '\0';
        used = 0;
    }
    bool cut = false;
    store_.Tree().WalkPreOrder([&](TreeNode node, int) {
        CMemberItem* item = store_.Tree().ItemOf(node);
        // Items that are not usable users are skipped; returning true in every case keeps the walk
        // going.
        if (!item || item->GetType() != kUserType || !item->IsUsable()) return true;
        if ((item->ExtraOptions().flags & kOptionFaxByMail) == 0) return true;
        const ExternMailBlock& mail = item->MailList()->Block();
        if (mail.mailEnabled != 1 || mail.mailUser[0] == '\0') return true;
        std::string entry = std::string(FieldText(mail.mailUser)) + "@" + domain + ";";
        // The +1 keeps room for the terminator: with size 20 and 10 bytes used, entries of at most
        // 9 bytes fit. An entry that does not fit is skipped and marked cut, but the walk goes on,
        // so a shorter later entry can still be added.
        if (used + entry.size() + 1 > size) {
            cut = true;
            return true;
        }
        std::memcpy(buffer + used, entry.data(), entry.size());
        used += entry.size();
        buffer[used] = '\0';
        return true;
    });
    store_.Unlock();
    if (cut) LogEvent(1, "Fax recipients: the list is full, some users who receive faxes by mail were left out");
    return 1;
}

// ------------------------------------------------------------------------------------------ data file

int CPelmarDoc::LoadDirectory() {
    // Set before the load, so a failing load is not run again by a later OnNewDocument.
    directoryLoaded_ = true;
    store_.SetProgramDirectory(HomeDir());
    int r = store_.LoadSaveFile(kDataFileName, 2);
    // Only a missing file takes this branch; other load results are returned with no default
    // entry.
    if (r == kDirNoFile) {
        // First run: the engine's settings and a corporate entry granting every service.
        TakeSettingsFromEngine();
        auto corporate = store_.NewItem(kCorporateType);
        GroupForm form;
        form.active = 1;
        SetFieldText(form.name, services_.Text(kTextDefaultCorporateName));
        static_cast<CGroupItem&>(*corporate).SetFromForm(form);
        // 0x1FFF sets option bits 0-12; bit 13, fax by mail, is added only when the settings copy
        // has EnableRec. Both sets get the same pair, in force.
        int32_t options = 0x1FFF | (store_.StoredRecords().SettingsCopy().EnableRec ? kOptionFaxByMail : 0);
        int32_t pair[2] = {options, 1};
        corporate->SetOptions(pair);
        corporate->SetExtraOptions(pair);
        store_.Tree().Select(kNoNode);
        store_.SetCurrentItem(kNoNode);
        // On success the new entry becomes the selection and current item; a failed add leaves
        // nothing selected and the document unmodified.
        if (AddItem(corporate) == 0) {
            store_.Tree().Select(store_.Tree().FirstTopLevel());
            store_.SetCurrentItem(store_.Tree().Selected());
            SetModifiedFlag(1);
        }
    }
    store_.CleanMailboxFolders();  // runs only after a clean load
    return r;
}

int CPelmarDoc::SaveDataFile() {
    // The open page is applied first, so its edits are part of what is written.
    if (ConsoleHooks* console = GetConsoleHooks()) console->ApplyCurrentPage();
    pathName_ = HomeDir() + "/" + kDataFileName;
    int r = store_.LoadSaveFile(kDataFileName, 1);
    if (r == 0) SetModifiedFlag(0);
    return r;
}

// ------------------------------------------------------------------------------------------- refresh

void CPelmarDoc::StartItemRefresh(int quiet) {
    // The value holds until OnItemRefreshDone, which logs the end only for a non-quiet pass and
    // then resets it to 1, so the next pass is quiet unless started by RefreshNow.
    quietRefresh_ = quiet;
    if (!quiet) LogEvent(1, services_.Text(kTextRefreshStarted));
    refresher_.Start();
}

void CPelmarDoc::OnItemRefreshDone() {
    if (quietRefresh_.load() == 0) LogEvent(1, services_.Text(kTextRefreshDone));
    quietRefresh_ = 1;
}

std::unique_ptr<CPelmarDoc> CreateDirectoryDocument() { return std::make_unique<CPelmarDoc>(); }

}  // namespace kx
