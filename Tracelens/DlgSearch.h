// Dialog 316 "Search Dialog": the trace viewer's modeless search. It takes the keyword and
// options, keeps the keyword history, lets the frame search the shown rows first and then
// searches the log through the frame's CSearchLogic, following it as one of its subscribers.
#pragma once

#include "ORVA/ThemedDialog.h"
#include "Platform/ui/WindowMessage.h"
#include "Tracelens/SearchLogic.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

class CButtonST;
class CDlgFoundResults;
class CSearchStrategy;
class ISearchFrame;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;

class CDlgSearch : public CThemedDialog,
                   public ISearchEvent,
                   public Platform::IWindowMessageHandler {
    Q_OBJECT
public:
    static constexpr unsigned IDD = 316;
    // Posted to itself after a whole-log search: ended on the log's last message, ended
    // elsewhere, failed (wParam the message number). The frame posts 2027 with the log's first
    // message number in wParam and its last in lParam.
    enum : uint32_t {
        WM_SEARCH_REACH_END = 2024,
        WM_SEARCH_ENDED = 2026,
        WM_SEARCH_NEW_RANGE = 2027,
        WM_SEARCH_FAILED = 2028,
    };
    static constexpr int kHistory = 10;
    static constexpr int kMaxRegexChars = 2048;
    static constexpr int kProgressMs = 50; // the controls follow the progress at most this often

    // How the frame builds it: construct, engine->AddSink(dialog), Create(IDD, frame),
    // FillLookIn(the column set's names), hide(). strategy null: the process-wide one.
    CDlgSearch(ISearchFrame* frame, CSearchLogic* engine, QWidget* parent = nullptr,
               CSearchStrategy* strategy = nullptr);
    ~CDlgSearch() override;

    bool OnInitDialog() override;
    void OnCancel() override; // closing: as Stop, then hidden

    // "AllColumns", "CurrentColumn", then these names; selects the saved "searchColumn" entry
    // (entry 0 when it is past the end). The frame calls it again when its columns change.
    void FillLookIn(const std::vector<std::string>& columns);
    // The Find command (Ctrl+F): placed over the lower right of the parent, shown, the found
    // results shown when list-all is on, the keyword focused with the newest history entry,
    // "Look in" back at its saved entry.
    void ShowForFind();
    // F4 and F3 with byKey true; the buttons with false. False when no search was run.
    bool SearchNext(bool byKey);
    bool SearchPrev(bool byKey);
    // A file search is running: the buttons and F3/F4 start nothing.
    bool IsSearching() const { return m_bSearching; }
    // The column last clicked in the trace list while "Look in" is "CurrentColumn".
    void SetCurrentColumn(const std::string& name);
    const std::string& CurrentColumn() const { return m_strCurrentColumn; }
    // The log's range as 2027 sets it (the frame may post 2027 or call this).
    void SetLogRange(uint64_t first, uint64_t last);
    // Where the frame posts 2027.
    Platform::WindowHandle Handle() const { return m_registration.Handle(); }
    CDlgFoundResults* FoundResults() const { return m_pFoundResults; }
    CSearchStrategy* Strategy() const { return m_pStrategy; }

    // Validates the input and sets the search parameters; changed: the keyword, the column or
    // the shown rows differ from the previous search's. False (the user told) on bad input.
    bool PrepareSearch(bool& changed, bool byKey);

    // ISearchEvent.
    void OnOpenLogFileFailed(const std::string& logName) override;
    void OnSearchProgress(uint64_t index) override;
    void OnSearchBegin(uint64_t first, uint64_t last) override;
    void OnSearchEnd(uint64_t lastRead, bool ok) override;
    void OnItemFound(const EventRow& row) override;
    void OnMessageFound(uint64_t index) override;
    void OnSearchNextEnd(uint64_t lastRead, bool ok) override;
    void OnSearchPrevEnd(uint64_t lastRead, bool ok) override;
    void OnSearchReset() override;

    Platform::LRESULT OnWindowMessage(uint32_t message, Platform::WPARAM wParam,
                                      Platform::LPARAM lParam) override;

    // The keyword history of both search dialogs: the combo filled from the settings, and a
    // keyword put first with the ten keys written in one flush.
    static void LoadHistory(QComboBox* combo);
    static void StoreHistory(QComboBox* combo, const std::string& keyword);

    // State, for the frame and the tests.
    int Direction() const { return m_nDirection; }
    uint64_t FoundCount() const { return m_nFoundCount; }
    int64_t PendingFoundIndex() const { return m_nPendingFound; }
    QString ProgressText() const;
    int ProgressPosition() const;
    // The keyword history as the combo holds it, newest first.
    std::vector<std::string> History() const;

    // Controls (ids of dialog 316).
    QComboBox* m_pKeyword = nullptr;        // 3008
    QComboBox* m_pLookIn = nullptr;         // 3009
    QCheckBox* m_pMatchCase = nullptr;      // 3010
    QCheckBox* m_pWholeWord = nullptr;      // 3011
    QCheckBox* m_pRegex = nullptr;          // 3012 "Regular Expression:Perl"
    QCheckBox* m_pListAll = nullptr;        // 3013
    QCheckBox* m_pLogRange = nullptr;       // 3014, hidden
    CButtonST* m_pNext = nullptr;           // 3015
    CButtonST* m_pPrev = nullptr;           // 3016
    CButtonST* m_pStop = nullptr;           // 3017
    QProgressBar* m_pProgress = nullptr;    // 3018
    QLabel* m_pProgressText = nullptr;      // 3019
    QLineEdit* m_pFrom = nullptr;           // 3020, hidden
    QLineEdit* m_pTo = nullptr;             // 3021, hidden
    QLineEdit* m_pRange = nullptr;          // 3022, hidden
    QLabel* m_pCurrentColumnLabel = nullptr; // 3023

private:
    bool Search(int direction, bool byKey);
    void OnButtonSearch(int direction);
    void OnStop();
    void OnOptionClicked(QCheckBox* box, const char* key);
    void OnLookInChanged();
    void EnableRangeControls();
    void EnableControls();  // a search is over
    void DisableControls(); // a search begins
    bool AllOptionsEnabled() const;
    void SetProgress(uint64_t index, bool force);
    void ShowBox(const std::string& text);
    std::string ColumnToTest() const;

    ISearchFrame* m_pFrame;
    CSearchLogic* m_pEngine;
    CSearchStrategy* m_pStrategy;
    CDlgFoundResults* m_pFoundResults = nullptr;
    Platform::CWindowRegistration m_registration;

    int m_nLookIn = 0;
    std::string m_strKeyword;
    std::string m_strLookIn;
    std::string m_strPrevKeyword;
    std::string m_strPrevLookIn;
    std::string m_strCurrentColumn;
    std::string m_strFirst; // the log's first and last message number as text
    std::string m_strLast;
    uint64_t m_nFirst = 0;
    uint64_t m_nLast = 0;
    uint64_t m_nDiff = 0;
    uint64_t m_nFoundCount = 0;
    uint64_t m_nPosition = 0;
    int64_t m_nPendingFound = -1;
    int64_t m_nShownFirst = -1;
    int64_t m_nShownLast = -1;
    int64_t m_nSelected = -1;
    bool m_bShownBySearch = false;
    bool m_bSearching = false;
    int m_nDirection = 0;
    std::chrono::steady_clock::time_point m_lastProgress{};
};
