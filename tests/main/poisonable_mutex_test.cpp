/*
 * Tests PoisonableMutex, which wraps a value reached through the guard from lock(). A panic while
 * a guard is held marks the mutex poisoned for good, yet it still unlocks and keeps the
 * half-written value; a guard taken and released while an unrelated exception unwinds leaves it
 * unpoisoned.
 */
#include "main/poisonable_mutex.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "main/panic.hpp"

TEST(PoisonableMutex, AHolderThatFailsPoisonsItForGood) {
    ostrel::PoisonableMutex<std::string> text("start");
    {
        auto guard = text.lock();
        EXPECT_FALSE(guard.poisoned());
        *guard = "changed";
    }
    EXPECT_FALSE(text.is_poisoned());
    EXPECT_FALSE(ostrel::run_guarded([&] {
        auto guard = text.lock();
        *guard = "half-written";
        ostrel::panic("failed while holding");
    }));
    EXPECT_TRUE(text.is_poisoned());
    auto guard = text.lock();  // still lockable: the mutex was released
    EXPECT_TRUE(guard.poisoned());
    EXPECT_EQ(*guard, "half-written");
}

TEST(PoisonableMutex, LockingDuringUnwindOfAnotherFailureDoesNotPoison) {
    ostrel::PoisonableMutex<int> value(1);
    struct LocksInDestructor {
        ostrel::PoisonableMutex<int>& mutex;
        ~LocksInDestructor() {
            // The guard is taken after the throw began and released before unwinding ends, so this
            // does not count as a failure while holding.
            auto guard = mutex.lock();
            *guard = 2;
        }
    };
    try {
        LocksInDestructor locker{value};
        throw std::runtime_error("unrelated");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(value.is_poisoned()) << "the guard was taken and released inside the unwind";
    EXPECT_EQ(*value.lock(), 2);
}
