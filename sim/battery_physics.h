#pragma once
// The electrical and thermal model of one laptop battery behind one adapter. Pure state and a
// step function: the Machine decides what the controls say (charging allowed, adapter cut)
// and this works out where the power goes, so the physics can be tested on its own.
//
// Power flow: the adapter feeds the system load first and the battery with what is left, in
// constant current up to the pack's charge voltage, then in constant voltage with the current
// tapering as the open-circuit voltage rises, ending below C/50. When the load exceeds what
// the adapter gives (or the adapter is cut) the battery supplies the difference.
#include <cstdint>

namespace sim {

struct BatteryParameters {
    double designCapacityMah = 6249;
    int cellCount = 3;
    double cellMaxVoltage = 4.35;
    double internalResistanceOhm = 0.09;
    double maxChargeRateC = 1.0;
    double thermalTimeConstantSeconds = 900;  // pack plus chassis
    double thermalResistanceKPerW = 2.2;      // battery's own heat to temperature rise
    double loadCouplingKPerW = 0.08;          // the SoC and display warm the pack too
    double chargerEfficiency = 0.93;
    double adapterUsableFraction = 0.95;  // a 96 W adapter gives about 91 W
    double agingPerCycle = 0.0001;        // full-charge capacity lost per cycle, of design
};

// What the controls allow during one step.
struct PowerInputs {
    bool adapterConnected = false;
    bool adapterCut = false;  // forced discharge: connected but not drawn from
    double adapterWatts = 0;
    bool chargeAllowed = true;  // false: inhibited, held at a limit or full
    double systemLoadWatts = 0;
    double ambientCelsius = 25;
};

struct BatteryState {
    double healthFraction = 1.0;  // full-charge capacity / design
    double remainingMah = 0;
    double temperatureCelsius = 25;
    int cycleCount = 0;
    double dischargedMahSinceCycle = 0;
    double currentMa = 0;         // signed: positive charging
    double averageCurrentMa = 0;  // about a minute of smoothing, as the gauge reports
    double voltageMv = 0;
    bool fullyChargedLatch = false;  // charge terminated; holds until the level sags
    // Flows of the last step, watts.
    double adapterInputWatts = 0;
    double batteryWatts = 0;  // signed like the current
    double systemLoadWatts = 0;
    bool inConstantVoltage = false;
};

class BatteryPhysics {
public:
    explicit BatteryPhysics(BatteryParameters parameters);

    const BatteryParameters& parameters() const { return m_p; }
    BatteryState& state() { return m_s; }
    const BatteryState& state() const { return m_s; }

    double fullChargeCapacityMah() const;
    double stateOfCharge() const;  // 0..1
    double levelPercent() const { return stateOfCharge() * 100.0; }
    double openCircuitVoltage() const;  // volts, pack
    double chargeVoltageLimit() const;  // volts, pack

    void setLevelPercent(double percent);
    void setHealthPercent(double percent);

    // Advances by dt seconds (at most a few seconds per call for accuracy).
    void step(double dtSeconds, const PowerInputs& in);

private:
    double dischargeCurrentFor(double watts) const;  // amperes drawn to deliver this power
    void updateThermal(double dtSeconds, const PowerInputs& in);
    void accountCycles(double dischargedMah);

    BatteryParameters m_p;
    BatteryState m_s;
};

}  // namespace sim
