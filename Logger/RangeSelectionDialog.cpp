/*
 * Lets the user narrow a log to a first and a last message with two sliders spread over the log's
 * index. A slider position becomes an index element, ReadNumber fetches that element's message
 * number, and the results stay in m_nRangeFrom and m_nRangeTo for the caller. OnInitDialog sets
 * the sliders to both ends without reading the index, so the range given to the constructor holds
 * until a slider moves.
 */
#include "Logger/RangeSelectionDialog.h"

#include "Cores/logfile/LogDescrFile.h"
#include "Cores/services/XmlConfig.h"
#include "Cores/services/logging/Logging.h"
#include "Logger/LoggerPaneLogic.h"
#include "ORVA/ButtonST.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QSlider>
#include <QVBoxLayout>

#include <cinttypes>

namespace {

template <typename T> T* Named(T* widget, unsigned id) {
    widget->setObjectName(QString::number(id));
    return widget;
}

QString Number(uint64_t n) {
    char text[32];
    std::snprintf(text, sizeof text, "%" PRIu64, n);
    return QString::fromLatin1(text);
}

} // namespace

CRangeSelectionDialog::CRangeSelectionDialog(CLogDescrFile* index, uint32_t lastElement,
                                             uint64_t first, uint64_t last, QWidget* parent)
    : CThemedDialog(IDD, parent), m_nRangeFrom(first), m_nRangeTo(last),
      m_nLastElement(lastElement), m_pIndex(index) {
    setWindowTitle(QStringLiteral("Select Range"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    m_pFrom = Named(new QSlider(Qt::Horizontal, this), 10145);
    m_pTo = Named(new QSlider(Qt::Horizontal, this), 10146);
    m_pFromText = Named(new QLineEdit(this), 10147);
    m_pToText = Named(new QLineEdit(this), 10148);
    m_pFromText->setReadOnly(true);
    m_pToText->setReadOnly(true);
    form->addRow(QStringLiteral("From:"), m_pFrom);
    form->addRow(QString(), m_pFromText);
    form->addRow(QStringLiteral("To:"), m_pTo);
    form->addRow(QString(), m_pToText);
    m_pThresh = Named(new QLineEdit(this), 10139);
    form->addRow(QStringLiteral("Threshold (MB):"), m_pThresh);
    m_pShowNext = Named(new QCheckBox(QStringLiteral("Show next time"), this), 10138);
    form->addRow(QString(), m_pShowNext);
    layout->addLayout(form);
    auto* buttons = new QHBoxLayout;
    m_pOk = new CButtonST(this);
    m_pOk->setText(QStringLiteral("OK (Load selected range)"));
    m_pCancel = new CButtonST(this);
    m_pCancel->setText(QStringLiteral("Cancel (Load whole file)"));
    buttons->addWidget(m_pOk);
    buttons->addWidget(m_pCancel);
    layout->addLayout(buttons);
    connect(m_pOk, &QPushButton::clicked, this, [this] { OnOK(); });
    // The range members keep what the sliders last set, so after Cancel the caller has to go by
    // the dialog's result and not by those numbers.
    connect(m_pCancel, &QPushButton::clicked, this, [this] { OnCancel(); });
    for (QSlider* slider : {m_pFrom, m_pTo}) {
        slider->setRange(0, LoggerPane::kSliderMax);
        connect(slider, &QSlider::valueChanged, this, [this] { OnHScroll(); });
    }
}

bool CRangeSelectionDialog::OnInitDialog() {
    // Moving the sliders here would emit valueChanged, and OnHScroll would read the index and
    // overwrite the range passed in. The applied positions are set to match, so the first real
    // move is compared with the right values.
    const QSignalBlocker blockFrom(m_pFrom);
    const QSignalBlocker blockTo(m_pTo);
    m_pFrom->setValue(0);
    m_pTo->setValue(LoggerPane::kSliderMax);
    m_nAppliedFrom = 0;
    m_nAppliedTo = LoggerPane::kSliderMax;
    CXmlConfig* settings = CXmlConfig::Instance();
    m_nThreshMB = settings->GetAttributeInt("Logger\\ShowRangeSelThreshSizeInMB", 50);
    m_bShowNextTime = settings->GetAttributeBool("Logger\\IsShowRangeSelNextTime", true);
    m_pThresh->setText(QString::number(m_nThreshMB));
    m_pShowNext->setChecked(m_bShowNextTime);
    ShowNumbers();
    return true;
}

// Maps the position to an element, the element to a file offset, and reads there. The number is
// written only after a good read, so on failure, or with a null index, the caller's value stays as
// it was.
bool CRangeSelectionDialog::ReadNumber(int position, uint64_t& number) {
    const uint64_t k = LoggerPane::RangeElement(m_nLastElement, position);
    DescrElement element;
    if (!m_pIndex || !m_pIndex->ReadElement(LoggerPane::IndexElementOffset(k), element))
        return false;
    number = element.number;
    return true;
}

void CRangeSelectionDialog::OnHScroll() {
    int from = m_pFrom->value();
    int to = m_pTo->value();
    // Keeps To from falling below From. With To at 4000, dragging From to 7000 takes To along to
    // 7000; dragging To under From puts it back at From. The signal is blocked so that this
    // correction does not enter OnHScroll again, and the check on m_nAppliedTo below picks up the
    // new position.
    if (to < from) {
        const QSignalBlocker block(m_pTo);
        m_pTo->setValue(from);
        to = from;
    }
    // Only a slider whose position changed costs a read. The position is noted before reading, so
    // a failed one is not tried again until the slider moves.
    if (from != m_nAppliedFrom) {
        m_nAppliedFrom = from;
        if (!ReadNumber(from, m_nRangeFrom))
            Logging::Log(LOG_ERROR, LOG_LOCATION("CRangeSelectionDialog", "OnHScroll"),
                         "Exception thrown from Seek/Read. (RangeFrom)");
    }
    if (to != m_nAppliedTo) {
        m_nAppliedTo = to;
        if (!ReadNumber(to, m_nRangeTo))
            Logging::Log(LOG_ERROR, LOG_LOCATION("CRangeSelectionDialog", "OnHScroll"),
                         "Exception thrown from Seek/Read. (RangeTo)");
    }
    ShowNumbers();
}

void CRangeSelectionDialog::ShowNumbers() {
    m_pFromText->setText(Number(m_nRangeFrom));
    m_pToText->setText(Number(m_nRangeTo));
}

void CRangeSelectionDialog::OnOK() {
    bool ok = false;
    // Text that is not a whole number, such as an empty field, leaves the threshold at its earlier
    // value; " 80 " is trimmed and gives 80.
    const int thresh = m_pThresh->text().trimmed().toInt(&ok);
    if (ok)
        m_nThreshMB = thresh;
    m_bShowNextTime = m_pShowNext->isChecked();
    CXmlConfig* settings = CXmlConfig::Instance();
    settings->SetAttributeInt("Logger\\ShowRangeSelThreshSizeInMB", m_nThreshMB);
    settings->SetAttributeInt("Logger\\IsShowRangeSelNextTime", m_bShowNextTime ? 1 : 0);
    settings->FlushData();
    EndDialog(IDOK);
}
