// SPDX-License-Identifier: MIT
// main for test programs built to WebAssembly with Asyncify: a main that
// suspends has already "returned" 0 to the runtime by the time the tests
// end, so the verdict must end the program by itself.
#include <emscripten.h>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    emscripten_force_exit(RUN_ALL_TESTS());
    return 0;
}
