// The RNG model: scripted bytes, then a reproducible generator; parameters
// checked as UEFI describes them; every call recorded.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "simfw/machine.h"
#include "simfw/rng_model.h"

namespace {

// Some other algorithm GUID, not offered by the default model.
constexpr EFI_GUID kOtherAlgorithm = {0xa7af67cb, 0x603b, 0x4d42, {0xba, 0x21, 0x70, 0xbf, 0xb6, 0x29, 0x3f, 0x96}};

// Runs twice, each time on a fresh machine and model. The two scripted bytes are served first,
// then the generator supplies the rest. Both runs must produce the same 12 bytes, and the
// generated part must not be all zeros.
TEST(SimfwRng, ScriptThenGeneratorReproducibly) {
    std::vector<uint8_t> first(12), second(12);
    for (std::vector<uint8_t>* out : {&first, &second}) {
        simfw::Machine m;
        simfw::RngModel rng(m);
        rng.script_bytes({0xAA, 0xBB});
        EFI_RNG_PROTOCOL* p = nullptr;
        ASSERT_EQ(m.boot_services()->LocateProtocol(&EFI_RNG_PROTOCOL_GUID, nullptr, reinterpret_cast<void**>(&p)),
                  EFI_SUCCESS);
        // This call returns AA, BB and two generated bytes; the next one draws 8 more, all from
        // the generator.
        ASSERT_EQ(p->GetRNG(p, nullptr, 4, out->data()), EFI_SUCCESS);
        ASSERT_EQ(p->GetRNG(p, &EFI_RNG_ALGORITHM_RAW, 8, out->data() + 4), EFI_SUCCESS);
        ASSERT_EQ(rng.calls().size(), 2u);
        // A call with a null algorithm is recorded with no algorithm, while an explicit GUID is
        // recorded as given.
        EXPECT_FALSE(rng.calls()[0].algorithm);
        EXPECT_EQ(std::memcmp(&*rng.calls()[1].algorithm, &EFI_RNG_ALGORITHM_RAW, sizeof(EFI_GUID)), 0);
        EXPECT_EQ(rng.calls()[1].length, 8u);
    }
    EXPECT_EQ(first[0], 0xAA);
    EXPECT_EQ(first[1], 0xBB);
    EXPECT_EQ(first, second);
    EXPECT_NE(std::vector<uint8_t>(first.begin() + 2, first.end()), std::vector<uint8_t>(10, 0));
}

// A zero length or a null buffer gives INVALID_PARAMETER, and an algorithm the model doesn't offer
// gives UNSUPPORTED. None of these write to the buffer, yet all three are recorded along with
// their status.
TEST(SimfwRng, RefusesWhatUefiRefuses) {
    simfw::Machine m;
    simfw::RngModel rng(m);
    EFI_RNG_PROTOCOL* p = rng.protocol();
    uint8_t buffer[4] = {1, 2, 3, 4};
    EXPECT_EQ(p->GetRNG(p, nullptr, 0, buffer), EFI_INVALID_PARAMETER);
    EXPECT_EQ(p->GetRNG(p, nullptr, 4, nullptr), EFI_INVALID_PARAMETER);
    EXPECT_EQ(p->GetRNG(p, &kOtherAlgorithm, 4, buffer), EFI_UNSUPPORTED);
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 4), (std::vector<uint8_t>{1, 2, 3, 4}));
    EXPECT_EQ(rng.calls().size(), 3u);
    EXPECT_EQ(rng.calls()[2].status, EFI_UNSUPPORTED);
}

TEST(SimfwRng, ScriptedFailureWritesWhatItWasGiven) {
    simfw::Machine m;
    simfw::RngModel rng(m);
    // The scripted failure returns the error code but still writes its bytes, as many as the call
    // asks for: here 4 of the 6.
    rng.script_failure(EFI_DEVICE_ERROR, {9, 9, 9, 9, 9, 9});
    uint8_t buffer[4] = {};
    EXPECT_EQ(rng.protocol()->GetRNG(rng.protocol(), nullptr, 4, buffer), EFI_DEVICE_ERROR);
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 4), (std::vector<uint8_t>{9, 9, 9, 9}));
    EXPECT_EQ(rng.protocol()->GetRNG(rng.protocol(), nullptr, 4, buffer), EFI_SUCCESS);

    // The fault is injected at the service layer and returns before the model runs, so no call
    // record is added.
    m.fail_nth(simfw::Service::Rng_GetRNG, 1, EFI_NOT_READY);
    EXPECT_EQ(rng.protocol()->GetRNG(rng.protocol(), nullptr, 4, buffer), EFI_NOT_READY);
    EXPECT_EQ(rng.calls().size(), 2u);  // the injected fault never reached the model
}

TEST(SimfwRng, GetInfoListsTheAlgorithms) {
    simfw::Machine m;
    simfw::RngModel rng(m, {.algorithms = {EFI_RNG_ALGORITHM_RAW, kOtherAlgorithm}});
    UINTN size = 0;
    // A probe with size 0 reports room for both configured GUIDs.
    EXPECT_EQ(rng.protocol()->GetInfo(rng.protocol(), &size, nullptr), EFI_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, 2 * sizeof(EFI_GUID));
    EFI_GUID list[2];
    EXPECT_EQ(rng.protocol()->GetInfo(rng.protocol(), &size, list), EFI_SUCCESS);
    // GUIDs are listed in the order they were configured.
    EXPECT_EQ(std::memcmp(&list[1], &kOtherAlgorithm, sizeof(EFI_GUID)), 0);
    uint8_t buffer[2];
    EXPECT_EQ(rng.protocol()->GetRNG(rng.protocol(), &kOtherAlgorithm, 2, buffer), EFI_SUCCESS);
}

}  // namespace
