// The program's document shell: an empty document, a blank view with the Edit context menu and
// print preview, and a plain child frame.
#include "ORVA/ORVADoc.h"

#include "Cores/common/DocManager.h"
#include "Cores/common/ModuleResources.h"
#include "Cores/services/logging/Logging.h"
#include "ORVA/Resources.h"
#include "Platform/UserNotifier.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QPainter>
#include <QPrintPreviewDialog>
#include <QPrinter>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Supplies the document and view behind the program's own template. The document tests that a file
// can be read before the base class opens it, and start-up runs the same static test before any
// window exists. The view paints a plain background and builds its context menu from a resource:
// OnUpdateCommand decides which entries are enabled, while a chosen one leaves through
// CDocManager::SendCommand. Print preview renders the view through its normal painting.
bool CORVADoc::OnNewDocument() {
    if (!CDocument::OnNewDocument())
        return false;
    SetTitle("Untitle");
    return true;
}

bool CORVADoc::OnOpenDocument(const std::string& path) {
    return CheckReadable(path) && CDocument::OnOpenDocument(path);
}

bool CORVADoc::CheckReadable(const std::string& path) {
    // O_NONBLOCK: a FIFO given by mistake must not hang the start.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    // errno is saved at once, because the later close and logging calls may overwrite it. A
    // directory opens read-only without error, so only the fstat below turns it into EISDIR.
    int error = fd < 0 ? errno : 0;
    if (fd >= 0) {
        struct stat info {};
        if (fstat(fd, &info) != 0)
            error = errno;
        else if (S_ISDIR(info.st_mode))
            error = EISDIR;
        close(fd);
    }
    if (error != 0) {
        const std::string text = "Cannot open the file " + path + ":\n" + std::strerror(error);
        Logging::Log(LOG_ERROR, LOG_LOCATION("CORVADoc", "CheckReadable"), "%s", text.c_str());
        Platform::ShowMessage(text, "ORVA", Platform::MB_OK | Platform::MB_ICONERROR);
        return false;
    }
    return true;
}

CORVAView::CORVAView(QWidget* parent) : CView(parent) {
    setFocusPolicy(Qt::StrongFocus);
}

void CORVAView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), QColor(244, 246, 249));
}

void CORVAView::contextMenuEvent(QContextMenuEvent* event) {
    CMenu resource;
    if (!CModuleResources::FindMenu(CModuleResources::ProgramModuleName(), Res::IDR_POPUP_EDIT,
                                    resource) ||
        !resource.GetSubMenu(0))
        return;
    const CMenu& edit = *resource.GetSubMenu(0);
    QMenu menu(this);
    for (int i = 0; i < edit.GetMenuItemCount(); ++i) {
        const uint32_t id = edit.GetMenuItemID(i);
        if (id == 0) {
            menu.addSeparator();
            continue;
        }
        QAction* action = menu.addAction(QString::fromStdString(edit.GetMenuString(i)));
        action->setData(id);
        CCmdUI ui;
        ui.id = id;
        // An entry is enabled only if the view claims its id and leaves it enabled; an unclaimed
        // id shows greyed.
        action->setEnabled(OnUpdateCommand(ui) && ui.enabled);
    }
    // Null when the menu is dismissed, and then nothing is sent.
    if (QAction* chosen = menu.exec(event->globalPos()))
        CDocManager::SendCommand(chosen->data().toUInt());
}

bool CORVAView::OnCommand(uint32_t id) {
    if (id == Res::ID_FILE_PRINT_PREVIEW) {
        OnFilePrintPreview();
        return true;
    }
    return false;
}

bool CORVAView::OnUpdateCommand(CCmdUI& ui) {
    if (ui.id == Res::ID_FILE_PRINT_PREVIEW) {
        ui.Enable(true);
        return true;
    }
    return false;
}

void CORVAView::OnFilePrintPreview() {
    // Declared before the dialog, which keeps a pointer to it, so it is destroyed after the
    // dialog.
    QPrinter printer;
    QPrintPreviewDialog preview(&printer, this);
    connect(&preview, &QPrintPreviewDialog::paintRequested, this, [this](QPrinter* target) {
        // The painter ends with this scope, before the preview uses the finished pages. The signal
        // comes again whenever the preview is regenerated, so this body must be repeatable.
        QPainter p(target);
        render(&p);
    });
    preview.exec();
}
