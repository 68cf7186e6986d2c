// The library object of Cores: starts the core's own diagnostic log.
#pragma once

#include <string>

class Logging;

class CCoresManager {
public:
    // Created on first use and never destroyed.
    static CCoresManager* Instance();

    // Starts the core's logger on a new, empty text file at path; platform diag lines go to it
    // from then on. False when the file cannot be opened.
    bool InitLogging(const std::string& path);
    // The core's logger, for a module that shares it (Logging::CopyInstance); null before
    // InitLogging.
    Logging* GetLogging() const;

    int Init(unsigned short);
    void Term(unsigned short);

    CCoresManager(const CCoresManager&) = delete;
    CCoresManager& operator=(const CCoresManager&) = delete;

private:
    CCoresManager() = default;
};

// Exports named like those of a plug-in; nothing calls them.
extern "C" {
int Init(int);
void Term(int);
}
