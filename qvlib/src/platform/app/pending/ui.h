// Placeholder for the vector drawer the platform owns until the toolkit's rasteriser lands.
#pragma once

class TQvMiniVecDraw {
 public:
  void Calibrate() {}
};
