// The GPU tests run on a thread of their own rather than on the main thread. The OpenGL driver
// gives every thread that compiles shaders a block of dynamic thread-local storage; at exit the
// leak checker walks the main thread's blocks and, under this C library, misreads the header of
// that block and crashes on a garbage range, depending only on memory layout. On a thread that
// has ended before the process exits, the block is gone before the leak checker looks.
#include <gtest/gtest.h>
#include <thread>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    int result = 1;
    std::thread([&result] { result = RUN_ALL_TESTS(); }).join();
    return result;
}
