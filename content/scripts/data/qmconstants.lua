-- The game's script-side message numbers and sound groups. 1004, 1006, 1012 and 1024 are left
-- to the messages the program builds itself.
kQMMessage =
{
  NormalItemFound = 1000,
  InventoryItemFound = 1001,
  ToolItemFound = 1002,
  BadClick = 1003,
  ToggleNavMenu = 1005,
  HideHint = 1007,
  PuzzleCompleteMessage = 1008,
  PuzzleIncompleteMessage = 1009,
  StartPuzzle = 1010,
  DecrementBonus = 1011,
  Penalize = 1013,
  ShowInfo = 1014,
  HideInfo = 1015,
  CleanupNavMenu = 1016,
  RunLuaCommand = 1017,
  StartGameTimer = 1018,
  StopGameTimer = 1019,
  SetTool = 1020,
  Next = 1021,
  Close = 1021,
  Previous = 1022,
  PositionWindow = 1023,
  kUpdateHintLevel = 1025,
  UpdateBonus = 1026,
  ClosePauseMenu = 1027,
  ShowLoadAnim = 1028,
  HiliteLabel = 2005,
  UnHiliteLabel = 2006,
  DecrementGameClock = 2011,
  GameClockUp = 2012,
  CustomOverlayMessage = 2013,
  OverlayClosedMesage = 2014,
  ScavHuntNavigateMsg = 2015,

  -- A source of further message numbers for information panels.
  InfoPanelClick =
  {
    mIncrement = 1500,
    GetID = function(self)
      local id = self.mIncrement
      self.mIncrement = self.mIncrement + 1
      return id
    end,
    GetCurrentID = function(self) return self.mIncrement end,
    Reset = function(self) self.mIncrement = 1500 end,
  },
}

kQMSoundGroups =
{
  kSFXSoundGroup = 1000,
  kMusicSoundGroup = 1001,
}
