// The connection and recordset classes of the Access databases: a connection by connection text,
// recordsets with a client-side static cursor (all rows in memory), typed field getters and
// setters, find and filter, bookmarks and field descriptions. Operations that open, close,
// execute and write are guarded (a failure is reported through the crash guard and answered
// false); the others raise CComError to their caller.
#pragma once

#include "Cores/database/AdoTypes.h"

#include <memory>
#include <string>
#include <vector>

class CAdoConnection;
struct CAdoRowset;

// The description of one field.
struct CADOFieldInfo {
    std::string m_strName; // at most 29 code points
    short m_nType = 0;
    long m_lSize = 0; // actual size, filled only when not at the end
    long m_lDefinedSize = 0;
    long m_lAttributes = 0;
    short m_nOrdinalPosition = 0;
    bool m_bRequired = false;
    bool m_bAllowZeroLength = false;
    long m_lCollatingOrder = 0;
};

// Binding of a record to C++ members; not offered here (the binding calls answer false).
class CADORecordBinding {
public:
    virtual ~CADORecordBinding() = default;
};

class CADODatabase {
public:
    CADODatabase();
    ~CADODatabase();
    CADODatabase(const CADODatabase& other);
    CADODatabase& operator=(const CADODatabase& other);

    // Opens by the text given, or by the stored connection text when it is empty. Guarded.
    bool Open(const std::string& connection = "");
    bool IsOpen();
    void Close();
    // Runs an action statement; guarded.
    bool Execute(const std::string& sql);
    // Rows changed by the last Execute.
    long GetRecordsAffected() const { return m_recordsAffected; }
    long BeginTransaction();
    long CommitTransaction();
    long RollbackTransaction();

    std::shared_ptr<CAdoConnection> GetActiveConnection() const { return m_pConnection; }
    void SetConnectionString(const std::string& text) { m_strConnection = text; }
    std::string GetConnectionString() const { return m_strConnection; }
    unsigned long GetRecordCount(class CADORecordset& recordset);
    uint32_t GetLastError() const { return m_dwLastError; }
    std::string GetLastErrorString() const { return m_strLastError; }

protected:
    void dump_com_error(const CComError& error);

private:
    std::shared_ptr<CAdoConnection> m_pConnection;
    std::string m_strConnection;
    std::string m_strLastError;
    uint32_t m_dwLastError = 0;
    long m_recordsAffected = 0;
};

class CADORecordset {
public:
    enum { openQuery = 1, openTable = 2, openUnknown = 3 };
    enum { dbEditNone = 0, dbEditNew = 1, dbEdit = 2 };
    enum { searchForward = 1, searchBackward = -1 };
    enum : long { positionUnknown = -1, positionBOF = -2, positionEOF = -3 };

    CADORecordset();
    explicit CADORecordset(CADODatabase* database);
    ~CADORecordset();
    // Copies share the rows, the position and the connection.
    CADORecordset(const CADORecordset& other) = default;
    CADORecordset& operator=(const CADORecordset& other) = default;

    // Guarded.
    bool Open(const std::shared_ptr<CAdoConnection>& connection, const std::string& source = "",
              int option = openUnknown);
    bool Open(const std::string& source = "", int option = openUnknown);
    // The same open, unguarded: a missing table raises.
    bool IsTableExist(const std::string& source = "", int option = openUnknown);
    void Close();
    bool IsOpen() const;
    bool IsConnectionOpen() const;
    std::shared_ptr<CAdoRowset> GetRecordset() const;
    std::string GetQuery() const { return m_strQuery; }
    void SetQuery(const std::string& query) { m_strQuery = query; }

    bool IsEOF() const;
    bool IsEof() const { return IsEOF(); }
    bool IsBOF() const;
    bool IsBof() const { return IsBOF(); }
    void MoveFirst();
    void MoveNext();
    void MovePrevious();
    void MoveLast();
    long GetAbsolutePosition() const;
    void SetAbsolutePosition(long position);
    long GetAbsolutePage() const;
    void SetAbsolutePage(long page);
    long GetPageCount() const;
    long GetPageSize() const;
    void SetPageSize(long size);

    void GetBookmark();
    bool SetBookmark();

    unsigned long GetRecordCount();
    long GetFieldCount() const;

    bool GetFieldValue(const std::string& name, double& value);
    bool GetFieldValue(int index, double& value);
    bool GetFieldValue(const std::string& name, long& value);
    bool GetFieldValue(int index, long& value);
    bool GetFieldValue(const std::string& name, unsigned long& value);
    bool GetFieldValue(int index, unsigned long& value);
    bool GetFieldValue(const std::string& name, int& value);
    bool GetFieldValue(int index, int& value);
    bool GetFieldValue(const std::string& name, short& value);
    bool GetFieldValue(int index, short& value);
    bool GetFieldValue(const std::string& name, unsigned char& value);
    bool GetFieldValue(int index, unsigned char& value);
    bool GetFieldValue(const std::string& name, unsigned short& value);
    bool GetFieldValue(int index, unsigned short& value);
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
    bool SetFieldValue(const std::string& name, int value);
    bool SetFieldValue(int index, int value);
    bool SetFieldValue(const std::string& name, long value);
    bool SetFieldValue(int index, long value);
    bool SetFieldValue(const std::string& name, unsigned long value);
    bool SetFieldValue(int index, unsigned long value);
    bool SetFieldValue(const std::string& name, short value);
    bool SetFieldValue(int index, short value);
    bool SetFieldValue(const std::string& name, unsigned short value);
    bool SetFieldValue(int index, unsigned short value);
    bool SetFieldValue(const std::string& name, unsigned char value);
    bool SetFieldValue(int index, unsigned char value);
    bool SetFieldValue(const std::string& name, bool value);
    bool SetFieldValue(int index, bool value);
    bool SetFieldValue(const std::string& name, double value);
    bool SetFieldValue(int index, double value);
    bool SetFieldValue(const std::string& name, const COleDateTime& value);
    bool SetFieldValue(int index, const COleDateTime& value);
    bool SetFieldValue(const std::string& name, const CVariant& value);
    bool SetFieldValue(int index, const CVariant& value);

    bool IsFieldNull(const std::string& name);
    bool IsFieldNull(int index);
    bool IsFieldEmpty(const std::string& name);
    bool IsFieldEmpty(int index);

    bool GetFieldInfo(const std::string& name, CADOFieldInfo* info);
    bool GetFieldInfo(int index, CADOFieldInfo* info);
    bool GetChunk(const std::string& name, std::string& value);
    std::string GetString(const std::string& columnDelimiter, const std::string& rowDelimiter,
                          const std::string& nullText, long rows = 0);

    void Edit();
    bool AddNew();
    bool AddNew(CADORecordBinding& binding);
    bool Update();
    void CancelUpdate();
    bool Delete();
    int GetEditMode() const { return m_nEditStatus; }

    bool Find(const std::string& criteria, int direction = searchForward);
    bool FindFirst(const std::string& criteria);
    bool FindNext();
    bool SetFilter(const std::string& filter);

    bool Clone(CADORecordset& target);
    bool RecordBinding(CADORecordBinding& binding);
    uint32_t GetLastError() const { return m_dwLastError; }
    std::string GetLastErrorString() const { return m_strLastError; }

    // The rows kept in memory, how they are shown and edited; shared by copies.
    struct State;

protected:
    bool PutFieldValue(const std::string& name, const CVariant& value);
    bool PutFieldValue(const CVariant& index, const CVariant& value);
    void dump_com_error(const CComError& error);
    bool GetFieldInfo(int index, CADOFieldInfo* info, bool byIndex);
    bool OpenInternal(const std::shared_ptr<CAdoConnection>& connection, int option);
    // The field's index; raises when there is none.
    int FieldIndex(const std::string& name) const;
    int FieldIndex(int index) const;
    // The value of a field of the current row (the edit buffer while editing); raises at the
    // ends and for a field that does not exist.
    const CVariant& Value(int index) const;
    bool IsAutoIncrement(int index) const;

    std::shared_ptr<State> m_state;
    std::shared_ptr<CAdoConnection> m_pConnection;
    int m_nSearchDirection = searchForward;
    std::string m_strFind;
    CVariant m_varBookFind;
    CVariant m_varBookmark;
    int m_nEditStatus = dbEditNone;
    std::string m_strLastError;
    uint32_t m_dwLastError = 0;
    std::string m_strQuery;

private:
    template <typename T> bool GetInteger(int index, bool byName, T& value, int accepted);
    bool SetText(int index, const std::string& value);
    bool SetInt(int index, int value);
};
