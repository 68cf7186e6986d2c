// Window 302: the progress of a save as text or CSV, the output's path above a bar. It follows
// the save logic's events and hides itself when the save ends; it has no caption and no Stop.
#pragma once

#include "ORVA/ThemedDialog.h"
#include "Tracelens/SaveLogLogic.h"

#include <cstdint>
#include <string>

class QLabel;
class QProgressBar;

class CLogConvertProgressWnd : public CThemedDialog, public ILogProcessEvent {
    Q_OBJECT
public:
    static constexpr unsigned IDD = 302;
    static constexpr int kPathId = 304;
    static constexpr int kBarId = 305;
    static constexpr int kRightGap = 20; // from the main window's right edge

    explicit CLogConvertProgressWnd(QWidget* parent = nullptr);

    // Made once, hidden; the frame shows it with the path just before a save starts.
    bool Create();
    bool OnInitDialog() override;
    // The output's path (static 304), with the controls refreshed.
    void SetFilePath(const std::string& path);
    std::string GetFilePath() const;
    // Bottom right of the main window's client area.
    void PlaceAtMainWindow();
    // Only the save's end hides the window.
    void OnCancel() override {}

    void OnSaveProgress(uint64_t index) override;
    void OnSaveBegin(uint64_t first, uint64_t last) override;
    void OnSaveEnd(uint64_t lastRead, bool ok) override;
    void OnSaveWriteFailed() override { m_writeFailed = true; }

    QProgressBar* Bar() const { return m_bar; }

private:
    int Scaled(uint64_t offset) const;

    QLabel* m_path;
    QProgressBar* m_bar;
    uint64_t m_first = 0;
    uint64_t m_range = 0;
    bool m_created = false;
    bool m_writeFailed = false; // the logic has told the user already
};
