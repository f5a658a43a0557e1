#pragma once
// The calibration card: before a run the cycle diagram, the last run's date, the discharge
// target and the start button (mains power only); during a run the progress, the phase, the
// five steps and the stop button. No confirmation anywhere.
#include <vector>

#include "app/window/care/care_card.h"

namespace voltaro::window {

class BatteryCareView;
class CareButton;
class CareDot;
class CareProgressBar;
class CareSlider;

class CalibrationCard final : public BatteryCareCard {
public:
    explicit CalibrationCard(BatteryCareView& view);
    void refresh() override;

    QWidget* runBlock() const { return m_run; }
    QWidget* startBlock() const { return m_start; }
    CareProgressBar* progressBar() const { return m_progress; }
    CareLabel* phaseText() const { return m_phase; }
    CareLabel* progressText() const { return m_percent; }
    struct StepView {
        CareDot* dot;
        CareLabel* name;
    };
    const std::vector<StepView>& steps() const { return m_steps; }
    CareButton* stopButton() const { return m_stop; }
    // The diagram's value texts, steps 1 to 4.
    const std::vector<CareLabel*>& flowValues() const { return m_flowValues; }
    QWidget* lastCalibrationRow() const { return m_lastRow; }
    CareLabel* lastCalibrationText() const { return m_last; }
    CareSlider* targetSlider() const { return m_target; }
    CareLabel* targetValue() const { return m_targetValue; }
    CareButton* startButton() const { return m_startButton; }
    CareLabel* powerNote() const { return m_powerNote; }

private:
    QWidget* buildRunBlock();
    QWidget* buildStartBlock();

    BatteryCareView& m_view;
    QWidget* m_run = nullptr;
    QWidget* m_start = nullptr;
    CareProgressBar* m_progress = nullptr;
    CareLabel* m_phase = nullptr;
    CareLabel* m_percent = nullptr;
    std::vector<StepView> m_steps;
    CareButton* m_stop = nullptr;
    std::vector<CareLabel*> m_flowValues;
    QWidget* m_lastRow = nullptr;
    CareLabel* m_last = nullptr;
    CareSlider* m_target = nullptr;
    CareLabel* m_targetValue = nullptr;
    CareButton* m_startButton = nullptr;
    CareLabel* m_powerNote = nullptr;
};

}  // namespace voltaro::window
