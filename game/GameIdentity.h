// The game's identity: its handle on the score server and the names of its score tables and
// medals, in the order the identity settings and the profile manager's tables use them.
#pragma once

inline constexpr const char kGameHandle[] = "marrowby-annals-veyrant";
// story, arcade, story medal, chapter 1 to chapter 6.
inline constexpr const char* kGameTableNames[9] = {
    "marrowby-annals-veyrant_story",    "marrowby-annals-veyrant_arcade",   "marrowby-annals-veyrant_storymedal",
    "marrowby-annals-veyrant_chapter1", "marrowby-annals-veyrant_chapter2", "marrowby-annals-veyrant_chapter3",
    "marrowby-annals-veyrant_chapter4", "marrowby-annals-veyrant_chapter5", "marrowby-annals-veyrant_chapter6"};
inline constexpr int kGameModeCount = 3;  // story, arcade, the arcade test mode (named after the story medal)
inline constexpr int kStoryMedal = 2;     // index of the story medal in kGameTableNames
inline constexpr int kFirstChapterMedal = 3;

// Stores the identity as settings; runs before the engine main.
void SetGameIdentity();
