// The registry-style user profile under "Quillon": numbers, texts and binary blobs by section and
// key, and the list of recently used files.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace Platform {

class CProfile {
public:
    // Entries of the recently-used file list.
    static constexpr int kRecentFileCount = 4;

    static int GetProfileInt(const QString& section, const QString& key, int def);
    static void WriteProfileInt(const QString& section, const QString& key, int value);
    static QString GetProfileString(const QString& section, const QString& key,
                                    const QString& def = QString());
    static void WriteProfileString(const QString& section, const QString& key,
                                   const QString& value);
    static QByteArray GetProfileBinary(const QString& section, const QString& key);
    static void WriteProfileBinary(const QString& section, const QString& key,
                                   const QByteArray& value);

    // Newest first, at most kRecentFileCount, no duplicates.
    static QStringList RecentFiles();
    static void AddToRecentFileList(const QString& path);
};

} // namespace Platform
