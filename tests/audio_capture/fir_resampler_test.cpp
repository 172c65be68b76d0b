/*
 * Tests FirResampler, which converts a mono float stream at a given rate to 16 kHz, against bit
 * patterns and counts from a reference model. At 16 kHz it passes samples through with no filter
 * state. At other rates it builds a 95-tap filter with a 94-sample history and steps a fractional
 * position by ratio = rate / 16000 input samples per output. It carries history, filtered and
 * position across process calls, so packets join into one stream. The tests read these public
 * fields after each call, so they pin down internal state as well as output.
 */
#include "audio_capture/fir_resampler.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

// Expected bit patterns come from tests/fixtures/resampler_reference.py, an
// independent model of the resampler's arithmetic.

namespace ostrel {
namespace {

// Comparing bit patterns tells -0.0 from 0.0 and makes a mismatch report exact bits.
std::uint32_t bits(float value) {
    return std::bit_cast<std::uint32_t>(value);
}

// Exactly representable samples (the reference script uses the same formula).
std::vector<float> test_input(std::size_t count, std::size_t offset) {
    std::vector<float> samples;
    for (std::size_t n = 0; n < count; ++n) {
        // Values run from -100 to 100 over 128, so each is exact; n + offset = 1 gives (37 - 100)
        // / 128 = -0.4921875. Passing the count already sent as offset lets consecutive packets
        // continue one sequence.
        const auto value = static_cast<int>(((n + offset) * 37) % 201) - 100;
        samples.push_back(static_cast<float>(value) / 128.0f);
    }
    return samples;
}

// At 16 kHz nothing is allocated and process returns the packet bit for bit, -0.0 included; an
// empty packet yields an empty result and position stays 0.
TEST(FirResampler, SixteenKilohertzPassesThrough) {
    FirResampler resampler(16'000);
    EXPECT_TRUE(resampler.passthrough);
    EXPECT_TRUE(resampler.taps.empty());
    EXPECT_TRUE(resampler.history.empty());
    EXPECT_EQ(resampler.ratio, 1.0);

    const std::vector<float> packet = {0.5f, -0.25f, 1.0f, -0.0f, 0.125f};
    const std::vector<float> out = resampler.process(packet);
    ASSERT_EQ(out.size(), packet.size());
    for (std::size_t i = 0; i < out.size(); ++i) EXPECT_EQ(bits(out[i]), bits(packet[i]));
    EXPECT_TRUE(resampler.process({}).empty());
    EXPECT_TRUE(resampler.filtered.empty());
    EXPECT_EQ(resampler.position, 0.0);
}

struct TapCase {
    std::uint32_t rate;
    int index;
    std::uint32_t expected_bits;
};

class FirResamplerTaps : public testing::TestWithParam<TapCase> {};

// Spot-checks single taps; the equal patterns at 0 and 94 (48 kHz) and at 1 and 93 (44.1 kHz)
// agree with the symmetry checked below.
TEST_P(FirResamplerTaps, MatchReferenceBits) {
    const TapCase& c = GetParam();
    FirResampler resampler(c.rate);
    ASSERT_EQ(resampler.taps.size(), 95u);
    EXPECT_EQ(bits(resampler.taps[static_cast<std::size_t>(c.index)]), c.expected_bits)
        << "rate " << c.rate << " tap " << c.index;
}

INSTANTIATE_TEST_SUITE_P(
    Rates, FirResamplerTaps,
    testing::Values(TapCase{48'000, 0, 0xB9E19956}, TapCase{48'000, 1, 0xBA0E1F91},
                    TapCase{48'000, 23, 0xA3AD2B7C}, TapCase{48'000, 46, 0x3E814CD0},
                    TapCase{48'000, 47, 0x3E957DB2}, TapCase{48'000, 94, 0xB9E19956},
                    TapCase{44'100, 0, 0x390C0A1B}, TapCase{44'100, 1, 0x3A0B2E0C},
                    TapCase{44'100, 23, 0xBBD40448}, TapCase{44'100, 46, 0x3E889DF0},
                    TapCase{44'100, 47, 0x3EA25DEE}, TapCase{44'100, 93, 0x3A0B2E0C},
                    TapCase{22'050, 0, 0xB987EDF8}, TapCase{22'050, 23, 0xBB9B2B23},
                    TapCase{22'050, 47, 0x3F22A176}, TapCase{22'050, 71, 0xBB9B2B23}));

class FirResamplerRates : public testing::TestWithParam<std::uint32_t> {};

TEST_P(FirResamplerRates, TapsAreSymmetricWithUnitGain) {
    FirResampler resampler(GetParam());
    ASSERT_FALSE(resampler.passthrough);
    ASSERT_EQ(resampler.taps.size(), 95u);
    // The history starts as 94 zeros, one fewer than the taps, so the first outputs are filtered
    // against silence.
    ASSERT_EQ(resampler.history, std::vector<float>(94, 0.0f));
    EXPECT_EQ(resampler.ratio, GetParam() / 16'000.0);
    double sum = 0.0;
    for (std::size_t i = 0; i < 95; ++i) {
        EXPECT_EQ(bits(resampler.taps[i]), bits(resampler.taps[94 - i])) << "tap " << i;
        sum += resampler.taps[i];
    }
    // Normalised in double precision; single-precision rounding leaves a few 1e-8.
    EXPECT_NEAR(sum, 1.0, 1e-6);
}

TEST_P(FirResamplerRates, ConstantInputSettlesToTheSameConstant) {
    FirResampler resampler(GetParam());
    std::vector<float> out;
    for (int packet = 0; packet < 10; ++packet) {
        const auto part = resampler.process(std::vector<float>(441, 0.75f));
        out.insert(out.end(), part.begin(), part.end());
    }
    ASSERT_GT(out.size(), 200u);
    // The first outputs carry the filter's start-up transient (94 input samples).
    const std::size_t settled = static_cast<std::size_t>(std::ceil(95.0 / resampler.ratio)) + 1;
    // The zero history pulls the first output well below the constant 0.75.
    EXPECT_LT(out.front(), 0.7f);
    for (std::size_t i = settled; i < out.size(); ++i) {
        EXPECT_NEAR(out[i], 0.75f, 2e-6f) << "output " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Common, FirResamplerRates,
                         testing::Values(8'000u, 22'050u, 32'000u, 44'100u, 48'000u, 96'000u));

// Expected state after one packet plus four output bit patterns; out[47] needs at least 48
// outputs, which every case below gives.
struct PacketExpectation {
    std::size_t outputs;
    double position;
    std::size_t filtered;
    // Bits of outputs 0, 1, 47 and the last one.
    std::uint32_t first, second, at47, last;
};

struct StreamCase {
    std::string name;
    std::uint32_t rate;
    std::size_t packet_size;
    std::vector<PacketExpectation> packets;
};

class FirResamplerStream : public testing::TestWithParam<StreamCase> {};

TEST_P(FirResamplerStream, PacketsMatchReference) {
    const StreamCase& c = GetParam();
    FirResampler resampler(c.rate);
    for (std::size_t p = 0; p < c.packets.size(); ++p) {
        const PacketExpectation& e = c.packets[p];
        const std::vector<float> out =
            resampler.process(test_input(c.packet_size, p * c.packet_size));
        // Asserting the count stops the packet before out[47] or out.back() could read past a
        // short result.
        ASSERT_EQ(out.size(), e.outputs) << "packet " << p;
        EXPECT_EQ(resampler.position, e.position) << "packet " << p;
        EXPECT_EQ(resampler.filtered.size(), e.filtered) << "packet " << p;
        EXPECT_EQ(bits(out[0]), e.first) << "packet " << p;
        EXPECT_EQ(bits(out[1]), e.second) << "packet " << p;
        EXPECT_EQ(bits(out[47]), e.at47) << "packet " << p;
        EXPECT_EQ(bits(out.back()), e.last) << "packet " << p;
    }
}

// At 48 kHz, 480 samples divide by 3 into 160 outputs and position returns to 0. At 44.1 kHz the
// ratio is 2.75625, so 448 samples give about 162.54 outputs, and the count alternates between 163
// and 162 as the leftover fraction carries into the next packet.
INSTANTIATE_TEST_SUITE_P(
    Streams, FirResamplerStream,
    testing::Values(
        StreamCase{"Rate48000",
                   48'000,
                   480,
                   {{160, 0.0, 0, 0x39B03FCB, 0xB88CA68E, 0x3D4B53FE, 0x3E22BE8E},
                    {160, 0.0, 0, 0xBCD126D2, 0xBD9676D1, 0xBDF29FD4, 0x3D2853B7},
                    {160, 0.0, 0, 0xBE045814, 0x3DD97FC0, 0xBE462FC5, 0xBDFE295D},
                    {160, 0.0, 0, 0xBC82AE43, 0x3E462FC3, 0xBDD97FC0, 0xBDB305C8}}},
        // 1.26875 after the first packet, as the accumulated double 1.2687500000012619.
        StreamCase{"Rate44100",
                   44'100,
                   448,
                   {{163, 1.2687500000012619, 0, 0xB8DACFCA, 0xB9C03F15, 0x3D24D320, 0xBD957A4A},
                    {162, 0.7812500000024443, 1, 0xBE6E3F7C, 0x3C0913C7, 0x3DD3D4DB, 0xBCBD1E3A},
                    {163, 1.0500000000037062, 0, 0x3D533261, 0xBE0F7110, 0xBE2079E1, 0xBD2C567C},
                    {162, 0.5625000000049454, 1, 0x3DE7EBCB, 0xBB1DA954, 0xBDDA8CCB, 0xBD9555D1}}}),
    [](const testing::TestParamInfo<StreamCase>& case_info) { return case_info.param.name; });

// With ratio 3, one-sample packets give an output once every three calls, the first on the second
// call, and position never drops below 0.
TEST(FirResampler, OneSamplePacketsAt48kHzGiveOneOutputPerThreeInputs) {
    FirResampler resampler(48'000);
    std::vector<std::size_t> counts;
    for (std::size_t n = 0; n < 12; ++n) {
        counts.push_back(resampler.process(test_input(1, n)).size());
        EXPECT_GE(resampler.position, 0.0);
    }
    EXPECT_EQ(counts, (std::vector<std::size_t>{0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0}));
}

// A packet without samples must not disturb the stream, so all three state fields are compared
// before and after.
TEST(FirResampler, EmptyPacketChangesNothing) {
    FirResampler resampler(44'100);
    resampler.process(test_input(448, 0));
    const auto history = resampler.history;
    const auto filtered = resampler.filtered;
    const double position = resampler.position;
    EXPECT_TRUE(resampler.process({}).empty());
    EXPECT_EQ(resampler.history, history);
    EXPECT_EQ(resampler.filtered, filtered);
    EXPECT_EQ(resampler.position, position);
}

TEST(FirResampler, OutputIsContinuousAcrossPacketBoundaries) {
    // The same input in one packet or in uneven pieces gives the same samples.
    const std::vector<float> input = test_input(4'410, 3);
    FirResampler whole(44'100);
    const std::vector<float> expected = whole.process(input);

    FirResampler pieces(44'100);
    std::vector<float> joined;
    std::size_t at = 0;
    // The pieces total 1,551 samples, from a single sample to more than two full packets; the
    // final call passes the remaining 2,859.
    for (std::size_t size : {1u, 7u, 448u, 93u, 1000u, 2u}) {
        const std::size_t take = std::min(size, input.size() - at);
        const auto part = pieces.process(std::span(input).subspan(at, take));
        joined.insert(joined.end(), part.begin(), part.end());
        at += take;
    }
    const auto rest = pieces.process(std::span(input).subspan(at));
    joined.insert(joined.end(), rest.begin(), rest.end());

    // Whatever count the single call produced must also come out of the pieces.
    ASSERT_EQ(joined.size(), expected.size());
    for (std::size_t i = 0; i < joined.size(); ++i) {
        // The interpolation positions accumulate in a different order, so the
        // fraction can differ in its last bits.
        EXPECT_NEAR(joined[i], expected[i], 1e-6f) << "output " << i;
    }
}

}  // namespace
}  // namespace ostrel
