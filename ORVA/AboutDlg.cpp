// The about box.
#include "ORVA/AboutDlg.h"

#include "ORVA/ButtonST.h"
#include "ORVA/Icons.h"
#include "ORVA/Resources.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#ifndef ORVA_PRODUCT_NAME
// Defaults when the build defines neither name nor version; VersionOf then gives an empty string.
#define ORVA_PRODUCT_NAME ""
#endif
#ifndef ORVA_PRODUCT_VERSION
#define ORVA_PRODUCT_VERSION ""
#endif

// Builds the controls only; the version label stays empty until OnInitDialog fills it.
CAboutDlg::CAboutDlg(QWidget* parent) : CThemedDialog(Res::IDD_ABOUTBOX, parent) {
    setWindowTitle(QStringLiteral("About ORVA"));
    auto* icon = new QLabel(this);
    icon->setPixmap(Icons::Get(Icons::APP).pixmap(48, 48));
    auto* name = new QLabel(QStringLiteral("ORVA     x86"), this);
    auto* label = new QLabel(QStringLiteral("Version"), this);
    m_pVersion = new QLabel(this);
    auto* ok = new CButtonST(QStringLiteral("OK"), this);
    ok->SetDefault(true);
    ok->setMinimumWidth(90);

    auto* grid = new QGridLayout;
    grid->addWidget(icon, 0, 0, 2, 1, Qt::AlignTop);
    grid->addWidget(name, 0, 1, 1, 2);
    grid->addWidget(label, 1, 1);
    grid->addWidget(m_pVersion, 1, 2);
    // The last column takes the spare width, which keeps the word "Version" next to its value.
    grid->setColumnStretch(2, 1);
    grid->setHorizontalSpacing(14);
    auto* buttons = new QHBoxLayout;
    // The stretch before the button pushes it to the right edge.
    buttons->addStretch();
    buttons->addWidget(ok);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(18, 16, 18, 14);
    layout->addLayout(grid);
    layout->addSpacing(12);
    layout->addLayout(buttons);
    setMinimumWidth(320);
    connect(ok, &QPushButton::clicked, this, &CAboutDlg::OnOK);
}

QString CAboutDlg::VersionOf(const char* productName, const char* productVersion) {
    // Null is tested before the first character is read. "ORVA" with "1.2" gives "1.2"; an empty
    // name with "1.2" gives nothing.
    if (!productName || !*productName || !productVersion || !*productVersion)
        return QString();
    // Cut after decoding, so the limit counts QString characters and cannot split a UTF-8
    // sequence.
    return QString::fromUtf8(productVersion).left(255);
}

bool CAboutDlg::OnInitDialog() {
    m_pVersion->setText(VersionOf(ORVA_PRODUCT_NAME, ORVA_PRODUCT_VERSION));
    return true;
}

QString CAboutDlg::VersionText() const {
    return m_pVersion->text();
}
