// A window whose content is a tree of named sprites that a script of its own builds and animates.
// The script queues steps, starts them and waits: it raises "gScriptPauseCoRoutine" and yields
// until the counter is back to 0; the window lowers it when the queue completes or a navigation
// message arrives, and resumes the script on every tick while it is suspended.
#pragma once
#include <map>
#include <memory>

#include "anim/BAnimProcess.h"
#include "anim/BSPriteParticleFunc.h"
#include "base/str.h"
#include "particles/TLuaParticleSystem.h"
#include "ui/TWindow.h"

class BAnimBias;
class BAnimDriverT;
class BAnimMultiple;
class BAnimQueue;
class TLuaTable;
class TScript;
class TSprite;
class TTexture;

class BSpriteWindow : public TWindow, public IBAnimListener {
 public:
  BSpriteWindow();
  ~BSpriteWindow() override;

  const char* GetClassName() const override { return "BSpriteWindow"; }
  bool IsKindOf(TClassId id) const override;
  static TClassId ClassId();
  static TWindow* Creator();
  static TWindowCreator GetCreator() { return &Creator; }
  static BSpriteWindow* Cast(TWindow* w) {
    return w && w->IsKindOf(ClassId()) ? static_cast<BSpriteWindow*>(w) : nullptr;
  }

  void Init(const TWindowStyle& style) override;
  void PostCreate(const TWindowStyle& style) override;
  void Draw() override;
  bool OnMessage(TMessage* message) override;
  bool OnAnimTick() override;
  bool OnMouseDown(const TPoint&) override { return false; }
  // Keys stop here.
  bool OnKeyDown(uint8_t, int) override { return true; }
  void OnAnimDone(BAnimProcess* process) override;

  std::shared_ptr<TSprite> FindSprite(const str& name) const;
  // The sprite's layer, or -1 (nothing added) when parent names no sprite. A name already taken
  // keeps its first sprite.
  int InsertSprite(const std::shared_ptr<TSprite>& sprite, const str& name, const str& parent);
  // "window:..." is a picture of the puzzle window's scene; anything else a texture file.
  std::shared_ptr<TTexture> GetTextureForName(const str& file);
  // Null (linear) for an empty name; the caller owns the curve.
  static BAnimBias* CreateEase(const str& name);
  // Lowers the pause counter and resumes a suspended script.
  void ResumeScript();
  // Adds a step to the open group, else to the queue, and releases the caller's reference.
  void AddStep(BAnimProcess* step);

  TScript* GetScript() const { return script_.get(); }
  const std::shared_ptr<TSprite>& GetRoot() const { return root_; }
  BAnimQueue* GetQueue() const { return queue_; }
  BAnimMultiple* GetOpenGroup() const { return openGroup_; }
  const std::map<str, std::shared_ptr<TSprite>>& GetSprites() const { return sprites_; }
  TLuaParticleSystem& GetParticles() { return particles_; }
  BSPriteParticleFunc& GetLocus() { return locus_; }

  // The window RunAnimScript runs files in: the latest initialised one, null once it is gone.
  static BSpriteWindow* GetRunAnimWindow();

  // ---- script functions (SpriteWindowScriptFunctions.cpp) ----
  void RunAnimScript(const str& file);
  int AddTextureSprite(const str& name, const str& file, int layer, const str& parent);
  int AddSprite(const str& name, int layer, const str& parent);
  int AddColorSprite(const str& name, int layer, float width, float height, TLuaTable* color, const str& parent);
  int AddTextSprite(const str& name, TLuaTable* text, int layer, const str& parent);
  void SetSpriteLocX(const str& name, float x);
  void SetSpriteLocY(const str& name, float y);
  void SetSpriteLoc(const str& name, float x, float y);
  void SetSpriteOpacity(const str& name, float opacity);
  void SetSpriteScale(const str& name, float sx, float sy);
  void SetSpriteDimensions(const str& name, float width, float height);
  void SetSpriteRotationDegrees(const str& name, float degrees);
  void SetSpriteRotationRadians(const str& name, float radians);
  void SetSpriteAnchorPoint(const str& name, float x, float y);
  bool RemoveSprite(const str& name);
  void AddTimer(unsigned ms);
  void Start();
  void AddBlendAnim(const str& name, unsigned duration, float from, float to, const str& ease);
  void AddMoveAnim(const str& name, unsigned duration, float fromX, float fromY, float toX, float toY,
                   const str& ease);
  void AddScaleAnim(const str& name, unsigned duration, float fromX, float fromY, float toX, float toY,
                    const str& ease);
  void AddRotationAnim(const str& name, unsigned duration, float from, float to, const str& ease);
  void AddStartSound(const str& sound, int channel, bool memory, bool loop, int fade, bool waitForFade);
  void AddStopSound(int channel, int fade, bool waitForFade);
  void StartMulti();
  void EndMulti();
  void CloseWindow();
  void ShowButton(const str& name);
  void HideButton(const str& name);
  void SetButtonPosition(const str& name, float x, float y);
  bool IsSpriteExist(const str& name);
  void ResetSprite(const str& name);
  void SetSpriteBlur(const str& name, int radius);
  void SetSpriteMask(const str& name, const str& mask);
  void DoModal(const str& file);
  void CreateButton(const str& style, const str& name);
  void CenterRegisterInPlace(const str& name);
  void BlackenWindow() {}
  void DeactivateWindow();
  void ActivateMapButtonAnims();
  void DeActivateMapButtonAnims();
  void AddParticleSystem(const str& file, const str& spriteName);
  void SetParticleLoc(float x, float y);
  void StopParticleSystem();
  void StartParticleSystem();
  void SendGameMessage(const str& text);

 private:
  void RegisterFunctions();
  void RunParticleScript(const char* code);
  void SetButtonClicked(const str& text);
  // Puts a tween on the window's tick clock, with its duration and ease.
  void AddTween(BAnimDriverT* tween, unsigned duration, const str& ease);

  std::unique_ptr<TScript> script_;
  std::shared_ptr<TSprite> root_;
  str runFile_;
  std::map<str, std::shared_ptr<TSprite>> sprites_;
  // Kept with its creation reference for the window's life; steps' listener sets may hold more.
  BAnimQueue* queue_;
  bool startRequested_ = false;
  BAnimMultiple* openGroup_ = nullptr;
  // Declared before the particle system, which reads it until it is gone.
  BSPriteParticleFunc locus_;
  TLuaParticleSystem particles_;
  str particleSprite_;
};

// Makes "SpriteWindow" and "AnimOverSpriteWindow" known to the window manager's scripts.
void RegisterSpriteWindowTypes();
