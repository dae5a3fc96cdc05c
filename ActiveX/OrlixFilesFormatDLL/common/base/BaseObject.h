// Reference-counted base of the kit's internal objects (blocks, streams,
// parsers). Born with count 1; deletes itself when Release takes it to 0.
// AddRef/Release may be called from any thread.
#pragma once

#include <atomic>
#include <cstdint>

class CBaseObject {
public:
    CBaseObject() = default;
    CBaseObject(const CBaseObject&) = delete;
    CBaseObject& operator=(const CBaseObject&) = delete;
    virtual ~CBaseObject() = default;

    virtual int32_t AddRef() { return m_refCount.fetch_add(1, std::memory_order_relaxed) + 1; }
    virtual int32_t Release() {
        const int32_t count = m_refCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (count == 0) delete this;
        return count;
    }

private:
    std::atomic<int32_t> m_refCount{1};
};

// Owning smart pointer for CBaseObject-derived objects: adopts the creator's
// reference, releases it on destruction.
template <class T>
class CRefPtr {
public:
    CRefPtr() = default;
    explicit CRefPtr(T* adopted) : m_p(adopted) {}
    CRefPtr(const CRefPtr& o) : m_p(o.m_p) {
        if (m_p) m_p->AddRef();
    }
    CRefPtr(CRefPtr&& o) noexcept : m_p(o.m_p) { o.m_p = nullptr; }
    ~CRefPtr() { reset(); }
    CRefPtr& operator=(CRefPtr o) noexcept {
        std::swap(m_p, o.m_p);
        return *this;
    }
    static CRefPtr share(T* p) {
        if (p) p->AddRef();
        return CRefPtr(p);
    }
    void reset() {
        if (m_p) m_p->Release();
        m_p = nullptr;
    }
    T* get() const { return m_p; }
    T* operator->() const { return m_p; }
    T& operator*() const { return *m_p; }
    explicit operator bool() const { return m_p != nullptr; }
    T* detach() {
        T* p = m_p;
        m_p = nullptr;
        return p;
    }

private:
    T* m_p = nullptr;
};
