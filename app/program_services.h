// What the program plugs into the engine document before it starts: the mail modules, the engine's
// topics (dial-up line, request relay, fax-client channel, datagram relay), and the document itself
// (with the user directory when the home has a data file).
#pragma once
#include <memory>

namespace kx {

class EngineDoc;

// The user directory answers the client lookups once the home holds its data file ("Kestrix.dat");
// a home without one has no directory yet, and every client keeps all rights.
std::unique_ptr<EngineDoc> CreateProgramDocument();
// Fills the document's mail module table and topic hooks with the parts this build has.
void InstallProgramServices(EngineDoc& doc);

}  // namespace kx
