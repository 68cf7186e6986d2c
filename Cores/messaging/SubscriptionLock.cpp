// Per-thread read depth over the writers-first lock.
#include "Cores/messaging/SubscriptionLock.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace {
// Read depth of this thread per lock; an entry lives while its depth is above 0. A thread rarely
// reads more than one lock at a time, so a short list does.
thread_local std::vector<std::pair<const CSubscriptionLock*, int>> t_depths;
} // namespace

int* CSubscriptionLock::ThreadDepth(bool create) const {
    for (auto& entry : t_depths)
        if (entry.first == this)
            return &entry.second;
    if (!create)
        return nullptr;
    t_depths.emplace_back(this, 0);
    return &t_depths.back().second;
}

void CSubscriptionLock::LockToRead() {
    int* depth = ThreadDepth(true);
    if (*depth == 0)
        m_lock.WaitToRead();
    ++*depth;
}

bool CSubscriptionLock::UnlockRead() {
    int* depth = ThreadDepth(false);
    if (depth == nullptr || *depth == 0)
        return false;
    if (--*depth > 0)
        return false;
    auto it = std::find_if(t_depths.begin(), t_depths.end(),
                           [this](const auto& entry) { return entry.first == this; });
    t_depths.erase(it);
    m_lock.Done();
    return true;
}

bool CSubscriptionLock::IsReadHeldByThisThread() const {
    const int* depth = ThreadDepth(false);
    return depth != nullptr && *depth > 0;
}

void CSubscriptionLock::LockToWrite() {
    m_lock.WaitToWrite();
}

void CSubscriptionLock::UnlockWrite() {
    m_lock.Done();
}
