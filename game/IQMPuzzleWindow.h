// What a sprite window needs of a puzzle screen: a picture of its scene.
#pragma once
#include <memory>

class TTexture;

class IQMPuzzleWindow {
 public:
  virtual ~IQMPuzzleWindow() = default;
  virtual std::shared_ptr<TTexture> GetSceneTexture() = 0;
};
