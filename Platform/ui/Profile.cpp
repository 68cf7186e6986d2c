// The profile lives in QSettings with the organisation "Quillon" and the application "ORVA".
#include "Platform/ui/Profile.h"

#include <QSettings>

namespace Platform {

namespace {

// Stores numbers, texts, binary data and the recent file list as QSettings values under
// "section/key" names. Each call opens its own short-lived QSettings object, and Qt shares the
// values between such objects in the process, so a write is seen by the next read. The recent list
// is read whole, changed in memory and written back slot by slot.
QSettings Settings() {
    return QSettings(QStringLiteral("Quillon"), QStringLiteral("ORVA"));
}

// "Recent File List" and "File1" give "Recent File List/File1"; an empty section puts the key at
// the top level.
QString KeyOf(const QString& section, const QString& key) {
    return section.isEmpty() ? key : section + QLatin1Char('/') + key;
}

const QString kRecentSection = QStringLiteral("Recent File List");

} // namespace

int CProfile::GetProfileInt(const QString& section, const QString& key, int def) {
    bool ok = false;
    const int value = Settings().value(KeyOf(section, key), def).toInt(&ok);
    // A stored text that is no number, such as "abc", converts to 0 with ok false, so the default
    // is returned.
    return ok ? value : def;
}

void CProfile::WriteProfileInt(const QString& section, const QString& key, int value) {
    Settings().setValue(KeyOf(section, key), value);
}

QString CProfile::GetProfileString(const QString& section, const QString& key, const QString& def) {
    return Settings().value(KeyOf(section, key), def).toString();
}

void CProfile::WriteProfileString(const QString& section, const QString& key,
                                  const QString& value) {
    Settings().setValue(KeyOf(section, key), value);
}

QByteArray CProfile::GetProfileBinary(const QString& section, const QString& key) {
    return Settings().value(KeyOf(section, key)).toByteArray();
}

void CProfile::WriteProfileBinary(const QString& section, const QString& key,
                                  const QByteArray& value) {
    Settings().setValue(KeyOf(section, key), value);
}

QStringList CProfile::RecentFiles() {
    QSettings settings = Settings();
    QStringList files;
    for (int i = 1; i <= kRecentFileCount; ++i) {
        const QString file =
            settings.value(KeyOf(kRecentSection, QStringLiteral("File%1").arg(i))).toString();
        // Empty slots are skipped, so the result has no gaps.
        if (!file.isEmpty())
            files << file;
    }
    return files;
}

void CProfile::AddToRecentFileList(const QString& path) {
    if (path.isEmpty())
        return;
    QStringList files = RecentFiles();
    // Removing before prepending moves a known path to the front. The comparison is by exact text,
    // so two spellings of one file stay two entries.
    files.removeAll(path);
    files.prepend(path);
    while (files.size() > kRecentFileCount)
        files.removeLast();
    QSettings settings = Settings();
    for (int i = 1; i <= kRecentFileCount; ++i) {
        const QString key = KeyOf(kRecentSection, QStringLiteral("File%1").arg(i));
        // Slots count from 1, the list from 0. Slots past the end are removed, or an old path
        // would show up again.
        if (i <= files.size())
            settings.setValue(key, files[i - 1]);
        else
            settings.remove(key);
    }
}

} // namespace Platform
