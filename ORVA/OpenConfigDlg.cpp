// The data-source dialog.
#include "ORVA/OpenConfigDlg.h"

#include "Cores/services/FileSys.h"
#include "Cores/services/XmlConfig.h"
#include "ORVA/ButtonST.h"
#include "ORVA/Icons.h"
#include "ORVA/Resources.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QRadioButton>
#include <QVBoxLayout>

// Asks whether data comes from a serial device or from local files, and remembers the answer in
// the settings file. The constructor builds the controls, OnInitDialog preselects the stored
// choice, and OnOK stores the current one before it ends the dialog. The port and baud controls
// stay hidden, yet their enabled state follows the serial radio and can be read through
// AreLinkControlsEnabled.
COpenConfigDlg::COpenConfigDlg(std::string settingsFile, QWidget* parent)
    : CThemedDialog(Res::IDD_OPEN_CONFIG, parent), m_strSettingsFile(std::move(settingsFile)) {
    setWindowTitle(QStringLiteral("Select Data Source"));
    setWindowIcon(Icons::Get(Icons::APP));
    setModal(true);

    m_pSerial = new QRadioButton(QStringLiteral("Serial Device"), this);
    m_pLocal = new QRadioButton(QStringLiteral("Select From Local Files"), this);
    m_pPortLabel = new QLabel(QStringLiteral("Serial Port"), this);
    m_pPortCombo = new QComboBox(this);
    m_pBaudLabel = new QLabel(QStringLiteral("Baud Rate"), this);
    m_pBaudCombo = new QComboBox(this);
    for (QWidget* hidden :
         {static_cast<QWidget*>(m_pPortLabel), static_cast<QWidget*>(m_pPortCombo),
          static_cast<QWidget*>(m_pBaudLabel), static_cast<QWidget*>(m_pBaudCombo)})
        hidden->hide();
    m_pOK = new CButtonST(QStringLiteral("OK"), this);
    m_pOK->SetDefault(true);

    auto* radios = new QVBoxLayout;
    radios->setSpacing(14);
    radios->addWidget(m_pSerial);
    radios->addWidget(m_pLocal);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_pOK);
    buttons->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(36, 28, 36, 22);
    layout->setSpacing(22);
    layout->addLayout(radios);
    layout->addLayout(buttons);

    // One connection is enough: radio buttons with the same parent exclude each other, so a user's
    // switch either way toggles m_pSerial.
    connect(m_pSerial, &QRadioButton::toggled, this, &COpenConfigDlg::OnRadioChanged);
    connect(m_pOK, &QPushButton::clicked, this, &COpenConfigDlg::OnOK);
}

bool COpenConfigDlg::OnInitDialog() {
    // The first use of the settings file in the run names it; a fresh home has no folder yet.
    FileSys::MkDir(FileSys::GetUpperDir(m_strSettingsFile));
    CXmlConfig* config = CXmlConfig::Instance(m_strSettingsFile.c_str());
    // With no stored value the serial device is preselected.
    SelectOnline(config->GetAttributeBool("Common\\IsOnline", true));
    QFont big = m_pSerial->font();
    big.setPixelSize(18);
    for (QWidget* w : {static_cast<QWidget*>(m_pSerial), static_cast<QWidget*>(m_pLocal),
                       static_cast<QWidget*>(m_pOK)})
        w->setFont(big);
    m_pOK->setMinimumSize(120, 36);
    return true;
}

void COpenConfigDlg::SelectOnline(bool online) {
    (online ? m_pSerial : m_pLocal)->setChecked(true);
    // Called directly because toggled is not emitted when m_pSerial keeps its state. In a new
    // dialog neither radio is checked, so choosing local files leaves m_pSerial unchecked and
    // silent, and only this call disables the link controls.
    OnRadioChanged();
}

bool COpenConfigDlg::IsOnlineSelected() const {
    return m_pSerial->isChecked();
}

bool COpenConfigDlg::AreLinkControlsEnabled() const {
    return m_pPortCombo->isEnabled();
}

void COpenConfigDlg::OnRadioChanged() {
    const bool serial = m_pSerial->isChecked();
    for (QWidget* w : {static_cast<QWidget*>(m_pPortLabel), static_cast<QWidget*>(m_pPortCombo),
                       static_cast<QWidget*>(m_pBaudLabel), static_cast<QWidget*>(m_pBaudCombo)})
        w->setEnabled(serial);
}

void COpenConfigDlg::OnOK() {
    // Fetched again, not kept from OnInitDialog, so OnOK does not depend on that method having
    // run.
    CXmlConfig* config = CXmlConfig::Instance(m_strSettingsFile.c_str());
    config->SetAttributeBool("Common\\IsOnline", IsOnlineSelected());
    // Flushed before the dialog ends, so the choice is handed to the file before the caller sees
    // IDOK. Cancelling does not pass through here and leaves the stored choice alone.
    config->FlushData();
    EndDialog(IDOK);
}
