// The name an uploaded document gets in the fax folder: only the file name of what the client sent.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace kx {

// The last part of the client's path, split at "\" and at "/". nullopt when no usable file name is left:
// empty, "." or "..", or holding control bytes.
std::optional<std::string> FaxDocumentBaseName(std::string_view clientPath);

// Creates a new empty file for the document inside folder, under name or, when that is taken, under
// "stem_N.ext"; the whole path must fit maxPath bytes. The path of the file made, or nullopt.
std::optional<std::string> ReserveFaxDocument(const std::string& folder, const std::string& name, size_t maxPath);

}  // namespace kx
