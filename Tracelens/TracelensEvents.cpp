// Rows of the trace viewer.
#include "Tracelens/TracelensEvents.h"

#include <algorithm>

// Keeps a row's fields in a vector sorted by name, so that both lookups are binary searches. Set
// preserves that order on insertion and Get reads through Find.
void EventRow::Set(const std::string& name, std::string text) {
    auto at = std::lower_bound(m_fields.begin(), m_fields.end(), name,
                               [](const Field& f, const std::string& n) { return f.first < n; });
    if (at != m_fields.end() && at->first == name)
        at->second = std::move(text);
    else
        m_fields.insert(at, Field(name, std::move(text)));
}

const std::string* EventRow::Find(const std::string& name) const {
    auto at = std::lower_bound(m_fields.begin(), m_fields.end(), name,
                               [](const Field& f, const std::string& n) { return f.first < n; });
    // lower_bound may stop at a larger name, hence the equality test. The pointer may dangle after
    // a later Set.
    return at != m_fields.end() && at->first == name ? &at->second : nullptr;
}

std::string EventRow::Get(const std::string& name) const {
    const std::string* text = Find(name);
    return text ? *text : std::string();
}
