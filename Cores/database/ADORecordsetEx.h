// The keyed recordset: the base of the record classes of the Access tables. It knows its file and
// table through virtual operations, opens its own connection when needed, builds its SELECT from
// the table with a filter and a sort order, and moves the current row into the derived class's
// members (and back) after every move, find or insert.
#pragma once

#include "Cores/database/ADODatabase.h"

#include <memory>
#include <string>

class CADORecordsetEx : public CADORecordset {
public:
    // A null database makes the recordset create one of its own.
    explicit CADORecordsetEx(CADODatabase* database = nullptr);
    virtual ~CADORecordsetEx();
    // Copies share the database; the last copy of an own database closes it.
    CADORecordsetEx(const CADORecordsetEx& other) = default;
    CADORecordsetEx& operator=(const CADORecordsetEx& other) = default;

    virtual std::string GetDefaultDBName() = 0;
    virtual std::string GetDefaultSQL() = 0;
    // Not 0: the current row into the members; 0: the members into the current row.
    virtual void DoFieldExchange(int load) = 0;

    int Open(const std::string& sql = "", int option = openQuery);
    int AddNew();
    int Update();
    int Find(const std::string& criteria, int direction = searchForward);
    int FindFirst(const std::string& criteria);
    int FindLast(const std::string& criteria);
    int FindNext();
    int FindNext(const std::string& criteria);
    int FindPrev(const std::string& criteria);
    void MoveFirst();
    void MoveNext();
    void MovePrevious();
    void MovePrev() { MovePrevious(); }
    void MoveLast();
    void Move(long offset);
    void SetAbsolutePosition(long position);
    int SetFilter(const std::string& filter);

    CADODatabase* GetDatabase() const { return m_pDb.get(); }

    std::string m_strSort;
    std::string m_strFilter;

protected:
    std::string BuildSQL();
    bool ConnectionOpen() const;

    int m_nOwnsDb = 0;
    std::shared_ptr<CADODatabase> m_pDb;
    std::string m_strSQL;
};
