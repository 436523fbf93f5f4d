// kestrix-directory-fixture HOME < SPEC: writes HOME/Kestrix.dat through the directory's own item
// store, for end-to-end tests. One line each; items go below the item named as their parent ("-" = the
// top level):
//   corporate NAME [PARENT] OPTIONS [LOW HIGH]
//   group NAME PARENT OPTIONS [LOW HIGH]
//   user NAME PARENT OPTIONS ADDRESS          (ADDRESS "-": given by host name, HOST after it)
//   mail NAME MAILUSER PASSWORD               (the user's local mailbox login, mail enabled)
//   account NAME SERVER USER PASSWORD          (one external account of the user)
// OPTIONS is the option word of both flag sets (e.g. 0x1 = http and https, 0x3FFF = everything).
#include <cctype>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

#include "directory/directory_services.h"
#include "directory/item_store.h"
#include "platform/base/files.h"

namespace {

// Finds the first node in pre-order whose item has this name. With duplicate names, a later item
// is never found, and nodes without an item are skipped.
kx::TreeNode FindNode(kx::CItemStore& store, const std::string& name) {
    kx::TreeNode found = kx::kNoNode;
    store.Tree().WalkPreOrder([&](kx::TreeNode n, int) {
        kx::CMemberItem* item = store.Tree().ItemOf(n);
        if (item && item->GetName() == name) found = n;
        return found == kx::kNoNode;
    });
    return found;
}

}  // namespace

// Exits with 2 on a wrong argument count. It exits with 1 on the first bad spec line or a failed
// save, and with 0 otherwise.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s HOME < SPEC\n", argv[0]);
        return 2;
    }
    kx::HeadlessDirectoryServices services;
    kx::CItemStore store(&services);
    // The program directory is set and created before any line is read, because the save at the
    // end writes into it.
    store.SetProgramDirectory(argv[1]);
    kx::CreateDirectories(argv[1]);
    std::string line;
    int lineNo = 0;
    while (std::getline(std::cin, line)) {
        ++lineNo;
        std::istringstream in(line);
        std::string kind, name;
        // Blank lines and lines whose first word starts with '#' are skipped.
        if (!(in >> kind) || kind[0] == '#') continue;
        in >> name;
        // mail and account lines edit an item defined on an earlier line. The block is copied,
        // changed and stored back with SetBlock. The first item with the name must have a mail
        // list, otherwise the run stops.
        if (kind == "mail" || kind == "account") {
            kx::TreeNode node = FindNode(store, name);
            kx::CMemberItem* user = store.Tree().ItemOf(node);
            if (!user || !user->MailList()) {
                std::fprintf(stderr, "line %d: no user %s\n", lineNo, name.c_str());
                return 1;
            }
            kx::ExternMailBlock block = user->MailList()->Block();
            if (kind == "mail") {
                std::string mailUser, password;
                in >> mailUser >> password;
                block.mailEnabled = 1;
                kx::SetFieldText(block.mailUser, mailUser);
                kx::SetFieldText(block.mailPassword, password);
            } else {
                std::string server, user, password;
                in >> server >> user >> password;
                int k = 0;
                while (k < kx::kMailAccounts && kx::IsUsedEntry(block.accounts[k])) ++k;
                if (k == kx::kMailAccounts) {
                    std::fprintf(stderr, "line %d: %s has ten accounts already\n", lineNo, name.c_str());
                    return 1;
                }
                // The entry is reset first, so no field of an earlier value survives.
                block.accounts[k] = kx::MailAccountEntry{};
                kx::SetFieldText(block.accounts[k].server, server);
                kx::SetFieldText(block.accounts[k].user, user);
                kx::SetFieldText(block.accounts[k].password, password);
            }
            user->MailList()->SetBlock(block);
            continue;
        }
        std::string parent, optionText;
        in >> parent;
        // A third word starting with a digit is read as the option word, so "corporate HQ 0x3FFF"
        // puts HQ at the top. A parent whose name starts with a digit cannot be given to a
        // corporate item.
        if (kind == "corporate" && !parent.empty() && std::isdigit(static_cast<unsigned char>(parent[0]))) {
            optionText = parent;  // "corporate NAME OPTIONS": at the top
            parent = "-";
        } else {
            in >> optionText;
        }
        if (optionText.empty() || !std::isdigit(static_cast<unsigned char>(optionText[0]))) {
            std::fprintf(stderr, "line %d: no option word\n", lineNo);
            return 1;
        }
        // Base 0 accepts hex ("0x3FFF"), a leading 0 for octal, and decimal. The value is then cut
        // to 32 bits.
        int32_t options = int32_t(std::stoul(optionText, nullptr, 0));
        std::unique_ptr<kx::CMemberItem> item;
        if (kind == "user") {
            std::string address, host;
            in >> address >> host;
            item = store.NewItem(kx::kUserType);
            kx::UserForm form;
            form.active = 1;
            // The address "-" switches the user to resolution by host name, and the address field
            // is left empty.
            form.byHostName = address == "-" ? 1 : 0;
            kx::SetFieldText(form.address, address == "-" ? "" : address);
            kx::SetFieldText(form.host, host);
            kx::SetFieldText(form.userName, name);
            static_cast<kx::CUserItem&>(*item).SetFromForm(form);
        } else if (kind == "group" || kind == "corporate") {
            std::string low, high;
            in >> low >> high;
            item = store.NewItem(kind == "group" ? kx::kGroupType : kx::kCorporateType);
            kx::GroupForm form;
            form.active = 1;
            kx::SetFieldText(form.name, name);
            // A range is set only when a low bound follows; a missing high bound is stored empty.
            form.hasRange = low.empty() ? 0 : 1;
            kx::SetFieldText(form.low, low);
            kx::SetFieldText(form.high, high);
            static_cast<kx::CGroupItem&>(*item).SetFromForm(form);
        } else {
            std::fprintf(stderr, "line %d: unknown kind %s\n", lineNo, kind.c_str());
            return 1;
        }
        int32_t pair[2] = {options, 1};
        item->SetOptions(pair);
        item->SetExtraOptions(pair);
        // "-" means the top level. Any other parent must already exist from an earlier line.
        kx::TreeNode parentNode = parent == "-" ? kx::kNoNode : FindNode(store, parent);
        if (parent != "-" && parentNode == kx::kNoNode) {
            std::fprintf(stderr, "line %d: no parent %s\n", lineNo, parent.c_str());
            return 1;
        }
        // AddItem adds below the current item, so the selection and the current item are both
        // pointed at the parent first. Any non-zero result ends the run with that code reported.
        store.Tree().Select(parentNode);
        store.SetCurrentItem(parentNode);
        if (int r = store.AddItem(item, 1)) {
            std::fprintf(stderr, "line %d: the directory refused %s with %d\n", lineNo, name.c_str(), r);
            return 1;
        }
    }
    // The file is written only after every line has been added. One failing save gives exit code
    // 1, and no partial file is written before it.
    int r = store.LoadSaveFile("Kestrix.dat", 1);
    if (r != 0) {
        std::fprintf(stderr, "writing the data file failed with %d\n", r);
        return 1;
    }
    return 0;
}
