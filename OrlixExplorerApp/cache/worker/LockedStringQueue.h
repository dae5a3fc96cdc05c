// A first-in, first-out queue of file names shared by two threads; every
// operation takes the queue's own lock. Push keeps duplicates; PushUnique
// ignores a name that is already waiting.
#pragma once

#include <algorithm>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

class CLockedStringQueue {
public:
    void Push(const std::u16string& name) {
        std::scoped_lock lock(m_mutex);
        m_names.push_back(name);
    }
    bool PushUnique(const std::u16string& name) {
        std::scoped_lock lock(m_mutex);
        if (std::find(m_names.begin(), m_names.end(), name) != m_names.end()) return false;
        m_names.push_back(name);
        return true;
    }
    bool PopFront(std::u16string& name) {
        std::scoped_lock lock(m_mutex);
        if (m_names.empty()) return false;
        name = std::move(m_names.front());
        m_names.pop_front();
        return true;
    }
    void TakeAll(std::vector<std::u16string>& out) {
        std::scoped_lock lock(m_mutex);
        out.insert(out.end(), std::make_move_iterator(m_names.begin()), std::make_move_iterator(m_names.end()));
        m_names.clear();
    }
    void Clear() {
        std::scoped_lock lock(m_mutex);
        m_names.clear();
    }
    size_t Count() const {
        std::scoped_lock lock(m_mutex);
        return m_names.size();
    }

private:
    mutable std::mutex m_mutex;
    std::deque<std::u16string> m_names;
};
