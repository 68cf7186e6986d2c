/*
 * Cuts a range of messages out of the loaded log into a new file and hands it to the export
 * module; a second dialog shows the log's description and its fields per device. Both ask the bus
 * for the loaded log when they initialise. OnExtract checks the input, disables the controls and
 * starts a worker, which never touches a widget: progress, status, the start of the export and the
 * re-enabling all reach the window as messages. The paths and range are set before the worker
 * starts.
 */
#include "Logger/LogExtractDialog.h"

#include "Cores/logfile/LogDescrFile.h"
#include "Cores/messaging/Imc.h"
#include "Cores/messaging/ImcMessages.h"
#include "Cores/services/FileSys.h"
#include "Cores/services/logging/Logging.h"
#include "Platform/Library.h"
#include "Platform/Paths.h"
#include "Platform/UserNotifier.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <chrono>
#include <memory>
#include <mutex>

namespace {

// Guards the path below, which can be set and read from different threads.
std::mutex g_exportLock;
std::string g_exportPath; // empty: the program folder's

template <typename T> T* Named(T* widget, unsigned id) {
    widget->setObjectName(QString::number(id));
    return widget;
}

// The field takes any text; whether it is a number is only checked by ParseNumber when extraction
// starts.
QLineEdit* NumberEdit(QWidget* parent, unsigned id, bool readOnly) {
    auto* edit = Named(new QLineEdit(parent), id);
    edit->setReadOnly(readOnly);
    return edit;
}

// Accepts an unsigned 64-bit decimal with blanks around it, so " 42 " gives 42. Empty text,
// letters or a number too large return false and leave out at 0.
bool ParseNumber(const QString& text, uint64_t& out) {
    bool ok = false;
    out = text.trimmed().toULongLong(&ok);
    return ok;
}

} // namespace

void CLogExtractDialog::SetExportLibraryPath(const std::string& path) {
    std::lock_guard<std::mutex> guard(g_exportLock);
    g_exportPath = path;
}

// Returns a copy made under the lock. It is asked at each export start, so a path set while a
// dialog is open still counts.
std::string CLogExtractDialog::ExportLibraryPath() {
    std::lock_guard<std::mutex> guard(g_exportLock);
    return g_exportPath.empty() ? Platform::JoinPath(Platform::ProgramFolder(), "libExport.so")
                                : g_exportPath;
}

// The first pair of fields is read-only and shows what the log holds; the second pair is what the
// user may narrow down.
CLogExtractDialog::CLogExtractDialog(QWidget* parent) : CThemedDialog(IDD, parent) {
    setWindowTitle("Log Extracting");
    auto* layout = new QVBoxLayout(this);
    auto* rangeGroup = new QGroupBox("Log Index Range:", this);
    auto* rangeRow = new QHBoxLayout(rangeGroup);
    m_pLogFirst = NumberEdit(rangeGroup, 10171, true);
    m_pLogLast = NumberEdit(rangeGroup, 10172, true);
    rangeRow->addWidget(m_pLogFirst);
    rangeRow->addWidget(new QLabel("-", rangeGroup));
    rangeRow->addWidget(m_pLogLast);
    layout->addWidget(rangeGroup);
    auto* extractGroup = new QGroupBox("Extracting:", this);
    auto* extractRow = new QHBoxLayout(extractGroup);
    m_pExtractFirst = NumberEdit(extractGroup, 10169, false);
    m_pExtractLast = NumberEdit(extractGroup, 10170, false);
    extractRow->addWidget(m_pExtractFirst);
    extractRow->addWidget(new QLabel("-", extractGroup));
    extractRow->addWidget(m_pExtractLast);
    layout->addWidget(extractGroup);
    m_pProgress = Named(new QProgressBar(this), 10121);
    // The bar ends at 99, and QProgressBar ignores values outside its range: a 100 would leave it
    // where it stood.
    m_pProgress->setRange(0, 99);
    layout->addWidget(m_pProgress);
    m_pStatus = Named(new QLabel(this), 10173);
    layout->addWidget(m_pStatus);
    m_pExtract = Named(new QPushButton("Extract...", this), 10155);
    layout->addWidget(m_pExtract);
    connect(m_pExtract, &QPushButton::clicked, this, [this] { OnExtract(); });
}

CLogExtractDialog::~CLogExtractDialog() {
    // Released before the join. The worker sends messages and waits for their handling, which this
    // thread could not do while it is blocked in the join.
    m_registration.Release();
    WaitForWorker();
}

// Does nothing when no worker was started or it was already joined, so it can be called
// repeatedly. The join is needed before m_worker is reassigned or destroyed, because a std::thread
// that is still joinable ends the program in both cases.
void CLogExtractDialog::WaitForWorker() {
    if (m_worker.joinable())
        m_worker.join();
}

// Returns true on every path, so the dialog opens even without a usable log. The extract fields
// then stay blank, and ParseNumber refuses blank fields.
bool CLogExtractDialog::OnInitDialog() {
    CMsgGetLoadedLogInf message;
    if (!CImc().GetLoadedLogInf(&message, "LogExtractDialog"))
        return true; // unanswered: the dialog stays empty
    m_strLogPath = message.m_strLogPath;
    // The name with the other extension, "at.lif" for "at.vtq", serves only to check for the index
    // and to name it in the message. Open below gets the log path itself.
    std::string indexPath = m_strLogPath;
    FileSys::ReplaceExtension(indexPath, "lif");
    if (!FileSys::FileExist(indexPath)) {
        Platform::ShowMessage("File(" + indexPath + ") not exist");
        return true;
    }
    CLogDescrFile index("Logger");
    // The range is read only if the index opens; both outcomes close it.
    if (!index.Open(m_strLogPath, 0, 0, 0) || !index.GetMessageRange(m_nLogFirst, m_nLogLast)) {
        index.Close();
        Platform::ShowMessage("Open ILD file failed");
        return true;
    }
    index.Close();
    // The whole log is offered as the range to extract.
    m_nExtractFirst = m_nLogFirst;
    m_nExtractLast = m_nLogLast;
    m_pProgress->setRange(0, 99);
    m_pProgress->setValue(0);
    m_pStatus->clear();
    m_pLogFirst->setText(QString::number(m_nLogFirst));
    m_pLogLast->setText(QString::number(m_nLogLast));
    m_pExtractFirst->setText(QString::number(m_nExtractFirst));
    m_pExtractLast->setText(QString::number(m_nExtractLast));
    return true;
}

// Turns the fields into the numbers and the output path the worker will use. The members change
// even if the input is refused. With an unreadable first number the second is not parsed at all
// and keeps its former value, which may then appear in the log line.
bool CLogExtractDialog::VerifyInput() {
    const bool parsed = ParseNumber(m_pExtractFirst->text(), m_nExtractFirst) &&
                        ParseNumber(m_pExtractLast->text(), m_nExtractLast);
    m_strOutputPath = CLogExtractor::OutputPathOf(m_strLogPath);
    // The path is tested too, since without a loaded log there is nothing to extract from,
    // whatever numbers were typed.
    if (parsed && !m_strLogPath.empty() &&
        CLogExtractor::IsValidRange(m_nLogFirst, m_nLogLast, m_nExtractFirst, m_nExtractLast))
        return true;
    Logging::Log(LOG_WARN, LOG_LOCATION("CLogExtractDialog", "VerifyInput"),
                 "Verify Input Failed: Range(%llu, %llu), Extract(%llu, %llu)",
                 static_cast<unsigned long long>(m_nLogFirst),
                 static_cast<unsigned long long>(m_nLogLast),
                 static_cast<unsigned long long>(m_nExtractFirst),
                 static_cast<unsigned long long>(m_nExtractLast));
    Platform::ShowMessage("Invalid Input Arguments");
    return false;
}

// The order matters: check, wait for the former worker, disable the controls, then start. Nothing
// changes on the screen when the check fails, apart from its message.
void CLogExtractDialog::OnExtract() {
    if (!VerifyInput())
        return;
    // The worker re-enables the button as its last act, so a click that gets here finds it
    // finished or just about to be, and the wait is short.
    WaitForWorker();
    // Called directly, so the controls are off before the worker exists. A posted message could be
    // handled too late, leaving time for a second click.
    OnWindowMessage(WM_ENABLE, 0, 0);
    m_worker = std::thread([this] { Worker(); });
}

// Runs on the worker thread. The dialog passes itself as the progress receiver, so SetProgress and
// SetStatus are called from here. A zero result skips the export, but the controls come back all
// the same.
void CLogExtractDialog::Worker() {
    const Platform::WindowHandle self = m_registration.Handle();
    const int result = CLogExtractor::Extract(m_strLogPath, m_nExtractFirst, m_nExtractLast,
                                              m_strOutputPath, this);
    // The export starts before the controls come back: a new run could otherwise wait for this
    // worker while the worker waits for the window.
    if (result)
        Platform::SendWindowMessage(self, WM_START_EXPORT, 0, 0);
    // Posted, so the worker can end without waiting for the window, whose thread may already be in
    // WaitForWorker.
    Platform::PostWindowMessage(self, WM_ENABLE, 1, 0);
}

// Loads the export module and calls its entry, on the window's thread because it is reached
// through WM_START_EXPORT. Returns 0 when the library can't be opened, which leaves the dialog
// open.
Platform::LRESULT CLogExtractDialog::OnStartExportLog() {
    // Kept loaded for the rest of the run, as the export module expects.
    static std::mutex lock;
    static std::unique_ptr<Platform::Library> library;
    std::lock_guard<std::mutex> guard(lock);
    const auto start = std::chrono::steady_clock::now();
    // Opened as a separate object and stored only on success, so a failed attempt does not disturb
    // a library kept from an earlier run.
    auto candidate = std::make_unique<Platform::Library>();
    const bool loaded = candidate->Open(ExportLibraryPath());
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
    Logging::Log(LOG_INFO, LOG_LOCATION("CLogExtractDialog", "OnStartExportLog"),
                 "Load libExport.so Timecost: %ums", static_cast<unsigned>(ms));
    if (!loaded) {
        Logging::Log(LOG_INFO, LOG_LOCATION("CLogExtractDialog", "OnStartExportLog"),
                     "Failed to start ExportLog!");
        Platform::ShowMessage("Failed to start ExportLog!");
        return 0;
    }
    using StartExportLog = void (*)(int);
    if (auto entry = candidate->Function<StartExportLog>("StartExportLog"))
        entry(1);
    // The former library is let go only now, with the new one already open. When both are the same
    // file, the module therefore stays loaded throughout.
    library = std::move(candidate);
    // Non-zero tells the WM_START_EXPORT handler to announce the extracted log and close the
    // dialog.
    return 1;
}

Platform::LRESULT CLogExtractDialog::OnWindowMessage(uint32_t message, Platform::WPARAM wParam,
                                                     Platform::LPARAM lParam) {
    switch (message) {
    case WM_PROGRESS:
        m_pProgress->setValue(static_cast<int>(wParam));
        return 0;
    case WM_STATUS:
        // The string belongs to the sender and is valid only during the send, so the label takes
        // its own copy at once. A null pointer leaves the status as it is.
        if (auto* text = reinterpret_cast<const std::string*>(lParam))
            m_pStatus->setText(QString::fromStdString(*text));
        return 0;
    // The range fields are switched together with the button, so the numbers on the screen stay
    // those of the running extraction.
    case WM_ENABLE: {
        const bool enable = wParam != 0;
        m_pExtract->setEnabled(enable);
        m_pExtractFirst->setEnabled(enable);
        m_pExtractLast->setEnabled(enable);
        return 0;
    }
    case WM_START_EXPORT:
        // The module has to be started before the log is announced, so that it is there to act on
        // it. On failure the dialog stays open with the reason in the status line, and the user
        // can try again.
        if (OnStartExportLog()) {
            CImc().ExportExtractedLog(m_strOutputPath);
            EndDialog(IDOK);
            return 1;
        }
        m_pStatus->setText("Start ExportLog module failed!");
        return 0;
    default:
        return 0;
    }
}

void CLogExtractDialog::SetProgress(int percent) {
    // Posted, because the number travels in wParam and nothing has to outlive the call; the
    // extraction does not wait for the bar.
    Platform::PostWindowMessage(m_registration.Handle(), WM_PROGRESS,
                                static_cast<Platform::WPARAM>(percent), 0);
}

void CLogExtractDialog::SetStatus(const std::string& text) {
    // Sent: the text lives until the window has taken it.
    Platform::SendWindowMessage(m_registration.Handle(), WM_STATUS, 0,
                                reinterpret_cast<Platform::LPARAM>(&text));
}

void* CLogExtractDialog::ProgressWindow() {
    // Passes the handle's number in the form of a pointer. It points at no object and must not be
    // dereferenced, only converted back.
    return reinterpret_cast<void*>(static_cast<uintptr_t>(m_registration.Handle()));
}

// --- Description --------------------------------------------------------------------------------

CLogDescriptionDialog::CLogDescriptionDialog(QWidget* parent) : CThemedDialog(IDD, parent) {
    setWindowTitle("Log Description");
    auto* layout = new QVBoxLayout(this);
    m_pDescription = Named(new QPlainTextEdit(this), 10156);
    m_pDescription->setReadOnly(true);
    layout->addWidget(m_pDescription);
    auto* form = new QFormLayout;
    m_pDevice = Named(new QComboBox(this), 10163);
    form->addRow("Device ID:", m_pDevice);
    // The position ties everything together: label i, control 10164 + i and map i of the
    // loaded-log answer belong to the same field. "CP Version:" at index 2 is control 10166 and
    // map 2. A reordering here must match the order of the maps.
    static const char* const kLabels[kFields] = {
        "RAT mode:",      "SIM type:",        "CP Version:",      "MSA Version:",
        "Board Version:", "Platform Stream:", "Protocol Stream:", "MSA Stream:"};
    for (size_t i = 0; i < kFields; ++i) {
        m_fields[i] = Named(new QLineEdit(this), 10164 + static_cast<unsigned>(i));
        m_fields[i]->setReadOnly(true);
        form->addRow(kLabels[i], m_fields[i]);
    }
    layout->addLayout(form);
    connect(m_pDevice, &QComboBox::currentIndexChanged, this, [this] { OnSelectDevice(); });
}

bool CLogDescriptionDialog::OnInitDialog() {
    Logging::Log(LOG_INFO, LOG_LOCATION("CLogDescriptionDialog", "OnInitDialog"),
                 "Get LoadedLogInfo via IMC");
    CMsgGetLoadedLogInf message;
    // The maps are copied into the dialog because the message ends with this function, while the
    // user may change the device later. If the query fails the maps stay as they were, which is
    // empty in a new dialog.
    if (CImc().GetLoadedLogInf(&message, "LoggerUIOffline")) {
        m_pDescription->setPlainText(QString::fromStdString(message.m_strDescription));
        for (size_t i = 0; i < kFields; ++i)
            m_maps[i] = message.m_mapUeInfo[i];
    } else {
        m_pDescription->setPlainText("Get Log Decription failed.");
    }
    // Without the block the first item added would make index 0 current and run OnSelectDevice in
    // the middle of the filling. It is called once by hand afterwards instead.
    m_pDevice->blockSignals(true);
    m_pDevice->clear();
    // Lists devices 0 to 4 in order, so an item's index is its device number; OnSelectDevice
    // relies on this.
    for (int d = 0; d <= 4; ++d)
        m_pDevice->addItem(QString::number(d));
    m_pDevice->setCurrentIndex(0);
    m_pDevice->blockSignals(false);
    OnSelectDevice();
    return true;
}

void CLogDescriptionDialog::OnSelectDevice() {
    const int device = m_pDevice->currentIndex();
    for (size_t i = 0; i < kFields; ++i) {
        // find is used because operator[] would add an empty entry for an unknown device. A device
        // without a value blanks the field, so nothing of the device shown before remains.
        const auto it = m_maps[i].find(device);
        m_fields[i]->setText(it == m_maps[i].end() ? QString()
                                                   : QString::fromStdString(it->second));
    }
}
