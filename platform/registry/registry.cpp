/*
 * Holds the registry in memory as a regtext::Document behind a recursive mutex and writes the
 * whole document back to its file after each change. Open and LoadFromText replace the Impl. A
 * RegKey holds only its registry and the key's path, so each call looks the key up again and
 * reports ERROR_KEY_DELETED if it is gone. Changing calls set dirty and call WriteIfDue, which
 * replaces the file atomically unless a batch is open, the file may not be written, or there is no
 * path. The Reg* functions send path calls to Default and handle calls to the handle's own
 * registry.
 */
#include "platform/registry/registry.h"

#include "platform/base/files.h"
#include "platform/base/home.h"
#include "platform/registry/reg_text.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace kx {

using regtext::Document;
using regtext::Key;
using regtext::Value;

struct Registry::Impl {
    std::string path;
    bool bound = false;     // Open was called (or Default bound itself)
    bool writable = false;  // the file may be written
    bool dirty = false;     // memory holds changes the file does not
    // Nesting depth of BeginBatch; writes wait while it is above 0.
    int batch = 0;
    Document doc;

    Impl() { doc.keys.emplace("", Key{}); }

    Key* Find(std::string_view path) {
        auto it = doc.keys.find(regtext::NormalizeKeyPath(path));
        return it == doc.keys.end() ? nullptr : &it->second;
    }
    const Key* Find(std::string_view path) const { return const_cast<Impl*>(this)->Find(path); }
};

namespace {

bool ValidName(std::string_view s) {
    return std::none_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

const Value* FindValue(const Key& k, std::string_view name) {
    for (const Value& v : k.values)
        if (EqualsNoCase(v.name, name)) return &v;
    return nullptr;
}

// Is child one level below parent? (parent "" = the machine key)
bool IsDirectChild(std::string_view parent, std::string_view child) {
    // With parent Software, Software\Kx is a direct child, while Software\Kx\Sub and SoftwareX are
    // not. With parent "", any non-empty path without a backslash is a direct child.
    if (child.empty()) return false;
    std::string_view rest = child;
    if (!parent.empty()) {
        if (child.size() <= parent.size() + 1 || child[parent.size()] != '\\' ||
            !EqualsNoCase(child.substr(0, parent.size()), parent))
            return false;
        rest = child.substr(parent.size() + 1);
    }
    return rest.find('\\') == std::string_view::npos;
}

bool IsBelow(std::string_view parent, std::string_view child) {
    // This matches any depth below parent, and every non-empty path is below the machine key.
    if (parent.empty()) return !child.empty();
    return child.size() > parent.size() && child[parent.size()] == '\\' &&
           EqualsNoCase(child.substr(0, parent.size()), parent);
}

}  // namespace

std::string RegLoadProblem::ToString() const {
    std::string s = line > 0 ? "line " + std::to_string(line) : std::string("file");
    if (!key.empty()) s += " [" + key + "]";
    if (!valueName.empty()) s += " \"" + valueName + "\"";
    s += ": " + reason;
    if (!text.empty()) {
        std::string oneLine = text;  // a continued hex value spans lines; a log line must not
        std::replace_if(oneLine.begin(), oneLine.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
        s += ": " + oneLine;
    }
    return s;
}

Registry::Registry() : impl_(std::make_unique<Impl>()) {}
Registry::~Registry() = default;

Registry& Registry::Default() {
    // The registry is built once. The lock covers the first binding, and the recursive mutex lets
    // Open take it again. Binding happens only once even if Open fails, so later calls keep the
    // memory-only registry.
    static Registry reg;
    std::lock_guard<std::recursive_mutex> g(reg.mu_);
    if (!reg.impl_->bound) reg.Open(HomePath("Kestrix.reg"));
    return reg;
}

bool Registry::Open(const std::string& path) {
    std::lock_guard<std::recursive_mutex> g(mu_);
    // Every reopen starts from a fresh Impl, which drops unsaved changes and any batch depth.
    impl_ = std::make_unique<Impl>();
    impl_->path = path;
    impl_->bound = true;
    std::string text;
    if (!ReadWholeFile(path, text)) {
        // A missing file is an empty registry, and the first change creates the file.
        if (GetLastError() == ERROR_FILE_NOT_FOUND) {
            impl_->writable = true;
            return true;
        }
        // Never write over a file we could not read: it may hold the whole configuration.
        RegLoadProblem p;
        p.reason = "cannot read " + path + " (error " + std::to_string(GetLastError()) +
                   "); changes are kept in memory only";
        impl_->doc.problems.push_back(std::move(p));
        return false;
    }
    // Parse problems do not stop loading; LoadProblems returns them.
    impl_->doc = regtext::Parse(text);
    impl_->writable = true;
    return true;
}

void Registry::LoadFromText(std::string_view text) {
    std::lock_guard<std::recursive_mutex> g(mu_);
    impl_ = std::make_unique<Impl>();
    // With no path set, WriteIfDue treats the document as memory-only and reports success.
    impl_->bound = true;
    impl_->doc = regtext::Parse(text);
}

std::string Registry::Path() const {
    std::lock_guard<std::recursive_mutex> g(mu_);
    return impl_->path;
}

std::vector<RegLoadProblem> Registry::LoadProblems() const {
    std::lock_guard<std::recursive_mutex> g(mu_);
    return impl_->doc.problems;
}

std::string Registry::ToText() const {
    std::lock_guard<std::recursive_mutex> g(mu_);
    return regtext::Format(impl_->doc);
}

long Registry::WriteIfDue() {
    // Callers hold mu_. Changes that were not written stay dirty, so the next change or Flush
    // tries again.
    if (!impl_->dirty || impl_->batch > 0) return ERROR_SUCCESS;
    if (!impl_->writable || impl_->path.empty()) return impl_->path.empty() ? ERROR_SUCCESS : ERROR_CANTWRITE;
    // The whole document is written each time, readable only by its owner (0600).
    if (!AtomicReplaceFile(impl_->path, regtext::Format(impl_->doc), 0600)) return ERROR_CANTWRITE;
    impl_->dirty = false;
    return ERROR_SUCCESS;
}

long Registry::CreateKey(std::string_view path, RegKey* out) {
    if (!out) return ERROR_INVALID_PARAMETER;
    if (!ValidName(path)) return ERROR_INVALID_PARAMETER;
    std::lock_guard<std::recursive_mutex> g(mu_);
    std::string norm = regtext::NormalizeKeyPath(path);
    long rc = ERROR_SUCCESS;
    // An existing key, found without regard to case, is handed out without a write.
    Key* k = impl_->Find(norm);
    if (!k) {
        k = &regtext::AddKey(impl_->doc, norm);
        impl_->dirty = true;
        rc = WriteIfDue();
    }
    out->registry = this;
    // The handle carries the stored spelling, not the spelling asked for.
    out->path = k->path;
    // The key exists in memory; a failed write is retried with the next change.
    (void)rc;
    return ERROR_SUCCESS;
}

long Registry::OpenKey(std::string_view path, RegKey* out) {
    if (!out) return ERROR_INVALID_PARAMETER;
    std::lock_guard<std::recursive_mutex> g(mu_);
    const Key* k = impl_->Find(path);
    if (!k) return ERROR_FILE_NOT_FOUND;
    out->registry = this;
    out->path = k->path;
    return ERROR_SUCCESS;
}

long Registry::CloseKey(RegKey& key) {
    // This only clears the handle; the registry holds nothing open for it.
    if (!key.IsOpen()) return ERROR_INVALID_HANDLE;
    key = RegKey{};
    return ERROR_SUCCESS;
}

long Registry::DeleteKey(std::string_view path) {
    std::lock_guard<std::recursive_mutex> g(mu_);
    std::string norm = regtext::NormalizeKeyPath(path);
    if (norm.empty()) return ERROR_ACCESS_DENIED;  // the machine key itself stays
    if (!impl_->Find(norm)) return ERROR_FILE_NOT_FOUND;
    // Removes the key and every key below it, at any depth.
    std::erase_if(impl_->doc.keys, [&](const auto& kv) {
        return EqualsNoCase(kv.first, norm) || IsBelow(norm, kv.first);
    });
    impl_->dirty = true;
    return WriteIfDue();
}

bool Registry::KeyExists(std::string_view path) const {
    std::lock_guard<std::recursive_mutex> g(mu_);
    return impl_->Find(path) != nullptr;
}

long Registry::QueryValue(const RegKey& key, std::string_view name, uint32_t* type, void* data,
                          uint32_t* size) const {
    if (key.registry != this) return ERROR_INVALID_HANDLE;
    // When data is given, size must give the buffer's capacity; without data, size only receives
    // the stored length.
    if (data && !size) return ERROR_INVALID_PARAMETER;
    std::lock_guard<std::recursive_mutex> g(mu_);
    const Key* k = impl_->Find(key.path);
    if (!k) return ERROR_KEY_DELETED;
    const Value* v = FindValue(*k, name);
    if (!v) return ERROR_FILE_NOT_FOUND;
    if (type) *type = v->type;
    const uint32_t stored = static_cast<uint32_t>(v->data.size());
    if (!data) {
        if (size) *size = stored;
        return ERROR_SUCCESS;
    }
    // For example, 6 stored bytes and *size 4 give ERROR_MORE_DATA, with *size set to 6.
    if (stored > *size) {
        *size = stored;
        return ERROR_MORE_DATA;  // the buffer stays as it was
    }
    if (stored) std::memcpy(data, v->data.data(), stored);
    *size = stored;
    return ERROR_SUCCESS;
}

long Registry::SetValue(const RegKey& key, std::string_view name, uint32_t type, const void* data, uint32_t size) {
    if (key.registry != this) return ERROR_INVALID_HANDLE;
    // Null data is allowed only for a zero-length value.
    if ((!data && size) || !ValidName(name)) return ERROR_INVALID_PARAMETER;
    std::lock_guard<std::recursive_mutex> g(mu_);
    Key* k = impl_->Find(key.path);
    if (!k) return ERROR_KEY_DELETED;
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    Value* target = const_cast<Value*>(FindValue(*k, name));
    if (target) {
        // Setting an identical value does not mark the registry dirty, but it still retries an
        // earlier write that failed.
        if (target->type == type && target->data.size() == size &&
            (size == 0 || std::memcmp(target->data.data(), bytes, size) == 0))
            return impl_->dirty ? WriteIfDue() : ERROR_SUCCESS;
    } else {
        // New values go at the end, so EnumValue reports them in the order they were first set.
        k->values.push_back(Value{std::string(name), type, {}});
        target = &k->values.back();
    }
    target->type = type;
    target->data.assign(bytes, bytes + size);
    impl_->dirty = true;
    return WriteIfDue();
}

long Registry::DeleteValue(const RegKey& key, std::string_view name) {
    if (key.registry != this) return ERROR_INVALID_HANDLE;
    std::lock_guard<std::recursive_mutex> g(mu_);
    Key* k = impl_->Find(key.path);
    if (!k) return ERROR_KEY_DELETED;
    auto it = std::find_if(k->values.begin(), k->values.end(), [&](const Value& v) { return EqualsNoCase(v.name, name); });
    if (it == k->values.end()) return ERROR_FILE_NOT_FOUND;
    k->values.erase(it);
    impl_->dirty = true;
    return WriteIfDue();
}

long Registry::EnumKey(const RegKey& key, uint32_t index, std::string* name) const {
    if (key.registry != this) return ERROR_INVALID_HANDLE;
    std::lock_guard<std::recursive_mutex> g(mu_);
    const Key* k = impl_->Find(key.path);
    if (!k) return ERROR_KEY_DELETED;
    uint32_t i = 0;
    // Each call walks the whole map and counts direct children in its case-insensitive order. The
    // name returned is the last component of the path, for example Kx for Software\Kx.
    for (const auto& [path, child] : impl_->doc.keys) {
        if (!IsDirectChild(k->path, child.path)) continue;
        if (i++ == index) {
            if (name) *name = child.path.substr(k->path.empty() ? 0 : k->path.size() + 1);
            return ERROR_SUCCESS;
        }
    }
    return ERROR_NO_MORE_ITEMS;
}

long Registry::EnumValue(const RegKey& key, uint32_t index, std::string* name, uint32_t* type,
                         std::vector<uint8_t>* data) const {
    if (key.registry != this) return ERROR_INVALID_HANDLE;
    std::lock_guard<std::recursive_mutex> g(mu_);
    const Key* k = impl_->Find(key.path);
    if (!k) return ERROR_KEY_DELETED;
    if (index >= k->values.size()) return ERROR_NO_MORE_ITEMS;
    const Value& v = k->values[index];
    if (name) *name = v.name;
    if (type) *type = v.type;
    if (data) *data = v.data;
    return ERROR_SUCCESS;
}

bool Registry::GetString(const RegKey& key, std::string_view name, std::string* out) const {
    uint32_t type = 0, size = 0;
    if (QueryValue(key, name, &type, nullptr, &size) != ERROR_SUCCESS || type != REG_SZ) return false;
    // The buffer has one extra zeroed byte, so the text ends at the first NUL even if the stored
    // data has none; stored a b NUL gives ab. If the value grew between the two queries, the
    // second query fails and so does GetString.
    std::vector<char> buf(size + 1, 0);
    if (QueryValue(key, name, &type, buf.data(), &size) != ERROR_SUCCESS) return false;
    if (out) *out = std::string(buf.data(), strnlen(buf.data(), size));
    return true;
}

long Registry::SetString(const RegKey& key, std::string_view name, std::string_view text) {
    std::string withNul(text);
    // The text is stored with its NUL, so Format writes it as quoted text.
    withNul.push_back('\0');
    return SetValue(key, name, REG_SZ, withNul.data(), static_cast<uint32_t>(withNul.size()));
}

void Registry::BeginBatch() {
    std::lock_guard<std::recursive_mutex> g(mu_);
    ++impl_->batch;
}

long Registry::EndBatch() {
    std::lock_guard<std::recursive_mutex> g(mu_);
    // Extra EndBatch calls leave the depth at 0, and the write happens once the outermost batch
    // ends.
    if (impl_->batch > 0) --impl_->batch;
    return WriteIfDue();
}

long Registry::Flush() {
    std::lock_guard<std::recursive_mutex> g(mu_);
    // Writes now even inside a batch, then restores the nesting depth so the open batches still
    // end normally.
    if (impl_->batch > 0) {
        int saved = impl_->batch;
        impl_->batch = 0;
        long rc = WriteIfDue();
        impl_->batch = saved;
        return rc;
    }
    return WriteIfDue();
}

// Path calls use the default registry; handle calls go to the registry the handle came from.
long RegCreateKey(std::string_view path, RegKey* out) { return Registry::Default().CreateKey(path, out); }
long RegOpenKey(std::string_view path, RegKey* out) { return Registry::Default().OpenKey(path, out); }
long RegDeleteKey(std::string_view path) { return Registry::Default().DeleteKey(path); }

long RegCloseKey(RegKey& key) {
    if (!key.IsOpen()) return ERROR_INVALID_HANDLE;
    return key.registry->CloseKey(key);
}

long RegQueryValue(const RegKey& key, std::string_view name, uint32_t* type, void* data, uint32_t* size) {
    if (!key.IsOpen()) return ERROR_INVALID_HANDLE;
    return key.registry->QueryValue(key, name, type, data, size);
}

long RegSetValue(const RegKey& key, std::string_view name, uint32_t type, const void* data, uint32_t size) {
    if (!key.IsOpen()) return ERROR_INVALID_HANDLE;
    return key.registry->SetValue(key, name, type, data, size);
}

long RegDeleteValue(const RegKey& key, std::string_view name) {
    if (!key.IsOpen()) return ERROR_INVALID_HANDLE;
    return key.registry->DeleteValue(key, name);
}

long RegEnumKey(const RegKey& key, uint32_t index, std::string* name) {
    if (!key.IsOpen()) return ERROR_INVALID_HANDLE;
    return key.registry->EnumKey(key, index, name);
}

long RegEnumValue(const RegKey& key, uint32_t index, std::string* name, uint32_t* type, std::vector<uint8_t>* data) {
    if (!key.IsOpen()) return ERROR_INVALID_HANDLE;
    return key.registry->EnumValue(key, index, name, type, data);
}

}  // namespace kx
