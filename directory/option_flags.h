// The two option flag sets of a directory item and the map from option bits to the rights bits of the
// protocol rows. The first set becomes a client's `rights`, the second its `extraRights`.
#pragma once
#include <cstdint>

namespace kx {

class ScopedArchive;

inline constexpr int32_t kOptionMask = 0x3FFF;           // bits 0-13 are options
inline constexpr int32_t kOptionFax = 0x1000;            // bit 12: fax channel
inline constexpr int32_t kOptionFaxByMail = 0x2000;      // bit 13: receives faxes by mail

// Rights bits (protocol-row type bits) granted by option bits 0-13; all fourteen give 0x4DDFF.
int32_t MapOptionsToRights(int32_t flags);

// State and operations common to both sets. Both are stored as three words: flags & 0x3FFF, tag,
// in force; reading a file older than version 2 grants bits 12 and 13 to every item.
class OptionSet {
public:
    virtual ~OptionSet() = default;
    virtual void Serialize(ScopedArchive& ar);

    void SetPair(const int32_t pair[2]) { flags = pair[0]; inForce = pair[1]; }
    void GetPair(int32_t pair[2]) const { pair[0] = flags; pair[1] = inForce; }
    void SetTagAndAux(int32_t t, int32_t a) { tag = t; aux = a; }
    void SetAux(int32_t a) { aux = a; }
    void SetChanged(int32_t c) { changed = c; }
    int32_t IsChanged() const { return changed; }
    // changed = 1 when any of bits 0-13 or the in-force words differ, else 0.
    void DiffFrom(const OptionSet& other);

    int32_t flags = 0;
    int32_t tag = -1;
    int32_t aux = 0;
    int32_t changed = 1;
    int32_t inForce = 1;

protected:
    void CopyCommon(const OptionSet& other) {
        flags = other.flags;
        inForce = other.inForce;
        changed = other.changed;
    }
};

class ItemOptions : public OptionSet {
public:
    void CopyFrom(const ItemOptions& other) { CopyCommon(other); }
    void TakeIfChanged(const ItemOptions& other) {
        if (other.changed == 1) CopyFrom(other);
    }
};

class ItemExtraOptions : public OptionSet {
public:
    void CopyFrom(const ItemExtraOptions& other) {
        CopyCommon(other);
        inForceCopy = other.inForceCopy;
    }
    void TakeIfChanged(const ItemExtraOptions& other) {
        if (other.changed == 1) CopyFrom(other);
    }

    int32_t inForceCopy = 0;
};

}  // namespace kx
