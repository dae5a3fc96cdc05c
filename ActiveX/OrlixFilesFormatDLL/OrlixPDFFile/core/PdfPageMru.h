// Most-recently-used bookkeeping shared by the per-page caches of the
// reader: slots indexed by page, and the order pages were last asked for.
#pragma once

#include <algorithm>
#include <cstddef>
#include <deque>
#include <vector>

template <class Slot>
class CPageMru {
public:
    // Pages kept between calls; the page touched last is always among them.
    static constexpr size_t kKept = 49;

    // The slot of page index, grown on demand (index is checked by the caller).
    Slot& At(size_t index) {
        if (index >= m_slots.size()) m_slots.resize(index + 1);
        return m_slots[index];
    }

    // Marks index as used last and drops the page used longest ago once more
    // than kKept are held.
    void Touch(size_t index) {
        const auto it = std::find(m_recent.begin(), m_recent.end(), index);
        if (it != m_recent.end()) m_recent.erase(it);
        m_recent.push_back(index);
        if (m_recent.size() > kKept) {
            m_slots[m_recent.front()] = Slot{};
            m_recent.pop_front();
        }
    }

    void Clear() {
        m_slots.clear();
        m_recent.clear();
    }

    bool IsCached(size_t index) const { return index < m_slots.size() && bool(m_slots[index]); }
    size_t CachedCount() const { return m_recent.size(); }

private:
    std::vector<Slot> m_slots;
    std::deque<size_t> m_recent; // least recently used first
};
