#include "testing/RealtimeGuard.h"

#include <dlfcn.h>
#include <pthread.h>

#include <cstdlib>
#include <new>

namespace
{
thread_local bool armed = false;
thread_local vesk::testing::RealtimeCounts current;

using MutexLockFn = int (*) (pthread_mutex_t*);
using RwLockFn = int (*) (pthread_rwlock_t*);

MutexLockFn realMutexLock()
{
    static MutexLockFn fn = reinterpret_cast<MutexLockFn> (dlsym (RTLD_NEXT, "pthread_mutex_lock"));
    return fn;
}

RwLockFn realRdLock()
{
    static RwLockFn fn = reinterpret_cast<RwLockFn> (dlsym (RTLD_NEXT, "pthread_rwlock_rdlock"));
    return fn;
}

RwLockFn realWrLock()
{
    static RwLockFn fn = reinterpret_cast<RwLockFn> (dlsym (RTLD_NEXT, "pthread_rwlock_wrlock"));
    return fn;
}

void* allocate (std::size_t size)
{
    if (armed)
        ++current.allocations;
    if (size == 0)
        size = 1;
    if (void* p = std::malloc (size))
        return p;
    throw std::bad_alloc();
}

void* allocateAligned (std::size_t size, std::align_val_t align)
{
    if (armed)
        ++current.allocations;
    auto a = static_cast<std::size_t> (align);
    if (size == 0)
        size = a;
    size = (size + a - 1) / a * a;
    if (void* p = std::aligned_alloc (a, size))
        return p;
    throw std::bad_alloc();
}

void release (void* p) noexcept
{
    if (p == nullptr)
        return;
    if (armed)
        ++current.deallocations;
    std::free (p);
}
} // namespace

extern "C" int pthread_mutex_lock (pthread_mutex_t* m)
{
    if (armed)
        ++current.locks;
    return realMutexLock() (m);
}

extern "C" int pthread_rwlock_rdlock (pthread_rwlock_t* l)
{
    if (armed)
        ++current.locks;
    return realRdLock() (l);
}

extern "C" int pthread_rwlock_wrlock (pthread_rwlock_t* l)
{
    if (armed)
        ++current.locks;
    return realWrLock() (l);
}

void* operator new (std::size_t size) { return allocate (size); }
void* operator new[] (std::size_t size) { return allocate (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return allocate (size); } catch (...) { return nullptr; }
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return allocate (size); } catch (...) { return nullptr; }
}
void* operator new (std::size_t size, std::align_val_t a) { return allocateAligned (size, a); }
void* operator new[] (std::size_t size, std::align_val_t a) { return allocateAligned (size, a); }
void operator delete (void* p) noexcept { release (p); }
void operator delete[] (void* p) noexcept { release (p); }
void operator delete (void* p, std::size_t) noexcept { release (p); }
void operator delete[] (void* p, std::size_t) noexcept { release (p); }
void operator delete (void* p, std::align_val_t) noexcept { release (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { release (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { release (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { release (p); }

namespace vesk::testing
{
RealtimeGuard::RealtimeGuard() noexcept : start (current), wasArmed (armed)
{
    armed = true;
}

RealtimeGuard::~RealtimeGuard()
{
    armed = wasArmed;
}

RealtimeCounts RealtimeGuard::counts() const noexcept
{
    RealtimeCounts c;
    c.allocations = current.allocations - start.allocations;
    c.deallocations = current.deallocations - start.deallocations;
    c.locks = current.locks - start.locks;
    return c;
}
} // namespace vesk::testing
