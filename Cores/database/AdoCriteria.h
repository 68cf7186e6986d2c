// The criteria of Find and the filter texts of the recordsets, evaluated on rows held in memory:
// comparisons of a field with a literal (=, <>, <, >, <=, >=, LIKE), joined by AND and OR, with
// parentheses. Texts compare without case. Anything else is an error, never run as SQL.
#pragma once

#include "Cores/database/AdoTypes.h"

#include <functional>
#include <memory>
#include <string>

class CAdoCriteria {
public:
    // Throws CComError (invalid argument) for a text it cannot read.
    explicit CAdoCriteria(const std::string& text);
    ~CAdoCriteria();
    CAdoCriteria(const CAdoCriteria&) = delete;
    CAdoCriteria& operator=(const CAdoCriteria&) = delete;

    // Answers the value of a field by name, or null when the row has no such field (which
    // raises CComError, item not found).
    using Lookup = std::function<const CVariant*(const std::string& field)>;
    bool Matches(const Lookup& lookup) const;

    struct Node;

private:
    std::unique_ptr<Node> m_root;
};

// Wildcard match without case: * and % any run, ? and _ one character.
bool AdoLikeMatch(const std::string& text, const std::string& pattern);
