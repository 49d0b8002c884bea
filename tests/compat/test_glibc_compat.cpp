// The glibc compatibility definitions of the Linux module, exercised from
// inside a module linked the same way.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <dlfcn.h>
#include <string>
#include <unistd.h>

namespace {

void *probe()
{
    static void *h = dlopen(TAVU_COMPAT_PROBE, RTLD_NOW | RTLD_LOCAL);
    return h;
}

template <typename F>
F find(const char *name)
{
    return reinterpret_cast<F>(dlsym(probe(), name));
}

TEST(glibc_compat, loads)
{
    ASSERT_NE(probe(), nullptr) << dlerror();
}

TEST(glibc_compat, exceptions_unwind_through_the_object_lookup)
{
    auto f = find<int (*)()>("probe_exception");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f(), 1);
}

TEST(glibc_compat, threads_once_locks_and_thread_locals)
{
    auto f = find<int (*)()>("probe_threads");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f(), 1 + 2 + 3 + 4);
    EXPECT_EQ(f(), 1 + 2 + 3 + 4);  // new threads: their thread-locals start at 0
}

TEST(glibc_compat, fstat_reports_the_size)
{
    auto f = find<long (*)(const char *)>("probe_fstat");
    ASSERT_NE(f, nullptr);
    char path[] = "/tmp/tavu_compat_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "12345", 5), 5);
    close(fd);
    EXPECT_EQ(f(path), 5);
    unlink(path);
    EXPECT_EQ(f(path), -1);
}

TEST(glibc_compat, arc4random_varies)
{
    auto f = find<void (*)(uint32_t *, uint32_t *)>("probe_random");
    ASSERT_NE(f, nullptr);
    // Two equal 32-bit draws in a row happen once in 2^32; five pairs never.
    int differ = 0;
    for (int i = 0; i < 5; i++) {
        uint32_t a = 0, b = 0;
        f(&a, &b);
        differ += a != b;
    }
    EXPECT_GT(differ, 0);
}

}  // namespace
