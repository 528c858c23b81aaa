// The bump allocator behind the decompressor: 8-byte aligned blocks in
// address order, refused once they would reach the arena's end, all given
// back together.
#include <gtest/gtest.h>

#include "boot/boot_test_state.h"
#include "boot/decomp_arena.h"

namespace {

class DecompArena : public BootStateTest {
protected:
    void SetUp() override {
        BootStateTest::SetUp();
        bound_decomp_arena();
    }
    uint64_t start() const { return decomp_arena_start; }
};

TEST_F(DecompArena, HandsOutAlignedBlocksInAddressOrder) {
    void* a = decomp_arena_alloc(3);
    void* b = decomp_arena_alloc(16);
    void* c = decomp_arena_alloc(1);
    EXPECT_EQ(reinterpret_cast<uint64_t>(a), start());
    EXPECT_EQ(reinterpret_cast<uint64_t>(b), start() + 8);
    EXPECT_EQ(reinterpret_cast<uint64_t>(c), start() + 24);
    EXPECT_EQ(decomp_arena_live, 3);
    EXPECT_EQ(decomp_arena_cursor, start() + 25);
}

TEST_F(DecompArena, BlockEndingExactlyAtTheEndIsRefused) {
    EXPECT_EQ(decomp_arena_alloc(static_cast<int32_t>(DECOMP_ARENA_SIZE)), nullptr);
    EXPECT_EQ(decomp_arena_live, 0);

    decomp_arena_cursor = 0;  // untouched again
    void* block = decomp_arena_alloc(static_cast<int32_t>(DECOMP_ARENA_SIZE - 1));
    EXPECT_EQ(reinterpret_cast<uint64_t>(block), start());
    EXPECT_EQ(decomp_arena_live, 1);
}

TEST_F(DecompArena, RefusalHoldsUntilEverythingIsReleased) {
    void* a = decomp_arena_alloc(1024);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(decomp_arena_alloc(static_cast<int32_t>(DECOMP_ARENA_SIZE)), nullptr);
    // The cursor stays past the end: even a small block is refused now.
    EXPECT_EQ(decomp_arena_alloc(8), nullptr);
    EXPECT_EQ(decomp_arena_live, 1);

    decomp_arena_release(a);
    EXPECT_EQ(decomp_arena_live, 0);
    EXPECT_EQ(decomp_arena_cursor, start());
    EXPECT_EQ(reinterpret_cast<uint64_t>(decomp_arena_alloc(8)), start());
}

TEST_F(DecompArena, RewindsOnlyWhenTheLastBlockComesBack) {
    void* a = decomp_arena_alloc(100);
    void* b = decomp_arena_alloc(100);
    decomp_arena_release(a);
    EXPECT_EQ(decomp_arena_live, 1);
    EXPECT_NE(decomp_arena_cursor, start());  // b still lives behind a
    EXPECT_GT(reinterpret_cast<uint64_t>(decomp_arena_alloc(8)), reinterpret_cast<uint64_t>(b));
    decomp_arena_release(b);
    decomp_arena_release(nullptr);  // the pointer is not looked at
    EXPECT_EQ(decomp_arena_live, 0);
    EXPECT_EQ(decomp_arena_cursor, start());
}

}  // namespace
