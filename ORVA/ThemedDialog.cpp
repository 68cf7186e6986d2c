// Control colours by kind, as the dialog's colour handler gave them.
#include "ORVA/ThemedDialog.h"

#include "ORVA/ButtonST.h"
#include "ORVA/Theme.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QSlider>
#include <QTextEdit>

#include <mutex>

namespace {
std::mutex g_chooserLock;
CThemedDialog::ModalChooser g_chooser;

void LightOnFace(QWidget* w, bool fill) {
    QPalette p = w->palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        p.setColor(group, QPalette::WindowText, Theme::LightText());
        p.setColor(group, QPalette::Text, Theme::LightText());
    }
    p.setColor(QPalette::Window, Theme::Face());
    p.setColor(QPalette::Base, Theme::Face());
    w->setPalette(p);
    w->setAutoFillBackground(fill);
}
} // namespace

void CThemedDialog::SetModalChooser(ModalChooser chooser) {
    std::lock_guard<std::mutex> lock(g_chooserLock);
    g_chooser = std::move(chooser);
}

CThemedDialog::CThemedDialog(unsigned resourceId, QWidget* parent)
    : QDialog(parent), m_nIDD(resourceId), m_brBackground(Theme::ButtonOutBack()) {
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
}

CThemedDialog::~CThemedDialog() = default;

void CThemedDialog::ApplyTheme() {
    QPalette own = palette();
    own.setColor(QPalette::Window, Theme::Face());
    setPalette(own);
    setAutoFillBackground(true);
    for (QWidget* w : findChildren<QWidget*>()) {
        if (qobject_cast<CButtonST*>(w))
            continue; // paints itself
        if (qobject_cast<QLineEdit*>(w) || qobject_cast<QTextEdit*>(w) ||
            qobject_cast<QPlainTextEdit*>(w) || qobject_cast<QListView*>(w) ||
            qobject_cast<QAbstractSpinBox*>(w)) {
            LightOnFace(w, false); // edit controls and list boxes: light text, global brush
        } else if (qobject_cast<QLabel*>(w) || qobject_cast<QSlider*>(w)) {
            LightOnFace(w, false); // statics and trackbars: transparent on the global brush
        } else if (qobject_cast<QAbstractButton*>(w) || qobject_cast<QGroupBox*>(w)) {
            // Check boxes, radios and group boxes: the dialog's own brush, text left alone.
            QPalette p = w->palette();
            p.setColor(QPalette::Window, m_brBackground);
            p.setColor(w->backgroundRole(), m_brBackground);
            w->setPalette(p);
            w->setAutoFillBackground(true);
        }
        // Any other kind keeps its default painting.
    }
}

int CThemedDialog::DoModal() {
    if (!m_bInitialised) {
        m_bInitialised = true;
        if (!OnInitDialog())
            return IDCANCEL;
    }
    ApplyTheme();
    ModalChooser chooser;
    {
        std::lock_guard<std::mutex> lock(g_chooserLock);
        chooser = g_chooser;
    }
    if (chooser)
        return chooser(*this);
    return exec();
}

bool CThemedDialog::Create(unsigned resourceId, QWidget* parent) {
    m_nIDD = resourceId;
    if (parent)
        setParent(parent, Qt::Widget); // a pane's body: a child of the pane, not a window
    if (!m_bInitialised) {
        m_bInitialised = true;
        if (!OnInitDialog())
            return false;
    }
    ApplyTheme();
    show();
    return true;
}

void CThemedDialog::showEvent(QShowEvent* event) {
    ApplyTheme();
    QDialog::showEvent(event);
}
