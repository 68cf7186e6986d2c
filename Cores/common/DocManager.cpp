// The process-wide template list, frame host and command sink.
#include "Cores/common/DocManager.h"

#include "Cores/common/DocTemplate.h"

#include <mutex>

namespace {
// Holds the application's document templates, the main window's frame host and the command sink
// for the whole process. The list owns its templates and is built on first use, while the host is
// a plain pointer that is not owned. Only the sink has a lock; the list and the host have none.
std::vector<std::unique_ptr<CDocTemplate>>& TemplateList() {
    static std::vector<std::unique_ptr<CDocTemplate>> templates;
    return templates;
}
IMDIFrameHost* g_frameHost = nullptr;
std::mutex g_sinkLock;
CDocManager::CommandSink g_commandSink;
} // namespace

CDocTemplate* CDocManager::AddDocTemplate(std::unique_ptr<CDocTemplate> docTemplate) {
    if (!docTemplate)
        return nullptr;
    // Loaded before it joins the list, so a load that throws leaves the list as it was.
    docTemplate->LoadTemplate();
    TemplateList().push_back(std::move(docTemplate));
    return TemplateList().back().get();
}

std::vector<CDocTemplate*> CDocManager::Templates() {
    std::vector<CDocTemplate*> list;
    for (const auto& t : TemplateList())
        list.push_back(t.get());
    return list;
}

void CDocManager::CloseAllDocuments() {
    for (const auto& t : TemplateList())
        t->CloseAllDocuments();
}

// Stops at the first template that answers false; later ones are not asked.
bool CDocManager::SaveAllModified() {
    for (const auto& t : TemplateList())
        if (!t->SaveAllModified())
            return false;
    return true;
}

void CDocManager::DestroyTemplates() {
    // Closes documents across all templates before the first template is destroyed.
    CloseAllDocuments();
    TemplateList().clear();
}

void CDocManager::SetFrameHost(IMDIFrameHost* host) {
    g_frameHost = host;
}

IMDIFrameHost* CDocManager::GetFrameHost() {
    return g_frameHost;
}

void CDocManager::SetCommandSink(CommandSink sink) {
    std::lock_guard<std::mutex> lock(g_sinkLock);
    g_commandSink = std::move(sink);
}

void CDocManager::SendCommand(uint32_t id) {
    CommandSink sink;
    {
        std::lock_guard<std::mutex> lock(g_sinkLock);
        // Copied under the lock and called outside it, so a sink may itself call SetCommandSink or
        // SendCommand without deadlock.
        sink = g_commandSink;
    }
    if (sink)
        sink(id);
}
