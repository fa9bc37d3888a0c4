#include "QMArcadeGame.h"

#include "QMAmbientScroll.h"
#include "gfx/TSprite.h"
#include "scripting/TLuaObjectWrapper.h"
#include "scripting/TScript.h"

QMArcadeGame::QMArcadeGame() : mScript(std::make_unique<TScript>()), mAmbientLayer(TSprite::Create(0)) {
  mScene = TSprite::Create(0);
  mAssets.SetAutoLoad(true);  // scene and item images load when first asked for
  LoadSceneData();
}

QMArcadeGame::~QMArcadeGame() {
  mAmbientAnims.clear();
  mSceneData.clear();
}

TClassId QMArcadeGame::ClassId() {
  static const char tag = 0;
  return &tag;
}

TWindow* QMArcadeGame::Creator() { return new QMArcadeGame(); }

// The arcade game answers for its own class and the plain window only, not the puzzle base.
bool QMArcadeGame::IsKindOf(TClassId id) const { return id == ClassId() || TWindow::IsKindOf(id); }
