// Worker threads the engine starts for a document on a schedule: sending passes, the fax database
// saver, the provider mail exchange. They use the document and its fax engine, so they are waited for
// before those go (JoinEngineWorkers, called by the program before it closes the document).
#pragma once
#include <cstddef>
#include <functional>

namespace kx {

class EngineDoc;

void StartEngineWorker(EngineDoc& doc, std::function<void()> body);
// Waits until every worker of doc ended, serving the calling thread's messages meanwhile (a worker may
// be sending to the main window). After timeoutMs the rest are let go; true when all ended.
bool JoinEngineWorkers(EngineDoc& doc, int timeoutMs);
size_t RunningEngineWorkers(EngineDoc& doc);

}  // namespace kx
