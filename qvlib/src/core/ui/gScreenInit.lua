-- The dialog library: the constants that scripts and the engine share, and the functions that
-- build windows from description tables, show dialogs, wait for them to close and read messages.
-- The window script runs it once, when it starts.

LUA_PATH = "?;../?;../../?"

kHAlignLeft = 0
kHAlignCenter = 1
kHAlignRight = 2
kVAlignTop = 0
kVAlignCenter = 4
kVAlignBottom = 8

kPush = 0
kToggle = 1
kRadio = 2
kAllLayers = -1

kCenter = 80000
kMax = 160000
kDefault = 128

kPushButtonAlignment = 5
kRadioButtonAlignment = 4
kToggleButtonAlignment = 5

-- Message types.
kGeneric = 0
kCloseWindow = 1
kDefaultAction = 2
kButtonPress = 3
kPressAnyKey = 4
kQuitNow = 5
kModalClosed = 6
kTextEditChanged = 7
kCommandOnly = 8
kSliderValChanged = 9
kSliderMouseUp = 10
kSliderPageUp = 11
kSliderPageDown = 12
kUserMessageBase = 1000

-- Game-state keys.
kCmdLine = "cmdline"
kLevel = "level"
kSubLevel = "sublevel"
kPause = "pause"
kMute = "mute"
kBreakNow = "breaknow"
kScore = "score"
kGameMode = "gamemode"
kGameOver = "gameover"
kNoMoreContent = "nomorecontent"
kDownloadButton = "downloadbutton"
kUpsellFrequency = "upsellfrequency"
kRestartButton = "restartbutton"
kSystemMode = "systemmode"

-- Configuration keys.
kCheatMode = "cheatmode"
kComputerId = "computerid"
kInstallKey = "installkey"
kGameName = "gamename"
kGameVersion = "version"
kEncryptionKey = "encryptionkey"
kHiscoreLocalOnly = "hiscorelocal"
kHiscoreAnonymous = "hiscoreanon"

gReturnValue = nil
idtable = {}
gParent = {}
gCurrentDefaultStyle = {}
gClosedWindows = {}
gCommandQueue = {}
gMessageQueue = {}
gDialogTable = {}
gCurID = 100
gBeginGroup = 0

function Color(r, g, b, a)
  if a == nil then a = 255 end
  return { r / 255, g / 255, b / 255, a / 255 }
end

function FColor(r, g, b, a)
  return { r, g, b, a or 1 }
end

function Push(x)
  table.insert(gParent, 1, x)
end

function Pop()
  return table.remove(gParent, 1)
end

-- A hook of the type constructors.
function Creating(typename, table)
end

function CustomCreator(x)
end

function DoDialogCommand(i, f)
  f()
end

function MakeDialog(t)
  local savedStyle = gCurrentDefaultStyle
  if t.name and t.name ~= "" then
    SetWindowName(t.name)
  end
  table.foreachi(t, DoDialogCommand)
  gCurrentDefaultStyle = savedStyle
  if t.typename then
    PostCreate(t, t.typename)
  end
end

function DoWindow(table)
  table.beginGroup = gBeginGroup
  gBeginGroup = 0
  GenericCreate(table)
  MakeDialog(table)
  PopWindow()
end

function SetBeginGroup()
  gBeginGroup = 1
end

function BeginGroup()
  return function() SetBeginGroup() end
end

function GetTag(t, key, inherited)
  if t == nil then return nil end
  local value = t[key]
  if value ~= nil then return value end
  if not inherited then
    return GetTag(gCurrentDefaultStyle, key, true)
  end
  if t.parent then
    return GetTag(t.parent, key, true)
  end
  return nil
end

function SetDefaultStyle(style)
  gCurrentDefaultStyle = style
end

function SetStyle(style)
  return function() SetDefaultStyle(style) end
end

function AppendStyle(style)
  return function()
    style.parent = gCurrentDefaultStyle
    SetDefaultStyle(style)
  end
end

function SetFocus(name)
  RealSetFocus(name)
end

function SetDefault(x)
  return function() end
end

function DistributeX(n)
  local t = {}
  divisor = n + 1
  for i = 1, n do
    d = i / divisor
    t[i] = d * gDialogWidth
  end
  return t
end

function DistributeY(n)
  local t = {}
  for i = 1, n do
    t[i] = i / (n + 1) * gDialogHeight
  end
  return t
end

function Yield()
  coroutine.yield()
end

-- The newest queued message first; otherwise waits in the engine for one. A command that came
-- with the message, or else the newest queued command, runs here, inside the coroutine.
function WaitForMessage(timeoutMs, skipQueue)
  local msg, command
  if not skipQueue and table.getn(gMessageQueue) > 0 then
    msg = table.remove(gMessageQueue)
  else
    msg, command = HandleGetMessage(timeoutMs)
  end
  if command then
    gYieldResult = command()
  elseif table.getn(gCommandQueue) > 0 then
    local queued = table.remove(gCommandQueue)
    gYieldResult = queued()
  end
  return msg
end

function WaitForCloseMessage(id)
  while true do
    local msg = WaitForMessage()
    if msg then
      gLastMessage = msg
      if msg.type == kModalClosed then
        if msg.name == id then return end
        gClosedWindows[msg.name] = true
      end
    end
    if gClosedWindows[id] then
      gClosedWindows[id] = nil
      return
    end
  end
end

function ModalReturn(value)
  gReturnValue = value
end

function CloseWindow(value)
  PostMessage(CreateCloseMessage())
  if value ~= nil then
    ModalReturn(value)
  end
end

function DoModal(file)
  local id = PushModal(file)
  ReadFile(file)
  DoFitToChildren()
  WaitForCloseMessage(id)
  local value = gReturnValue
  gReturnValue = nil
  return value
end

function DoMainWindow(file)
  PushModal(file)
  local depth = GetWindowDepth()
  ReadFile(file)
  DoFitToChildren()
  while GetWindowDepth() >= depth do
    gLastMessage = WaitForMessage()
  end
end

function Pause(ms, stopOnKey)
  local deadline = GetTimer() + ms
  local kept = {}
  while true do
    local remaining = deadline - GetTimer()
    if remaining <= 0 then break end
    local msg = WaitForMessage(remaining, true)
    if msg then
      if stopOnKey and msg.type == kPressAnyKey then break end
      table.insert(kept, msg)
    end
  end
  for i = 1, table.getn(kept) do
    table.insert(gMessageQueue, kept[i])
  end
end

function DisplaySplash(movie, image, durationMs)
  local id = PushModal("DisplaySplash")
  local translate = GetTag(gCurrentDefaultStyle, "translate") or false
  local allowInput = GetTag(gCurrentDefaultStyle, "allowInput") or false
  local disableAbort = GetTag(gCurrentDefaultStyle, "disableAbort") or false
  local overlay = GetTag(gCurrentDefaultStyle, "splashoverlay") or false
  inMovie = StartMovie(movie, translate, allowInput)
  local deadline = GetTimer() + (durationMs or 0)
  local finish = false
  if not inMovie then
    if not image then
      finish = true
    else
      if type(overlay) == "table" then
        overlay = Group(overlay)
      elseif type(overlay) ~= "function" then
        overlay = Group({})
      end
      -- Without an image window type there is nothing to show.
      if Bitmap then
        MakeDialog({ Bitmap({ name = "splashimage", image = image, overlay }) })
      end
      UpdateWindow()
      Pause(50)
      UpdateWindow()
      Pause(50)
      if not ImageLoaded("splashimage") then finish = true end
    end
  end
  -- Every check runs in every round: a dialog closed in the round the deadline passes must still
  -- be remembered for the wait that is meant for it.
  while not finish do
    local msg = WaitForMessage(1)
    if not inMovie and GetTimer() >= deadline then finish = true end
    if msg then
      if msg.type == kCloseWindow then
        finish = true
      elseif msg.type == kModalClosed then
        if msg.name == id then
          finish = true
        else
          gClosedWindows[msg.name] = true
        end
      elseif not disableAbort and msg.type == kPressAnyKey then
        finish = true
      end
    end
    if inMovie and not IsMoviePlaying() then finish = true end
  end
  if inMovie then StopMovie() end
  PopModal(id)
end

function FlushMessages()
  while WaitForMessage(1, true) do
  end
  gCommandQueue = {}
  gMessageQueue = {}
end

function ReadFile(name)
  dofile("assets/" .. name)
end

function GetString(label, a1, a2, a3, a4, a5)
  return _GetString(label, a1 or "", a2 or "", a3 or "", a4 or "", a5 or "")
end

function SetBitmap(name, file, scale)
  _SetBitmap(name, file, scale or 1)
end

function PopModal(name)
  DoPopModal(name)
end

function SwapToModal(file)
  ClearModalChildren()
  ReadFile(file)
  DoFitToChildren()
end

function DisplayDialog(t)
  local file = t[1]
  if file == nil or file == "" then
    DebugOut("DisplayDialog called with empty script; aborting")
    return
  end
  local id = PushModal(file)
  gDialogTable = t
  ReadFile(file)
  WaitForCloseMessage(id)
  local value = gReturnValue
  gReturnValue = nil
  return value
end

function SelectLayer(n)
  return function() DoSelectLayer(n) end
end

function Group(table)
  return function() MakeDialog(table) end
end

function FitToChildren()
  return function() DoFitToChildren() end
end

function SetState(key, value)
  if value == true then
    value = 1
  elseif value == false then
    value = 0
  end
  _SetState(tostring(key), tostring(value))
end

function RegisterHotkey(key, buttonName)
  if key and buttonName then
    _RegisterHotkey(key, buttonName)
  end
end
