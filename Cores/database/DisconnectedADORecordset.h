// The disconnected record-class base: Open reads the rows into memory and lets go of the file at
// once; edits accumulate in memory; UpdateBatch writes them all in one transaction (a conflict or
// any failure rolls the whole batch back and keeps the edits pending) and, when asked, lets go of
// the file again. Close and the destructor write what is still pending.
#pragma once

#include "Cores/database/ADODatabase.h"

#include <memory>
#include <string>

class CAdoConnection;
class CDisconnectedRows;

class CDisconnectedADORecordset {
public:
    CDisconnectedADORecordset();
    virtual ~CDisconnectedADORecordset();
    // Copies share the rows and the connection; the last copy closes.
    CDisconnectedADORecordset(const CDisconnectedADORecordset& other) = default;
    CDisconnectedADORecordset& operator=(const CDisconnectedADORecordset& other) = default;

    virtual std::string GetDefaultDBName() = 0;
    virtual std::string GetDefaultSQL() = 0;
    virtual void DoFieldExchange(int load) = 0;

    // An error opening the file raises CComError; one in the statement answers false.
    bool Open(const std::string& sql = "");
    // Raises CComError on failure, the edits still pending.
    bool UpdateBatch(bool closeAfterwards = true);
    void Close();

    bool IsOpen() const;
    bool IsEOF() const;
    bool IsEof() const { return IsEOF(); }
    bool IsBOF() const;
    bool IsBof() const { return IsBOF(); }
    unsigned long GetRecordCount();
    // True while the connection is open (after UpdateBatch(false)).
    bool IsAttached() const;
    // Rows with changes not yet written.
    size_t GetPendingCount() const;

    void MoveFirst();
    void MoveNext();
    void MovePrevious();
    void MovePrev() { MovePrevious(); }
    void MoveLast();
    void Move(long offset);
    void SetAbsolutePosition(long position);

    bool FindFirst(const std::string& criteria);
    bool FindLast(const std::string& criteria);
    bool FindNext(const std::string& criteria);
    bool FindPrev(const std::string& criteria);
    bool SetFilter(const std::string& filter);

    bool AddNew();
    bool Edit() { return true; }
    bool Update();
    bool Delete();

    bool GetFieldValue(const std::string& name, double& value);
    bool GetFieldValue(int index, double& value);
    bool GetFieldValue(const std::string& name, long& value);
    bool GetFieldValue(int index, long& value);
    bool GetFieldValue(const std::string& name, int& value);
    bool GetFieldValue(int index, int& value);
    bool GetFieldValue(const std::string& name, short& value);
    bool GetFieldValue(int index, short& value);
    bool GetFieldValue(const std::string& name, unsigned char& value);
    bool GetFieldValue(int index, unsigned char& value);
    bool GetFieldValue(const std::string& name, bool& value);
    bool GetFieldValue(int index, bool& value);
    bool GetFieldValue(const std::string& name, std::string& value,
                       const std::string& dateFormat = "");
    bool GetFieldValue(int index, std::string& value, const std::string& dateFormat = "");
    bool GetFieldValue(const std::string& name, COleDateTime& value);
    bool GetFieldValue(int index, COleDateTime& value);
    bool GetFieldValue(const std::string& name, CVariant& value);
    bool GetFieldValue(int index, CVariant& value);

    bool SetFieldValue(const std::string& name, const std::string& value);
    bool SetFieldValue(int index, const std::string& value);
    bool SetFieldValue(const std::string& name, const char* value);
    bool SetFieldValue(int index, const char* value);
    bool SetFieldValue(const std::string& name, double value);
    bool SetFieldValue(int index, double value);
    bool SetFieldValue(const std::string& name, long value);
    bool SetFieldValue(int index, long value);
    bool SetFieldValue(const std::string& name, int value);
    bool SetFieldValue(int index, int value);
    bool SetFieldValue(const std::string& name, short value);
    bool SetFieldValue(int index, short value);
    bool SetFieldValue(const std::string& name, unsigned char value);
    bool SetFieldValue(int index, unsigned char value);
    bool SetFieldValue(const std::string& name, bool value);
    bool SetFieldValue(int index, bool value);
    bool SetFieldValue(const std::string& name, const COleDateTime& value);
    bool SetFieldValue(int index, const COleDateTime& value);
    bool SetFieldValue(const std::string& name, const CVariant& value);
    bool SetFieldValue(int index, const CVariant& value);

    bool GetFieldInfo(const std::string& name, CADOFieldInfo* info);
    bool GetFieldInfo(int index, CADOFieldInfo* info);

    std::string m_strSort;
    std::string m_strFilter;

private:
    std::string BuildSQL();
    std::string ConnectionText();
    bool Find(const std::string& criteria, int direction);
    // A field write in progress is kept before the cursor moves.
    void KeepEdit();
    template <typename Key, typename T> bool Get(const Key& key, T& value);
    template <typename Key, typename T> bool Put(const Key& key, const T& value);

    // The file of the last Open: the destructor writes there without the virtual operations.
    std::string m_strDbPath;
    std::shared_ptr<CDisconnectedRows> m_rows;
    std::shared_ptr<CAdoConnection> m_pConnection;
    int m_nSearchDirection = 1;
    std::string m_strFind;
};
