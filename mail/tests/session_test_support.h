// Helpers of the SMTP, POP3 and session tests: a store over a fresh temporary home, fake contexts that
// answer from tables, and a driver that feeds raw bytes through a LineSplitter into a protocol.
#pragma once
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "mail/pop3/pop3_protocol.h"
#include "mail/session/line_splitter.h"
#include "mail/session/reply_sink.h"
#include "mail/smtp/smtp_protocol.h"
#include "mail/store/mbx_store.h"
#include "platform/base/home.h"
#include "platform/base/nocase.h"

namespace kx::mailserv_test {

using namespace kx::mail;

// A fresh folder made the process home, with <home>/MailBox and a store list over it.
class StoreHome {
public:
    StoreHome() {
        const char* base = std::getenv("KESTRIX_TEST_TMP");
        std::filesystem::path root = base && *base ? base : "/tmp";
        std::filesystem::create_directories(root);
        std::string tmpl = (root / "kx-mailserv-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) std::abort();
        path_ = tmpl;
        kx::SetHomeDir(path_);
        std::filesystem::create_directories(Root());
        Open();
    }
    ~StoreHome() {
        list_.reset();
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    // A restart: the list is dropped and opened again over the same folder.
    void Open() {
        list_.reset();
        list_ = std::make_unique<QVMbxList>(Root(), nullptr);
    }
    QVMbxList* List() { return list_.get(); }
    std::string Root() const { return path_ + "/MailBox"; }
    const std::string& Path() const { return path_; }

    // Every message of a mailbox (by id or name), in id order.
    std::vector<MsgContent> Messages(uint32_t mbxId) { return Read(list_->OpenMbxById(mbxId, false)); }
    std::vector<MsgContent> Messages(const std::string& name) { return Read(list_->OpenMbxByName(name, false)); }
    uint32_t Deliver(uint32_t mbxId, const std::vector<std::string>& lines) {
        QVMbx* m = list_->OpenMbxById(mbxId, true);
        uint32_t id = 0;
        std::vector<std::string> rcpts{"<x@y.z>"};
        EXPECT_TRUE(m->CreateMsg(id, std::string("h"), std::string("<a@b.c>"), &rcpts, lines, MsgFlagRecent));
        m->Release();
        return id;
    }

private:
    static std::vector<MsgContent> Read(QVMbx* m) {
        std::vector<MsgContent> out;
        if (!m) return out;
        uint32_t n = 0;
        m->GetMsgCount(n);
        for (uint32_t i = 0; i < n; ++i) {
            uint32_t id;
            MsgContent c;
            if (m->GetMsgIdAt(i, id) && m->ReadMsg(id, c)) out.push_back(std::move(c));
        }
        m->Release();
        return out;
    }

    std::string path_;
    std::unique_ptr<QVMbxList> list_;
};

inline std::string Joined(const std::vector<std::string>& lines) {
    std::string s;
    for (const auto& l : lines) s += l;
    return s;
}

// Local accounts by address (compared without case), everything else is outside.
class FakeSmtpContext : public SmtpContext {
public:
    explicit FakeSmtpContext(QVMbxList* store) : store_(store) {}
    const std::string& LocalHostName() override { return host_; }
    std::string LocalMailDomain() override { return "office.example"; }
    std::string OwnMailDomain() override { return "kestrix.lan"; }
    bool FindMailboxIdByAddress(const std::string& address, uint32_t& id) override {
        for (const auto& [a, i] : accounts)
            if (EqualsNoCase(a, address)) {
                id = i;
                return true;
            }
        return false;
    }
    QVMbxList* Store() override { return store_; }
    TraceLog* Trace() override { return nullptr; }
    void LogTraffic(const std::string& line) override { traffic.push_back(line); }

    std::map<std::string, uint32_t> accounts;
    std::vector<std::string> traffic;

private:
    QVMbxList* store_;
    std::string host_ = "gw.office.example";
};

class FakePop3Context : public Pop3Context {
public:
    explicit FakePop3Context(QVMbxList* store) : store_(store) {}
    const std::string& LocalHostName() override { return host_; }
    std::string ClientMailUser() override { return user; }
    std::string ClientMailPassword() override { return password; }
    std::vector<uint32_t> AccountMailboxIds() override { return accountIds; }
    QVMbxList* Store() override { return store_; }
    TraceLog* Trace() override { return nullptr; }
    void LogTraffic(const std::string& line) override { traffic.push_back(line); }
    std::mutex& LoginMutex() override { return login_; }

    std::string user = "anna";
    std::string password = "secret";
    std::vector<uint32_t> accountIds;
    std::vector<std::string> traffic;

private:
    QVMbxList* store_;
    std::string host_ = "gw.office.example";
    std::mutex login_;
};

// Feeds bytes through a splitter into a protocol, returns the replies written meanwhile.
template <class Protocol>
class Driver {
public:
    explicit Driver(Protocol& p, size_t maxPiece = LineSplitter::kDefaultMaxPiece) : p_(p), split_(maxPiece) {}
    std::string Send(const std::string& bytes) {
        split_.Feed(bytes);
        LinePiece piece;
        while (split_.Next(piece)) p_.OnPiece(piece, sink_);
        return sink_.Take();
    }

private:
    Protocol& p_;
    LineSplitter split_;
    StringReplySink sink_;
};

}  // namespace kx::mailserv_test
