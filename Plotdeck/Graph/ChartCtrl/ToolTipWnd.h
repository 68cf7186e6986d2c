// The chart's tooltip: a frameless tip with a bold title and a body wrapped at 200 pixels, shown
// 100 ms after activation and hidden after 8000 ms.
#pragma once

#include <QPoint>
#include <QTimer>
#include <QWidget>

#include <string>

class CToolTipWnd : public QWidget {
    Q_OBJECT
public:
    static constexpr int kInitialDelayMs = 100;
    static constexpr int kAutoPopMs = 8000;
    static constexpr int kDescriptionWidth = 200;

    CToolTipWnd();
    ~CToolTipWnd() override;

    // One tool over the parent, text "Tooltips", inactive.
    bool Create(QWidget* parent);
    void Activate(bool active);
    bool IsActive() const { return m_active; }
    void UpdateTipText(const std::string& title);
    void SetDescription(const std::string& description);
    const std::string& GetTitle() const { return m_title; }
    const std::string& GetDescription() const { return m_description; }
    void SetImageId(int id) { m_imageId = id; } // the icon is not drawn
    // A mouse move or button press over the parent, in its client coordinates.
    void RelayEvent(const QPoint& clientPos);
    bool IsShown() const { return m_shown; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void ShowTip();
    void Layout();

    QWidget* m_parentWindow = nullptr;
    std::string m_title = "Tooltips";
    std::string m_description;
    int m_imageId = -1;
    bool m_active = false;
    bool m_shown = false;
    QPoint m_lastPos;
    QTimer m_showTimer;
    QTimer m_popTimer;
};
