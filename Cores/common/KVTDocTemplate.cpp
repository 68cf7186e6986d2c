// The plug-in template: menu merge with the main window's menu and document opening.
#include "Cores/common/KVTDocTemplate.h"

#include "Cores/common/Document.h"
#include "Cores/common/ModuleMessages.h"
#include "Cores/common/ModuleResources.h"
#include "Cores/common/UseCustomResource.h"

// Builds a menu that combines the main window's menu with the plug-in's, and opens documents while
// the plug-in's resource module is selected. LoadTemplate reads the plug-in's menu first, copies a
// reduced main menu with DuplicateMenu, then lets AppendMenuW put the plug-in's items before its
// last two entries. The result replaces m_pSharedMenu, so both sources are copied and the main
// window's own menu is left unchanged.
CKVTDocTemplate::CKVTDocTemplate(unsigned resourceId, DocumentFactory document, FrameFactory frame,
                                 ViewFactory view, std::string resourceModule,
                                 std::string moduleName)
    : CMultiDocTemplate(resourceId, std::move(document), std::move(frame), std::move(view)),
      m_strResourceModule(std::move(resourceModule)), m_strModuleName(std::move(moduleName)),
      m_nResourceId(resourceId) {}

void CKVTDocTemplate::DuplicateMenu(const CMenu& source, CMenu& destination) {
    const int count = source.GetMenuItemCount();
    for (int p = 0; p < count; ++p) {
        const uint32_t id = source.GetMenuItemID(p);
        const std::string text = source.GetMenuString(p);
        if (id == 0) {
            destination.InsertSeparator(p);
        } else if (id == CMenu::kPopupId) {
            // With six popups, positions 1 to 3 are skipped and 0, 4 and 5 stay. Position 4 then
            // lies past the end of the one-item destination, so the insert appends and the order
            // holds. Menus of up to three items lose nothing.
            if (p >= 1 && p < count - 2)
                continue;
            CMenu popup;
            DuplicateMenu(*source.GetSubMenu(p), popup);
            destination.InsertPopup(p, text, std::move(popup));
        } else {
            destination.InsertCommand(p, id, text);
        }
    }
}

void CKVTDocTemplate::AppendMenuW(CMenu& destination, const CMenu& source, bool inserting) {
    for (int p = 0; p < source.GetMenuItemCount(); ++p) {
        const uint32_t id = source.GetMenuItemID(p);
        const std::string text = source.GetMenuString(p);
        // Recomputed for each item because the destination grows. With three items the first goes
        // to position 1 and the next, with four there, to position 2, so the source order is kept.
        const int at = inserting ? destination.GetMenuItemCount() - 2 : -1;
        if (id == 0) {
            destination.InsertSeparator(at);
        } else if (id == CMenu::kPopupId) {
            CMenu popup;
            // Submenus are built from empty, so their items are simply appended, and no popup is
            // left out as in DuplicateMenu.
            AppendMenuW(popup, *source.GetSubMenu(p), false);
            destination.InsertPopup(at, text, std::move(popup));
        } else {
            destination.InsertCommand(at, id, text);
        }
    }
}

void CKVTDocTemplate::LoadTemplate() {
    CMultiDocTemplate::LoadTemplate(); // the plug-in's menu, with the caller's resource module
    CUseCustomResource useProgram(CModuleResources::ProgramModuleName(),
                                  "..\\common\\KVTDocTemplate", 46);
    const auto* frameMenu = reinterpret_cast<const CMenu*>(
        Platform::SendWindowMessage(Platform::GetMainWindow(), WM_GET_FRAME_MENU, 0, 0));
    auto merged = std::make_unique<CMenu>();
    // Both null and -1 mean that no frame menu was obtained; the merge then starts from an empty
    // menu.
    if (frameMenu && reinterpret_cast<Platform::LRESULT>(frameMenu) != -1)
        DuplicateMenu(*frameMenu, *merged);
    if (m_pSharedMenu)
        AppendMenuW(*merged, *m_pSharedMenu, true);
    m_pSharedMenu = std::move(merged);
}

CDocument* CKVTDocTemplate::OpenDocumentFile(const char* path, const char* title, int makeVisible) {
    // This object has to live until OpenDocument returns, because the factories and the document's
    // own loading run inside that call.
    CUseCustomResource useModule(m_strResourceModule, "..\\common\\KVTDocTemplate", 161);
    return OpenDocument(path, title, makeVisible, nullptr);
}
