// The process-wide settings file: an XML document in memory addressed by key paths, typed
// getters that store their defaults, and FlushData as the only write to the file.
#pragma once

#include "Cores/services/RWLock.h"

#include <rapidxml/rapidxml.hpp>

#include <atomic>
#include <mutex>
#include <string>

class CXmlConfig {
public:
    using Document = rapidxml::xml_document<char>;
    using Node = rapidxml::xml_node<char>;

    // The first call creates the object with file (null: "ORVA.xml" in the current folder);
    // later calls ignore the argument.
    static CXmlConfig* Instance(const char* file = nullptr);
    // Destroys the object without writing it.
    static void DeleteInstance();

    ~CXmlConfig();
    CXmlConfig(const CXmlConfig&) = delete;
    CXmlConfig& operator=(const CXmlConfig&) = delete;

    // Writes the whole document to its file, replacing it only once the new text is on disk.
    bool FlushData();
    bool Save() { return FlushData(); }

    // Direct access to the nodes, inside LockToRead/LockToWrite ... UnLock. The lock is not
    // re-entrant: no other operation of this object may be called while holding it.
    Document* GetDocument() { return &m_document; }
    Node* GetRoot() { return m_pRoot; }
    void LockToRead() { m_lock.WaitToRead(); }
    void LockToWrite() { m_lock.WaitToWrite(); }
    void UnLock() { m_lock.Done(); }

    // Getters of a missing key return the default and store it in the document.
    std::string GetAttributeValue(const std::string& path, const std::string& def,
                                  bool* found = nullptr);
    std::string GetAttributeText(const std::string& path, const std::string& def,
                                 bool* found = nullptr);
    int GetAttributeInt(const std::string& path, int def, bool* found = nullptr);
    long GetAttributeLong(const std::string& path, long def, bool* found = nullptr);
    double GetAttributeDouble(const std::string& path, double def, bool* found = nullptr);
    bool GetAttributeBool(const std::string& path, bool def, bool* found = nullptr);

    // Getters of a missing key return empty, 0 or false and store nothing.
    std::string GetChildText(const std::string& path);
    int GetChildInt(const std::string& path);
    long GetChildLong(const std::string& path);
    double GetChildDouble(const std::string& path);
    bool GetChildBool(const std::string& path);

    unsigned int GetProfileIntW(const std::string& section, const std::string& key, int def);
    std::string GetProfileStringW(const std::string& section, const std::string& key,
                                  const std::string& def);

    // Creates missing elements; an existing element is replaced by a new one with the value
    // (its children and attributes go). A null value clears the element's text. Answers the
    // element that holds the value.
    Node* SetAttribute(const std::string& path, const char* value);
    Node* SetAttribute(const std::string& path, const std::string& value) {
        return SetAttribute(path, value.c_str());
    }
    bool SetAttributeInt(const std::string& path, int value);
    void SetAttributeLong(const std::string& path, long value);
    void SetAttributeDouble(const std::string& path, double value);
    void SetAttributeBool(const std::string& path, bool value);
    bool WriteProfileInt(const std::string& section, const std::string& key, int value);
    bool WriteProfileStringW(const std::string& section, const std::string& key,
                             const std::string& value);

    // No lock taken, nothing created.
    Node* FindChild(const std::string& path);
    void RemoveNode(const std::string& path);
    void Remove(const std::string& path) { RemoveNode(path); }
    void RemoveAttribute(const std::string& path);

    // The home folder of the system (ORVA_HOME or the program folder), and its DB folder.
    std::string GetAppPath();
    std::string GetAppDBPath();

    // The language code ("0x0804", ...) from the locale environment, and the conversion rule it
    // selects.
    void QueryDefaultLanguage();
    void SetLanguage();
    const std::string& GetLanguageCode() const { return m_strLanguage; }
    bool IsCjk() const { return m_bCjk.load(); }
    // False when a damaged file could not be moved aside: it is then never overwritten.
    bool CanFlush() const { return m_bCanFlush; }
    const std::string& GetFilePath() const { return m_strFilePath; }

private:
    explicit CXmlConfig(const std::string& file);

    void Load();
    void SetAsideDamagedFile();
    void MakeEmptyDocument();
    // Percent-decoding of values when the language is not a CJK one.
    std::string Convert(const std::string& value) const;
    Node* SetNode(const std::string& path, const char* value);
    Node* FindNode(const std::string& path) const;
    // The stored text of a key, raw; false when the key is missing.
    bool ReadRaw(const std::string& path, std::string& text);

    CRWLock m_lock;
    std::atomic<bool> m_bCjk{true}; // set again before each flush while others convert
    std::string m_strLanguage = "0x0409";
    Node* m_pRoot = nullptr;
    Document m_document;
    std::mutex m_pathLock; // the two folder caches
    std::string m_strAppPath;
    std::string m_strAppDBPath;
    std::string m_strFilePath;
    bool m_bCanFlush = true;
    std::string m_strSetAsideNotice; // what Instance tells the user about a damaged file

    static std::atomic<CXmlConfig*> m_pInstance;
    static std::mutex ms_instanceLock;
};
