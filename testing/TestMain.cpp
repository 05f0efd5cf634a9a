#include "testing/PrivateHome.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

// The threads each test starts are counted, outside the sanitizer builds (the
// sanitizers count threads their own way): scripts/test runs under
// ThreadSanitizer only the tests that start one, from the list the plain run
// writes to $VESK_THREADED_TESTS; and a program that CTest runs with
// VESK_TESTS_START_NO_THREADS=1 (it runs once, never under ThreadSanitizer)
// fails when one of its tests starts a thread.
#if ! defined(__SANITIZE_THREAD__) && ! defined(__SANITIZE_ADDRESS__)
    #include <dlfcn.h>
    #include <pthread.h>

namespace
{
std::atomic<unsigned> threadsStarted { 0 };
}

// Every pthread_create of the program (JUCE's, the standard library's, any
// library's) comes here first.
extern "C" int pthread_create (pthread_t* thread, const pthread_attr_t* attributes, void* (*run) (void*), void* argument)
{
    using Create = int (*) (pthread_t*, const pthread_attr_t*, void* (*) (void*), void*);
    static const auto create = reinterpret_cast<Create> (::dlsym (RTLD_NEXT, "pthread_create"));
    threadsStarted.fetch_add (1, std::memory_order_relaxed);
    return create (thread, attributes, run, argument);
}

namespace
{
class ThreadWatch final : public ::testing::EmptyTestEventListener
{
public:
    bool broken = false;

private:
    void OnTestStart (const ::testing::TestInfo&) override { atStart = threadsStarted.load(); }

    void OnTestEnd (const ::testing::TestInfo& info) override
    {
        if (threadsStarted.load() == atStart)
            return;
        const auto name = std::string (info.test_suite_name()) + "." + info.name();
        if (const char* list = std::getenv ("VESK_THREADED_TESTS"); list != nullptr && *list != '\0')
            if (auto* file = std::fopen (list, "a"))
            {
                std::fprintf (file, "%s\n", name.c_str()); // one short append: whole lines from parallel tests
                std::fclose (file);
            }
        if (const char* none = std::getenv ("VESK_TESTS_START_NO_THREADS"); none == nullptr || std::string (none) != "1")
            return;
        std::fprintf (stderr,
                      "%s (%s) started a thread, but this program runs only once and never under ThreadSanitizer. "
                      "Move %s out of the list of tests that start no threads in its CMakeLists.txt.\n",
                      name.c_str(), info.file(), info.file());
        broken = true;
    }

    unsigned atStart = 0;
};
} // namespace
#endif

// Every test program runs in folders and on a brain port of its own, with JUCE
// initialised and the test thread as JUCE's message thread, so code that posts
// to the message thread can be tested by running the dispatch loop for a while.
int main (int argc, char** argv)
{
    const vesk::testing::PrivateHome home; // before anything reads the environment
    if (home.folder().empty())
        return 1;
    ::testing::InitGoogleTest (&argc, argv);
#if ! defined(__SANITIZE_THREAD__) && ! defined(__SANITIZE_ADDRESS__)
    auto* watch = new ThreadWatch(); // owned by the listener list
    ::testing::UnitTest::GetInstance()->listeners().Append (watch);
#endif
    juce::ScopedJuceInitialiser_GUI juce;
    const int result = RUN_ALL_TESTS();
#if ! defined(__SANITIZE_THREAD__) && ! defined(__SANITIZE_ADDRESS__)
    if (watch->broken)
        return 1;
#endif
    return result;
}
