#include "testing/RealtimeGuard.h"

#include <dlfcn.h>
#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <new>

// Sanitizers bring their own allocator and intercept the C allocation family
// and pthread's locks themselves; replacing them under them would hide calls
// from their bookkeeping (ThreadSanitizer's lock tracking fails outright). There
// the guard sees operator new/delete and JUCE's SpinLock only.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
 #define VESK_GUARD_SEES_C_ALLOCATION 0
#else
 #define VESK_GUARD_SEES_C_ALLOCATION 1
#endif
#define VESK_GUARD_SEES_PTHREAD_LOCKS VESK_GUARD_SEES_C_ALLOCATION

namespace
{
// Initial-exec TLS: reading it never allocates, which matters inside malloc.
__attribute__ ((tls_model ("initial-exec"))) thread_local bool armed = false;
__attribute__ ((tls_model ("initial-exec"))) thread_local vesk::testing::RealtimeCounts current;

void countAllocation() noexcept
{
    if (armed)
        ++current.allocations;
}

void countRelease() noexcept
{
    if (armed)
        ++current.deallocations;
}

void countLock() noexcept
{
    if (armed)
        ++current.locks;
}

#if VESK_GUARD_SEES_PTHREAD_LOCKS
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
#endif
} // namespace

#if VESK_GUARD_SEES_C_ALLOCATION
// glibc's own allocator under its internal names: the replacements below count
// and forward here, so every path into the C heap (HeapBlock, std::malloc,
// strdup, the standard library) is seen.
extern "C" void* __libc_malloc (std::size_t);
extern "C" void* __libc_calloc (std::size_t, std::size_t);
extern "C" void* __libc_realloc (void*, std::size_t);
extern "C" void __libc_free (void*);
extern "C" void* __libc_memalign (std::size_t, std::size_t);

namespace
{
void* rawAllocate (std::size_t size) noexcept { return __libc_malloc (size); }
void* rawAllocateAligned (std::size_t align, std::size_t size) noexcept { return __libc_memalign (align, size); }
void rawRelease (void* p) noexcept { __libc_free (p); }

bool validAlignment (std::size_t align) noexcept
{
    return align >= sizeof (void*) && (align & (align - 1)) == 0;
}
} // namespace

extern "C" void* malloc (std::size_t size)
{
    countAllocation();
    return __libc_malloc (size);
}

extern "C" void* calloc (std::size_t count, std::size_t size)
{
    countAllocation();
    return __libc_calloc (count, size);
}

extern "C" void* realloc (void* p, std::size_t size)
{
    countAllocation();
    return __libc_realloc (p, size);
}

extern "C" void free (void* p)
{
    if (p == nullptr)
        return;
    countRelease();
    __libc_free (p);
}

extern "C" int posix_memalign (void** out, std::size_t align, std::size_t size)
{
    if (! validAlignment (align))
        return EINVAL;
    countAllocation();
    void* p = __libc_memalign (align, size);
    if (p == nullptr)
        return ENOMEM;
    *out = p;
    return 0;
}

extern "C" void* aligned_alloc (std::size_t align, std::size_t size)
{
    countAllocation();
    return __libc_memalign (align, size);
}

extern "C" void* memalign (std::size_t align, std::size_t size)
{
    countAllocation();
    return __libc_memalign (align, size);
}
#else
namespace
{
void* rawAllocate (std::size_t size) noexcept { return std::malloc (size); }
void* rawAllocateAligned (std::size_t align, std::size_t size) noexcept { return std::aligned_alloc (align, (size + align - 1) / align * align); }
void rawRelease (void* p) noexcept { std::free (p); }
} // namespace
#endif

namespace
{
// operator new counts once and takes its memory from below the counting C
// functions, so a new is one allocation, not two.
void* allocate (std::size_t size)
{
    countAllocation();
    if (size == 0)
        size = 1;
    if (void* p = rawAllocate (size))
        return p;
    throw std::bad_alloc();
}

void* allocateAligned (std::size_t size, std::align_val_t align)
{
    countAllocation();
    const auto a = std::max (static_cast<std::size_t> (align), sizeof (void*));
    if (size == 0)
        size = a;
    if (void* p = rawAllocateAligned (a, size))
        return p;
    throw std::bad_alloc();
}

void release (void* p) noexcept
{
    if (p == nullptr)
        return;
    countRelease();
    rawRelease (p);
}
} // namespace

#if VESK_GUARD_SEES_PTHREAD_LOCKS
extern "C" int pthread_mutex_lock (pthread_mutex_t* m)
{
    countLock();
    return realMutexLock() (m);
}

extern "C" int pthread_rwlock_rdlock (pthread_rwlock_t* l)
{
    countLock();
    return realRdLock() (l);
}

extern "C" int pthread_rwlock_wrlock (pthread_rwlock_t* l)
{
    countLock();
    return realWrLock() (l);
}
#endif

// JUCE's SpinLock never reaches pthread: the test programs are linked with
// --wrap on its out-of-line enter(), so every ScopedLock on one lands here.
extern "C" void __real__ZNK4juce8SpinLock5enterEv (const void* self) noexcept;
extern "C" void __wrap__ZNK4juce8SpinLock5enterEv (const void* self) noexcept
{
    countLock();
    __real__ZNK4juce8SpinLock5enterEv (self);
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
bool RealtimeGuard::seesCAllocation() noexcept
{
    return VESK_GUARD_SEES_C_ALLOCATION != 0;
}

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
