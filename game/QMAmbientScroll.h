// Ambient animations of an arcade scene. A scroll shows a wide panorama through a fixed window
// (the mask image): two strips of the panorama slide sideways by whole pixels, the second one
// filling the gap the first leaves.
#pragma once
#include <memory>

class TClock;
class TLuaTable;
class TSprite;
class TTexture;

class QMAmbientAnim {
 public:
  virtual ~QMAmbientAnim() = default;
  virtual void Update(int step) = 0;
  virtual void Release() = 0;
};

class QMAmbientScroll : public QMAmbientAnim {
 public:
  QMAmbientScroll(const TLuaTable& entry, TClock* clock, std::shared_ptr<TSprite> holder);
  ~QMAmbientScroll() override;

  // step in ms.
  void Update(int step) override;
  void Release() override;

  const std::shared_ptr<TSprite>& GetStripA() const { return mStripA; }
  const std::shared_ptr<TSprite>& GetStripB() const { return mStripB; }
  float GetOffset() const { return mOffset; }
  int GetSpeed() const { return mSpeed; }
  float GetDeltaX() const { return mDeltaX; }

 private:
  int MaskWidth() const;
  int MaskHeight() const;
  int PanoWidth() const;

  std::shared_ptr<TSprite> mHolder;
  std::shared_ptr<TSprite> mStripA;
  std::shared_ptr<TSprite> mStripB;
  std::shared_ptr<TTexture> mMask;
  std::shared_ptr<TTexture> mPano;
  float mOffset = 0;
  int mSpeed = 0;
  TClock* mClock;
  float mDeltaX = -1.0f;
  // Sizes read at construction, so that the strips keep moving the same way after Release.
  int mMaskW = 0, mMaskH = 0, mPanoW = 0;
};
