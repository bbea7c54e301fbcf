#pragma once

#include <Varn/Foundation/Clock.h>
#include <Varn/Terrain.h>
#include <memory>
#include <string>

namespace Varn::Host
{
/// The ocean of `varn-terrain render --ocean`: its options from the wind, and the manual clock
/// that makes every frame of the sea deterministic. While an animation exists its clock is the
/// process-wide one; it stands at 0 while the tiles load, so the sea does not move before the
/// pictures are taken.
class OceanAnimation
{
public:
    /// Pierson-Moskowitz: the peak angular frequency of a fully developed sea under a wind of U
    /// m/s is 0.877 g / U.
    static constexpr double PeakFrequencyFactor = 0.877;
    static constexpr double Gravity = 9.81;
    /// The wave patch requested for a wind, in peak wavelengths: the module makes it 8 of them
    /// (the nearest power of two), as it does of the default 500 m for a 6 s sea.
    static constexpr double PatchWavelengths = 8.5;

    /// Installs the clock at 0.
    OceanAnimation();
    /// Restores the system's clock.
    ~OceanAnimation();
    OceanAnimation(const OceanAnimation&) = delete;
    OceanAnimation& operator=(const OceanAnimation&) = delete;

    /// Reads "SPEED,DIR": metres per second (0.5 to 60) and degrees clockwise from north that the
    /// wind blows from. Throws HostError.
    static void parseWind(const std::string& text, double& speed, double& direction);

    /// The ocean options of a sea raised by that wind: its peak period, a wave patch of eight
    /// peak wavelengths, and the waves running downwind. The other options keep their defaults.
    static OceanOptions optionsForWind(double speed, double direction);

    /// Moves the sea to `seconds` after the start.
    void setTime(double seconds) { clock->set(seconds); }

private:
    std::shared_ptr<ManualClock> clock;
};
} // namespace Varn::Host
