// Dialog 3037 "Bookmarks": the modeless list of the frame's bookmarks, with go to, edit, remove,
// copy and save as text. It follows the store through its events.
#pragma once

#include "ORVA/ThemedDialog.h"
#include "Platform/ui/WindowMessage.h"
#include "Tracelens/Bookmark.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class CBookmarkListModel;
class CButtonST;
class CListColorView;
class QMenu;

class CBookmarkViewerDlg : public CThemedDialog,
                           public IBookmarkEvent,
                           public Platform::IWindowMessageHandler {
    Q_OBJECT
public:
    static constexpr unsigned IDD = 3037;
    // Controls and the list's menu 323.
    enum : unsigned {
        IDC_BOOKMARK_LIST = 3039,
        IDC_GO = 3041,
        IDC_EDIT = 3042,
        IDC_REMOVE = 3043,
        IDC_REMOVE_ALL = 3044,
        IDC_CLOSE = 3053,
        IDM_BOOKMARK_MENU = 323,
        ID_SAVE_SELECTED_AS_TEXT = 31035,
        ID_COPY = 31037,
    };
    // Its own window messages: go to the selected bookmark, rebuild from the store, empty.
    static constexpr uint32_t WM_BKVIEW_GOTO = 3037;
    static constexpr uint32_t WM_BKVIEW_REFRESH = 3038;
    static constexpr uint32_t WM_BKVIEW_CLEAR = 3039;
    // Posted to the frame with the message number: show the page that holds it.
    static constexpr uint32_t WM_FRAME_GOTO_INDEX = 1244;

    // Asks for the file the selected rows are saved to; empty when cancelled. Tests replace it.
    using FileChooser = std::function<std::string(QWidget* parent, const std::string& title,
                                                  const std::string& defaultName)>;
    static void SetFileChooser(FileChooser chooser);

    // frame: the owning trace-viewer frame, the target of the go-to posts.
    explicit CBookmarkViewerDlg(QWidget* frame);
    ~CBookmarkViewerDlg() override;

    // Initialises the window and leaves it hidden; the frame shows it.
    bool CreateViewer();
    bool OnInitDialog() override;
    // The frame's current store (null: none); the frame subscribes the viewer to it. The viewer
    // never reads a store that has gone, even before its 3039 arrives.
    void SetBookmark(CBookmark* store);
    CBookmark* GetBookmark() const;
    // Where the go-to posts go; by default the frame widget's own registration.
    void SetFrameWindow(Platform::WindowHandle frame) { m_hFrame = frame; }
    Platform::WindowHandle Handle() const { return m_registration.Handle(); }

    Platform::LRESULT OnWindowMessage(uint32_t message, Platform::WPARAM wParam,
                                      Platform::LPARAM lParam) override;

    // IBookmarkEvent, on the UI thread.
    void OnBookmarkAdded(uint64_t number) override;
    void OnBookmarkDescriptionChanged(uint64_t number, const std::string& text) override;
    void OnBookmarkRemoved(uint64_t number) override;
    void OnAllBookmarksRemoved() override;
    void OnGotoBookmark(uint64_t number) override;
    void OnBookmarksReloaded() override;
    void OnBookmarksAdded(const std::vector<uint64_t>& numbers) override;
    void OnBookmarksRemoved(const std::vector<uint64_t>& numbers) override;

    // The commands.
    void RefreshList();
    void ClearList();
    void OnGo();
    void OnEdit();
    void OnRemove();
    void OnRemoveAll();
    void OnClose();
    void OnCopy();
    void OnSaveSelectedAsText();
    // Writes the header and the selected rows as the save does; false when the file does not
    // open (the user told).
    bool SaveSelectedRows(const std::string& path);

    // The rows as the list shows them.
    int GetRowCount() const;
    uint64_t GetRowNumber(int row) const;
    std::string GetCellText(int row, int column) const;
    int GetSelectedRow() const { return m_nSelectedRow; }
    int64_t GetSelectedMsgNumber() const { return m_nSelectedMsgNumber; }
    // Selects one row as a click does (-1 clears the selection).
    void SelectRow(int row);
    // The selected rows in list order.
    std::vector<int> SelectedRows() const;
    // The text Copy puts on the clipboard.
    std::string SelectedRowsText() const;

    CListColorView* List() const { return m_pList; }
    CButtonST* Button(unsigned id) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void OnItemChanged();
    void OnClick(bool ctrl);
    void OnDoubleClick(bool ctrl);
    void OnContextMenu(const QPoint& pos);
    void PostToSelf(uint32_t message);
    void ForgetSelectionIf(const std::vector<uint64_t>& removed);

    Platform::CWindowRegistration m_registration{this, this};
    Platform::WindowHandle m_hFrame = 0;
    QWidget* m_pFrame;
    CBookmark* m_pStore = nullptr;
    std::weak_ptr<const void> m_life; // expires with the store
    CBookmarkListModel* m_pModel = nullptr;
    CListColorView* m_pList = nullptr;
    CButtonST* m_pButtons[5] = {};
    QMenu* m_pMenu = nullptr;
    int m_nSelectedRow = -1;
    int64_t m_nSelectedMsgNumber = -1;
    bool m_bRefreshPosted = false;
};
