// A first-in, first-out queue of file names shared by two threads; every
// operation takes the queue's own lock. Push keeps duplicates; PushUnique
// ignores a name that is already waiting (a hash lookup, so filling the
// queue with a large folder stays linear).
#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

class CLockedStringQueue {
public:
    void Push(const std::u16string& name) {
        std::scoped_lock lock(m_mutex);
        m_names.push_back(name);
        ++m_waiting[name];
    }
    bool PushUnique(const std::u16string& name) {
        std::scoped_lock lock(m_mutex);
        size_t& count = m_waiting[name];
        if (count > 0) return false;
        ++count;
        m_names.push_back(name);
        return true;
    }
    bool PopFront(std::u16string& name) {
        std::scoped_lock lock(m_mutex);
        if (m_names.empty()) return false;
        name = std::move(m_names.front());
        m_names.pop_front();
        const auto it = m_waiting.find(name);
        if (it != m_waiting.end() && --it->second == 0) m_waiting.erase(it);
        return true;
    }
    void TakeAll(std::vector<std::u16string>& out) {
        std::scoped_lock lock(m_mutex);
        out.insert(out.end(), std::make_move_iterator(m_names.begin()), std::make_move_iterator(m_names.end()));
        m_names.clear();
        m_waiting.clear();
    }
    void Clear() {
        std::scoped_lock lock(m_mutex);
        m_names.clear();
        m_waiting.clear();
    }
    size_t Count() const {
        std::scoped_lock lock(m_mutex);
        return m_names.size();
    }

private:
    mutable std::mutex m_mutex;
    std::deque<std::u16string> m_names;
    std::unordered_map<std::u16string, size_t> m_waiting; // name -> times waiting
};
