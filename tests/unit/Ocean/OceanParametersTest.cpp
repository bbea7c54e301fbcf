/*
 * Checks the ocean parameter block by byte offset, so that a field moved in the structure is
 * caught even if its name still compiles. makeOceanParameters fills the part that depends on the
 * options, and setOceanCameraFields then adds the camera's whole patches, their fractions and the
 * viewport. The last test goes through an Ocean object, where the block also depends on the sea
 * made in preRender.
 */
#include "Ocean/OceanParameters.h"

#include "Ocean/Ocean.h"
#include "support/RecordingDevice.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>

namespace Varn
{
namespace
{
float floatAt(const OceanParameters& parameters, size_t offset)
{
    // Copying the bytes reads any field as a float without breaking the aliasing rules. The offset
    // is in bytes, and four bytes from there must lie inside the block.
    float value = 0.0f;
    std::memcpy(&value, reinterpret_cast<const uint8_t*>(&parameters) + offset, sizeof(value));
    return value;
}

int32_t intAt(const OceanParameters& parameters, size_t offset)
{
    int32_t value = 0;
    std::memcpy(&value, reinterpret_cast<const uint8_t*>(&parameters) + offset, sizeof(value));
    return value;
}

TEST(OceanParameters, EveryOptionLandsAtItsBlockOffset)
{
    // Option field at byte k holds 1000 + k, so that every copied value names where it came from.
    OceanOptions options;
    auto* bytes = reinterpret_cast<uint8_t*>(&options);
    for (size_t offset = 0; offset < 128; offset += 4) {
        const float value = 1000.0f + float(offset);
        std::memcpy(bytes + offset, &value, sizeof(value));
    }
    const OceanParameters parameters = makeOceanParameters(options);
    struct Copy
    {
        size_t option, block;
    };
    // The first two groups of four change places: options 16 to 28 go to the start of the block
    // and options 0 to 12 follow. Offsets 128 and 140 are missing here because they are computed,
    // and 48 to 95 because they are not taken from an option.
    const Copy copies[] = {{16, 0},    {20, 4},    {24, 8},    {28, 12},   {0, 16},    {4, 20},    {8, 24},
                           {12, 28},   {32, 32},   {36, 36},   {40, 40},   {44, 44},   {96, 96},   {100, 100},
                           {104, 104}, {108, 108}, {112, 112}, {116, 116}, {120, 120}, {124, 124}, {48, 132},
                           {68, 136},  {88, 144},  {72, 148},  {92, 152},  {76, 156}};
    for (const Copy& copy : copies)
        EXPECT_EQ(floatAt(parameters, copy.block), 1000.0f + float(copy.option)) << "block " << copy.block;
    EXPECT_FLOAT_EQ(floatAt(parameters, 128), 1048.0f * 1060.0f);
    // Option 64 is a period T and option 84 a factor on the deep-water wavelength g T^2 / (2 pi).
    // With the defaults, 9.81 x 36 / 6.2832 = 56.207, and a tenth of it, negated, is the -5.6207
    // below.
    EXPECT_FLOAT_EQ(floatAt(parameters, 140), -(1064.0f * 9.81f * 1064.0f / 6.2831855f) * 1084.0f);

    // The defaults: a patch scale of 1, twice that, and a tenth of the 6 s peak wavelength at g = 9.81.
    const OceanParameters defaults = makeOceanParameters(OceanOptions());
    EXPECT_EQ(floatAt(defaults, 128), 2.0f);
    EXPECT_EQ(floatAt(defaults, 132), 1.0f);
    EXPECT_NEAR(floatAt(defaults, 140), -5.6207f, 1e-4f);
}

TEST(OceanParameters, CameraFieldsCountPatchesAndTheirFractionsOnBothSidesOfZero)
{
    struct Case
    {
        double camera;
        int32_t patch, detail;
        float patchFraction, detailFraction;
    };
    const double p = 500.0;
    // Counts round down, not towards zero: -1250 / 500 = -2.5 gives patch -3 and fraction 0.5, and
    // 17 x -2.5 = -42.5 gives detail -43. A quotient beyond the int32 range is clamped with
    // fraction 0, and NaN gives zeros.
    const Case cases[] = {
        {-1250.0, -3, -43, 0.5f, 0.5f},
        {1250.0, 2, 42, 0.5f, 0.5f},
        {0.0, 0, 0, 0.0f, 0.0f},
        {-0.001, -1, -1, float(1.0 - 0.001 / p), float(1.0 - 17 * 0.001 / p)},
        {1e15, std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::max(), 0.0f, 0.0f},
        {-1e15, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::min(), 0.0f, 0.0f},
        {std::numeric_limits<double>::quiet_NaN(), 0, 0, 0.0f, 0.0f},
    };
    OceanOptions options; // P = 500 x 1
    for (const Case& entry : cases) {
        SCOPED_TRACE("camera at " + std::to_string(entry.camera));
        OceanParameters parameters = makeOceanParameters(options);
        setOceanCameraFields(parameters, options, entry.camera, 3.0 * p + 100.0, 640, 360);
        EXPECT_EQ(intAt(parameters, 48), entry.patch);
        EXPECT_EQ(intAt(parameters, 56), entry.detail);
        EXPECT_FLOAT_EQ(floatAt(parameters, 64), entry.patchFraction);
        EXPECT_NEAR(floatAt(parameters, 72), entry.detailFraction, 1e-6f);
        EXPECT_EQ(intAt(parameters, 52), 3);
        EXPECT_NEAR(floatAt(parameters, 68), 0.2f, 1e-6f);
        EXPECT_EQ(intAt(parameters, 60), 54); // 17 x 3.2 = 54.4
        EXPECT_FLOAT_EQ(floatAt(parameters, 80), float(1.0 / p));
        EXPECT_FLOAT_EQ(floatAt(parameters, 84), float(17.0 / p));
        // The block holds twice the size given: 640 x 360 becomes 1280 x 720.
        EXPECT_EQ(floatAt(parameters, 88), 1280.0f);
        EXPECT_EQ(floatAt(parameters, 92), 720.0f);
    }

    // One whole patch further, only the counts change: what the effect draws is the same.
    OceanParameters here = makeOceanParameters(options), there = here;
    setOceanCameraFields(here, options, 123.25, -77.5, 8, 8);
    setOceanCameraFields(there, options, 123.25 + p, -77.5 - p, 8, 8);
    EXPECT_EQ(intAt(there, 48), intAt(here, 48) + 1);
    EXPECT_EQ(intAt(there, 52), intAt(here, 52) - 1);
    EXPECT_EQ(intAt(there, 56), intAt(here, 56) + 17);
    EXPECT_EQ(intAt(there, 60), intAt(here, 60) - 17);
    for (size_t offset : {64u, 68u, 72u, 76u})
        EXPECT_NEAR(floatAt(there, offset), floatAt(here, offset), 1e-5f) << offset;

    // A period of zero gives no camera fields rather than infinities.
    options.patchScale = 0.0f;
    OceanParameters none = makeOceanParameters(options);
    setOceanCameraFields(none, options, 1250.0, 10.0, 8, 8);
    // Read as integers, so the bits themselves must be zero; an infinity or NaN would show. The
    // loop stops before 88, where the viewport size begins.
    for (size_t offset = 48; offset < 88; offset += 4)
        EXPECT_EQ(intAt(none, offset), 0) << offset;
}

TEST(OceanParameters, OptionsAndTheSeaReachTheFrameBlock)
{
    Testing::RecordingDevice device;
    Ocean ocean;
    ocean.initialize(device);
    FrameRecord record;
    record.device = &device;
    record.context = &device.immediateContext();
    record.cameraPosition[0] = -1250.0;
    // Before any sea: the patch the options give, 449.50 m for 500 m and 6 s.
    EXPECT_NEAR(floatAt(ocean.frameParameters(record), 160), 1.11234f, 1e-5f);
    EXPECT_EQ(intAt(ocean.frameParameters(record), 48), -3);

    OceanOptions options;
    options.gridExponent = 4;
    options.patchSize = 1000.0f; // 1000 / 56.188 = 17.8: 16 wavelengths, 899.01 m
    options.color0[1] = 0.75f;
    ocean.setOptions(options);
    EXPECT_EQ(floatAt(ocean.frameParameters(record), 20), 0.75f) << "the image follows the options at once";
    ocean.preRender(record);
    ASSERT_TRUE(ocean.getSpectrum().hasSea());
    // The ratio is 1.11234 as before, since patch and wavelengths both doubled, so the patch count
    // below is what shows the new sea: -1250 / 899.01 = -1.39 gives -2. The wavelength here uses g
    // = 9.80665, while offset 140 uses 9.81.
    EXPECT_NEAR(floatAt(ocean.frameParameters(record), 160), 1000.0 / (16.0 * 36.0 * 9.80665 / (2.0 * M_PI)), 1e-5);
    EXPECT_EQ(intAt(ocean.frameParameters(record), 48), -2);
    ocean.release();
}
} // namespace
} // namespace Varn
