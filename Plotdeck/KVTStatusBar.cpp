/*
 * Shows text from any thread in a one-line status bar. SetPaneText posts a heap copy of the text
 * to the bar's window handle, and OnWindowMessage puts it into the label and frees it.
 * PlotdeckConnectContainer gives the graph container this route for its progress texts, and a
 * general one for its view messages.
 */
#include "Plotdeck/KVTStatusBar.h"

#include "Plotdeck/GraphContainer.h"

#include <QLabel>

CKVTStatusBar::CKVTStatusBar(QWidget* parent)
    : QStatusBar(parent), m_label(new QLabel(this)), m_registration(this, this) {
    m_label->setStyleSheet(QStringLiteral("color: rgb(0,128,0);"));
    // One line at the bottom of the frame: the view takes the rest.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // Ignored keeps a long text from forcing the frame wider.
    m_label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    setSizeGripEnabled(false);
    addWidget(m_label, 1);
}

CKVTStatusBar::~CKVTStatusBar() {
    m_registration.Release();
}

// The copy has one owner at a time: the handler deletes it on delivery, the callback when the
// message is not delivered.
bool CKVTStatusBar::SetPaneText(Platform::WindowHandle bar, int pane, const std::string& text) {
    auto* copy = new std::string(text);
    return Platform::PostWindowMessage(bar, WM_SET_PANE_TEXT, static_cast<Platform::WPARAM>(pane),
                                       reinterpret_cast<Platform::LPARAM>(copy),
                                       [copy] { delete copy; });
}

QString CKVTStatusBar::PaneText() const {
    return m_label->text();
}

Platform::LRESULT CKVTStatusBar::OnWindowMessage(uint32_t message, Platform::WPARAM wParam,
                                                 Platform::LPARAM lParam) {
    if (message != WM_SET_PANE_TEXT)
        return 0;
    auto* text = reinterpret_cast<std::string*>(lParam);
    if (text && wParam == 0) {
        m_label->setText(QString::fromStdString(*text));
        // Paints at once instead of waiting for the next paint event.
        m_label->repaint();
    }
    delete text;
    return 0;
}

void PlotdeckConnectContainer(CGraphContainer& container) {
    container.SetPoster([](uint64_t window, uint32_t message, uintptr_t wParam, intptr_t lParam,
                           std::function<void()> undelivered) {
        return Platform::PostWindowMessage(window, message, wParam, lParam,
                                           std::move(undelivered));
    });
    container.SetStatusWriter([](uint64_t bar, const std::string& text) {
        CKVTStatusBar::SetPaneText(bar, 0, text);
    });
}
