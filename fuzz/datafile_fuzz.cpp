// libFuzzer target for the data file loader: any input either loads as a usable directory or is
// refused whole; a directory that loads saves to an image that loads back to the same image.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "directory/directory_services.h"
#include "directory/item_store.h"
#include "directory/scoped_archive.h"

namespace {

class QuietServices : public kx::HeadlessDirectoryServices {
public:
    int MessageBox(const std::string&, const std::string&, unsigned) override { return kx::kAnswerOk; }
};

std::vector<uint8_t> Image(kx::CItemStore& store) {
    std::vector<uint8_t> bytes;
    kx::ScopedArchive ar(bytes);
    ar.PutI32(kx::kDataFileVersion);
    ar.PutI32(store.IdTable().Counter());
    std::vector<int32_t> ids(kx::MailboxIdTable::kSlots);
    store.IdTable().GetIds(ids.data());
    for (int32_t id : ids) ar.PutI32(id);
    if (store.StoreItems(ar) != 0) std::abort();
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static QuietServices services;
    static kx::CItemStore store(&services);
    std::vector<uint8_t> input(data, data + size);
    int r = store.LoadFromBytes(input);
    if (r != 0) {
        if (store.ItemCount() != 0) std::abort();  // nothing of a refused file may stay
        return 0;
    }
    for (uint32_t a : {0u, 0x0A000005u, 0x7F000001u, 0xC0A80101u, 0xFFFFFFFFu}) {
        kx::ClientInfo ci{};
        store.LookupClientByAddress(a, &ci);
    }
    kx::MailAccountEntry entry{};
    for (int w = store.FirstAccount(&entry, nullptr); w == 0; w = store.NextAccount(&entry, nullptr)) {
    }
    std::vector<uint8_t> first = Image(store);
    if (store.LoadFromBytes(first) != 0) std::abort();
    if (Image(store) != first) std::abort();
    return 0;
}
