// The viewer's read-outs: a pixel marked invalid (0x8000) has no temperature and counts for
// nothing in a spot's mean, the image's range or a measuring point.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Readout.h"

namespace {

// Tenths of a degree with an offset of 1000.
constexpr uint16_t Tenths(double celsius) { return static_cast<uint16_t>(celsius * 10 + 1000); }

}  // namespace

TEST(Readout, InvalidPixelsCountForNothing) {
    const uint16_t invalid = readout::InvalidPixel;
    // 4 x 3 pixels: 20 and 30 degrees, two invalid ones beside them.
    const std::vector<uint16_t> image = {Tenths(20), Tenths(30), invalid,    Tenths(20),  //
                                         Tenths(20), invalid,    Tenths(30), Tenths(20),  //
                                         Tenths(20), Tenths(20), Tenths(20), Tenths(20)};
    // Around (1, 1): seven valid pixels, 5 x 20 and 2 x 30.
    EXPECT_NEAR(readout::AreaMean(image.data(), 4, 3, 1, 1, 1), (5 * 20.0 + 2 * 30.0) / 7, 1e-9);
    // At the corner only the pixels inside count.
    EXPECT_NEAR(readout::AreaMean(image.data(), 4, 3, 0, 0, 1), (20.0 + 30.0 + 20.0) / 3, 1e-9);
    const std::vector<uint16_t> none(9, invalid);
    EXPECT_TRUE(std::isnan(readout::AreaMean(none.data(), 3, 3, 1, 1, 1)));

    double lowest = 0, highest = 0;
    readout::Range(image.data(), image.size(), &lowest, &highest);
    EXPECT_NEAR(lowest, 20.0, 1e-9);
    EXPECT_NEAR(highest, 30.0, 1e-9) << "not 3176.8, the invalid mark read as a temperature";
    readout::Range(none.data(), none.size(), &lowest, &highest);
    EXPECT_TRUE(std::isnan(lowest) && std::isnan(highest));

    EXPECT_TRUE(std::isnan(readout::Celsius(invalid)));
    EXPECT_EQ(readout::Text(readout::Celsius(invalid)), "--");
    EXPECT_EQ(readout::Text(readout::Celsius(Tenths(25.5))), "25.5\xb0" "C");
    EXPECT_EQ(readout::Text(-5.04), "-5.0\xb0" "C");
}
