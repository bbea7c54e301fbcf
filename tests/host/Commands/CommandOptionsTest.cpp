// The option checks the host commands share: numbers read from whole texts, the view options
// refused with the message naming the option, picture sizes and sun directions.

#include <Commands/CommandOptions.h>
#include <Common/HostError.h>
#include <array>
#include <cmath>
#include <gtest/gtest.h>
#include <string>

using namespace Varn::Host;

TEST(CommandOptions, NumbersAreWholeFiniteTexts)
{
    struct Case
    {
        const char* text;
        bool read;
        double value;
    };
    // The whole text must be a number: a decimal comma or a trailing space refuses it. Values
    // outside the range of double are refused as well, 1e999 as too large and 1e-999 as too small,
    // instead of becoming infinity or zero.
    const Case cases[] = {
        {"12.5", true, 12.5}, {"-3", true, -3.0},   {"1e3", true, 1000.0}, {"", false, 0},
        {"12,5", false, 0},   {"7 ", false, 0},     {"inf", false, 0},     {"nan", false, 0},
        {"1e999", false, 0},  {"1e-999", false, 0}, {"east", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // No readable case expects -1, so a parse that reports success without storing a value is
        // caught.
        double value = -1;
        EXPECT_EQ(parseNumber(c.text, value), c.read);
        if (c.read) {
            EXPECT_EQ(value, c.value);
        }
    }
}

TEST(CommandOptions, EachViewOptionOutOfRangeIsNamed)
{
    // A set of values that passes every check. Each case below spoils one field of it, so a
    // refusal can only come from that field.
    ViewOptionValues good;
    good.clipmapSize = 255;
    good.imageryLayers = 1;
    good.fieldOfView = 60;
    good.heading = 10;
    good.pitch = -30;
    good.centerMode = 2;
    good.heightScale = 1.5;
    EXPECT_NO_THROW(checkViewOptions(good));
    ViewOptionValues withoutScale = good;
    // The height scale is optional, and leaving it out must pass too.
    withoutScale.heightScale.reset();
    EXPECT_NO_THROW(checkViewOptions(withoutScale));

    struct Case
    {
        const char* name;
        void (*spoil)(ViewOptionValues&);
        std::string message;
    };
    // Several values sit right at a limit: 180 degrees is itself excluded, 5 layers is one too
    // many and pitch 91 is one degree too far. Centre mode 1 lies between the two accepted values,
    // so a plain range check would let it through.
    const Case cases[] = {
        {"clipmap size", [](ViewOptionValues& v) { v.clipmapSize = 100; },
         "--clipmap-size must be one less than a multiple of 4 (7, 11, ..., 255, ..., 1023), not 100"},
        {"imagery layers", [](ViewOptionValues& v) { v.imageryLayers = 5; },
         "the terrain draws at most 4 imagery layers, not 5"},
        {"field of view", [](ViewOptionValues& v) { v.fieldOfView = 180; }, "--fov must lie between 0 and 180 degrees"},
        {"height scale", [](ViewOptionValues& v) { v.heightScale = 0.0; }, "--height-scale must be a positive number"},
        {"pitch", [](ViewOptionValues& v) { v.pitch = 91; },
         "--pitch must lie between -90 and 90 degrees and --heading must be a number"},
        {"heading", [](ViewOptionValues& v) { v.heading = std::nan(""); },
         "--pitch must lie between -90 and 90 degrees and --heading must be a number"},
        {"centre mode", [](ViewOptionValues& v) { v.centerMode = 1; },
         "--center-mode takes 0 (the ground nearest the camera) or 2 (below the camera)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy for each case keeps earlier spoiled fields from adding up.
        ViewOptionValues values = good;
        c.spoil(values);
        try {
            checkViewOptions(values);
            ADD_FAILURE() << "not refused";
        } catch (const HostError& error) {
            // Compares the whole message, so any rewording must be repeated in the table.
            EXPECT_EQ(error.what(), c.message);
        }
    }
}

TEST(CommandOptions, SizesAndSunsAreReadOrRefused)
{
    // The outer parentheses keep the commas of the array type and its values from splitting the
    // macro's arguments.
    EXPECT_EQ(parsePictureSize("640x480"), (std::array<int, 2>{640, 480}));
    for (const char* bad : {"640", "0x10", "10x", "x10", "1.5x10", "9000x10", "-5x10"})
        EXPECT_THROW(parsePictureSize(bad), std::runtime_error) << bad;
    // The second number is the height above the horizon: 90 points the vector straight up, along
    // its third component.
    const std::array<float, 3> overhead = parseSunDirection("0,90");
    EXPECT_NEAR(overhead[2], 1.0f, 1e-6f);
    const std::array<float, 3> east = parseSunDirection("90,0");
    // The first number turns the sun from north towards east, so 90 on the horizon gives the first
    // component.
    EXPECT_NEAR(east[0], 1.0f, 1e-6f);
    EXPECT_NEAR(east[1], 0.0f, 1e-6f);
    for (const char* bad : {"90", "a,b", "0,91"})
        EXPECT_THROW(parseSunDirection(bad), std::runtime_error) << bad;
}
