// A store over a fresh home: <home>/MailBox and an open list, with the store's trace going to
// <home>/store.trc at level 1.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "mail/store/mbx_store.h"
#include "mail/tests/support/mail_test_support.h"

namespace kx::mailtest {

class StoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        makeDir(root());
        OpenStore();
    }
    void TearDown() override {
        list_.reset();
        trace_.reset();
    }
    std::string root() const { return home_ / "MailBox"; }
    // Closes and reopens the store, as a restart of the program would.
    void OpenStore() {
        list_.reset();
        trace_ = std::make_unique<kx::mail::TraceLog>(nullptr, kx::mail::TraceMailStore);
        trace_->SetFileName(home_ / "store.trc");
        trace_->EnableLevel(1, true);
        list_ = std::make_unique<kx::mail::QVMbxList>(root(), trace_.get());
        ASSERT_TRUE(list_->IsValid());
    }
    std::string TraceText() const { return readFile(home_ / "store.trc"); }

    // Stores one message with the given lines; returns its id (or -1).
    static uint32_t Store(kx::mail::QVMbx* m, std::vector<std::string> lines, uint32_t flags = 0x20,
                          uint32_t date = 0) {
        uint32_t id;
        std::vector<std::string> rcpts = {"<to@x>"};
        if (!m->CreateMsg(id, std::string("helo"), std::string("<from@x>"), &rcpts, lines, flags, date)) return 0xFFFFFFFFu;
        return id;
    }
    static std::vector<uint32_t> Ids(kx::mail::QVMbx* m) {
        std::vector<uint32_t> ids;
        uint32_t n = 0;
        m->GetMsgCount(n);
        for (uint32_t i = 0; i < n; ++i) {
            uint32_t id;
            if (m->GetMsgIdAt(i, id)) ids.push_back(id);
        }
        return ids;
    }

    TempHome home_;
    std::unique_ptr<kx::mail::TraceLog> trace_;
    std::unique_ptr<kx::mail::QVMbxList> list_;
};

}  // namespace kx::mailtest
