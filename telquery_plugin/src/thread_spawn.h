// Runs one member function of an object on a thread of its own; the thread is joined when the
// spawner goes away, so the object must outlive it.
#pragma once

#include <thread>

namespace telquery_helpers {

template <class T>
class ThreadSpawn {
public:
    ThreadSpawn(T* object, void (T::*method)()) : m_Thread([object, method] { (object->*method)(); }) {}
    ~ThreadSpawn() { join(); }
    ThreadSpawn(const ThreadSpawn&) = delete;
    ThreadSpawn& operator=(const ThreadSpawn&) = delete;

    void join() {
        if (m_Thread.joinable() && m_Thread.get_id() != std::this_thread::get_id())
            m_Thread.join();
    }

private:
    std::thread m_Thread;
};

}  // namespace telquery_helpers
