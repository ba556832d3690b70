// "resample": group supports by resampling the characters.
#pragma once

void resamplecom();
