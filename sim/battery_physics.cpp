#include "sim/battery_physics.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace sim {

namespace {

// Open-circuit voltage of one Li-ion cell by state of charge, from 0 % to 100 % in 10 % steps.
constexpr std::array<double, 11> kCellOcv = {3.30, 3.55, 3.64, 3.70, 3.75, 3.80, 3.86, 3.94, 4.03, 4.14, 4.30};

// Charge termination below C/50, recharge when the level sags under 95 %.
constexpr double kTerminationC = 0.02;
constexpr double kRechargeBelowFraction = 0.95;
// The gauge's averaged current follows the instant one with this time constant.
constexpr double kAverageCurrentTauSeconds = 60.0;

}  // namespace

BatteryPhysics::BatteryPhysics(BatteryParameters parameters) : m_p(parameters) {
    m_s.remainingMah = fullChargeCapacityMah() * 0.8;
    m_s.voltageMv = openCircuitVoltage() * 1000.0;
}

double BatteryPhysics::fullChargeCapacityMah() const {
    return std::max(1.0, m_p.designCapacityMah * m_s.healthFraction);
}

double BatteryPhysics::stateOfCharge() const {
    return std::clamp(m_s.remainingMah / fullChargeCapacityMah(), 0.0, 1.0);
}

double BatteryPhysics::openCircuitVoltage() const {
    double soc = stateOfCharge() * 10.0;
    auto i = static_cast<std::size_t>(std::min(9.0, std::floor(soc)));
    double t = soc - static_cast<double>(i);
    double cell = kCellOcv[i] + (kCellOcv[i + 1] - kCellOcv[i]) * t;
    // Scaled so a full cell rests just under the charge voltage: the constant-voltage phase
    // then tapers the current to the termination threshold right at 100 %.
    cell *= (m_p.cellMaxVoltage - 0.003) / kCellOcv.back();
    return cell * m_p.cellCount;
}

double BatteryPhysics::chargeVoltageLimit() const {
    return m_p.cellMaxVoltage * m_p.cellCount;
}

void BatteryPhysics::setLevelPercent(double percent) {
    m_s.remainingMah = fullChargeCapacityMah() * std::clamp(percent, 0.0, 100.0) / 100.0;
    m_s.fullyChargedLatch = percent >= 100.0;
    m_s.voltageMv = openCircuitVoltage() * 1000.0;
}

void BatteryPhysics::setHealthPercent(double percent) {
    double soc = stateOfCharge();
    m_s.healthFraction = std::clamp(percent, 1.0, 120.0) / 100.0;
    m_s.remainingMah = fullChargeCapacityMah() * soc;
}

double BatteryPhysics::dischargeCurrentFor(double watts) const {
    // P = I (OCV - I R): the smaller root is the current actually drawn.
    double ocv = openCircuitVoltage();
    double r = m_p.internalResistanceOhm;
    double disc = ocv * ocv - 4.0 * r * watts;
    if (disc <= 0) return ocv / (2.0 * r);
    return (ocv - std::sqrt(disc)) / (2.0 * r);
}

void BatteryPhysics::step(double dt, const PowerInputs& in) {
    if (dt <= 0) return;
    const double fcc = fullChargeCapacityMah();
    const double ocv = openCircuitVoltage();
    const double r = m_p.internalResistanceOhm;
    const double load = std::max(0.0, in.systemLoadWatts);
    const double available =
        (in.adapterConnected && !in.adapterCut) ? std::max(0.0, in.adapterWatts) * m_p.adapterUsableFraction : 0.0;

    if (m_s.fullyChargedLatch && (stateOfCharge() < kRechargeBelowFraction || !in.adapterConnected))
        m_s.fullyChargedLatch = false;

    double currentA = 0;  // signed, positive into the battery
    m_s.inConstantVoltage = false;
    double surplus = available - load;
    if (surplus < 0) {
        // The adapter (if any) is not enough: the battery supplies the rest.
        currentA = stateOfCharge() > 0 ? -dischargeCurrentFor(-surplus) : 0.0;
    } else if (in.chargeAllowed && !m_s.fullyChargedLatch && available > 0) {
        double ccLimit = m_p.maxChargeRateC * fcc / 1000.0;
        double cvLimit = std::max(0.0, (chargeVoltageLimit() - ocv) / r);
        double powerLimit = surplus * m_p.chargerEfficiency / std::max(1.0, ocv);
        currentA = std::min({ccLimit, cvLimit, powerLimit});
        m_s.inConstantVoltage = cvLimit <= std::min(ccLimit, powerLimit);
        if (m_s.inConstantVoltage && currentA < kTerminationC * fcc / 1000.0) {
            currentA = 0;
            m_s.fullyChargedLatch = true;
            m_s.remainingMah = fcc;
        }
    }

    double before = m_s.remainingMah;
    m_s.remainingMah = std::clamp(m_s.remainingMah + currentA * 1000.0 * dt / 3600.0, 0.0, fcc);
    if (m_s.remainingMah <= 0 && currentA < 0) currentA = 0;
    if (m_s.remainingMah < before) accountCycles(before - m_s.remainingMah);

    double terminal = ocv + currentA * r;
    m_s.currentMa = currentA * 1000.0;
    double alpha = 1.0 - std::exp(-dt / kAverageCurrentTauSeconds);
    m_s.averageCurrentMa += (m_s.currentMa - m_s.averageCurrentMa) * alpha;
    m_s.voltageMv = terminal * 1000.0;
    m_s.batteryWatts = currentA * terminal;
    m_s.systemLoadWatts = load;
    double chargeDraw = currentA > 0 ? m_s.batteryWatts / m_p.chargerEfficiency : 0.0;
    m_s.adapterInputWatts = available > 0 ? std::min(available, load + chargeDraw) : 0.0;
    updateThermal(dt, in);
}

void BatteryPhysics::updateThermal(double dt, const PowerInputs& in) {
    double currentA = m_s.currentMa / 1000.0;
    // Joule heat in the cells plus the charger's and gauge's losses next to them.
    double ownHeat = currentA * currentA * m_p.internalResistanceOhm + std::abs(m_s.batteryWatts) * 0.03;
    double target =
        in.ambientCelsius + ownHeat * m_p.thermalResistanceKPerW + m_s.systemLoadWatts * m_p.loadCouplingKPerW;
    double alpha = 1.0 - std::exp(-dt / m_p.thermalTimeConstantSeconds);
    m_s.temperatureCelsius += (target - m_s.temperatureCelsius) * alpha;
}

void BatteryPhysics::accountCycles(double dischargedMah) {
    m_s.dischargedMahSinceCycle += dischargedMah;
    double fcc = fullChargeCapacityMah();
    while (m_s.dischargedMahSinceCycle >= fcc) {
        m_s.dischargedMahSinceCycle -= fcc;
        ++m_s.cycleCount;
        double soc = stateOfCharge();
        m_s.healthFraction = std::max(0.01, m_s.healthFraction - m_p.agingPerCycle);
        m_s.remainingMah = fullChargeCapacityMah() * soc;
        fcc = fullChargeCapacityMah();
    }
}

}  // namespace sim
