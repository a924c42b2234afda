#pragma once
// Image resources of the editor: ids and file names.

#define BG_ID 101
#define FREQKNOB_ID 102
#define ENERGYKNOB_ID 103

#define BG_FN "resources/img/background.png"
#define FREQKNOB_FN "resources/img/Tarnvel_freqknob.png"
#define ENERGYKNOB_FN "resources/img/Tarnvel_energy.png"

#define KNOB_FRAMES 60
