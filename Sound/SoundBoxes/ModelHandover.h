#pragma once
#include <atomic>
#include <utility>

namespace OMVELA {

// Hands objects (instrument models) from the message thread to the audio
// thread through one atomic slot, and retired objects back through another.
//
// Message thread: install() publishes a new object (or none) and makes it the
// active one; collect() deletes what the audio thread has given back.
// Audio thread: adopt() at the start of each render takes a pending object,
// if any, and returns the one to render. The audio thread never deletes and
// never allocates: the box that carried the new object carries the old one
// back. A new object is adopted only once the previous retiree was collected,
// so the return slot never overflows.
template <class T>
class ModelHandover {
public:
    ModelHandover() = default;
    ModelHandover(const ModelHandover&) = delete;
    ModelHandover& operator=(const ModelHandover&) = delete;

    ~ModelHandover()
    {
        // No render may run any more (the owner waits for that first).
        collect();
        if (Box* box = m_pending.exchange(nullptr)) {
            delete box->model;
            delete box;
        }
        delete m_rendered.load();
    }

    // Message thread. Takes ownership of `model` (may be null: no model).
    void install(T* model)
    {
        collect();
        Box* box = new Box{model};
        if (Box* stale = m_pending.exchange(box)) {
            // Never seen by the audio thread.
            delete stale->model;
            delete stale;
        }
        m_active = model;
    }

    // Message thread: the most recently installed object (what the audio
    // thread renders from its next block on).
    T* active() const { return m_active; }

    // Message thread: deletes a retired object given back by the audio thread.
    // Returns true when something was deleted.
    bool collect()
    {
        Box* box = m_retired.exchange(nullptr);
        if (box == nullptr)
            return false;
        delete box->model;
        delete box;
        return true;
    }

    // Audio thread: the object to render this block.
    T* adopt()
    {
        return adopt([](T*) {});
    }

    // Audio thread: as adopt(), calling retiring(old) just before a pending
    // object replaces `old` (null when there was none).
    template <class Retiring>
    T* adopt(Retiring&& retiring)
    {
        if (m_retired.load() == nullptr) {
            if (Box* box = m_pending.exchange(nullptr)) {
                retiring(m_rendered.load(std::memory_order_relaxed));
                box->model = m_rendered.exchange(box->model);
                m_retired.store(box);
            }
        }
        return m_rendered.load(std::memory_order_relaxed);
    }

    // The adopted object. Audio thread; or the message thread, which alone
    // deletes objects, so what it reads stays alive until its next collect().
    T* rendered() const { return m_rendered.load(); }

    // Message thread: calls f with every object the slot holds (the installed
    // one and the one being rendered, once each when they are the same).
    template <class F>
    void forEachHeld(F&& f) const
    {
        T* installed = m_active;
        T* inRender = m_rendered.load();
        if (installed != nullptr)
            f(*installed);
        if (inRender != nullptr && inRender != installed)
            f(*inRender);
    }

    // True while an installed object waits for the audio thread.
    bool pending() const { return m_pending.load() != nullptr; }

    // Message thread, while no render runs (e.g. before audio starts): adopt
    // the pending object now and free what it replaces.
    void settle()
    {
        collect();
        adopt();
        collect();
    }

private:
    struct Box {
        T* model;
    };
    std::atomic<Box*> m_pending{nullptr};
    std::atomic<Box*> m_retired{nullptr};
    std::atomic<T*> m_rendered{nullptr}; // written by the audio thread only
    T* m_active = nullptr;   // message thread's
};

} // namespace OMVELA
