// The save dialog of the "Save Zip Log-File" command.
#include "ORVA/ExportDialog.h"

#include <QFileDialog>
#include <QString>

#include <ctime>
#include <mutex>
#include <optional>

namespace {

std::mutex g_answerLock;
std::optional<std::string> g_answer;

} // namespace

void SetExportTargetAnswer(const std::string& path) {
    std::lock_guard<std::mutex> guard(g_answerLock);
    g_answer = path;
}

std::string ChooseExportTarget(QWidget* owner) {
    {
        std::lock_guard<std::mutex> guard(g_answerLock);
        if (g_answer) {
            std::string answer = *g_answer;
            g_answer.reset();
            return answer;
        }
    }
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char name[32] = {};
    std::strftime(name, sizeof name, "%Y%m%d_%H%M%S", &local);
    // No default extension is added, as the system always did; the overwrite prompt is Qt's.
    const QString path = QFileDialog::getSaveFileName(owner, QString(), QString::fromUtf8(name),
                                                      QStringLiteral("Zip Files (*.zip)"));
    return path.toStdString();
}
